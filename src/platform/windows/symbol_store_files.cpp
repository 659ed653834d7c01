// The store's file calls with Win32. Directories get no mode of their own:
// a new directory inherits the permissions of its parent (under the user's
// profile, as the cache is, only the user's).
#include "platform/symbol_store_files.h"

#include <cerrno>
#include <string>

#include "platform/file_access.h"
#include "platform/windows/errors.h"
#include "platform/windows/win32.h"

namespace qmx {

namespace {

bool names_directory(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

int make_directories(std::string_view path, unsigned) {
    const std::string native(path);
    if (native.empty()) return ENOENT;
    for (std::size_t end = 1; end <= native.size(); ++end) {
        if (end != native.size() && !is_separator(native[end])) continue;
        if (is_separator(native[end - 1])) continue;
        const std::string part = native.substr(0, end);
        if (part.size() == 2 && part[1] == ':') continue;  // a drive
        if (::CreateDirectoryA(part.c_str(), nullptr)) continue;
        const DWORD error = ::GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
            if (names_directory(part)) continue;
            if (::GetFileAttributesA(part.c_str()) != INVALID_FILE_ATTRIBUTES) return ENOTDIR;
        }
        return errno_of(error);
    }
    return 0;
}

int make_hard_link(std::string_view existing, std::string_view name) {
    if (::CreateHardLinkA(std::string(name).c_str(), std::string(existing).c_str(), nullptr)) return 0;
    return errno_of(::GetLastError());
}

std::optional<std::int64_t> modified_time_seconds(std::string_view path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(std::string(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    constexpr std::uint64_t EPOCH_TICKS = 116444736000000000ull;  // 1 January 1970 in 100 ns since 1601
    if (ticks < EPOCH_TICKS) return 0;
    return static_cast<std::int64_t>((ticks - EPOCH_TICKS) / 10000000ull);
}

bool is_directory(std::string_view path) { return names_directory(std::string(path)); }

}  // namespace qmx
