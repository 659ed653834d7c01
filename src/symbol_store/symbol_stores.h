// The stores of symbol files a run or a batch looks in before the symbol
// directory: local directories and HTTP base URLs (with their local cache),
// in the order given.
//
// For a module with a time stamp every store is asked for the file of its
// key first; then, for it and for the executable (which has none), every
// store for the file of the trap's release. A file is taken only when it is
// a symbol table whose stamp fits (its key's, or any but 0 for a release),
// reached without following a link; the cache must be the user's alone.
// Each file of a store is looked up (and fetched) at most once for the whole
// run or batch, whichever run asks first; runs that ask at the same time
// wait for the one lookup. Fetches of the same file by lookups of the whole
// process (the uploads of a server, each with stores of its own) go on one
// at a time, so that the later ones find what the first left in the cache:
// the file, the mark of a file missing from the store (kept for the miss
// TTL) or the mark of a failed fetch (kept for the fail TTL, with its
// reason). The lines of a lookup that gave nothing (why) go
// to the run that made it; a link found is said once.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "symbol_store/http_fetch.h"
#include "symbol_store/symbol_store_options.h"
#include "symbols/symbol_file_locator.h"

namespace qmx {

class SymbolStores final : public SymbolFileLocator {
public:
    // The stores of the options, else of QMXTRAP_SYMBOL_STORES (given as
    // `environment_stores`, ';'-separated); null with no store at all. A
    // token file that cannot be read, or HTTP stores without a cache
    // directory, give `error` and null.
    static std::unique_ptr<SymbolStores> make(const SymbolStoreOptions& options,
                                              const std::optional<std::string>& environment_stores, std::string& error);

    std::vector<std::optional<LocatedSymbolFile>> locate(
        std::span<const SymbolFileQuery> queries, const std::function<void(const std::string&)>& say) const override;

    // How many GET requests were made (for the tests and the benchmark).
    std::size_t requests_made() const;

    // The cache directory of the HTTP stores (empty without any).
    const std::string& cache_directory() const { return cache_; }

private:
    struct Lookup {
        std::mutex making;
        bool done = false;
        std::optional<LocatedSymbolFile> found;
    };
    struct Store {
        std::string given;  // as given
        bool http = false;
        std::string miss_tag;  // the cache's mark of this store's misses
        std::mutex checking;   // guards checked, unusable and told
        bool checked = false;
        std::string unusable;        // why the store cannot be used at all
        std::set<std::string> told;  // the links found in it (and its cache's), each said once
    };

    std::optional<LocatedSymbolFile> locate_one(const SymbolFileQuery& query, std::vector<std::string>& lines) const;
    std::optional<LocatedSymbolFile> look_up(std::size_t store, const std::string& module, const std::string& folder,
                                             const std::optional<std::string>& key,
                                             std::vector<std::string>& lines) const;
    std::optional<LocatedSymbolFile> look_in_directory(Store& store, const std::string& relative,
                                                       const std::optional<std::string>& key,
                                                       std::vector<std::string>& lines) const;
    std::optional<LocatedSymbolFile> look_over_http(Store& store, const std::string& relative,
                                                    const std::optional<std::string>& key,
                                                    std::vector<std::string>& lines) const;
    bool usable(Store& store, std::vector<std::string>& lines) const;
    // Adds the line, unless it is about the link `link` (a relative name;
    // empty for none) and a line about that link was said before.
    void say_once(Store& store, const std::string& link, std::string line, std::vector<std::string>& lines) const;

    std::vector<std::unique_ptr<Store>> stores_;
    std::string cache_;
    std::int64_t miss_ttl_seconds_ = DEFAULT_MISS_TTL_SECONDS;
    std::int64_t fail_ttl_seconds_ = DEFAULT_FAIL_TTL_SECONDS;
    HttpSettings http_;
    bool any_http_ = false;

    mutable std::mutex mutex_;  // guards lookups_ and requests_
    mutable std::map<std::string, std::shared_ptr<Lookup>> lookups_;
    mutable std::size_t requests_ = 0;
};

// QMXTRAP_SYMBOL_STORES, when it is set.
std::optional<std::string> symbol_stores_from_environment();

// The default cache: $XDG_CACHE_HOME/qmxtrap/symbols, else
// ~/.cache/qmxtrap/symbols (on Windows %LOCALAPPDATA%\qmxtrap\symbols); none
// when neither can be had.
std::optional<std::string> default_symbol_cache();

}  // namespace qmx
