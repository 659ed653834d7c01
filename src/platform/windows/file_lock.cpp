// The lock file is opened for deletion when its last handle closes, and
// locked with LockFileEx, which Windows lets go with the handle.
#include "platform/file_lock.h"

#include <cerrno>

#include "platform/file_access.h"
#include "platform/windows/errors.h"
#include "platform/windows/win32.h"

namespace qmx {

FileLock::~FileLock() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

LockAttempt lock_file(std::string_view path) {
    LockAttempt attempt;
    const std::string native = native_path(path);
    // The holder's handle has DELETE access, so a second opener must share deletion too. Without
    // FILE_SHARE_DELETE its open would fail with ERROR_SHARING_VIOLATION and be reported as EACCES
    // instead of held_elsewhere.
    const HANDLE file =
        ::CreateFileA(native.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        attempt.error = errno_of(::GetLastError());
        return attempt;
    }
    // The zeroed offset and a length of 1 lock byte 0, which Windows allows even in an empty file.
    OVERLAPPED whole{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        // Read before CloseHandle, which may overwrite the last error.
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
            attempt.held_elsewhere = true;
        } else {
            attempt.error = errno_of(error);
        }
        return attempt;
    }
    // From here the FileLock owns the handle, and its destructor closes it.
    attempt.lock = std::make_unique<FileLock>(reinterpret_cast<std::intptr_t>(file), native);
    return attempt;
}

}  // namespace qmx
