#include "symbols/directory_listing_cache.h"

#include <chrono>
#include <utility>

namespace qmx {

namespace {

constexpr std::int64_t ONE_SECOND_NS = 1'000'000'000;

std::int64_t system_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Letter case folded the way the case-blind comparison of names folds it:
// ASCII letters only.
std::string folded(std::string_view name) {
    std::string result(name);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

// The directory part of a path, up to and including its last separator
// (backslash or slash), and the name after it; "." for a bare name.
struct PathParts {
    std::string directory;
    std::string_view name;
    bool bare = false;
};

PathParts split(std::string_view path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string_view::npos) return {".", path, true};
    return {std::string(path.substr(0, separator + 1)), path.substr(separator + 1), false};
}

}  // namespace

DirectoryListingCache::DirectoryListingCache() : clock_(system_clock_ns) {}

DirectoryListingCache::DirectoryListingCache(Clock clock) : clock_(std::move(clock)) {}

void DirectoryListingCache::list(const std::string& directory, Listing& listing) {
    // The moment is taken first, so that a change while the names are read
    // lies after it.
    listing.listed_at_ns = clock_();
    listing.by_folded_name.clear();
    std::optional<DirectoryListing> names = list_directory(directory);
    listing.listed = names.has_value();
    if (!names) {
        listing.stamp = directory_stamp(directory);
        return;
    }
    listing.stamp = names->stamp;
    for (std::string& name : names->names) {
        std::string key = folded(name);
        listing.by_folded_name.try_emplace(std::move(key), std::move(name));  // the first one stays
    }
}

bool DirectoryListingCache::may_have_changed(const std::string& directory, const Listing& listing) const {
    if (!listing.stamp) return true;
    if (listing.stamp->modified_ns > listing.listed_at_ns - ONE_SECOND_NS) return true;
    const std::optional<DirectoryStamp> now = directory_stamp(directory);
    return !now || *now != *listing.stamp;
}

std::optional<std::string> DirectoryListingCache::find_case_variant(std::string_view path,
                                                                     bool previous_answer_failed) {
    const PathParts parts = split(path);
    const std::string key = folded(parts.name);
    auto [at, is_new] = listings_.try_emplace(parts.directory);
    Listing& listing = at->second;
    if (is_new) list(parts.directory, listing);

    const auto answer = [&]() -> std::optional<std::string> {
        const auto found = listing.by_folded_name.find(key);
        if (found == listing.by_folded_name.end()) return std::nullopt;
        return parts.bare ? found->second : parts.directory + found->second;
    };
    if (!previous_answer_failed || is_new) {
        if (std::optional<std::string> found = answer()) return found;
    }
    if (is_new || !may_have_changed(parts.directory, listing)) return std::nullopt;
    list(parts.directory, listing);
    return answer();
}

}  // namespace qmx
