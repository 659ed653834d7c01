#include "symbols/memory_symbol_files.h"

#include <algorithm>

namespace qmx {

namespace {

// The directory never changes while it is held: one stamp for ever, which
// also tells the listing cache that it need not be listed again.
constexpr DirectoryStamp HELD_STAMP{};

}  // namespace

MemorySymbolFiles::MemorySymbolFiles(std::string directory, const SymbolFileProvider& elsewhere)
    : directory_(std::move(directory)), elsewhere_(elsewhere) {}

bool MemorySymbolFiles::can_hold(std::string_view name) {
    return !name.empty() && name.find_first_of("\\/") == std::string_view::npos;
}

void MemorySymbolFiles::add(std::string name, std::shared_ptr<const SymbolImage> image) {
    if (!can_hold(name) || !image) return;
    const bool held = std::any_of(files_.begin(), files_.end(), [&](const auto& file) { return file.first == name; });
    if (!held) files_.emplace_back(std::move(name), std::move(image));
}

std::optional<std::string_view> MemorySymbolFiles::name_in_directory(std::string_view path) const {
    const std::size_t separator = path.find_last_of("\\/");
    const std::size_t name_start = separator == std::string_view::npos ? 0 : separator + 1;
    if (path.substr(0, name_start) != directory_) return std::nullopt;
    return path.substr(name_start);
}

std::optional<FoundSymbolFile> MemorySymbolFiles::open(std::string_view path, FileFailure& failure) const {
    const std::optional<std::string_view> name = name_in_directory(path);
    if (!name) return elsewhere_.open(path, failure);
    for (const auto& [held, image] : files_) {
        if (held != *name) continue;
        FoundSymbolFile found;
        found.path = std::string(path);
        found.image = image;
        return found;
    }
    failure = missing_file_failure();
    return std::nullopt;
}

std::optional<DirectoryListing> MemorySymbolFiles::list(std::string_view directory) const {
    if (directory != directory_) return elsewhere_.list(directory);
    DirectoryListing listing;
    for (const auto& file : files_) {
        listing.names += file.first;
        listing.names += '\0';
    }
    listing.stamp = HELD_STAMP;
    return listing;
}

std::optional<DirectoryStamp> MemorySymbolFiles::stamp(std::string_view directory) const {
    if (directory != directory_) return elsewhere_.stamp(directory);
    return HELD_STAMP;
}

}  // namespace qmx
