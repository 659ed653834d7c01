// The file calls behind writing an output file safely: what a path names, the
// identity of opened files, a temporary file beside the target that is removed
// if the process is stopped by a signal, renaming, copying in place, removal.
// Paths follow Windows rules (a backslash is a directory separator);
// descriptors are those of this platform's file calls (on Windows those of
// the C runtime); error codes are errno values, 0 for none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qmx {

// Which file an opened descriptor refers to, whatever name reached it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t node = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// What an opened file is.
struct OpenedFileFacts {
    FileIdentity identity;
    bool regular = false;          // a plain file (not a FIFO, device, directory)
    std::uint64_t link_count = 0;  // names the file has
    std::uint64_t size = 0;        // bytes it holds now (a plain file)
};

std::optional<OpenedFileFacts> facts_of_descriptor(int descriptor);

// What a path names, without following a final symbolic link.
enum class PathKind { missing, regular, symbolic_link, other, unknown };
PathKind kind_of_path(std::string_view path);

// True when the path names something (a file, a directory, a link), the way
// the trap file would be opened.
bool path_exists(std::string_view path);

// A descriptor, or the error that kept it from being opened.
struct OpenedDescriptor {
    int descriptor = -1;
    int error = 0;
    bool ok() const { return descriptor >= 0; }
};

// Opens the path for writing, creating it (with the mode a new file gets)
// when it does not exist; an existing file is not truncated.
OpenedDescriptor open_for_writing(std::string_view path);

// How text reaches a file: with the platform's line ends (a report, read by
// people: "\r\n" on Windows) or byte for byte as written (a document read by
// programs, the same bytes on every platform). Descriptors start with the
// platform's line ends.
enum class LineEnds { platform, as_written };
void set_line_ends(int descriptor, LineEnds line_ends);

// Cuts the file to nothing. Returns 0 or the error.
int truncate_file(int descriptor);

// Writes up to `size` bytes; returns how many were written, or -1 with the
// error in errno. A pipe whose reader has gone fails with EPIPE on every
// platform.
long long write_descriptor(int descriptor, const char* data, std::size_t size);

// Closes; returns 0 or the error of the close (data that never reached the
// disk shows up here on some file systems).
int close_descriptor(int descriptor);

// A temporary file in the directory of `target`, named after it, created
// empty for writing with the mode a newly created file gets. From
// its creation until forget_on_signal() it is removed when the process is
// ended by SIGINT, SIGTERM, SIGHUP or SIGQUIT; several such files may be registered at
// once, from any thread.
struct TemporaryFile {
    int descriptor = -1;
    std::string path;  // native path
    int error = 0;
    bool ok() const { return descriptor >= 0; }
};
// A target whose name leaves no room for the suffix within the 255 bytes a
// name may have gets a temporary name of its own in its directory
// (".qmxtrap-XXXXXX").
TemporaryFile create_temporary_beside(std::string_view target);

// The start of the temporary names for `target` (a native path): the
// target's name and ".qmxtrap-", or ".qmxtrap-" alone in its directory when
// the name and a suffix of `suffix_length` would pass the limit of a name.
std::string temporary_stem(std::string_view native_target, std::size_t suffix_length);

// Gives `temporary` the owner, group and permission bits of `original`.
// Returns false when the owner or group could not be given.
bool copy_owner_and_mode(int original, int temporary);

// Renames `from` (a native path) over `to`. Returns 0 or the error.
int rename_over(const std::string& from, std::string_view to);

// Renames `from` (a native path) to `to` only when nothing has that name yet:
// EEXIST when something has. Returns 0 or the error.
int rename_without_replacing(const std::string& from, std::string_view to);

// Copies the whole content of the file `source` (a native path) into
// `target`, created when missing, in place: the content of the target is
// replaced only when all of it can be written. Room for it is asked for
// first where the file system can reserve it; an older content that cannot
// be fully replaced is put back (from a copy in memory, up to
// COPY_BACKUP_LIMIT bytes), or the target is emptied when that is not
// possible, never left cut mid-way. A target created here and not written
// whole is removed.
struct CopyInto {
    enum class Older { replaced, kept, restored, emptied };
    int error = 0;
    Older older = Older::replaced;  // what became of the older content when error != 0
};
inline constexpr std::uint64_t COPY_BACKUP_LIMIT = 256ull << 20;
CopyInto copy_into(const std::string& source, std::string_view target);

// The path by which the descriptor's file may be named now (a regular file
// standard output was opened on), if the system can say.
std::optional<std::string> path_of_descriptor(int descriptor);

// Removes a file (a native path); errors are ignored.
void remove_file(const std::string& path);

// Ends the removal of `path` on a signal (it was renamed or removed).
void forget_on_signal(const std::string& path);

// The reason for an error code, as a short text.
std::string error_text(int error);

}  // namespace qmx
