/*
 * Turns paths, caller-owned streams and memory into readable inputs, makes spool files, and
 * answers questions about which file a path leads to. Paths pass through native_path() before they
 * reach a system call. Inputs from all three sources end as an InputFile whose stream
 * read_file_at() can read, whether or not a descriptor lies behind it. The openers return null or
 * none on failure with an errno value in `error`, which success leaves untouched. Nothing is
 * shared between calls but one unused byte for empty memory inputs.
 */
#include "platform/file_access.h"

#include "platform/file_position.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmx {

// Every backslash is taken as a separator, so "in\a.trp" becomes "in/a.trp", and a POSIX file with
// a backslash in its own name cannot be reached.
std::string native_path(std::string_view path) {
    std::string result(path);
    for (char& c : result) {
        if (c == '\\') c = '/';
    }
    return result;
}

std::FILE* open_for_reading_without_waiting(std::string_view path, int& error) {
    int descriptor = -1;
    do {
        // O_NONBLOCK lets a FIFO without a writer open at once, O_NOCTTY keeps a terminal from
        // becoming the controlling one, and O_CLOEXEC keeps the descriptor out of executed
        // programs.
        descriptor = ::open(native_path(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        error = errno;
        return nullptr;
    }
    // Only the open must not wait: reads wait for a writer's bytes as usual.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* stream = ::fdopen(descriptor, "rb");
    if (stream == nullptr) {
        // The error is saved before the close, which may change errno; a failed fdopen leaves the
        // descriptor to be closed here.
        error = errno;
        ::close(descriptor);
    }
    return stream;
}

std::optional<InputFile> open_input_file(std::string_view path, int& error, InputWaiting waiting) {
    const std::string native = native_path(path);
    std::FILE* stream = waiting == InputWaiting::none ? open_for_reading_without_waiting(path, error)
                                                      : std::fopen(native.c_str(), "rb");
    if (stream == nullptr) {
        // The non-waiting opener has already set `error`, and errno may have changed since.
        if (waiting == InputWaiting::wait) error = errno;
        return std::nullopt;
    }
    struct stat status {};
    // A directory can be opened for reading, so it has to be refused here. The zeroed status makes
    // S_ISDIR false when fstat itself fails, so errno is then reported.
    if (::fstat(::fileno(stream), &status) != 0 || S_ISDIR(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? EISDIR : errno;
        std::fclose(stream);
        return std::nullopt;
    }
    InputFile input;
    input.stream = stream;
    if (S_ISREG(status.st_mode)) input.size = static_cast<std::uint64_t>(status.st_size);
    input.facts = facts_of_descriptor(::fileno(stream)).value_or(OpenedFileFacts{});
    return input;
}

// Failure leaves the stream open, since the caller owns it. The seek also turns away streams that
// cannot be rewound, such as a pipe (ESPIPE).
std::optional<InputFile> input_of_stream(std::FILE* stream, int& error) {
    struct stat status {};
    if (::fstat(::fileno(stream), &status) != 0 || S_ISDIR(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? EISDIR : errno;
        return std::nullopt;
    }
    if (std::fseek(stream, 0, SEEK_SET) != 0) {
        error = errno;
        return std::nullopt;
    }
    InputFile input;
    input.stream = stream;
    if (S_ISREG(status.st_mode)) input.size = static_cast<std::uint64_t>(status.st_size);
    input.facts = facts_of_descriptor(::fileno(stream)).value_or(OpenedFileFacts{});
    return input;
}

std::optional<InputFile> open_memory_input(std::span<const std::uint8_t> bytes, int& error) {
    // fmemopen takes no const buffer, and reads ("rb") never write to it.
    static char no_bytes[1];
    // An empty span may hold a null pointer, which fmemopen would take as a request to allocate a
    // buffer of its own.
    void* const start = bytes.empty() ? static_cast<void*>(no_bytes) : const_cast<std::uint8_t*>(bytes.data());
    std::FILE* stream = ::fmemopen(start, bytes.size(), "rb");
    if (stream == nullptr) {
        error = errno;
        return std::nullopt;
    }
    InputFile input;
    input.stream = stream;
    input.size = bytes.size();
    // With no descriptor to query, the facts are filled in by hand, as for a regular file of this
    // size.
    input.facts.regular = true;
    input.facts.size = bytes.size();
    return input;
}

// On false the buffer may be partly filled. The descriptor path bypasses the stream's buffer, so
// bytes written to the stream but not yet flushed are not seen.
bool read_file_at(std::FILE* stream, std::uint64_t offset, void* buffer, std::size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    const int descriptor = ::fileno(stream);
    if (descriptor < 0) {
        // A stream over memory has no descriptor: it is read at the offset
        // through the stream, which is left where it stood.
        const std::optional<std::uint64_t> position = file_position(stream);
        if (!position) return false;
        const bool whole = seek_file(stream, offset) && std::fread(bytes, 1, size, stream) == size;
        std::clearerr(stream);
        // The seek back comes first in the condition so that it runs even after a short read.
        return seek_file(stream, *position) && whole;
    }
    while (size > 0) {
        const ssize_t got = ::pread(descriptor, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended early. A short count is continued instead: if 100 bytes at
        // offset 4000 yield 60, the next call asks for 40 at 4060.
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

int descriptor_of_stream(std::FILE* stream) { return ::fileno(stream); }

std::string spool_directory() {
    const char* directory = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so the result is never empty; open_spool_file() relies on
    // that when it calls back().
    return directory != nullptr && *directory != '\0' ? std::string(directory) : std::string("/tmp");
}

// Made with mkstemp in spool_directory() and removed at once: the open
// stream is all that is left of it.
std::FILE* open_spool_file(int& error) {
    std::string path = spool_directory();
    if (path.back() != '/') path += '/';
    path += "qmxtrap-spool-XXXXXX";
    // mkostemp writes the chosen name over the X's in `path`, which is how the unlink below finds
    // the file.
    const int descriptor = ::mkostemp(path.data(), O_CLOEXEC);
    if (descriptor < 0) {
        error = errno;
        return nullptr;
    }
    ::unlink(path.c_str());
    std::FILE* stream = ::fdopen(descriptor, "w+b");
    if (stream == nullptr) {
        error = errno;
        ::close(descriptor);
    }
    return stream;
}

// Follows one link of the last name per round. If /a/out links to ../b/new, the first round gives
// /a/../b/new, the second resolves the parent to /b, and /b/new is returned even when it does not
// exist. A cycle of links ends after 40 rounds with the path reached by then.
std::string final_target_path(std::string_view path) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::path current = fs::absolute(native_path(path), ignored);
    for (int links = 0; links < 40; ++links) {
        // The directories on the way, resolved as far as they exist.
        const fs::path parent = fs::weakly_canonical(current.parent_path(), ignored);
        // The last name is kept unresolved so that lstat sees the link itself; resolving the whole
        // path would leave a dangling link under its own name.
        current = parent / current.filename();
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
        const fs::path target = fs::read_symlink(current, ignored);
        if (ignored) break;
        current = target.is_absolute() ? target : parent / target;
    }
    return current.lexically_normal().string();
}

bool names_same_target(std::string_view first, std::string_view second) {
    struct stat first_status {};
    struct stat second_status {};
    if (::stat(native_path(first).c_str(), &first_status) == 0 &&
        ::stat(native_path(second).c_str(), &second_status) == 0) {
        return first_status.st_dev == second_status.st_dev && first_status.st_ino == second_status.st_ino;
    }
    // Either is yet to be made, maybe through a dangling link: where each
    // leads.
    const std::string a = final_target_path(first);
    // Two paths that both resolve to nothing must not count as the same target.
    return !a.empty() && a == final_target_path(second);
}

std::optional<FileIdentity> file_identity(std::string_view path) {
    struct stat status {};
    if (::stat(native_path(path).c_str(), &status) != 0) return std::nullopt;
    // An inode number is unique only within its file system, so the device is needed with it.
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool names_character_device(std::string_view path) {
    struct stat status {};
    return ::stat(native_path(path).c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

bool may_write_file(std::string_view path) {
    // AT_EACCESS tests the effective user and group, the ones an open would be judged by, where a
    // plain access() tests the real ones. A missing file gives false.
    return ::faccessat(AT_FDCWD, native_path(path).c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace qmx
