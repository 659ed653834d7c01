/*
 * Finds symbol files for queried modules in directories and behind HTTP base URLs, and remembers
 * the answers for the life of the object. make() settles stores, time limits, token and cache;
 * locate() then runs locate_one() per query, which tries the stamp's key in the stores and after
 * that the release. Both go through look_up(), where one thread does the work for a file while
 * others wait on its Lookup, and where usable() must pass the store before look_in_directory() or
 * look_over_http() runs. An HTTP file reaches the caller as a path in the cache; FetchTurn and
 * temporary names keep concurrent fetches from disturbing each other there.
 */
#include "symbol_store/symbol_stores.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/directory_listing.h"
#include "platform/output_file_calls.h"
#include "platform/symbol_store_files.h"
#include "symbol_store/symbol_store_layout.h"
#include "jobs/job_runner.h"

namespace qmx {

namespace {

// Directories of the cache are the user's alone.
constexpr unsigned CACHE_DIRECTORY_MODE = 0700;
// Lookups of one record that may fetch at once.
constexpr unsigned PARALLEL_FETCHES = 8;

// FNV-1a, 64 bits: a short, fixed tag of a store's URL for the names of its
// marks of missing files.
std::string store_tag(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        // Without the cast, a byte above 0x7f would be sign-extended where char is signed and
        // would change the upper bits too, so the same URL would get different mark names on
        // different platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    // 16 hex digits and the closing NUL take 17 bytes. The zero padding keeps tags the same
    // length.
    char tag[20];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(hash));
    return tag;
}

// Empty parts are dropped and blanks are kept: "a;;b;" gives "a" and "b". A store whose own name
// holds a ';' cannot be given this way.
std::vector<std::string> split_stores(const std::string& text) {
    std::vector<std::string> stores;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) stores.push_back(text.substr(start, end - start));
        // After the last part this is size() + 1, which ends the loop; a text ending in ';' takes
        // one more round with an empty part.
        start = end + 1;
    }
    return stores;
}

// "/srv/sym//" becomes "/srv/sym", while a lone "/" stays, as it names the root. Callers add their
// own '/' before a relative name, and two spellings of one URL that differ in the last slash share
// one miss tag.
std::string without_trailing_slashes(std::string store) {
    while (store.size() > 1 && (store.back() == '/' || store.back() == '\\')) store.pop_back();
    return store;
}

// The token: the file's first line, less surrounding blanks.
std::optional<std::string> read_token(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read the token file " + path;
        return std::nullopt;
    }
    std::string token;
    // Later lines are ignored, so a file whose first line is blank counts as holding no token even
    // when text follows.
    std::getline(file, token);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!token.empty() && blank(token.back())) token.pop_back();
    std::size_t first = 0;
    while (first < token.size() && blank(token[first])) ++first;
    token.erase(0, first);
    if (token.empty()) {
        error = "the token file " + path + " holds no token";
        return std::nullopt;
    }
    return token;
}

