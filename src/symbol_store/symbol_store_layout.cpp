#include "symbol_store/symbol_store_layout.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/file_access.h"
#include "platform/file_closer.h"
#include "platform/output_file_calls.h"
#include "platform/symbol_store_files.h"
#include "platform/time_conversion.h"

namespace qmx {

std::optional<std::string> store_key(std::uint64_t stamp) {
    if (stamp == 0) return std::nullopt;
    SYSTEMTIME time;
    if (!file_time_to_system_time(FILETIME::from_value(stamp), time)) return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "%04u%02u%02uT%02u%02uZ", static_cast<unsigned>(time.wYear),
                  static_cast<unsigned>(time.wMonth), static_cast<unsigned>(time.wDay),
                  static_cast<unsigned>(time.wHour), static_cast<unsigned>(time.wMinute));
    return std::string(text);
}


std::optional<std::string> parse_release(std::string_view text) {
    const std::optional<std::uint16_t> number = parse_release_number(text);
    if (!number) return std::nullopt;
    return release_text(*number);
}

std::optional<std::string> store_module_name(std::string_view module_name) {
    if (module_name.empty() || module_name.size() > 64) return std::nullopt;
    if (module_name.front() == '.' || module_name.back() == '.') return std::nullopt;
    std::string name;
    char previous = 0;
    for (const char c : module_name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '$' || c == '.';
        if (!plain || (c == '.' && previous == '.')) return std::nullopt;
        name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        previous = c;
    }
    return name;
}

std::string store_relative_path(std::string_view module, std::string_view folder) {
    std::string path;
    path.append(module).append(".dbg/").append(folder).append("/").append(module).append(".dbg");
    return path;
}

std::string store_path(std::string_view store, std::string_view relative) {
    std::string path(store);
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    path.append(relative);
    return path;
}

bool is_http_store(std::string_view store) { return store.starts_with("http://") || store.starts_with("https://"); }

std::string shown_store(std::string_view store) {
    const std::string url(store);
    if (!is_http_store(url)) return url;
    const std::size_t start = url.find("://") + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    const std::size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
    if (at == std::string::npos || at < start) return url;
    return url.substr(0, start) + url.substr(at + 1);
}

std::optional<std::uint64_t> symbol_file_stamp(std::span<const std::uint8_t> first_bytes) {
    if (first_bytes.size() < 8) return std::nullopt;
    std::uint64_t stamp = 0;
    for (int i = 7; i >= 0; --i) stamp = (stamp << 8) | first_bytes[static_cast<std::size_t>(i)];
    return stamp;
}

std::string stamp_problem(std::span<const std::uint8_t> first_bytes, std::uint64_t size,
                          const std::optional<std::string>& key) {
    const std::optional<std::uint64_t> stamp = size >= 8 ? symbol_file_stamp(first_bytes) : std::nullopt;
    if (!stamp) {
        return "cut short: " + std::to_string(size) + " bytes, less than its 8-byte time stamp";
    }
    if (*stamp == 0) return "its time stamp is 0";
    if (!key) return {};
    const std::optional<std::string> own = store_key(*stamp);
    if (!own) return "its time stamp is no date";
    if (*own != *key) return "its time stamp is " + *own + ", not " + *key;
    return {};
}

std::string local_file_problem(const std::string& path, const std::optional<std::string>& key, bool& missing) {
    missing = false;
    int error = 0;
    if (is_directory(path)) return "a directory stands where the file should be";
    const std::optional<InputFile> input = open_input_file(path, error);
    if (!input) {
        // A file where the key's or the module's folder should be: said the
        // same way on every platform (POSIX says ENOTDIR, Windows "no such
        // file").
        if (error == ENOENT || error == ENOTDIR) {
            std::string folder = path;
            for (int level = 0; level < 2; ++level) {
                const std::size_t slash = folder.find_last_of("/\\");
                if (slash == std::string::npos) break;
                folder.resize(slash);
                if (path_exists(folder) && !is_directory(folder)) {
                    return "a file stands where the folder " + folder.substr(folder.find_last_of("/\\") + 1) +
                           " should be";
                }
            }
        }
        missing = error == ENOENT;
        return error_text(error);
    }
    const std::unique_ptr<std::FILE, FileCloser> stream(input->stream);
    if (!input->facts.regular || !input->size) return "no regular file";
    std::uint8_t first[8] = {};
    const std::size_t wanted = *input->size < 8 ? static_cast<std::size_t>(*input->size) : 8;
    if (wanted > 0 && !read_file_at(stream.get(), 0, first, wanted)) return "cannot be read";
    return stamp_problem(std::span<const std::uint8_t>(first, wanted), *input->size, key);
}

}  // namespace qmx
