// The crash store: every trap file ever added, by its SHA-256, with the
// facts of its analysis, grouped by crash signature and release. The one
// API over the store's tables that the command line and a server both call;
// it knows SQL, never how a trap file is analysed (store_cli/store_analysis.h)
// or how an answer is shown (store_cli, store_json.h, the server's pages).
//
// Its work is done in three parts: the writer (store_writer.h: groups of
// commits, savepoints, the numbers of frame names and their caches), the
// queries (store_queries.cpp, and store_browse.h for the pages) and the
// upkeep (store_maintenance.cpp: delete, resign's setters, the aggregates
// made again; export_file.h: export and import).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "store/blob_rows.h"
#include "store/chunk_packing.h"
#include "store/database.h"
#include "store/rejected_files.h"
#include "store/store_writer.h"
#include "store/trap_facts.h"

namespace qmx::store {

// One trap as stored.
struct StoredTrap {
    std::string trap_id;
    std::uint64_t size = 0;
    std::string first_name;
    std::string added;
    std::string symbol_path;
    TrapFacts facts;
    struct Name {
        std::string name, source, added;
    };
    std::vector<Name> names;
    struct Symbol {
        std::string name, sha;
        std::uint64_t size = 0;
    };
    std::vector<Symbol> symbols;
};

struct ReleaseCount {
    std::string release;
    std::int64_t release_number = 0;
    std::int64_t traps = 0;
};

struct SignatureSummary {
    std::string signature_id;
    std::string signature;
    std::int64_t traps = 0;  // within the filter
    // First and last seen: the dump times of the signature's first and last
    // trap (ties by received time, then trap id) and those traps' releases.
    std::string first_dump, last_dump;
    std::string first_release, last_release;
    // The lowest and highest release any of its traps has (new in the
    // lowest; the newest it was seen in).
    std::string oldest_release, newest_release;
    std::vector<ReleaseCount> releases;  // by release number
    // The highest severity among all the signature's traps (whatever the
    // filter); none when no trap of it has a stored classification.
    std::optional<Severity> severity;
};

struct TopFilter {
    std::optional<std::int64_t> release_number;
    std::optional<std::string> since, until;  // dump times, ISO 8601 UTC
    std::int64_t limit = 20;
    // Only signatures whose severity is this one or higher.
    std::optional<Severity> severity;
    // Leaves out the traps read with a symbol file of another time stamp
    // (trap_symbol_slots): they count for nothing, and a signature none of
    // whose traps is left is not listed. First and last seen and the counts
    // per release stay the signature's.
    bool exact_symbols = false;
};

struct Regression {
    SignatureSummary summary;
    std::string fixed_in;
    std::int64_t traps_since_fix = 0;  // in the fixed release or later
};

struct Mark {
    std::string signature, signature_id, release, marked;
};

struct SignatureHistory {
    SignatureSummary summary;
    std::vector<std::pair<std::string, std::int64_t>> days;
    std::vector<std::string> trap_ids;  // by dump time
    // The same traps, each with the first name it was added under and that
    // name's source (the first recorded), its dump time (the dump key, as
    // first and last seen give it) and release.
    struct Trap {
        std::string trap_id, name, source, dump_time, release;
        // Its symbol files' facts, by slot; none when the store kept none.
        std::optional<std::vector<SymbolSlotFacts>> symbol_slots = std::nullopt;
    };
    std::vector<Trap> traps;
    std::optional<Mark> mark;
};

struct FrameHit {
    std::string trap_id;
    std::int64_t record = 0;
    std::int64_t position = 0;
    std::string module, symbol;
};

// The lists every signature of the store is made with (store_rules): the
// text of the --sig-skip and --sig-prefix lists, their rules id, and when
// they were set (UTC).
struct StoreRules {
    std::string rules_id;
    std::string skip_list, prefix_list;
    std::string set_at;
};
// A release counts for the default release from this many traps.
inline constexpr std::int64_t DEFAULT_RELEASE_TRAPS = 5;

// Thread contract: one thread at a time, but for known_symbol_keys(),
// which any thread may call while another adds (store_writer.h, 8).
class CrashStore {
public:
    // Opens the store; `create` makes a missing SQLite file and the tables.
    static CrashStore open(const std::string& store, bool create, const StoreAccess& access = {});
    CrashStore(CrashStore&&) noexcept;
    CrashStore& operator=(CrashStore&&) noexcept;
    ~CrashStore();

    const std::string& name() const;
    Database& database();