// True for a URL whose host is this machine (localhost, 127.0.0.0/8, ::1).
bool names_loopback_host(const std::string& url) {
    const std::size_t start = url.find("://") + 3;
    std::size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    std::string host = url.substr(start, end - start);
    if (const std::size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
    // An IPv6 host is settled before the port is cut off, as its own colons would be taken for the
    // port's.
    if (host.starts_with("[")) return host.starts_with("[::1]");
    if (const std::size_t colon = host.find(':'); colon != std::string::npos) host.resize(colon);
    for (char& c : host) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return host == "localhost" || host.starts_with("127.");
}

// The folder of a relative name ("QMXSYS.dbg/KEY" of ".../QMXSYS.dbg").
std::string folder_of(const std::string& relative) { return relative.substr(0, relative.find_last_of('/')); }

// Writes the entry `relative`, holding `text` (a mark of a missing file is
// empty), through a temporary name; its time is now.
void write_mark(const StoreDirectory& cache, const std::string& relative, const std::string& text = {}) {
    // Failing to leave a mark is not reported: a mark only spares a later fetch, and without it
    // the file is simply asked for again.
    StoreTemporary temporary = create_store_temporary(cache, relative);
    if (!temporary.ok()) return;
    if (!text.empty()) write_descriptor(temporary.descriptor, text.data(), text.size());
    close_descriptor(temporary.descriptor);
    // The mark gets its final name only after it is written and closed, so a reader does not meet
    // it half written. If the rename fails, the temporary file has to go.
    if (!rename_store_entry(cache, temporary.relative, relative, true).ok()) {
        remove_store_entry(cache, temporary.relative);
    }
    forget_on_signal(temporary.path);
}

// The reason a mark of a failed fetch holds (its first line, at most 512
// bytes).
std::string mark_text(const StoreDirectory& cache, const std::string& relative) {
    StoreEntry entry = open_store_entry(cache, relative);
    // A mark that cannot be opened gives an empty reason, and the caller then leaves out the
    // brackets around it.
    if (entry.stream == nullptr) return {};
    char buffer[512];
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, entry.stream);
    std::fclose(entry.stream);
    std::string text(buffer, got);
    // With no line end in the text, find_first_of gives npos and substr keeps all of it.
    text = text.substr(0, text.find_first_of("\r\n"));
    return text;
}

// The fetches of one file of one store into one cache go on one at a time
// in the whole process: a lookup waits for the fetch under way and then
// finds its file, or its mark, in the cache.
class FetchTurn {
public:
    // Takes the turn for `key`, waiting as long as another holder has it. The table's entry is
    // shared, so a waiter keeps the mutex alive even while the holder leaves.
    explicit FetchTurn(const std::string& key) : key_(key) {
        {
            const std::lock_guard<std::mutex> lock(table_mutex());
            std::shared_ptr<std::mutex>& entry = table()[key_];
            if (!entry) entry = std::make_shared<std::mutex>();
            turn_ = entry;
        }
        // Locked after the table's mutex is released. Waiting here with the table held would stop
        // turns for other files, and the holder's destructor, which needs the table, could never
        // finish: a deadlock.
        turn_->lock();
    }
    ~FetchTurn() {
        turn_->unlock();
        const std::lock_guard<std::mutex> lock(table_mutex());
        const auto found = table().find(key_);
        // The own reference goes first, so that a count of 1 below means that the table alone
        // still holds the mutex. References are taken and dropped under the table's mutex, so no
        // waiter can slip in between the count and the erase.
        turn_.reset();
        if (found != table().end() && found->second.use_count() == 1) table().erase(found);
    }
    FetchTurn(const FetchTurn&) = delete;
    FetchTurn& operator=(const FetchTurn&) = delete;

private:
    // Both statics live in functions, so they are made on first use and are one for the process,
    // whatever the number of SymbolStores objects.
    static std::mutex& table_mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::map<std::string, std::shared_ptr<std::mutex>>& table() {
        static std::map<std::string, std::shared_ptr<std::mutex>> turns;
        return turns;
    }
    std::string key_;
    std::shared_ptr<std::mutex> turn_;
};

// Why the cache cannot be used; empty when it can. It is made when missing.
std::string cache_problem(const std::string& cache) {
    // The directory is made before it is checked, as the check needs something to look at; 0 means
    // it is there.
    if (const int error = make_directories(cache, CACHE_DIRECTORY_MODE); error != 0) {
        return "cannot make the cache directory " + cache + ": " + error_text(error);
    }
    const StoreFault fault = check_store_directory(StoreDirectory{cache, true});
    // Told apart from other faults to name the cause in plain words: files another user could
    // write must not be taken as fetched ones.
    if (fault.kind == StoreFault::Kind::not_private) {
        return "the cache " + cache + " is refused: it is not private (another user's, or others may write to it)";
    }
    if (!fault.ok()) return "the cache " + cache + ": " + store_fault_text(fault, cache);
    return {};
}

}  // namespace

// A variable that is set but empty comes back as an empty text, which split_stores() turns into no
// stores at all.
std::optional<std::string> symbol_stores_from_environment() {
    if (const char* stores = std::getenv("QMXTRAP_SYMBOL_STORES"); stores != nullptr) return std::string(stores);
    return std::nullopt;
}

