// What the tool writes differently from one platform to the next, for the
// expected texts of the tests: the error codes after "rc = ", the line end
// of the text it writes to files and standard streams, the name of the null
// device and whether file names ignore letter case. One table a platform.
#pragma once

#include <cerrno>

namespace qmx::testing {

#if defined(_WIN32)

// Win32 error codes (GetLastError).
inline constexpr long NO_SUCH_FILE = 2;          // ERROR_FILE_NOT_FOUND
inline constexpr long NO_SUCH_DIRECTORY = 3;     // ERROR_PATH_NOT_FOUND: a directory on the way is missing
inline constexpr long DIRECTORY_AS_FILE = 5;     // ERROR_ACCESS_DENIED: a directory opened as a file
inline constexpr long OVERLONG_PATH = 206;       // ERROR_FILENAME_EXCED_RANGE: beyond 259 characters
inline constexpr long FILE_NAME_TOO_LONG = 206;  // a name over 255 characters makes the path too long, too
// The report and the messages are text, written by the C runtime in text mode.
inline constexpr const char* LINE_END = "\r\n";
// The device that takes any number of writers and keeps nothing.
inline constexpr const char* NULL_DEVICE = "NUL";
// Names that differ only in letter case name the same file.
inline constexpr bool FILE_NAMES_IGNORE_CASE = true;

#else

inline constexpr long NO_SUCH_FILE = ENOENT;
inline constexpr long NO_SUCH_DIRECTORY = ENOENT;
inline constexpr long DIRECTORY_AS_FILE = EISDIR;
inline constexpr long OVERLONG_PATH = ENOENT;             // long paths are looked up like any other
inline constexpr long FILE_NAME_TOO_LONG = ENAMETOOLONG;  // a name over 255 characters
inline constexpr const char* LINE_END = "\n";
inline constexpr const char* NULL_DEVICE = "/dev/null";
inline constexpr bool FILE_NAMES_IGNORE_CASE = false;

#endif

// What a "\n" without the platform's line end turns into when the tool's
// text is read back with "\n" line ends, so that a comparison shows it.
inline constexpr const char* BARE_NEWLINE_MARK = "<bare newline>\n";

}  // namespace qmx::testing
