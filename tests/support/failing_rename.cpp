// Preloaded into the tool (LD_PRELOAD) by the tests that need the final rename
// of an output file to fail, as it does in a shared sticky directory for a
// file of another owner: every rename of the process fails with EPERM.
//
// With QMXTRAP_TEST_FULL_AFTER_RENAME set, the file system is full from the
// failed rename on, for the file the rename was to replace: a write that
// would take it past the size it had then fails with ENOSPC (what fits is
// written), and so does asking for room (fallocate), unless the value is
// "no_reservation", which makes fallocate unsupported instead.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

std::atomic<bool> full{false};
dev_t full_device = 0;
ino_t full_node = 0;
off_t full_size = 0;

// How many of `count` bytes at `offset` of the descriptor's file still fit;
// -1 when the descriptor is not the full file.
long long room_at(int descriptor, off_t offset, size_t count) {
    if (!full.load()) return -1;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || status.st_dev != full_device || status.st_ino != full_node) return -1;
    const off_t limit = status.st_size > full_size ? status.st_size : full_size;
    if (offset >= limit) return 0;
    return static_cast<long long>(static_cast<off_t>(count) < limit - offset ? count : limit - offset);
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char*, const char* to) {
    if (std::getenv("QMXTRAP_TEST_FULL_AFTER_RENAME") != nullptr) {
        struct stat status {};
        if (::stat(to, &status) == 0) {
            full_device = status.st_dev;
            full_node = status.st_ino;
            full_size = status.st_size;
            full.store(true);
        }
    }
    errno = EPERM;
    return -1;
}

extern "C" ssize_t pwrite64(int descriptor, const void* data, size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    const long long room = room_at(descriptor, static_cast<off_t>(offset), count);
    if (room == 0 && count > 0) {
        errno = ENOSPC;
        return -1;
    }
    return real(descriptor, data, room < 0 ? count : static_cast<size_t>(room), offset);
}

extern "C" ssize_t pwrite(int descriptor, const void* data, size_t count, off_t offset) {
    return pwrite64(descriptor, data, count, offset);
}

extern "C" ssize_t write(int descriptor, const void* data, size_t count) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    const long long room = room_at(descriptor, ::lseek(descriptor, 0, SEEK_CUR), count);
    if (room == 0 && count > 0) {
        errno = ENOSPC;
        return -1;
    }
    return real(descriptor, data, room < 0 ? count : static_cast<size_t>(room));
}

extern "C" int fallocate64(int descriptor, int mode, off64_t offset, off64_t length) {
    static const auto real = next<int (*)(int, int, off64_t, off64_t)>("fallocate64");
    if (room_at(descriptor, 0, 0) >= 0) {
        const char* how = std::getenv("QMXTRAP_TEST_FULL_AFTER_RENAME");
        errno = how != nullptr && std::strcmp(how, "no_reservation") == 0 ? EOPNOTSUPP : ENOSPC;
        return -1;
    }
    return real(descriptor, mode, offset, length);
}

extern "C" int fallocate(int descriptor, int mode, off_t offset, off_t length) {
    return fallocate64(descriptor, mode, offset, length);
}