std::optional<std::string> default_symbol_cache() {
#ifdef _WIN32
    if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr && *local != 0) {
        return std::string(local) + "\\qmxtrap\\symbols";
    }
    return std::nullopt;
#else
    // A relative XDG_CACHE_HOME is passed over in favour of HOME; otherwise the cache would move
    // with the working directory.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
        return std::string(xdg) + "/qmxtrap/symbols";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) {
        return std::string(home) + "/.cache/qmxtrap/symbols";
    }
    return std::nullopt;
#endif
}

// Null has two meanings that the caller tells apart by `error`: left untouched, no store was
// given; filled in, the options cannot be used.
std::unique_ptr<SymbolStores> SymbolStores::make(const SymbolStoreOptions& options,
                                                 const std::optional<std::string>& environment_stores,
                                                 std::string& error) {
    std::vector<std::string> given = options.stores;
    // The environment counts only when the command line names no store; the two lists are not
    // joined.
    if (given.empty() && environment_stores) given = split_stores(*environment_stores);
    if (given.empty()) return nullptr;
    std::unique_ptr<SymbolStores> stores(new SymbolStores());
    for (std::string& store : given) {
        auto entry = std::make_unique<Store>();
        // The order of `given` is kept, since locate_one() asks the stores by index and the first
        // hit wins.
        entry->given = without_trailing_slashes(std::move(store));
        entry->http = is_http_store(entry->given);
        entry->miss_tag = store_tag(entry->given);
        stores->any_http_ |= entry->http;
        stores->stores_.push_back(std::move(entry));
    }
    stores->miss_ttl_seconds_ = options.miss_ttl_seconds;
    stores->fail_ttl_seconds_ = options.fail_ttl_seconds;
    // The options are in seconds, the HTTP settings in milliseconds: the default connect timeout
    // of 5 becomes 5000.
    stores->http_.connect_timeout_ms = static_cast<long>(options.connect_timeout_seconds * 1000);
    stores->http_.total_timeout_ms = static_cast<long>(options.total_timeout_seconds * 1000);
    stores->http_.max_bytes = options.max_bytes;
    stores->http_.ca_file = options.ca_file;
    // Token and cache matter to HTTP stores alone. With directories only, the token file is not
    // opened and cache_ stays empty, even when a cache was given.
    if (stores->any_http_) {
        if (options.auth_file) {
            // A token goes over TLS, or not off this machine: never in the
            // clear over a network.
            for (const std::unique_ptr<Store>& store : stores->stores_) {
                if (store->given.starts_with("http://") && !names_loopback_host(store->given)) {
                    error = "the token of --symbol-auth-file is sent over https only (or to this machine): " +
                            shown_store(store->given);
                    return nullptr;
                }
            }
            stores->http_.bearer_token = read_token(*options.auth_file, error);
            if (!stores->http_.bearer_token) return nullptr;
        }
        const std::optional<std::string> cache = options.cache ? options.cache : default_symbol_cache();
        if (!cache) {
            error =
                "an HTTP symbol store needs a cache directory: --symbol-cache DIR (neither XDG_CACHE_HOME nor HOME is "
                "set)";
            return nullptr;
        }
        // The directory is not made or checked here; usable() does that when an HTTP store is
        // first asked.
        stores->cache_ = without_trailing_slashes(*cache);
    }
    return stores;
}

std::size_t SymbolStores::requests_made() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// The result at index i answers queries[i], empty when no store had a file.
std::vector<std::optional<LocatedSymbolFile>> SymbolStores::locate(
    std::span<const SymbolFileQuery> queries, const std::function<void(const std::string&)>& say) const {
    std::vector<std::optional<LocatedSymbolFile>> found(queries.size());
    // Each job writes to its own slots of `found` and `lines`, so neither needs a lock. The lines
    // are said after all jobs are over, in the order of the queries, whichever finished first.
    std::vector<std::vector<std::string>> lines(queries.size());
    // Lookups in directories are quick; fetches of one record go on together.
    run_jobs(queries.size(), any_http_ ? PARALLEL_FETCHES : 1,
             [&](std::size_t i) { found[i] = locate_one(queries[i], lines[i]); });
    for (const std::vector<std::string>& query_lines : lines) {
        for (const std::string& line : query_lines) say(line);
    }
    return found;
}

