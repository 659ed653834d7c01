// The crash store: every trap file ever added, by its SHA-256, with the
// facts of its analysis, grouped by crash signature and release. The one
// API over the store's tables that the command line and a server both call;
// it knows SQL, never how a trap file is analysed (store_analysis.h) or how
// an answer is shown (store_text.h, store_json.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <shared_mutex>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/chunk_packing.h"
#include "store/database.h"

namespace qmx::store {

// Bytes are kept in rows of at most this many.
inline constexpr std::size_t CHUNK_SIZE = 1 << 20;
// Traps per transaction while adding: each group is atomic.
inline constexpr std::size_t GROUP_SIZE = 256;

struct StoredRecord {
    std::int64_t index = 0;
    std::string release;
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    std::optional<std::uint32_t> exception_code;
    std::string signature;                 // the record's own thread signature
    std::optional<std::string> cut_short;  // the element it was cut short in
};

struct StoredFrame {
    std::int64_t record = 0;
    std::int64_t position = 0;  // 0 for the top frame (the record's Eip)
    std::uint32_t address = 0;  // kept for a frame that no symbol names (else 0 when read back)
    std::optional<std::string> module;
    std::optional<std::string> symbol;
    std::optional<std::uint32_t> offset;
    // From an analysis: the frame's module and symbol as an index into
    // TrapFacts::frame_names (module and symbol are then not set).
    std::optional<std::uint32_t> name;
};

// What the analysis of one trap file gives the store.
struct TrapFacts {
    std::string release;  // as the report prints it: "001a"
    std::int64_t release_number = 0;
    std::string program;
    std::string dump_time;                // as stored: "2026-12-01T22:14:03.512"
    std::optional<std::string> dump_utc;  // with --dump-utc-offset: "...Z"
    std::optional<std::int64_t> utc_offset;
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    std::optional<std::uint32_t> exception_code;
    std::optional<std::string> access;  // "read", "write", "execute" for an access violation
    std::string signature;
    std::string signature_id;
    std::string rules_id;
    std::optional<std::string> likely_cause;
    // The classification of the failing record: none for a trap stored
    // before the store kept it, until `resign` analyses it again.
    std::optional<std::string> severity_rule;       // "freed-memory"
    std::optional<std::string> severity;            // "high", "medium", "low", "none"
    std::optional<std::string> severity_certainty;  // "certain", "likely", "possible"
    std::optional<std::string> severity_summary;    // "write through esi = FEEEFEEE (freed-heap fill)"
    std::string run_end;                            // "end_of_file" or "cut_short"
    bool damaged = false;
    std::int64_t record_count = 0;
    std::vector<StoredRecord> records;
    std::vector<StoredFrame> frames;
    // The distinct module and symbol names the frames use, each once.
    std::vector<std::pair<std::string, std::string>> frame_names;
};

// A symbol file an analysis used: the name it was found by in its
// directory, and the bytes.
struct UsedSymbolFile {
    std::string name;
    std::string sha;
    std::uint64_t size = 0;
    // Reads the bytes from the start, in pieces, into `sink`; false when
    // they could not be read whole.
    std::function<bool(const std::function<void(std::span<const std::uint8_t>)>& sink)> read;
};

struct TrapToStore {
    std::string trap_id;  // SHA-256 of the bytes
    std::uint64_t size = 0;
    std::string name;         // as given
    std::string source;       // --source LABEL, or ""
    std::string added;        // UTC, "2026-12-01T08:00:00Z"
    std::string symbol_path;  // the -p it was analysed with
    TrapFacts facts;
    // The same list for every trap analysed with the same symbol files:
    // shared, with the id of their set (symbol_set_id()).
    std::shared_ptr<const std::vector<UsedSymbolFile>> symbol_files;
    std::string symbol_set;
    // Reads the trap's bytes from the start into `sink`; false when they
    // could not be read whole.
    std::function<bool(const std::function<void(std::span<const std::uint8_t>)>& sink)> read;
    // `read` gives the very bytes trap_id was computed from (held in
    // memory): they are not hashed again. Otherwise (read again from a file)
    // bytes that do not match trap_id are not stored.
    bool read_hashed = false;
    // The bytes already packed in chunks of CHUNK_SIZE (chunk_packing.h),
    // as read_hashed bytes: when there are any, they are stored and `read`
    // is not called.
    std::vector<PackedChunk> packed;
    // The numbers of facts.frame_names that the store knew when the trap
    // was analysed (known_symbol_keys()), in the same order; trusted only
    // while the store's numbers are of the same generation.
    std::vector<std::optional<std::int64_t>> name_keys;
    std::uint64_t name_keys_generation = 0;
};

enum class AddOutcome { added, already_stored, changed_while_read };

// The id of a set of symbol files: SHA-256 of their names and ids, in name
// order; "" for none.
std::string symbol_set_id(const std::vector<UsedSymbolFile>& files);

// The bytes of a chunk row read as (packing, data) into `out`; false when
// they cannot be had (an unknown packing, a damaged frame, more than a
// chunk).
bool chunk_bytes(const Row& row, std::vector<std::uint8_t>& out);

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
    std::string first_dump, last_dump;
    std::string first_release, last_release;
    std::vector<ReleaseCount> releases;  // by release number
    // The highest severity among all the signature's traps (whatever the
    // filter); none when no trap of it has a stored classification.
    std::optional<std::string> severity;
};

