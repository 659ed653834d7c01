#include "symbols/directory_listing_cache.h"

#include <algorithm>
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
char folded_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string_view name) {
    std::string result(name);
    for (char& c : result) c = folded_char(c);
    return result;
}

// FNV-1a over the folded letters.
std::uint64_t folded_hash(std::string_view name) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(folded_char(c));
        hash *= 0x100000001b3ull;
    }
    return hash;
}

bool same_folded(std::string_view name, std::string_view folded_name) {
    if (name.size() != folded_name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (folded_char(name[i]) != folded_name[i]) return false;
    }
    return true;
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

DirectoryListingCache::DirectoryListingCache(const SymbolFileProvider& files)
    : clock_(system_clock_ns), files_(files) {}

DirectoryListingCache::DirectoryListingCache(Clock clock, const SymbolFileProvider& files)
    : clock_(std::move(clock)), files_(files) {}

// Names are kept in one buffer with a sorted list of keys, not as strings
// of their own: a directory of tens of thousands of names is then listed
// and dropped without an allocation per name.
void DirectoryListingCache::list(const std::string& directory, Listing& listing) {
    // The moment is taken first, so that a change while the names are read
    // lies after it.
    listing.listed_at_ns = clock_();
    listing.keys.clear();
    listing.names.clear();
    std::optional<DirectoryListing> names = files_.list(directory);
    listing.listed = names.has_value();
    if (!names) {
        listing.stamp = files_.stamp(directory);
        return;
    }
    listing.stamp = names->stamp;
    listing.names = std::move(names->names);
    listing.keyed = false;
}

// The keys are made at the first look-up, not with the listing: a listing
// made before the run's loads (for its guard) costs no more than the
// listing, and the keys are made while the files of exact names load.
void DirectoryListingCache::Listing::make_keys() {
    keyed = true;
    keys.clear();
    const std::string_view all = names;
    for (std::size_t position = 0; position < all.size();) {
        const std::size_t end = std::min(all.find('\0', position), all.size());
        const std::string_view name = all.substr(position, end - position);
        keys.push_back(
            {folded_hash(name), static_cast<std::uint32_t>(position), static_cast<std::uint32_t>(name.size())});
        position = end + 1;
    }
    std::sort(keys.begin(), keys.end(), [](const NameKey& a, const NameKey& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.position < b.position;
    });
}

std::optional<std::string_view> DirectoryListingCache::Listing::find(std::string_view folded_name) {
    if (!keyed) make_keys();
    const std::uint64_t hash = folded_hash(folded_name);
    auto at = std::lower_bound(keys.begin(), keys.end(), hash,
                               [](const NameKey& key, std::uint64_t value) { return key.hash < value; });
    for (; at != keys.end() && at->hash == hash; ++at) {
        const std::string_view name(names.data() + at->position, at->length);
        if (same_folded(name, folded_name)) return name;  // the first in listing order
    }
    return std::nullopt;
}

bool DirectoryListingCache::may_have_changed(const std::string& directory, const Listing& listing) const {
    if (!listing.stamp) return true;
    if (listing.stamp->modified_ns > listing.listed_at_ns - ONE_SECOND_NS) return true;
    const std::optional<DirectoryStamp> now = files_.stamp(directory);
    return !now || *now != *listing.stamp;
}

const std::string* DirectoryListingCache::names(const std::string& directory) {
    auto [at, is_new] = listings_.try_emplace(directory);
    if (is_new) list(directory, at->second);
    return at->second.listed ? &at->second.names : nullptr;
}

std::optional<std::string> DirectoryListingCache::find_case_variant(std::string_view path,
                                                                    bool previous_answer_failed) {
    const PathParts parts = split(path);
    const std::string key = folded(parts.name);
    auto [at, is_new] = listings_.try_emplace(parts.directory);
    Listing& listing = at->second;
    if (is_new) list(parts.directory, listing);

    const auto answer = [&]() -> std::optional<std::string> {
        const std::optional<std::string_view> found = listing.find(key);
        if (!found) return std::nullopt;
        return parts.bare ? std::string(*found) : parts.directory + std::string(*found);
    };
    if (!previous_answer_failed || is_new) {
        if (std::optional<std::string> found = answer()) return found;
    }
    if (is_new || !may_have_changed(parts.directory, listing)) return std::nullopt;
    list(parts.directory, listing);
    return answer();
}

}  // namespace qmx
