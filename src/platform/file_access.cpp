#include "platform/file_access.h"

#include <cerrno>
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

std::optional<InputFile> open_input_file(std::string_view path) {
    const std::string native = native_path(path);
    std::FILE* stream = std::fopen(native.c_str(), "rb");
    if (stream == nullptr) return std::nullopt;
    struct stat status {};
    if (::fstat(::fileno(stream), &status) != 0 || S_ISDIR(status.st_mode)) {
        std::fclose(stream);
        return std::nullopt;
    }
    InputFile input;
    input.stream = stream;
    if (S_ISREG(status.st_mode)) input.size = static_cast<std::uint64_t>(status.st_size);
    return input;
}

bool names_same_file(std::string_view first, std::string_view second) {
    struct stat a {};
    struct stat b {};
    if (::stat(native_path(first).c_str(), &a) != 0) return false;
    if (::stat(native_path(second).c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int open_output_file(std::string_view path) {
    return ::open(native_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

}  // namespace qmx
