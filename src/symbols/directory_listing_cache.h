// The listings of symbol directories, kept for one run, so that a symbol file
// named in another letter case is found without listing its directory at
// every request; with the provider the directories are listed by and their
// files opened through (the file system unless given). Owned by one run (one
// analysis) and used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory_listing.h"
#include "symbols/symbol_file_provider.h"

namespace qmx {

class DirectoryListingCache {
public:
    // Nanoseconds since 1 January 1970 UTC.
    using Clock = std::function<std::int64_t()>;

    // The system's clock; the provider must outlive the cache.
    explicit DirectoryListingCache(const SymbolFileProvider& files = directory_symbol_files());
    explicit DirectoryListingCache(Clock clock, const SymbolFileProvider& files = directory_symbol_files());

    // Where the directories are listed and their files opened.
    const SymbolFileProvider& files() const { return files_; }

    // The path of the file, in the directory of `path`, whose name differs
    // from the name in `path` in letter case alone (ASCII letters): the first
    // such name in listing order. None when the directory holds no such name
    // or cannot be listed.
    //
    // The directory is listed when it is first asked about. It is listed
    // again when a look-up fails (no such name is known, or
    // `previous_answer_failed`: the file last given for this path could not
    // be opened as it has gone) and the directory may have changed since it
    // was listed: it is another directory now, or its time of change differs,
    // or that time lies within a second of the moment of the listing, since a
    // change in the same tick of the file clock leaves it equal.
    std::optional<std::string> find_case_variant(std::string_view path, bool previous_answer_failed = false);

    // Every name of the directory (as a path's part up to and including its
    // last separator spells it), each followed by a zero byte, in listing
    // order: the listing that find_case_variant() looks names up in, made now
    // when the directory has not been listed yet. None when it could not be
    // listed. Valid until the next call on the cache.
    const std::string* names(const std::string& directory);

private:
    // A name of the listing, by the hash of its folded letters; the keys
    // stand in order of hash, then of place in the listing.
    struct NameKey {
        std::uint64_t hash = 0;
        std::uint32_t position = 0;  // in `names`
        std::uint32_t length = 0;
    };
    struct Listing {
        bool listed = false;  // false: the directory could not be listed
        std::string names;    // as the platform lists them, each followed by a zero byte
        std::vector<NameKey> keys;
        bool keyed = false;  // the keys are made for the names
        std::optional<DirectoryStamp> stamp;
        std::int64_t listed_at_ns = 0;

        // The first name in listing order that folds to `folded`.
        std::optional<std::string_view> find(std::string_view folded);
        void make_keys();
    };

    void list(const std::string& directory, Listing& listing);
    bool may_have_changed(const std::string& directory, const Listing& listing) const;

    Clock clock_;
    const SymbolFileProvider& files_;
    std::map<std::string, Listing, std::less<>> listings_;  // by directory, as the path spells it
};

}  // namespace qmx