// A name that store_module_name() refuses gives nothing, without a line and before any store is
// asked.
std::optional<LocatedSymbolFile> SymbolStores::locate_one(const SymbolFileQuery& query,
                                                          std::vector<std::string>& lines) const {
    const std::optional<std::string> module = store_module_name(query.module_name);
    if (!module) return std::nullopt;
    if (query.stamp) {
        // The key is tried in every store before any release is: a file under the key in the last
        // store wins over a release file in the first. A stamp of 0 has no key and goes straight
        // to the release.
        if (const std::optional<std::string> key = store_key(*query.stamp)) {
            for (std::size_t store = 0; store < stores_.size(); ++store) {
                if (std::optional<LocatedSymbolFile> file = look_up(store, *module, *key, key, lines)) return file;
            }
        }
    }
    const std::string release = "release-" + release_text(query.release);
    for (std::size_t store = 0; store < stores_.size(); ++store) {
        if (std::optional<LocatedSymbolFile> file = look_up(store, *module, release, std::nullopt, lines)) {
            // look_up() marks what it finds as found by key. The correction is made on the
            // returned copy, so it is needed for remembered answers as well as for new ones.
            file->source.kind = SymbolFileSource::Kind::store_release;
            file->source.name = release_text(query.release);
            return file;
        }
    }
    return std::nullopt;
}

// Two locks are taken in turn: mutex_ briefly, to find or make the Lookup, then the Lookup's own
// for as long as the work lasts. Threads asking for the same file wait for the first, while
// lookups of other files go on.
std::optional<LocatedSymbolFile> SymbolStores::look_up(std::size_t store, const std::string& module,
                                                       const std::string& folder, const std::optional<std::string>& key,
                                                       std::vector<std::string>& lines) const {
    const std::string relative = store_relative_path(module, folder);
    std::shared_ptr<Lookup> lookup;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Store index and relative name identify a lookup, as in "0", a line end and
        // "QMXSYS.dbg/release-001A/QMXSYS.dbg". `key` need not be part of it, since the folder
        // already is the key or the release.
        std::shared_ptr<Lookup>& kept = lookups_[std::to_string(store) + "\n" + relative];
        if (!kept) kept = std::make_shared<Lookup>();
        lookup = kept;
    }
    const std::lock_guard<std::mutex> making(lookup->making);
    // A miss is remembered like a hit and is not tried again by this object. Its lines went to the
    // first caller, so later ones get the answer without them.
    if (lookup->done) return lookup->found;
    Store& entry = *stores_[store];
    if (usable(entry, lines)) {
        lookup->found =
            entry.http ? look_over_http(entry, relative, key, lines) : look_in_directory(entry, relative, key, lines);
    }
    if (lookup->found) {
        lookup->found->source.kind = SymbolFileSource::Kind::store_key;
        lookup->found->source.store = shown_store(entry.given);
        // Empty for a release; locate_one() fills in the release's text.
        lookup->found->source.name = key.value_or("");
    }
    lookup->done = true;
    return lookup->found;
}

// The verdict is reached once per store and holds for the object's life: a directory that appears
// later is not noticed. The reason is added to the lines of the lookup that asked first.
bool SymbolStores::usable(Store& store, std::vector<std::string>& lines) const {
    // say_once() locks the same mutex, which is not recursive, so it must not be called while this
    // lock is held.
    const std::lock_guard<std::mutex> lock(store.checking);
    if (!store.checked) {
        store.checked = true;
        if (store.http) {
            if (!http_client_built()) {
                store.unusable = "this build has no HTTP client; HTTP stores are left out";
            } else {
                store.unusable = cache_problem(cache_);
            }
        } else if (!is_directory(store.given)) {
            // Said once here, a store that is absent or unreadable does not bring a line for every
            // module looked up in it.
            store.unusable = "no directory";
        } else if (!list_directory(store.given)) {
            store.unusable = "cannot be read";
        }
        if (!store.unusable.empty()) {
            lines.push_back("symbol store " + shown_store(store.given) + ": " + store.unusable + "; looking further");
        }
    }
    return store.unusable.empty();
}

