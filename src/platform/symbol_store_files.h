// The file calls of a store of symbol files and of its cache: directories
// made with a given mode, hard links, and the age of a file. Paths follow
// Windows rules (a backslash is a directory separator); error codes are errno
// values, 0 for none.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qmx {

// Makes the directory and every missing directory above it, each new one
// with `mode` (less the process's umask; on Windows directories take the
// permissions of the one they are made in). An existing directory is
// left as it is. Returns 0, or the error of the first step that failed
// (ENOTDIR when a part of the path is something else).
int make_directories(std::string_view path, unsigned mode);

// Gives the existing file `existing` the further name `name`. Returns 0 or
// the error (EXDEV, EPERM, ENOTSUP where the file system has no hard links).
int make_hard_link(std::string_view existing, std::string_view name);

// When the file was last changed, in seconds since 1 January 1970 UTC; none
// when it cannot be had.
std::optional<std::int64_t> modified_time_seconds(std::string_view path);

// True when the path names a directory (following symbolic links).
bool is_directory(std::string_view path);

}  // namespace qmx
