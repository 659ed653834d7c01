// First and last seen, on SQLite and PostgreSQL: the dump time of a
// signature's first and last trap with the release of that same trap (ties
// of dump times by received time, then trap id), and the newest release it
// was seen in on its own; kept so by an add, by adds one after another, by
// the aggregates made again, and by the upgrade of an older store.
#include <gtest/gtest.h>

#include "store_world.h"
#include "trapfile/release_text.h"

namespace qmx {
namespace {

using namespace store_testing;

class SeenInStore : public EitherStore {
protected:
    // Adds small traps of one signature (release, day), each with a pid of
    // its own.
    void add(const std::string& store, const std::vector<std::pair<std::uint16_t, int>>& traps) {
        std::vector<std::string> arguments{"add"};
        for (const auto& [release, day] : traps) {
            const std::string name = "t" + std::to_string(++pid_) + ".dmp";
            dir.write(name, small_trap(release, 0x00401000, day, pid_));
            arguments.push_back(name);
        }
        const ToolRun result = on_store(store, arguments);
        ASSERT_EQ(result.status, 0) << result.standard_error;
    }
    // first_seen, last_seen and newest_release of top's one signature.
    std::string seen(const std::string& store) const {
        const ToolRun top = on_store(store, {"top", "--json"});
        EXPECT_EQ(top.status, 0) << top.standard_error;
        const nlohmann::json answer = store_answer(top.standard_output);
        if (answer.value("signatures", nlohmann::json::array()).size() != 1) return "(not one signature)";
        const nlohmann::json& summary = answer["signatures"][0];
        return summary.at("first_seen").dump() + " " + summary.at("last_seen").dump() + " " +
               summary.value("newest_release", "(none)");
    }
    std::uint32_t pid_ = 0;
};

// 001c dumped first, 001b last, 001a in between: a pairing of the earliest
// time with the lowest release and the latest with the highest says
// "(001a) ... (001c)".
const std::string SEEN = R"({"dump_time":"2027-01-05T15:04:05.006","release":"001c"} )"
                         R"({"dump_time":"2027-01-09T15:04:05.006","release":"001b"} 001c)";

TEST_P(SeenInStore, FirstAndLastSeenGiveTheReleaseOfTheirOwnTrap) {
    const std::string store = new_store();
    add(store, {{0x1c, 5}, {0x1a, 7}, {0x1b, 9}});
    EXPECT_EQ(seen(store), SEEN);
    // The text of the signature command and of top says the same.
    const ToolRun top = on_store(store, {"top"});
    EXPECT_NE(top.standard_output.find("first 2027-01-05T15:04:05.006 (001c), last 2027-01-09T15:04:05.006 (001b); "
                                       "releases 001a: 1, 001b: 1, 001c: 1"),
              std::string::npos)
        << top.standard_output;
    // Made again from the traps (resign), the same.
    ASSERT_EQ(on_store(store, {"resign"}).status, 0);
    EXPECT_EQ(seen(store), SEEN);
}

TEST_P(SeenInStore, AddsOneAfterAnotherMoveEachEndWithItsRelease) {
    const std::string store = new_store();
    add(store, {{0x1a, 7}});
    add(store, {{0x1c, 5}});
    add(store, {{0x1b, 9}});
    add(store, {{0x1a, 8}});  // neither end
    EXPECT_EQ(seen(store), SEEN);
}

// Two traps dumped at the same time: the one received later is the last
// seen, whichever release is higher; received at the same time, the higher
// trap id is.
TEST_P(SeenInStore, TiesOfDumpTimesGoByReceivedTimeThenTrapId) {
    const std::string store = new_store();
    const auto trap = [](char id_digit, std::uint16_t release, const std::string& added) {
        store::TrapToStore trap;
        trap.trap_id = std::string(64, id_digit);
        trap.size = 4;
        trap.name = std::string(1, id_digit) + ".dmp";
        trap.added = added;
        trap.packed.push_back(
            store::pack_chunk(std::vector<std::uint8_t>{1, 2, 3, static_cast<std::uint8_t>(id_digit)}));
        trap.read_hashed = true;
        store::TrapFacts& facts = trap.facts;
        facts.release = release_text(release);
        facts.release_number = release;
        facts.program = "QMXSRV.EXE";
        facts.dump_time = "2027-01-01T00:00:00.000";
        facts.signature = "ACCESS_VIOLATION_READ | @0x00401000";
        facts.signature_id = "0123456789abcdef";
        facts.rules_id = "0123456789abcdef";
        facts.run_end = "end_of_file";
        facts.record_count = 1;
        facts.records.push_back({0, facts.release, 1, 2, std::nullopt, facts.signature, std::nullopt});
        return trap;
    };
    const auto ends = [](store::CrashStore& crash_store) {
        const std::vector<store::SignatureSummary> top = crash_store.top({});
        if (top.size() != 1) return std::string("(not one signature)");
        return top[0].first_release + " " + top[0].last_release + " " + top[0].newest_release;
    };
    store::CrashStore crash_store = store::CrashStore::open(store, true);
    // Received later but with the lower id and release: the last seen.
    crash_store.add_trap(trap('e', 0x1c, "2027-01-02T00:00:00Z"));
    crash_store.finish_group();
    crash_store.add_trap(trap('b', 0x1a, "2027-01-03T00:00:00Z"));
    crash_store.finish_group();
    EXPECT_EQ(ends(crash_store), "001c 001a 001c");
    // In one group, and received at the same time: by trap id.
    crash_store.add_trap(trap('c', 0x1d, "2027-01-03T00:00:00Z"));
    crash_store.add_trap(trap('a', 0x1b, "2027-01-02T00:00:00Z"));
    crash_store.finish_group();
    EXPECT_EQ(ends(crash_store), "001b 001d 001d");
    crash_store.begin_group();
    crash_store.rebuild_aggregates();
    crash_store.finish_group();
    EXPECT_EQ(ends(crash_store), "001b 001d 001d");
}

// A store of version 3 kept the highest and lowest release alone: opened,
// its ends are counted again from its traps.
TEST_P(SeenInStore, AnOlderStoreIsCountedAgainWhenOpened) {
    const std::string store = new_store();
    add(store, {{0x1c, 5}, {0x1a, 7}, {0x1b, 9}});
    {
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        store::Database& db = crash_store.database();
        for (const char* column : {"first_added", "first_trap_id", "first_trap_release_number", "last_added",
                                   "last_trap_id", "last_trap_release_number"}) {
            db.execute_script(std::string("ALTER TABLE sig_totals DROP COLUMN ") + column);
        }
        db.execute("UPDATE store_version SET version = ?", {std::int64_t{3}});
    }
    EXPECT_EQ(seen(store), SEEN);
    store::CrashStore crash_store = store::CrashStore::open(store, false);
    EXPECT_EQ(count(crash_store, "SELECT max(version) FROM store_version"), 5);
    expect_consistent(crash_store);
}

INSTANTIATE_TEST_SUITE_P(Backends, SeenInStore, ::testing::Values(Backend::sqlite, Backend::postgresql), backend_name);

}  // namespace
}  // namespace qmx
