// An advisory lock on a file, for work that must not run twice at once on
// one directory (two batches writing into one output directory). The lock
// is the system's (flock on POSIX, LockFileEx on Windows): it ends with the
// process however the process ends, so no lock outlives a killed run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qmx {

class FileLock {
public:
    explicit FileLock(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    // Removes the lock file and lets the lock go.
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    std::intptr_t handle_;
    std::string path_;  // native
};

struct LockAttempt {
    std::unique_ptr<FileLock> lock;  // null when not taken
    bool held_elsewhere = false;     // another process holds it
    int error = 0;                   // else why it could not be taken (errno values)
};

// Takes the lock on the file `path`, made when missing (a symbolic link of
// that name is not followed), without waiting: when another process holds
// it, says so at once. The file is removed when the lock is let go.
LockAttempt lock_file(std::string_view path);

}  // namespace qmx
