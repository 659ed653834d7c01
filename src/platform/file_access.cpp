#include "platform/file_access.h"

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmx {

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

}  // namespace qmx
