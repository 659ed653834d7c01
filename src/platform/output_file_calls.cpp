#include "platform/output_file_calls.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_access.h"

namespace qmx {

namespace {

// --- removal on a signal ----------------------------------------------------
// The registered temporary files are a list of slots that only grows; a slot
// whose path is null is free. The handler and the code that forgets a path
// both take the path out of its slot with one atomic exchange, so a path is
// either removed by the handler or freed by its owner, never both, and the
// handler calls nothing but unlink, sigaction and raise. The threads that
// register and forget paths take `slots_mutex` among themselves (the handler
// never does), so that no thread compares a path that another is freeing.

struct RemovalSlot {
    std::atomic<char*> path{nullptr};
    RemovalSlot* next = nullptr;
};

std::atomic<RemovalSlot*> removal_slots{nullptr};
std::mutex slots_mutex;

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void remove_registered_files(int signal_number) {
    const int saved_errno = errno;
    for (RemovalSlot* slot = removal_slots.load(); slot != nullptr; slot = slot->next) {
        if (char* path = slot->path.exchange(nullptr)) ::unlink(path);
    }
    // Ends the process the way the signal would have.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    ::raise(signal_number);
    errno = saved_errno;
}

// Installed once; a signal that the process was started with ignored (nohup)
// stays ignored.
void install_cleanup_handlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (const int signal_number : CLEANUP_SIGNALS) {
            struct sigaction action {};
            action.sa_handler = remove_registered_files;
            sigemptyset(&action.sa_mask);
            for (const int other : CLEANUP_SIGNALS) sigaddset(&action.sa_mask, other);
            struct sigaction previous {};
            if (::sigaction(signal_number, &action, &previous) == 0 && previous.sa_handler == SIG_IGN) {
                ::sigaction(signal_number, &previous, nullptr);
            }
        }
    });
}

void register_for_removal(const std::string& path) {
    char* copy = ::strdup(path.c_str());
    if (copy == nullptr) return;
    const std::lock_guard<std::mutex> lock(slots_mutex);
    for (RemovalSlot* slot = removal_slots.load(); slot != nullptr; slot = slot->next) {
        char* expected = nullptr;
        if (slot->path.compare_exchange_strong(expected, copy)) return;
    }
    auto* slot = new RemovalSlot;  // never freed: the handler may walk it at any time
    slot->path.store(copy);
    RemovalSlot* head = removal_slots.load();
    do {
        slot->next = head;
    } while (!removal_slots.compare_exchange_weak(head, slot));
}

// Blocks the cleanup signals for the life of the object, so that a file is
// never created without being registered.
class CleanupSignalsBlocked {
public:
    CleanupSignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal_number : CLEANUP_SIGNALS) sigaddset(&set, signal_number);
        ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~CleanupSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
    CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

// --- names ------------------------------------------------------------------

constexpr std::size_t SUFFIX_LENGTH = 6;

std::string random_suffix() {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<unsigned> counter{0};
    unsigned char bytes[SUFFIX_LENGTH];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the kernel's randomness, a mix of the process, a count and
        // the clock; O_EXCL keeps a clash from doing harm.
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long mix = static_cast<unsigned long long>(::getpid()) * 1'000'003ull ^
                                 static_cast<unsigned long long>(now.tv_nsec) ^ (counter.fetch_add(1) * 7919ull);
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            mix ^= mix >> 29;
        }
    }
    std::string suffix;
    for (const unsigned char byte : bytes) suffix += ALPHABET[byte % (sizeof ALPHABET - 1)];
    return suffix;
}

}  // namespace

std::optional<OpenedFileFacts> facts_of_descriptor(int descriptor) {
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) return std::nullopt;
    OpenedFileFacts facts;
    facts.identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    facts.regular = S_ISREG(status.st_mode);
    facts.link_count = static_cast<std::uint64_t>(status.st_nlink);
    facts.size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    return facts;
}

PathKind kind_of_path(std::string_view path) {
    struct stat status {};
    if (::lstat(native_path(path).c_str(), &status) != 0)
        return errno == ENOENT ? PathKind::missing : PathKind::unknown;
    if (S_ISLNK(status.st_mode)) return PathKind::symbolic_link;
    if (S_ISREG(status.st_mode)) return PathKind::regular;
    return PathKind::other;
}

bool path_exists(std::string_view path) {
    struct stat status {};
    return ::lstat(native_path(path).c_str(), &status) == 0;
}

OpenedDescriptor open_for_writing(std::string_view path) {
    OpenedDescriptor opened;
    opened.descriptor = ::open(native_path(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (opened.descriptor < 0) opened.error = errno;
    return opened;
}

// POSIX writes every byte as it is.
void set_line_ends(int, LineEnds) {}

int truncate_file(int descriptor) { return ::ftruncate(descriptor, 0) == 0 ? 0 : errno; }

long long write_descriptor(int descriptor, const char* data, std::size_t size) {
    return ::write(descriptor, data, size);
}

int close_descriptor(int descriptor) {
    if (descriptor < 0) return 0;
    // After an interrupted close the descriptor is gone all the same.
    return ::close(descriptor) == 0 || errno == EINTR ? 0 : errno;
}

TemporaryFile create_temporary_beside(std::string_view target) {
    TemporaryFile temporary;
    const std::string stem = temporary_stem(native_path(target), SUFFIX_LENGTH);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = stem + random_suffix();
        const CleanupSignalsBlocked blocked;
        install_cleanup_handlers();
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            register_for_removal(path);
            temporary.descriptor = descriptor;
            temporary.path = std::move(path);
            return temporary;
        }
        if (errno != EEXIST) {
            temporary.error = errno;
            return temporary;
        }
    }
    temporary.error = EEXIST;
    return temporary;
}

