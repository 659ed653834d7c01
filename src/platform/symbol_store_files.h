// The file calls of a store of symbol files and of its cache: directories
// made with a given mode, and the entries below a store's directory, reached
// without following links. Paths follow Windows rules (a backslash is a
// directory separator); error codes are errno values, 0 for none. Every
// call may be made from any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/output_file_calls.h"

namespace qmx {

// Makes the directory and every missing directory above it, each new one
// with `mode` (less the process's umask; on Windows directories take the
// permissions of the one they are made in). An existing directory is
// left as it is. Returns 0, or the error of the first step that failed
// (ENOTDIR when a part of the path is something else).
int make_directories(std::string_view path, unsigned mode);

// True when the path names a directory (following symbolic links).
bool is_directory(std::string_view path);

// The directory of a store, or the cache of HTTP stores. Its entries are
// named relative to it, with forward slashes ("QMXSYS.dbg/KEY/QMXSYS.dbg"),
// and reached below the directory's own handle without following a
// symbolic link on the way (on Windows, no reparse point: links and
// junctions): the directory itself is opened as given, a link to it
// included. In a private directory (the cache) the directory and every
// folder and file below it must also belong to the user and be writable by
// no one else; files made there are the user's alone. (Windows does not
// check owners: a cache under the user's profile has its permissions.)
struct StoreDirectory {
    std::string path;  // as given
    bool private_to_user = false;
};

// Why an entry could not be reached, opened or made.
struct StoreFault {
    enum class Kind {
        none,
        missing,          // nothing of that name
        file_for_folder,  // something else stands where a folder should be
        folder_for_file,  // a directory stands where the file should be
        not_regular,      // a FIFO, device or socket stands where the file should be
        link,             // a symbolic link (or reparse point) on the way
        not_private,      // of another user, or writable by others (private directories)
        error,            // `error` says why
    };
    Kind kind = Kind::none;
    std::string part;  // the relative name of the part at fault; empty for the directory itself
    int error = 0;
    bool ok() const { return kind == Kind::none; }
};

// The directory itself: a directory that can be opened (and, when private,
// is private).
StoreFault check_store_directory(const StoreDirectory& directory);

// A file of the directory, opened for reading.
struct StoreEntry {
    std::FILE* stream = nullptr;  // the caller closes it; null with a fault
    OpenedFileFacts facts;
    StoreFault fault;
};
StoreEntry open_store_entry(const StoreDirectory& directory, std::string_view relative);

// Makes the missing folders of `relative_folder` ("QMXSYS.dbg/KEY") below
// the directory, each new one with `mode` (less the umask).
StoreFault make_store_folders(const StoreDirectory& directory, std::string_view relative_folder, unsigned mode);

// A new, empty temporary file beside the entry `relative` (whose folder
// exists), open for writing, named and removed on a signal as
// create_temporary_beside() does until forget_on_signal(path).
struct StoreTemporary {
    int descriptor = -1;
    std::string path;      // its native path, for forget_on_signal()
    std::string relative;  // its name relative to the directory
    StoreFault fault;
    bool ok() const { return descriptor >= 0; }
};
StoreTemporary create_store_temporary(const StoreDirectory& directory, std::string_view relative);

// Renames the entry `from` to `to`, over an existing entry only with
// `replace` (else an error fault with EEXIST when something is there).
StoreFault rename_store_entry(const StoreDirectory& directory, std::string_view from, std::string_view to,
                              bool replace);

// Gives the entry `existing` the further name `name` (an error fault with
// EXDEV, EPERM or ENOTSUP where the file system has no hard links).
StoreFault link_store_entry(const StoreDirectory& directory, std::string_view existing, std::string_view name);

// Removes the entry; errors are ignored.
void remove_store_entry(const StoreDirectory& directory, std::string_view relative);

// When the entry (a plain file, not a link) was last changed, in seconds
// since 1 January 1970 UTC; none when it cannot be had.
std::optional<std::int64_t> store_entry_modified_time(const StoreDirectory& directory, std::string_view relative);

}  // namespace qmx
