// CrashStore::add_trap on its own: the numbers of frame names that an add's
// workers look up while its writer stores (a number the store took back, a
// group rolled back, is never used for another name), a trap taken back
// alone when its bytes or its symbol file's are not the ones hashed, and the
// writer's rules caught where they are broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "store/crash_store.h"
#include "store/sha256.h"
#include "store_world.h"

namespace qmx {
namespace {

using store_testing::StoreTest;

// A trap whose one record has one frame, named `symbol` in QMXSQL.
store::TrapToStore trap_naming(char id_digit, const std::string& symbol) {
    store::TrapToStore trap;
    trap.trap_id = std::string(64, id_digit);
    trap.size = 4;
    trap.name = std::string(1, id_digit) + ".dmp";
    trap.added = "2027-01-02T00:00:00Z";
    trap.packed.push_back(store::pack_chunk(std::vector<std::uint8_t>{1, 2, 3, 4}));
    trap.read_hashed = true;
    store::TrapFacts& facts = trap.facts;
    facts.release = "001a";
    facts.release_number = 0x1a;
    facts.program = "QMXSRV.EXE";
    facts.dump_time = "2027-01-01T00:00:00.000";
    facts.signature = "ACCESS_VIOLATION_READ | QMXSQL!" + symbol;
    facts.signature_id = std::string(16, id_digit);
    facts.rules_id = "0123456789abcdef";
    facts.run_end = "end_of_file";
    facts.record_count = 1;
    facts.records.push_back({0, "001a", 1, 2, std::nullopt, facts.signature, std::nullopt});
    facts.frame_names.emplace_back("QMXSQL", symbol);
    store::StoredFrame frame;
    frame.name = 0;
    frame.offset = 0x10;
    facts.frames.push_back(frame);
    return trap;
}

std::string first_frame_symbol(store::CrashStore& crash_store, char id_digit) {
    const std::optional<store::StoredTrap> trap = crash_store.trap(std::string(64, id_digit));
    if (!trap || trap->facts.frames.empty()) return "(none)";
    return trap->facts.frames[0].symbol.value_or("(unnamed)");
}

class AddTrap : public StoreTest {};

TEST_F(AddTrap, ANumberLookedUpBeforeARollbackIsNotTrusted) {
    store::CrashStore crash_store = store::CrashStore::open(sqlite_store(), true);
    ASSERT_EQ(crash_store.add_trap(trap_naming('a', "sql_execute")), store::AddOutcome::added);
    // A worker looks the name up while the group is open...
    store::TrapToStore late = trap_naming('b', "sql_execute");
    crash_store.known_symbol_keys(late);
    ASSERT_EQ(late.name_keys.size(), 1u);
    EXPECT_TRUE(late.name_keys[0]);
    // ...the group is rolled back, and its number given to another name.
    crash_store.abandon_group();
    ASSERT_EQ(crash_store.add_trap(trap_naming('c', "sql_prepare")), store::AddOutcome::added);
    ASSERT_EQ(crash_store.add_trap(late), store::AddOutcome::added);
    crash_store.finish_group();
    EXPECT_EQ(first_frame_symbol(crash_store, 'a'), "(none)");
    EXPECT_EQ(first_frame_symbol(crash_store, 'c'), "sql_prepare");
    EXPECT_EQ(first_frame_symbol(crash_store, 'b'), "sql_execute");
}

TEST_F(AddTrap, ANumberLookedUpInTheSameGenerationIsUsed) {
    store::CrashStore crash_store = store::CrashStore::open(sqlite_store(), true);
    ASSERT_EQ(crash_store.add_trap(trap_naming('a', "sql_execute")), store::AddOutcome::added);
    crash_store.finish_group();
    store::TrapToStore again = trap_naming('b', "sql_execute");
    crash_store.known_symbol_keys(again);
    ASSERT_EQ(again.name_keys.size(), 1u);
    ASSERT_TRUE(again.name_keys[0]);
    // A name not given a number yet is left to the writer.
    store::TrapToStore other = trap_naming('c', "sql_fetch");
    crash_store.known_symbol_keys(other);
    ASSERT_EQ(other.name_keys.size(), 1u);
    EXPECT_FALSE(other.name_keys[0]);
    ASSERT_EQ(crash_store.add_trap(again), store::AddOutcome::added);
    ASSERT_EQ(crash_store.add_trap(other), store::AddOutcome::added);
    crash_store.finish_group();
    EXPECT_EQ(first_frame_symbol(crash_store, 'b'), "sql_execute");
    EXPECT_EQ(first_frame_symbol(crash_store, 'c'), "sql_fetch");
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM frame_symbols"), 2);
}

TEST_F(AddTrap, ATrapWhoseSymbolFileChangedIsTakenBackAloneAndTheGroupGoesOn) {
    store::CrashStore crash_store = store::CrashStore::open(sqlite_store(), true);
    ASSERT_EQ(crash_store.add_trap(trap_naming('a', "sql_execute")), store::AddOutcome::added);
    store::TrapToStore changed = trap_naming('b', "sql_fetch");
    auto files = std::make_shared<std::vector<store::UsedSymbolFile>>();
    store::UsedSymbolFile symbol;
    symbol.name = "QMXSQL.dbg";
    symbol.sha = std::string(64, 'e');  // not the SHA-256 of what read gives
    symbol.size = 3;
    symbol.read = [](const std::function<void(std::span<const std::uint8_t>)>& sink) {
        const std::uint8_t bytes[] = {1, 2, 3};
        sink(bytes);
        return true;
    };
    files->push_back(symbol);
    changed.symbol_files = files;
    EXPECT_EQ(crash_store.add_trap(changed), store::AddOutcome::changed_while_read);
    ASSERT_EQ(crash_store.add_trap(trap_naming('c', "sql_execute")), store::AddOutcome::added);
    crash_store.finish_group();
    EXPECT_FALSE(crash_store.trap(std::string(64, 'b')));
    EXPECT_EQ(first_frame_symbol(crash_store, 'a'), "sql_execute");
    EXPECT_EQ(first_frame_symbol(crash_store, 'c'), "sql_execute");
    for (const char* table : {"symbol_sets", "frame_symbols WHERE symbol = 'sql_fetch'"}) {
        EXPECT_EQ(count(crash_store, std::string("SELECT count(*) FROM ") + table), 0) << table;
    }
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM blobs WHERE kind = 'symbol'"), 0);
    EXPECT_EQ(count(crash_store, "SELECT coalesce(sum(traps), 0) FROM sig_totals"), 2);
    EXPECT_EQ(count(crash_store, "SELECT coalesce(sum(traps), 0) FROM sig_days"), 2);
}

// A symbol file whose bytes are the ones its sha names.
std::shared_ptr<std::vector<store::UsedSymbolFile>> good_symbol_file() {
    static const std::vector<std::uint8_t> BYTES{5, 6, 7};
    auto files = std::make_shared<std::vector<store::UsedSymbolFile>>();
    store::UsedSymbolFile symbol;
    symbol.name = "QMXSQL.dbg";
    symbol.sha = store::sha256_hex(BYTES);
    symbol.size = BYTES.size();
    symbol.read = [](const std::function<void(std::span<const std::uint8_t>)>& sink) {
        sink(BYTES);
        return true;
    };
    files->push_back(symbol);
    return files;
}

// Bytes read again from a file that are not the ones hashed are refused,
// whether or not the trap brings a new set of symbol files with them.
TEST_F(AddTrap, ATrapWhoseBytesChangedIsTakenBackAloneWithOrWithoutNewSymbolFiles) {
    for (const bool with_symbols : {false, true}) {
        SCOPED_TRACE(with_symbols ? "with a new symbol set" : "without symbol files");
        const std::string path = dir.file(with_symbols ? "with.sqlite" : "without.sqlite");
        store::CrashStore crash_store = store::CrashStore::open(path, true);
        ASSERT_EQ(crash_store.add_trap(trap_naming('a', "sql_execute")), store::AddOutcome::added);
        store::TrapToStore changed = trap_naming('b', "sql_fetch");
        changed.packed.clear();
        changed.read_hashed = false;
        changed.read = [](const std::function<void(std::span<const std::uint8_t>)>& sink) {
            const std::uint8_t bytes[] = {9, 9, 9, 9};  // not what trap_id names
            sink(bytes);
            return true;
        };
        if (with_symbols) changed.symbol_files = good_symbol_file();
        EXPECT_EQ(crash_store.add_trap(changed), store::AddOutcome::changed_while_read);
        ASSERT_EQ(crash_store.add_trap(trap_naming('c', "sql_execute")), store::AddOutcome::added);
        crash_store.finish_group();
        EXPECT_FALSE(crash_store.trap(std::string(64, 'b')));
        EXPECT_EQ(count(crash_store, "SELECT count(*) FROM traps"), 2);
        EXPECT_EQ(count(crash_store, "SELECT count(*) FROM blobs"), 2);
        EXPECT_EQ(count(crash_store, "SELECT count(*) FROM symbol_sets"), 0);
        EXPECT_EQ(count(crash_store, "SELECT coalesce(sum(traps), 0) FROM sig_totals"), 2);
    }
}

#ifndef NDEBUG
// Where asserts are compiled (the sanitizer build), a transaction of its
// own begun while a group is open ends the program at once.
TEST_F(AddTrap, ATransactionOfItsOwnWhileAGroupIsOpenIsCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = sqlite_store();
    EXPECT_DEATH(
        {
            store::CrashStore crash_store = store::CrashStore::open(path, true);
            crash_store.add_trap(trap_naming('a', "sql_execute"));
            crash_store.delete_traps({std::string(64, 'a')});
        },
        "only while no group is open");
}
#endif

// A trap whose one record has `count` frames, named QMXSQL!f<first> to
// QMXSQL!f<first + count - 1>; its id is its number.
store::TrapToStore trap_of_names(std::size_t number, std::size_t first, std::size_t count) {
    store::TrapToStore trap = trap_naming('a', "unused");
    char id[65];
    std::snprintf(id, sizeof id, "%064zx", number);
    trap.trap_id = id;
    trap.name = std::to_string(number) + ".dmp";
    trap.facts.signature_id = trap.trap_id.substr(48);
    trap.facts.frame_names.clear();
    trap.facts.frames.clear();
    for (std::size_t n = 0; n < count; ++n) {
        trap.facts.frame_names.emplace_back("QMXSQL", "f" + std::to_string(first + n));
        store::StoredFrame frame;
        frame.name = n;
        frame.offset = 0x10;
        trap.facts.frames.push_back(frame);
    }
    return trap;
}

class KeptNames : public store_testing::EitherStore {};

// The writer keeps the numbers of the names given or met most recently
// alone, however many names the traps it stores have (an add's memory stays
// the same over any number of files); a name whose number it forgot keeps
// that number when it comes again.
TEST_P(KeptNames, OnlyTheRecentNamesNumbersAreKeptAndEachNameIsNumberedOnce) {
    const std::string store = new_store();
    store::CrashStore crash_store = store::CrashStore::open(store, true);
    constexpr std::size_t PER_TRAP = 4096;
    const std::size_t names = 2 * store::SYMBOL_KEYS_KEPT + 2 * PER_TRAP;
    std::size_t traps = 0;
    for (; traps * PER_TRAP < names; ++traps) {
        ASSERT_EQ(crash_store.add_trap(trap_of_names(traps, traps * PER_TRAP, PER_TRAP)), store::AddOutcome::added);
    }
    crash_store.finish_group();
    store::TrapToStore all = trap_of_names(traps, 0, traps * PER_TRAP);
    crash_store.known_symbol_keys(all);
    ASSERT_EQ(all.name_keys.size(), traps * PER_TRAP);
    const auto kept = static_cast<std::size_t>(
        std::count_if(all.name_keys.begin(), all.name_keys.end(), [](const auto& key) { return key.has_value(); }));
    EXPECT_LE(kept, 2 * store::SYMBOL_KEYS_KEPT);
    EXPECT_GE(kept, store::SYMBOL_KEYS_KEPT);
    EXPECT_TRUE(all.name_keys.back().has_value());
    EXPECT_FALSE(all.name_keys.front().has_value());
    // The first trap's names again: the same numbers, no new rows.
    ASSERT_EQ(crash_store.add_trap(trap_of_names(traps + 1, 0, PER_TRAP)), store::AddOutcome::added);
    crash_store.finish_group();
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM frame_symbols"), static_cast<std::int64_t>(traps * PER_TRAP));
    const auto frames_of = [&](std::size_t number) {
        char id[65];
        std::snprintf(id, sizeof id, "%064zx", number);
        return store::as_text(crash_store.database()
                                  .query("SELECT frames FROM trap_records WHERE trap_id = ?", {std::string(id)})
                                  .at(0)
                                  .at(0));
    };
    EXPECT_EQ(frames_of(traps + 1), frames_of(0));
    const std::optional<store::StoredTrap> again = crash_store.trap(std::string(63, '0') + "0");
    ASSERT_TRUE(again);
    ASSERT_EQ(again->facts.frames.size(), PER_TRAP);
    EXPECT_EQ(again->facts.frames[0].symbol.value_or(""), "f0");
    EXPECT_EQ(again->facts.frames[PER_TRAP - 1].symbol.value_or(""), "f" + std::to_string(PER_TRAP - 1));
}

INSTANTIATE_TEST_SUITE_P(Databases, KeptNames,
                         ::testing::Values(store_testing::Backend::sqlite, store_testing::Backend::postgresql),
                         store_testing::backend_name);

}  // namespace
}  // namespace qmx