bool copy_owner_and_mode(int original, int temporary) {
    struct stat wanted {};
    struct stat made {};
    if (::fstat(original, &wanted) != 0 || ::fstat(temporary, &made) != 0) return false;
    // The owner first: a change of owner clears the set-id bits.
    if ((wanted.st_uid != made.st_uid || wanted.st_gid != made.st_gid) &&
        ::fchown(temporary, wanted.st_uid, wanted.st_gid) != 0) {
        return false;
    }
    return ::fchmod(temporary, wanted.st_mode & 07777) == 0;
}

int rename_over(const std::string& from, std::string_view to) {
    return ::rename(from.c_str(), native_path(to).c_str()) == 0 ? 0 : errno;
}

// renameat2 with RENAME_NOREPLACE, where the file system has it; else a
// second name made with link(), which fails on an existing name too, and the
// temporary name removed.
int rename_without_replacing(const std::string& from, std::string_view to) {
    const std::string target = native_path(to);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    if (::link(from.c_str(), target.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

namespace {

// Writes all of `size` bytes at `offset`; 0 or the error.
int write_all_at(int descriptor, const char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t written = ::pwrite(descriptor, data, size, offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written == 0) return EIO;
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
    return 0;
}

// The first `size` bytes of the file into memory; empty when they cannot be had.
std::unique_ptr<char[]> read_backup(int descriptor, std::size_t size) {
    std::unique_ptr<char[]> backup(new (std::nothrow) char[size == 0 ? 1 : size]);
    if (!backup) return backup;
    for (std::size_t done = 0; done < size;) {
        const ssize_t got = ::pread(descriptor, backup.get() + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return nullptr;
        done += static_cast<std::size_t>(got);
    }
    return backup;
}

}  // namespace

CopyInto copy_into(const std::string& source_path, std::string_view target_path) {
    const int source = ::open(source_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return {errno, CopyInto::Older::kept};
    const std::string target_native = native_path(target_path);
    bool created = true;
    int target = ::open(target_native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (target < 0 && errno == EEXIST) {
        created = false;
        target = ::open(target_native.c_str(), O_RDWR | O_CLOEXEC);
        if (target < 0 && errno == EACCES) target = ::open(target_native.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (target < 0) {
        const int error = errno;
        ::close(source);
        return {error, CopyInto::Older::kept};
    }
    struct stat source_status {};
    struct stat target_status {};
    if (::fstat(source, &source_status) != 0 || ::fstat(target, &target_status) != 0) {
        const int error = errno;
        ::close(source);
        ::close(target);
        if (created) ::unlink(target_native.c_str());
        return {error, CopyInto::Older::kept};
    }
    const auto new_size = static_cast<std::uint64_t>(source_status.st_size);
    const auto old_size = static_cast<std::uint64_t>(target_status.st_size);
    const bool regular = S_ISREG(target_status.st_mode);
    const auto give_up = [&](int error, CopyInto::Older older) {
        ::close(source);
        ::close(target);
        if (created) {
            ::unlink(target_native.c_str());
            older = CopyInto::Older::kept;
        }
        return CopyInto{error, older};
    };
    // Room first, without changing the file: on a full file system nothing
    // of the older content is touched.
    if (regular && new_size > old_size &&
        ::fallocate(target, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(new_size)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        return give_up(errno, CopyInto::Older::kept);
    }
    std::unique_ptr<char[]> backup;
    if (regular && !created && old_size > 0 && old_size <= COPY_BACKUP_LIMIT) {
        backup = read_backup(target, static_cast<std::size_t>(old_size));
    }
    // What is left when the new content cannot be written whole: the older
    // content put back, or nothing.
    const auto undo = [&](int error) {
        if (!regular) return give_up(error, CopyInto::Older::emptied);
        if (backup && write_all_at(target, backup.get(), static_cast<std::size_t>(old_size), 0) == 0 &&
            ::ftruncate(target, static_cast<off_t>(old_size)) == 0) {
            return give_up(error, CopyInto::Older::restored);
        }
        const bool emptied = ::ftruncate(target, 0) == 0;
        return give_up(error, emptied || old_size == 0 ? CopyInto::Older::emptied : CopyInto::Older::replaced);
    };
    static constexpr std::size_t CHUNK = 1 << 20;
    const auto buffer = std::make_unique_for_overwrite<char[]>(CHUNK);
    std::uint64_t offset = 0;
    for (;;) {
        const ssize_t got = ::read(source, buffer.get(), CHUNK);
        if (got < 0) {
            if (errno == EINTR) continue;
            return undo(errno);
        }
        if (got == 0) break;
        if (const int error =
                write_all_at(target, buffer.get(), static_cast<std::size_t>(got), static_cast<off_t>(offset));
            error != 0) {
            return undo(error);
        }
        offset += static_cast<std::uint64_t>(got);
    }
    if (regular && ::ftruncate(target, static_cast<off_t>(offset)) != 0) return undo(errno);
    ::close(source);
    if (const int error = close_descriptor(target); error != 0) return {error, CopyInto::Older::replaced};
    return {};
}

std::optional<std::string> path_of_descriptor(int descriptor) {
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    char buffer[4096];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/') return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

void forget_on_signal(const std::string& path) {
    const std::lock_guard<std::mutex> lock(slots_mutex);
    for (RemovalSlot* slot = removal_slots.load(); slot != nullptr; slot = slot->next) {
        char* current = slot->path.load();
        if (current != nullptr && path == current && slot->path.compare_exchange_strong(current, nullptr)) {
            std::free(current);
            return;
        }
    }
}

std::string error_text(int error) {
    // The GNU form, safe in any thread: the text is in `buffer` or static.
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace qmx
