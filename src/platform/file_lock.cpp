#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_access.h"

namespace qmx {

// The file is removed while the lock is still held: a process that opened
// it meanwhile finds, once it has the lock, that its file has no name any
// more, and takes the lock again on a new one (see lock_file).
FileLock::~FileLock() {
    ::unlink(path_.c_str());
    ::close(static_cast<int>(handle_));
}

LockAttempt lock_file(std::string_view path) {
    LockAttempt attempt;
    const std::string native = native_path(path);
    for (int tries = 0; tries < 100; ++tries) {
        const int descriptor = ::open(native.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (descriptor < 0) {
            if (errno == EINTR) continue;
            attempt.error = errno;
            return attempt;
        }
        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(descriptor);
            if (error == EINTR) continue;
            if (error == EWOULDBLOCK) {
                attempt.held_elsewhere = true;
            } else {
                attempt.error = error;
            }
            return attempt;
        }
        // Locked: still the file of that name?
        struct stat opened {};
        struct stat named {};
        if (::fstat(descriptor, &opened) == 0 && ::lstat(native.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            attempt.lock = std::make_unique<FileLock>(descriptor, native);
            return attempt;
        }
        ::close(descriptor);
    }
    attempt.error = EAGAIN;
    return attempt;
}

}  // namespace qmx
