// The store's writer: the traps an add or an upload stores, in groups of
// commits, with the numbers of the frames' names it gives and the counts of
// the aggregates it sums on the way. CrashStore (crash_store.h) is its one
// owner and the API its callers use.
//
// What the writer relies on. assert_writer_state() checks what can be
// checked at each change of state, in every build without NDEBUG (the
// sanitizer build of CI); the code refers to these by number.
//
//  1. A group is one transaction of the connection: begin_group (or the
//     first write into it) begins it, finish_group commits it and
//     abandon_group rolls it back. in_group() is true exactly while it is
//     open. Every write of adding, import, resign's setters and
//     rebuild_aggregates goes into the open group; a call that begins a
//     transaction of its own (delete_traps, the marks, export) is made only
//     while no group is open.
//
//  2. A group holds at most GROUP_SIZE traps, counted whether they were
//     stored or met again: add_trap commits the group at its GROUP_SIZE-th
//     trap, so that the same add run again commits at the same files. While
//     no group is open the count is 0.
//
//  3. One writer at a time, whatever the database: SQLite's BEGIN IMMEDIATE
//     gives it, and on PostgreSQL a group holds the store's advisory lock
//     from its start to its end (two adds that store the same traps in
//     another order would otherwise wait for each other). The numbers of
//     frame names (max + 1) are given under it.
//
//  4. Each trap is whole or absent. A failure inside add_trap abandons the
//     whole group. A trap whose bytes may yet be refused is written inside
//     the savepoint "one_trap", which add_trap releases or rolls back before
//     it returns: outside add_trap no savepoint is open.
//
//  5. Only bytes read again now may be refused: bytes that `read` gives
//     from a file are hashed as they are stored and refused when they are
//     not the ones trap_id (or a symbol file's sha) names. Packed chunks and
//     read_hashed bytes are the very bytes their id was computed from, and
//     a set of symbol files this connection knows (6) has its rows and bytes
//     already: a trap with both costs no savepoint.
//
//  6. The caches (the symbol sets known to be stored, the numbers of frame
//     names) hold only rows that are committed or written in the open
//     group. The numbers are kept for the names given or met most recently
//     alone (at most 2 x SYMBOL_KEYS_KEPT), so that an add's memory does
//     not grow with the names of all the traps it stores: an older name's
//     number is read from the database again. Whenever a transaction or savepoint that may have written some
//     is rolled back, or rows are deleted, they are forgotten together and
//     the key generation moves on; it only ever grows.
//
//  7. A number that known_symbol_keys() gave a worker is trusted only while
//     the key generation it was given in holds (TrapToStore::
//     name_keys_generation): after a rollback the same number may name
//     another name.
//
//  8. The numbers and their generation are written by the writer's calls
//     alone (one thread at a time, the caller's), under the key mutex; any
//     other thread reads them only through known_symbol_keys(), under it.
//
//  9. The counts of the aggregates are summed in memory for the traps the
//     open group has stored (not those met again or refused) and written
//     once, just before the group's commit (finish_group, or add_trap at
//     the GROUP_SIZE-th trap). While no group is open they are empty.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "store/database.h"
#include "store/trap_facts.h"

namespace qmx::store {

// Traps per group of commits while adding (2).
inline constexpr std::size_t GROUP_SIZE = 256;

// The numbers of frame names kept in each of the writer's two caches (6).
inline constexpr std::size_t SYMBOL_KEYS_KEPT = 16'384;

// Thread contract: one thread at a time calls everything but
// known_symbol_keys(), which any thread may call meanwhile (8).
class StoreWriter {
public:
    explicit StoreWriter(Database& database);
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;
    ~StoreWriter();  // abandons an open group

    // Into the open group (begun when none is); the group commits at its
    // GROUP_SIZE-th trap (2). The trap is whole or absent (4).
    AddOutcome add_trap(const TrapToStore& trap);
    // The open group, begun when none is (1).
    void begin_group();
    void finish_group();
    void abandon_group() noexcept;
    bool in_group() const { return in_group_; }

    // Fills trap.name_keys with the numbers of the frames' names given
    // already, and their generation (7).
    void known_symbol_keys(TrapToStore& trap) const;
    // Forgets the caches (6): for a caller that deletes rows.
    void forget_keys() noexcept;

    // Asserts 1, 2, 4, 6 and 9 as far as the writer's own state tells them.
    void assert_writer_state() const;

private:
    class Call;
    void begin_group_if_needed();
    void finish();
    void abandon() noexcept;
    // The number of a frame's module and symbol, given once (3).
    std::int64_t symbol_key(const std::string& module, const std::string& symbol);
    void count_in(const TrapToStore& trap, const std::string& dump_key, const std::string& day);
    void write_counts();
    void forget_counts() noexcept;
    // After a trap, stored or met again: the group ends at GROUP_SIZE (2).
    void trap_done();

    Database& database_;
    mutable std::atomic<bool> busy_{false};  // within a call from outside (8)
    bool in_group_ = false;
    std::size_t traps_in_group_ = 0;
    bool in_savepoint_ = false;
    std::set<std::string> known_sets_;
    // By module, NUL, symbol: a frame's key is looked up without a copy.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    using SymbolKeys = std::unordered_map<std::string, std::int64_t, KeyHash, std::equal_to<>>;
    // The names given or met since the last turn, and those of the turn
    // before: once symbol_keys_ holds SYMBOL_KEYS_KEPT names it becomes the
    // older one, and the older one's names are forgotten (6).
    SymbolKeys symbol_keys_;
    SymbolKeys older_symbol_keys_;
    // The number of a name in either cache; none when neither has it.
    std::optional<std::int64_t> kept_symbol_key(std::string_view key) const;
    // Into the recent cache, turning it over when it is full; under the lock.
    void keep_symbol_key(const std::string& key, std::int64_t number);
    mutable std::shared_mutex symbol_keys_mutex_;
    std::uint64_t key_generation_ = 1;
    std::string key_text_;  // the lookup's key, its buffer kept
    // The open group's counts (9): by signature; by signature and release;
    // by signature and day.
    // A signature's first or last trap: its dump key, received time and id
    // (compared in this order), and its release.
    struct TrapEnd {
        std::string dump_key, added, trap_id;
        std::int64_t release_number = 0;
    };
    struct TotalsCount {
        std::string signature;
        std::int64_t traps = 0;
        TrapEnd first, last;
        std::int64_t lowest_release = 0, highest_release = 0;
    };
    struct ReleaseCount {
        std::string release;
        std::int64_t traps = 0;
        std::string first_dump, last_dump;
    };
    std::map<std::string, TotalsCount> totals_counts_;
    std::map<std::pair<std::string, std::int64_t>, ReleaseCount> release_counts_;
    std::map<std::pair<std::string, std::string>, std::int64_t> day_counts_;
    std::int64_t traps_counted_ = 0;  // stored in the open group
};

}  // namespace qmx::store
