#include "platform/file_access.h"

#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmx {

namespace {

thread_local long saved_error = 0;

void remember_error() { saved_error = errno; }

// Opens `path` read-only; on ENOENT looks in its directory for a name that
// differs only in letter case.
int open_with_case_fallback(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor >= 0 || errno != ENOENT) return descriptor;
    const int open_error = errno;

    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) {
        errno = open_error;
        return -1;
    }
    std::string match;
    while (const dirent* entry = ::readdir(listing)) {
        if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
            match = entry->d_name;
            break;
        }
    }
    ::closedir(listing);
    if (match.empty()) {
        errno = open_error;
        return -1;
    }
    const std::string found = slash == std::string::npos ? match : directory + match;
    return ::open(found.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

std::string native_path(std::string_view path) {
    std::string result(path);
    for (char& c : result) {
        if (c == '\\') c = '/';
    }
    return result;
}

std::optional<InputFile> open_input_file(std::string_view path, int& error) {
    const std::string native = native_path(path);
    std::FILE* stream = std::fopen(native.c_str(), "rb");
    if (stream == nullptr) {
        error = errno;
        return std::nullopt;
    }
    struct stat status {};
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

bool read_file_at(std::FILE* stream, std::uint64_t offset, void* buffer, std::size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    const int descriptor = ::fileno(stream);
    while (size > 0) {
        const ssize_t got = ::pread(descriptor, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

std::FILE* open_spool_file() { return std::tmpfile(); }

bool names_same_target(std::string_view first, std::string_view second) {
    struct stat first_status {};
    struct stat second_status {};
    if (::stat(native_path(first).c_str(), &first_status) == 0 &&
        ::stat(native_path(second).c_str(), &second_status) == 0) {
        return first_status.st_dev == second_status.st_dev && first_status.st_ino == second_status.st_ino;
    }
    const auto resolved = [](std::string_view path) {
        std::error_code ignored;
        return std::filesystem::weakly_canonical(std::filesystem::absolute(native_path(path), ignored), ignored);
    };
    const std::filesystem::path a = resolved(first);
    return !a.empty() && a == resolved(second);
}

std::optional<FileIdentity> file_identity(std::string_view path) {
    struct stat status {};
    if (::stat(native_path(path).c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool names_character_device(std::string_view path) {
    struct stat status {};
    return ::stat(native_path(path).c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

bool open_existing_file(std::string_view path, FileHandle& handle) {
    handle.descriptor = open_with_case_fallback(native_path(path));
    if (handle.descriptor < 0) {
        remember_error();
        return false;
    }
    struct stat status {};
    if (::fstat(handle.descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(handle.descriptor);
        handle.descriptor = -1;
        saved_error = EISDIR;
        return false;
    }
    return true;
}

std::uint32_t file_size_low32(FileHandle handle) {
    struct stat status {};
    if (::fstat(handle.descriptor, &status) != 0) {
        remember_error();
        return 0;
    }
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(status.st_size));
}

bool read_file(FileHandle handle, void* buffer, std::uint32_t size, std::uint32_t& bytes_read) {
    bytes_read = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (bytes_read < size) {
        const ssize_t got = ::read(handle.descriptor, bytes + bytes_read, size - bytes_read);
        if (got < 0) {
            if (errno == EINTR) continue;
            remember_error();
            return false;
        }
        if (got == 0) {
            saved_error = 0;  // a short file is no failed call
            break;
        }
        bytes_read += static_cast<std::uint32_t>(got);
    }
    return true;
}

void close_file(FileHandle handle) {
    if (handle.descriptor >= 0) ::close(handle.descriptor);
}

long last_error() { return saved_error; }

}  // namespace qmx