struct TopFilter {
    std::optional<std::int64_t> release_number;
    std::optional<std::string> since, until;  // dump times, ISO 8601 UTC
    std::int64_t limit = 20;
    // Only signatures whose severity is this one or higher ("high",
    // "medium", "low", "none").
    std::optional<std::string> severity;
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
    std::optional<Mark> mark;
};

struct FrameHit {
    std::string trap_id;
    std::int64_t record = 0;
    std::int64_t position = 0;
    std::string module, symbol;
};

class CrashStore {
public:
    // Opens the store; `create` makes a missing SQLite file and the tables.
    static CrashStore open(const std::string& store, bool create);
    CrashStore(CrashStore&&) noexcept;
    CrashStore& operator=(CrashStore&&) noexcept;
    ~CrashStore();

    const std::string& name() const;
    Database& database();

    // Adding: traps go into the open group; a group commits every
    // GROUP_SIZE traps and at finish_group. Each trap is whole or absent.
    AddOutcome add_trap(const TrapToStore& trap);
    void begin_group();
    void finish_group();
    void abandon_group() noexcept;

    // Ids from a unique prefix of at least 8 hex digits; none when no id
    // or several have it.
    std::optional<std::string> trap_id_of(const std::string& prefix);
    std::optional<std::string> signature_id_of(const std::string& prefix);
    bool has_release(std::int64_t release_number);

    std::vector<SignatureSummary> top(const TopFilter& filter);
    std::vector<SignatureSummary> first_seen_in(std::int64_t release_number);
    std::vector<Regression> regressed();
    std::optional<SignatureHistory> signature(const std::string& signature_id);
    std::optional<StoredTrap> trap(const std::string& trap_id);
    std::vector<FrameHit> search(const std::string& symbol, std::int64_t limit);
    // Marks whose signature no store trap has (any more).
    std::vector<Mark> orphaned_marks();

    void mark_fixed(const std::string& signature_id, const std::string& release, std::int64_t release_number,
                    const std::string& marked);
    bool unmark(const std::string& signature_id);

    // Reads a blob's bytes in order, chunk by chunk; false when missing.
    bool read_blob(const std::string& sha, const std::function<void(std::span<const std::uint8_t>)>& sink);

    // Fills trap.name_keys with the numbers of the frames' names this store
    // has given already: safe on any thread while another adds traps, so
    // that the workers of an add look the names up, not its one writer.
    void known_symbol_keys(TrapToStore& trap) const;

    // Removes traps and whatever only they used; returns how many.
    std::int64_t delete_traps(const std::vector<std::string>& trap_ids);
    std::vector<std::string> traps_before(const std::string& dump_key);
    std::vector<std::string> all_trap_ids();

    // A trap's signature anew (resign), in the open group.
    void set_signature(const std::string& trap_id, const std::string& signature, const std::string& signature_id,
                       const std::string& rules_id, const std::vector<StoredRecord>& records);
    // A trap's classification anew (resign), in the open group.
    void set_classification(const std::string& trap_id, const TrapFacts& facts);
    // The aggregates made again from the traps.
    void rebuild_aggregates();

private:
    explicit CrashStore(std::unique_ptr<Database> database);
    void begin_group_if_needed();
    void count_in(const TrapFacts& facts, const std::string& dump_key, const std::string& day);
    // The group's counts into the aggregate tables, before its commit.
    void write_counts();
    SignatureSummary summary_of(const Row& totals_row);
    // The number of a frame's module and symbol, given once.
    std::int64_t symbol_key(const std::string& module, const std::string& symbol);
    // What this connection knows to be stored: forgotten when a transaction
    // that may have stored it is rolled back.
    void forget_keys() noexcept;
    void forget_counts() noexcept;

    std::unique_ptr<Database> database_;
    std::set<std::string> known_sets_;
    // By module, NUL, symbol: a frame's key is looked up without a copy.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    // Written by the adding thread alone, under the lock; read by others
    // under it. The generation moves on whenever the numbers are forgotten
    // (a rollback may have taken some back).
    std::unordered_map<std::string, std::int64_t, KeyHash, std::equal_to<>> symbol_keys_;
    std::unique_ptr<std::shared_mutex> symbol_keys_mutex_ = std::make_unique<std::shared_mutex>();
    std::uint64_t key_generation_ = 1;
    std::string key_text_;  // the lookup's key, its buffer kept
    // The open group's counts, by signature; by signature and release; by
    // signature and day: written once a group, not once a trap.
    struct TotalsCount {
        std::string signature;
        std::int64_t traps = 0;
        std::string first_dump, last_dump;
        std::int64_t first_release = 0, last_release = 0;
    };
    struct ReleaseCount {
        std::string release;
        std::int64_t traps = 0;
        std::string first_dump, last_dump;
    };
    std::map<std::string, TotalsCount> totals_counts_;
    std::map<std::pair<std::string, std::int64_t>, ReleaseCount> release_counts_;
    std::map<std::pair<std::string, std::string>, std::int64_t> day_counts_;
    bool in_group_ = false;
    std::size_t traps_in_group_ = 0;
};

// "2026-12-01T08:00Z", "2026-12-01" and the like as the store's dump keys
// ("2026-12-01T08:00:00.000"); none when it is no such time.
std::optional<std::string> dump_key_of_time(const std::string& text);

}  // namespace qmx::store