    // Adding, through the writer: traps go into the open group, which
    // commits every GROUP_SIZE traps and at finish_group (store_writer.h,
    // 1, 2 and 4).
    AddOutcome add_trap(const TrapToStore& trap);
    void begin_group();
    void finish_group();
    void abandon_group() noexcept;
    bool in_group() const;
    // A file refused as no trap file, into the open group (begun when none
    // is), where it takes no trap's place; the rows received before
    // `remove_before` go with it.
    void add_rejected(const RejectedFile& file, const std::string& remove_before);
    // The rows received before `remove_before` removed, in a transaction of
    // their own while no group is open; how many.
    std::int64_t remove_old_rejected(const std::string& remove_before);
    // The release a page or `new` shows when none is asked for: of the
    // releases with at least DEFAULT_RELEASE_TRAPS traps (all of them when
    // none has so many), the one whose newest trap was received last (the
    // higher number on a tie). None in a store without traps.
    std::optional<std::int64_t> default_release();

    // Ids from a unique prefix of at least 8 hex digits; none when no id
    // or several have it.
    std::optional<std::string> trap_id_of(const std::string& prefix);
    std::optional<std::string> signature_id_of(const std::string& prefix);
    bool has_release(std::int64_t release_number);

    std::vector<SignatureSummary> top(const TopFilter& filter);
    std::vector<SignatureSummary> first_seen_in(std::int64_t release_number);
    std::vector<Regression> regressed();
    std::optional<SignatureHistory> signature(const std::string& signature_id);
    // A trap with its records' frames (facts.frames), or without them: what
    // needs only its facts, names and files (a run over its bytes, a page)
    // need not hold a frame list that may have millions of names.
    enum class Frames { read, left_out };
    std::optional<StoredTrap> trap(const std::string& trap_id, Frames frames = Frames::read);
    // The symbol file facts of each trap (trap_symbol_slots), by slot: none
    // for a trap the store kept none for.
    std::map<std::string, std::vector<SymbolSlotFacts>> symbol_slots(const std::vector<std::string>& trap_ids);
    std::vector<FrameHit> search(const std::string& symbol, std::int64_t limit);
    // Marks whose signature no store trap has (any more).
    std::vector<Mark> orphaned_marks();

    // In a transaction of their own, while no group is open.
    void mark_fixed(const std::string& signature_id, const std::string& release, std::int64_t release_number,
                    const std::string& marked);
    bool unmark(const std::string& signature_id);

    // Reads a blob's bytes in order, chunk by chunk, checked against its
    // size and SHA-256; false when missing, BlobDamage (blob_rows.h) when
    // they are not the bytes its id names.
    bool read_blob(const std::string& sha, const std::function<void(std::span<const std::uint8_t>)>& sink);

    // Fills trap.name_keys with the numbers of the frames' names this store
    // has given already, so that the workers of an add look the names up,
    // not its one writer (store_writer.h, 7 and 8).
    void known_symbol_keys(TrapToStore& trap) const;

    // Removes traps and whatever only they used, in a transaction of its
    // own while no group is open; returns how many.
    std::int64_t delete_traps(const std::vector<std::string>& trap_ids);
    std::vector<std::string> traps_before(const std::string& dump_key);
    std::vector<std::string> all_trap_ids();

    // A trap's signature anew (resign), in the open group.
    void set_signature(const std::string& trap_id, const std::string& signature, const std::string& signature_id,
                       const std::string& rules_id, const std::vector<StoredRecord>& records);
    // A trap's classification anew (resign), in the open group.
    void set_classification(const std::string& trap_id, const TrapFacts& facts);
    // The aggregates made again from the traps, in the open group.
    void rebuild_aggregates();
    // The same for these signatures alone, in the open group.
    void recount_signatures(const std::set<std::string>& signature_ids);

    // The store's lists; none for a store that has none yet (an older
    // store before its next add or resign). Read in the open group, under
    // the writer's lock, they are the lists its commit is made with.
    std::optional<StoreRules> rules();
    // Sets the store's lists, in the open group.
    void set_rules(const StoreRules& rules);
    // The rules id of some trap signed with other rules than `rules_id`;
    // none when every trap has it.
    std::optional<std::string> other_rules_id(const std::string& rules_id);

private:
    explicit CrashStore(std::unique_ptr<Database> database);
    SignatureSummary summary_of(const Row& totals_row);
    // A transaction of a call's own (store_writer.h, 1).
    void begin_own_transaction();

    std::unique_ptr<Database> database_;
    std::unique_ptr<StoreWriter> writer_;
};

// "2026-12-01T08:00Z", "2026-12-01" and the like as the store's dump keys
// ("2026-12-01T08:00:00.000"); none when it is no such time.
std::optional<std::string> dump_key_of_time(const std::string& text);

// Whether a stored dump time ("2026-12-01T22:14:03.512", with "Z" in UTC)
// is a time: fields of no date (month 13, day 0, February 30) are kept as
// they stood in the file and are never shown as a date.
bool is_dump_time(const std::string& text);
// Whether a stored day ("2027-01-05") has a date's digits but is no date
// ("2027-13-40"): it reads "no date" wherever it is shown.
bool is_impossible_day(const std::string& day);

}  // namespace qmx::store
