/*
 * Turns failures into errno values in two ways: errno_of maps a Win32 code through a fixed table,
 * while open_error starts from the errno a failed open left behind and asks Win32 about the path
 * only where that value is ambiguous.
 */
#include "platform/windows/errors.h"

#include <cerrno>

namespace qmx {

int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        // Codes outside the table, even ERROR_SUCCESS, become EIO, so the result is never 0.
        default:
            return EIO;
    }
}

int open_error(const std::string& path) {
    const int error = errno;
    if (error != ENOENT && error != EACCES) return error;
    // Win32 says what the path is.
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return ::GetLastError() == ERROR_FILENAME_EXCED_RANGE ? ENAMETOOLONG : error;
    }
    // An existing directory whose open gave EACCES becomes EISDIR; an existing file that is locked
    // or denied keeps EACCES.
    return error == EACCES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EISDIR : error;
}

}  // namespace qmx
