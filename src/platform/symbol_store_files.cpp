#include "platform/symbol_store_files.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_access.h"

namespace qmx {

int make_directories(std::string_view path, unsigned mode) {
    const std::string native = native_path(path);
    if (native.empty()) return ENOENT;
    // Each prefix that ends before a separator, then the whole path.
    for (std::size_t end = 1; end <= native.size(); ++end) {
        if (end != native.size() && native[end] != '/') continue;
        if (native[end - 1] == '/') continue;  // "//" or a trailing separator
        const std::string part = native.substr(0, end);
        if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) == 0) continue;
        const int error = errno;
        struct stat facts {};
        if (error == EEXIST || error == EACCES || error == EROFS) {
            if (::stat(part.c_str(), &facts) == 0) {
                if (S_ISDIR(facts.st_mode)) continue;
                return ENOTDIR;
            }
        }
        return error;
    }
    return 0;
}

int make_hard_link(std::string_view existing, std::string_view name) {
    if (::link(native_path(existing).c_str(), native_path(name).c_str()) == 0) return 0;
    return errno;
}

std::optional<std::int64_t> modified_time_seconds(std::string_view path) {
    struct stat facts {};
    if (::stat(native_path(path).c_str(), &facts) != 0) return std::nullopt;
    return static_cast<std::int64_t>(facts.st_mtim.tv_sec);
}

bool is_directory(std::string_view path) {
    struct stat facts {};
    return ::stat(native_path(path).c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

}  // namespace qmx
