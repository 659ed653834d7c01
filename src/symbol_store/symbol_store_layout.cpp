#include "symbol_store/symbol_store_layout.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/file_access.h"
#include "platform/file_closer.h"
#include "platform/output_file_calls.h"
#include "platform/symbol_store_files.h"
#include "platform/time_conversion.h"
#include "symbols/symbol_walk.h"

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

std::string records_problem(std::FILE* stream, std::uint64_t size) {
    // The two length fields of each record are read through a window of the
    // file; the window moves on as the records do.
    constexpr std::size_t WINDOW = 1 << 16;
    std::vector<std::uint8_t> window(WINDOW);
    std::uint64_t window_start = 0;
    std::uint64_t window_end = 0;
    bool unreadable = false;
    const auto length_at = [&](std::uint64_t at) -> std::uint64_t {
        if (at < window_start || at + SYMBOL_LENGTH_SIZE > window_end) {
            const std::uint64_t left = size - at;
            const std::size_t wanted = left < WINDOW ? static_cast<std::size_t>(left) : WINDOW;
            if (!read_file_at(stream, at, window.data(), wanted)) {
                unreadable = true;
                return 0;
            }
            window_start = at;
            window_end = at + wanted;
        }
        return load_u16(window.data() + (at - window_start));
    };
    const auto runs_past = [&](std::uint64_t record) {
        return "no symbol table: its record at byte " + std::to_string(record) + " runs past its end (" +
               std::to_string(size) + " bytes)";
    };
    std::uint64_t position = SYMBOL_FILE_HEADER_SIZE;
    while (position < size) {
        if (size - position < SYMBOL_RECORD_LEAST_SIZE) return runs_past(position);
        const std::uint64_t group_length_at =
            position + SYMBOL_OFFSET_SIZE + SYMBOL_LENGTH_SIZE + length_at(position + SYMBOL_OFFSET_SIZE);
        if (unreadable) return "cannot be read";
        if (group_length_at + SYMBOL_LENGTH_SIZE > size) return runs_past(position);
        const std::uint64_t end = group_length_at + SYMBOL_LENGTH_SIZE + length_at(group_length_at);
        if (unreadable) return "cannot be read";
        if (end > size) return runs_past(position);
        position = end;
    }
    return {};
}

std::string symbol_file_problem(std::FILE* stream, std::uint64_t size, const std::optional<std::string>& key) {
    std::uint8_t first[8] = {};
    const std::size_t wanted = size < 8 ? static_cast<std::size_t>(size) : 8;
    if (wanted > 0 && !read_file_at(stream, 0, first, wanted)) return "cannot be read";
    if (std::string problem = stamp_problem(std::span<const std::uint8_t>(first, wanted), size, key);
        !problem.empty()) {
        return problem;
    }
    return records_problem(stream, size);
}

std::string store_fault_text(const StoreFault& fault, std::string_view shown) {
    const std::string part = fault.part.empty() ? std::string(shown) : fault.part;
    switch (fault.kind) {
        case StoreFault::Kind::none:
            return {};
        case StoreFault::Kind::missing:
            return error_text(ENOENT);
        case StoreFault::Kind::file_for_folder:
            // Said the same way on every platform (POSIX says ENOTDIR,
            // Windows "no such file").
            if (fault.part.empty()) return "no directory";
            return "a file stands where the folder " + fault.part.substr(fault.part.find_last_of('/') + 1) +
                   " should be";
        case StoreFault::Kind::folder_for_file:
            return "a directory stands where the file should be";
        case StoreFault::Kind::not_regular:
            return "no regular file";
        case StoreFault::Kind::link:
            return part + " is a symbolic link, which is not followed";
        case StoreFault::Kind::not_private:
            return part + " is not private (another user's, or others may write to it), which is refused";
        case StoreFault::Kind::error:
            return error_text(fault.error);
    }
    return {};
}

std::string store_entry_problem(const StoreDirectory& directory, const std::string& relative,
                                const std::optional<std::string>& key, bool& missing, std::string& link) {
    StoreEntry entry = open_store_entry(directory, relative);
    missing = entry.fault.kind == StoreFault::Kind::missing;
    link = entry.fault.kind == StoreFault::Kind::link ? entry.fault.part : std::string();
    if (!entry.fault.ok()) return store_fault_text(entry.fault, directory.path);
    const std::unique_ptr<std::FILE, FileCloser> stream(entry.stream);
    return symbol_file_problem(stream.get(), entry.facts.size, key);
}

}  // namespace qmx