void SymbolStores::say_once(Store& store, const std::string& link, std::string line,
                            std::vector<std::string>& lines) const {
    if (!link.empty()) {
        const std::lock_guard<std::mutex> lock(store.checking);
        // insert() tells whether the link is new; a repeated one ends here without a line. An
        // empty `link` skips this test, so other problems are told each time.
        if (!store.told.insert(link).second) return;
    }
    lines.push_back(std::move(line));
}

std::optional<LocatedSymbolFile> SymbolStores::look_in_directory(Store& store, const std::string& relative,
                                                                 const std::optional<std::string>& key,
                                                                 std::vector<std::string>& lines) const {
    bool missing = false;
    std::string link;
    const std::string problem = store_entry_problem(StoreDirectory{store.given, false}, relative, key, missing, link);
    if (problem.empty()) return LocatedSymbolFile{store_path(store.given, relative), {}};
    // A file that is simply not there is the usual case and passes without a line; a file that is
    // there but refused is worth telling.
    if (!missing) {
        say_once(store, link, "symbol store " + store.given + ": " + relative + ": " + problem + "; looking further",
                 lines);
    }
    return std::nullopt;
}

// Goes from the cheapest source to the dearest: the cache, the cache again once the turn is held,
// the marks of earlier misses and failures, then the request. The body goes to a temporary file
// that gets its final name only after passing the checks a cached file must pass.
std::optional<LocatedSymbolFile> SymbolStores::look_over_http(Store& store, const std::string& relative,
                                                              const std::optional<std::string>& key,
                                                              std::vector<std::string>& lines) const {
    const std::string shown = shown_store(store.given);
    const StoreDirectory cache{cache_, true};
    const auto say = [&](const std::string& problem) {
        lines.push_back("symbol store " + shown + ": " + relative + ": " + problem + "; looking further");
    };

    // A file in the cache is checked again each time it is read.
    bool missing = false;
    std::string link;
    const std::string cached_problem = store_entry_problem(cache, relative, key, missing, link);
    if (cached_problem.empty()) return LocatedSymbolFile{store_path(cache_, relative), {}};
    // A bad cached file does not end the lookup: it is told and the fetch below may replace it.
    if (!missing) {
        say_once(store, link,
                 "symbol cache " + cache_ + ": " + relative + ": " + cached_problem + "; fetching it again", lines);
    }
    // A fetch of this file under way elsewhere in the process ends first;
    // the cache is looked at again once it has.
    const FetchTurn turn(cache_ + "\n" + store.given + "\n" + relative);
    {
        // Both outputs are dropped, as a problem with the cached file has been told above already.
        bool gone = false;
        std::string linked;
        if (store_entry_problem(cache, relative, key, gone, linked).empty()) {
            return LocatedSymbolFile{store_path(cache_, relative), {}};
        }
    }
    // The tag is needed because several stores share one cache: a file missing from one store must
    // not count as missing from the next.
    const std::string mark = relative + ".miss-" + store.miss_tag;
    const auto age_of = [&](const std::string& entry) -> std::optional<std::int64_t> {
        const std::optional<std::int64_t> marked = store_entry_modified_time(cache, entry);
        if (!marked) return std::nullopt;
        const std::int64_t age = static_cast<std::int64_t>(std::time(nullptr)) - *marked;
        // A mark dated in the future, as after the clock was set back, counts as no mark. Its
        // negative age would be below any TTL and hold off the fetch until the clock caught up.
        if (age < 0) return std::nullopt;
        return age;
    };
    if (miss_ttl_seconds_ > 0) {
        // With the default of 3600 s, a mark aged 3599 s still answers for the store and one aged
        // 3600 s lets the request go out. Unlike a recent failure, this ends without a line.
        if (const std::optional<std::int64_t> age = age_of(mark); age && *age < miss_ttl_seconds_) return std::nullopt;
    }
    // A fetch that failed a moment ago (a timeout, an error of the server)
    // is not tried again before the fail TTL is over.
    const std::string failed_mark = relative + ".fail-" + store.miss_tag;
    if (fail_ttl_seconds_ > 0) {
        if (const std::optional<std::int64_t> age = age_of(failed_mark); age && *age < fail_ttl_seconds_) {
            const std::string reason = mark_text(cache, failed_mark);
            say("the fetch failed " + std::to_string(*age) + " s ago" + (reason.empty() ? "" : " (" + reason + ")") +
                "; not tried again for " + std::to_string(fail_ttl_seconds_) + " s (--symbol-cache-fail-ttl)");
            return std::nullopt;
        }
    }

    if (const StoreFault fault = make_store_folders(cache, folder_of(relative), CACHE_DIRECTORY_MODE); !fault.ok()) {
        say("cannot make the cache directory " + store_path(cache_, folder_of(relative)) + ": " +
            store_fault_text(fault, cache_));
        return std::nullopt;
    }
    StoreTemporary temporary = create_store_temporary(cache, relative);
    if (!temporary.ok()) {
        say("cannot write in the cache: " + store_fault_text(temporary.fault, cache_));
        return std::nullopt;
    }
    // Symbol files are binary; translating line ends on the way to disk would change their bytes.
    set_line_ends(temporary.descriptor, LineEnds::as_written);
    {
        // Counted before the request, so failed ones count too, while answers from the cache or
        // from marks do not. Fetches run in parallel, hence the lock.
        const std::lock_guard<std::mutex> lock(mutex_);
        ++requests_;
    }
    const HttpFetch fetch = http_get(store.given + "/" + relative, temporary.descriptor, http_);
    // Closed before the file is checked and renamed by name. An error on closing can mean that
    // data did not reach the disk, so it is treated as a failed fetch.
    const int close_error = close_descriptor(temporary.descriptor);
    const auto drop = [&] {
        remove_store_entry(cache, temporary.relative);
        forget_on_signal(temporary.path);
    };
    if (fetch.outcome == HttpFetch::Outcome::missing) {
        drop();
        if (miss_ttl_seconds_ > 0) write_mark(cache, mark);
        say("not in the store (" + fetch.problem + ")");
        return std::nullopt;
    }
    if (fetch.outcome == HttpFetch::Outcome::failed || close_error != 0) {
        drop();
        // Only a failure put down to the store leaves a mark. A local one, such as an error on
        // closing the cache file, says nothing about the store and must not hold off the next try.
        if (fetch.outcome == HttpFetch::Outcome::failed && fetch.store_failed && fail_ttl_seconds_ > 0) {
            write_mark(cache, failed_mark, fetch.problem);
        }
        say(fetch.outcome == HttpFetch::Outcome::failed ? fetch.problem : "the cache file: " + error_text(close_error));
        return std::nullopt;
    }
    // A fetched file that is no symbol table, or whose own time stamp is not
    // its key, is not kept.
    bool gone = false;
    std::string linked;
    if (const std::string problem = store_entry_problem(cache, temporary.relative, key, gone, linked);
        !problem.empty()) {
        // No mark is left for a refused file, so another SymbolStores object will fetch it again.
        drop();
        say("the file fetched is refused: " + problem);
        return std::nullopt;
    }
    if (const StoreFault fault = rename_store_entry(cache, temporary.relative, relative, true); !fault.ok()) {
        drop();
        say("cannot put the file in the cache: " + store_fault_text(fault, cache_));
        return std::nullopt;
    }
    // After the rename the temporary name is gone, and nothing must be left registered under it
    // for a signal to act on.
    forget_on_signal(temporary.path);
    // An old failure no longer holds: left in place, its mark could block a new fetch within the
    // fail TTL if the cached file were lost.
    remove_store_entry(cache, failed_mark);
    return LocatedSymbolFile{store_path(cache_, relative), {}};
}

}  // namespace qmx
