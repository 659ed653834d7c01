// One rule set per store, on SQLite and on PostgreSQL: the store keeps the
// lists its signatures are made with (top --json, --help's settings line);
// add takes them and refuses others; resign sets new ones, in groups that
// let an add alongside go on, and an add whose groups commit after the
// resign's lists are signed with them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "signature/signature_rules.h"
#include "store_world.h"

namespace qmx {
namespace {

using namespace store_testing;

const std::vector<std::string> EXAMPLES{
    "examples/cut-short.trp", "examples/execute-fault.trp",  "examples/null-read.trp",  "examples/sample-again.trp",
    "examples/sample.trp",    "examples/stack-overflow.trp", "examples/write-fault.trp"};
// The rules id of the shipped lists.
const std::string SHIPPED_RULES_ID = "4fabbcef37ce5c3e";

class StoreRules : public EitherStore {
protected:
    // Runs in the source tree, where the examples' relative names hold.
    ToolRun in_source(const std::vector<std::string>& arguments) const {
        ToolOptions options;
        options.working_directory = QMXTRAP_SOURCE_DIR;
        options.environment.emplace("TZ", "UTC0");
        return run_tool(arguments, options);
    }
    ToolRun add_in_source(const std::string& store, const std::vector<std::string>& before,
                          const std::vector<std::string>& files) const {
        std::vector<std::string> arguments{"--store", store, "add", "-p", "examples/symbols"};
        arguments.insert(arguments.end(), before.begin(), before.end());
        arguments.insert(arguments.end(), files.begin(), files.end());
        return in_source(arguments);
    }
    std::string rules_of_top(const std::string& store) const {
        const nlohmann::json top = store_answer(on_store(store, {"top", "--json"}).standard_output);
        return top.at("rules_id").is_null() ? "null" : top.at("rules_id").get<std::string>();
    }
    // Small traps of pids first to first + count - 1, as files, listed in
    // a file of their own; returns the list's name.
    std::string small_traps(const std::string& list, std::uint32_t first, std::uint32_t count) const {
        std::string names;
        for (std::uint32_t pid = first; pid < first + count; ++pid) {
            const std::string name = "t" + std::to_string(pid) + ".dmp";
            dir.write(name, small_trap(0x1a + pid % 3, 0x10001000 + 0x1000 * (pid % 5), 1 + pid % 28, pid));
            names += name + "\n";
        }
        dir.write(list, names);
        return list;
    }
    static std::string trap_rules_id(store::CrashStore& crash_store, const std::string& trap_id) {
        return store::as_text(
            crash_store.database().query("SELECT rules_id FROM traps WHERE trap_id = ?", {trap_id}).at(0).at(0));
    }
};

const std::string WRITE_FAULT_ID = "55d7e78284431a2b37920db703ce413f22c96625c2c8e6f550b01b51d6616a9c";

TEST_P(StoreRules, AnAddTakesTheStoresListsAndRefusesOthers) {
    const std::string store = new_store();
    ASSERT_EQ(add_in_source(store, {}, EXAMPLES).status, 1);
    EXPECT_EQ(rules_of_top(store), SHIPPED_RULES_ID);
    dir.write("skip.txt", std::string("QMXSYS!rtk_alloc\n"));
    std::string skip_rules;
    {
        std::string error;
        const std::optional<SignatureRules> rules = load_signature_rules(dir.file("skip.txt"), "", error);
        ASSERT_TRUE(rules) << error;
        skip_rules = rules->rules_id;
    }
    // Other lists than the store's: refused, nothing stored.
    const std::string refused_because = "qmxtrap: " + store +
                                        ": the store's signatures are made with the lists of rules id " +
                                        SHIPPED_RULES_ID + ", not these (rules id " + skip_rules +
                                        "): resign sets a store's lists; add and serve without --sig-skip "
                                        "and --sig-prefix use them\n";
    dir.write("new.dmp", small_trap(0x1a, 0x10001000, 3));
    const ToolRun refused = on_store(store, {"add", "--sig-skip", dir.file("skip.txt"), "new.dmp"});
    EXPECT_EQ(refused.status, 64);
    EXPECT_EQ(refused.standard_error, refused_because);
    {
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        EXPECT_EQ(count(crash_store, "SELECT count(*) FROM traps"), 7);
    }
    // resign sets them: top --json and --help say so.
    const ToolRun resigned = on_store(store, {"resign", "--sig-skip", dir.file("skip.txt")});
    ASSERT_EQ(resigned.status, 0) << resigned.standard_error;
    EXPECT_EQ(rules_of_top(store), skip_rules);
    const ToolRun help = on_store(store, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.standard_output.find("\nSettings of this store: signatures made with the lists of rules id " +
                                        skip_rules + ", set "),
              std::string::npos)
        << help.standard_output;
    // The shipped lists named are now the others.
    const ToolRun shipped = add_in_source(store, {"--sig-skip", "data/sig_skip.txt"}, {"examples/sample.trp"});
    EXPECT_EQ(shipped.status, 64);
    EXPECT_NE(shipped.standard_error.find("lists of rules id " + skip_rules + ", not these"), std::string::npos)
        << shipped.standard_error;
    // A trap added again with no lists is signed with the store's.
    ASSERT_EQ(on_store(store, {"delete", WRITE_FAULT_ID}).status, 0);
    const ToolRun again = add_in_source(store, {}, {"examples/write-fault.trp"});
    EXPECT_EQ(again.status, 0) << again.standard_error;
    // And with the store's lists named, as well.
    dir.write("other.dmp", small_trap(0x1b, 0x10002000, 4));
    EXPECT_EQ(on_store(store, {"add", "--sig-skip", dir.file("skip.txt"), "other.dmp"}).status, 0);
    store::CrashStore crash_store = store::CrashStore::open(store, false);
    const std::optional<store::StoredTrap> trap = crash_store.trap(WRITE_FAULT_ID);
    ASSERT_TRUE(trap);
    EXPECT_EQ(trap->facts.signature, "ACCESS_VIOLATION_WRITE | QMXSRV!server_loop");
    EXPECT_EQ(count(crash_store, "SELECT count(DISTINCT rules_id) FROM traps"), 1);
    EXPECT_EQ(trap_rules_id(crash_store, WRITE_FAULT_ID), skip_rules);
    expect_consistent(crash_store);
}

// A store kept before it kept its lists has none until its next add, which
// keeps its own when its traps have them, and is refused when they do not.
TEST_P(StoreRules, AStoreWithoutListsTakesThoseOfItsTraps) {
    const std::string store = new_store();
    dir.write("a.dmp", small_trap(0x1a, 0x10001000, 3));
    ASSERT_EQ(on_store(store, {"add", "a.dmp"}).status, 0);
    dir.write("skip.txt", std::string("QMXSYS!rtk_alloc\n"));
    {
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        crash_store.database().execute("DELETE FROM store_rules", {});
    }
    EXPECT_EQ(rules_of_top(store), "null");
    EXPECT_NE(
        on_store(store, {"--help"})
            .standard_output.find(
                "\nSettings of this store: no signature lists kept yet (the next add or resign keeps its own).\n"),
        std::string::npos);
    dir.write("b.dmp", small_trap(0x1a, 0x10002000, 4));
    const ToolRun refused = on_store(store, {"add", "--sig-skip", dir.file("skip.txt"), "b.dmp"});
    EXPECT_EQ(refused.status, 64);
    EXPECT_NE(refused.standard_error.find(": the store's traps are signed with the lists of rules id " +
                                          SHIPPED_RULES_ID + ", not these"),
              std::string::npos)
        << refused.standard_error;
    EXPECT_EQ(on_store(store, {"add", "b.dmp"}).status, 0);
    EXPECT_EQ(rules_of_top(store), SHIPPED_RULES_ID);
}

// resign with new lists while an add runs: every trap of the store ends
// signed with the resign's lists, the add's included, and neither fails
// for the other's lock: the add waits a quarter of a second at most for it,
// where the resign takes seconds.
TEST_P(StoreRules, AResignWhileAnAddRunsLeavesOneRuleSet) {
    const std::string store = new_store();
    const std::string first = small_traps("first.list", 1, 3000);
    ASSERT_EQ(on_store(store, {"add", "--files-from", first}).status, 0);
    const std::string second = small_traps("second.list", 5001, 3000);
    dir.write("skip.txt", std::string("QMXSYS!rtk_alloc\n"));
    ToolOptions options;
    options.working_directory = dir.path();
    options.environment.emplace("TZ", "UTC0");
    ToolOptions impatient = options;
    // The add waits for the lock no longer than a resign's group takes to
    // write (the sanitizers' builds write many times slower), far less than
    // the whole resign takes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    impatient.environment.emplace("QMXTRAP_STORE_TIMEOUT_MS", "3000");
#else
    impatient.environment.emplace("QMXTRAP_STORE_TIMEOUT_MS", "250");
#endif
    RunningTool add({"--store", store, "add", "-j", "2", "--files-from", second}, impatient);
    // The resign begins once the add has committed a group, while it goes on.
    {
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (count(crash_store, "SELECT count(*) FROM traps") == 3000 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const ToolRun resigned = run_tool({"--store", store, "resign", "--sig-skip", dir.file("skip.txt")}, options);
    const ToolRun added = add.wait();
    EXPECT_EQ(added.status, 0) << added.standard_error;
    EXPECT_EQ(added.standard_output, "Stored 3000 traps in " + store + ".\n");
    EXPECT_EQ(resigned.status, 0) << resigned.standard_error;
    std::string error;
    const std::optional<SignatureRules> rules = load_signature_rules(dir.file("skip.txt"), "", error);
    ASSERT_TRUE(rules) << error;
    EXPECT_EQ(rules_of_top(store), rules->rules_id);
    store::CrashStore crash_store = store::CrashStore::open(store, false);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM traps"), 6000);
    EXPECT_EQ(count(crash_store, "SELECT count(DISTINCT rules_id) FROM traps"), 1);
    const std::vector<store::Row> ids = crash_store.database().query("SELECT DISTINCT rules_id FROM traps", {});
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(store::as_text(ids[0][0]), rules->rules_id);
    expect_consistent(crash_store);
}

INSTANTIATE_TEST_SUITE_P(Databases, StoreRules, ::testing::Values(Backend::sqlite, Backend::postgresql), backend_name);

}  // namespace
}  // namespace qmx
