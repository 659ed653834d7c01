// The store under faults: an add killed at any moment, four adds at once
// over the same files, a store that is missing, no store, of a newer
// version, read-only or locked; usage errors; a password in a URI.
#include <gtest/gtest.h>

#include <signal.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "store/database.h"
#include "store_world.h"

namespace qmx {
namespace {

using namespace store_testing;

const std::string USAGE = "qmxtrap --store STORE COMMAND [options] (qmxtrap --store STORE --help)\n";

class StoreFaults : public EitherStore {
protected:
    // `count` small traps, `signatures` signatures over three releases.
    std::vector<std::string> write_traps(std::size_t count, std::size_t signatures, std::uint32_t first = 1) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t pid = first + static_cast<std::uint32_t>(i);
            const std::string name = "f" + std::to_string(pid) + ".dmp";
            dir.write(name, small_trap(static_cast<std::uint16_t>(0x1a + pid % 3),
                                       0x10000000 + 0x100 * static_cast<std::uint32_t>(pid % signatures),
                                       1 + static_cast<int>(pid % 28), pid));
            names.push_back(name);
        }
        return names;
    }
    std::vector<std::string> add_command(const std::string& store, const std::vector<std::string>& names,
                                         const std::string& jobs = "2") const {
        std::vector<std::string> arguments{"--store", store, "add", "-j", jobs};
        arguments.insert(arguments.end(), names.begin(), names.end());
        return arguments;
    }
};

TEST_P(StoreFaults, AnAddKilledAtAnyMomentLeavesWholeGroupsAndTheSameAddCompletesIt) {
    const std::string store = new_store();
    const std::vector<std::string> names = write_traps(1500, 40);
    ToolOptions options;
    options.working_directory = dir.path();
    for (const int milliseconds : {40, 150, 400, 900}) {
        RunningTool running(add_command(store, names), options);
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        running.send_signal(SIGKILL);
        const ToolRun killed = running.wait();
        store::CrashStore crash_store = store::CrashStore::open(store, true);
        const std::int64_t traps = count(crash_store, "SELECT count(*) FROM traps");
        // Whole groups only: a multiple of the group's size, or all of them
        // once the last group had committed before the signal.
        if (killed.signal == SIGKILL) {
            EXPECT_TRUE(traps % static_cast<std::int64_t>(store::GROUP_SIZE) == 0 || traps == 1500) << traps;
        }
        expect_consistent(crash_store);
    }
    const ToolRun completed = run_tool(add_command(store, names), options);
    EXPECT_EQ(completed.status, 0) << completed.standard_error;
    store::CrashStore crash_store = store::CrashStore::open(store, false);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM traps"), 1500);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM sig_totals"), 40);
    expect_consistent(crash_store);
}

TEST_P(StoreFaults, FourAddsAtOnceStoreEachTrapOnceAndCountItOnce) {
    const std::string store = new_store();
    const std::vector<std::string> names = write_traps(400, 25);
    ToolOptions options;
    options.working_directory = dir.path();
    // Overlapping quarters: each file is in two of the four adds.
    std::vector<std::unique_ptr<RunningTool>> adds;
    for (std::size_t part = 0; part < 4; ++part) {
        std::vector<std::string> some;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if ((i / 100 + 4 - part) % 4 < 2) some.push_back(names[i]);
        }
        if (part % 2 == 1) std::reverse(some.begin(), some.end());
        adds.push_back(std::make_unique<RunningTool>(add_command(store, some), options));
    }
    std::size_t already = 0;
    for (const auto& add : adds) {
        const ToolRun result = add->wait();
        EXPECT_EQ(result.status, 0) << result.standard_error;
        for (std::size_t at = result.standard_error.find("already stored"); at != std::string::npos;
             at = result.standard_error.find("already stored", at + 1)) {
            ++already;
        }
    }
    EXPECT_EQ(already, 400u);
    store::CrashStore crash_store = store::CrashStore::open(store, false);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM traps"), 400);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM trap_names"), 400);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM sig_totals"), 25);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM blobs"), 400);
    expect_consistent(crash_store);
}

// An add that fails says how many traps it kept: those of the groups
// committed before the failure, which stay in the store.
TEST_P(StoreFaults, AFailedAddSaysHowManyTrapsItKept) {
    const std::string store = new_store();
    const std::vector<std::string> names = write_traps(700, 30);
    ToolOptions options;
    options.working_directory = dir.path();
    const std::vector<std::string> first(names.begin(), names.begin() + 3);
    ASSERT_EQ(run_tool(add_command(store, first), options).status, 0);
    {
        // The store refuses the trap of pid 600, in the third group.
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        crash_store.database().execute_script(
            GetParam() == Backend::sqlite
                ? "CREATE TRIGGER refuse BEFORE INSERT ON traps WHEN NEW.pid = 600 "
                  "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"
                : "CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN IF NEW.pid = 600 THEN "
                  "RAISE EXCEPTION 'refused by the test'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql; "
                  "CREATE TRIGGER refuse BEFORE INSERT ON traps FOR EACH ROW EXECUTE FUNCTION refuse()");
    }
    const ToolRun failed = run_tool(add_command(store, names), options);
    EXPECT_EQ(failed.status, 12) << failed.standard_error;
    // Two groups of 256 committed, three of their files stored before.
    EXPECT_EQ(failed.standard_output, "Stored 509 traps in " + store + " before the failure; 3 already stored.\n");
    std::string expected;
    for (const std::string& name : first) {
        const std::string bytes = dir.read(name).value_or("");
        store::Sha256 hash;
        hash.update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        expected += "qmxtrap: " + name + ": already stored as " + hash.hex_digest() + "\n";
    }
    expected +=
        "qmxtrap: " + store + ": the store failed (" +
        (GetParam() == Backend::sqlite
             ? std::string("refused by the test")
             : std::string("ERROR:  refused by the test\nCONTEXT:  PL/pgSQL function refuse() line 1 at RAISE")) +
        ")\n";
    expected += "qmxtrap: 509 traps stored without a symbol file for QMXSRV\n";
    EXPECT_EQ(failed.standard_error, expected);
    store::CrashStore crash_store = store::CrashStore::open(store, false);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM traps"), 512);
    expect_consistent(crash_store);
}

INSTANTIATE_TEST_SUITE_P(Databases, StoreFaults, ::testing::Values(Backend::sqlite, Backend::postgresql), backend_name);

class SqliteStore : public StoreTest {
protected:
    void add_one() {
        dir.write("a.dmp", small_trap(0x1a, 0x10001000, 3));
        const ToolRun added = on_store(sqlite_store(), {"add", "a.dmp"});
        ASSERT_EQ(added.status, 0) << added.standard_error;
    }
};

// --store anywhere but first is a usage error of the single run: nothing is
// opened or made.
TEST_F(SqliteStore, StoreAfterOtherOptionsIsAUsageErrorAndMakesNothing) {
    const ToolRun result = tool({"-p", "syms", "--store", sqlite_store(), "top"});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_output, "qmxtrap [/p path] [/v] infile [outfile]\n");
    EXPECT_EQ(result.standard_error,
              "qmxtrap: --store must be the first argument: qmxtrap --store STORE COMMAND [options]\n");
    EXPECT_FALSE(std::filesystem::exists(sqlite_store()));
}

TEST_F(SqliteStore, EveryCommandButAddOnAMissingStoreSaysSoAndMakesNothing) {
    for (const std::vector<std::string>& command : {std::vector<std::string>{"top"},
                                                    {"new", "--release", "001a"},
                                                    {"regressed"},
                                                    {"signature", "0123456789abcdef"},
                                                    {"show", "0123456789abcdef"},
                                                    {"delete", "0123456789abcdef"},
                                                    {"resign"},
                                                    {"export", "x"},
                                                    {"mark-fixed", "0123456789abcdef", "--release", "1a"}}) {
        const ToolRun result = on_store(sqlite_store(), command);
        EXPECT_EQ(result.status, 2) << command[0];
        EXPECT_EQ(result.standard_output, "");
        EXPECT_EQ(result.standard_error, "qmxtrap: " + sqlite_store() + ": no such store (the first add makes it)\n");
        EXPECT_FALSE(dir.exists("store.sqlite")) << command[0];
    }
}

TEST_F(SqliteStore, AFileThatIsNoStoreIsRefusedAndKept) {
    dir.write("store.sqlite", std::string("these are notes, not a store\n"));
    const ToolRun result = on_store(sqlite_store(), {"top"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standard_error, "qmxtrap: " + sqlite_store() + ": not a store (file is not a database)\n");
    dir.write("a.dmp", small_trap(0x1a, 0x10001000, 3));
    EXPECT_EQ(on_store(sqlite_store(), {"add", "a.dmp"}).status, 2);
    EXPECT_EQ(*dir.read("store.sqlite"), "these are notes, not a store\n");
}

TEST_F(SqliteStore, AStoreOfANewerSchemaVersionIsNeitherReadNorWritten) {
    add_one();
    {
        store::CrashStore crash_store = store::CrashStore::open(sqlite_store(), false);
        crash_store.database().execute("UPDATE store_version SET version = 99", {});
    }
    for (const std::vector<std::string>& command : {std::vector<std::string>{"top"}, {"add", "a.dmp"}}) {
        const ToolRun result = on_store(sqlite_store(), command);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.standard_error, "qmxtrap: " + sqlite_store() +
                                             ": the store's schema version 99 is newer than this qmxtrap knows (5)\n");
    }
}

// A chunk whose bytes cannot be had (a damaged frame, a packing this
// build does not know, a frame that claims more than a chunk) is said so
// by show and export, both with the status of a damaged store, and export
// leaves no file behind.
TEST_F(SqliteStore, AChunkThatCannotBeUnpackedIsSaidSoAndNothingIsWritten) {
    add_one();
    std::string trap_id;
    {
        store::CrashStore crash_store = store::CrashStore::open(sqlite_store(), false);
        trap_id = store::as_text(crash_store.database().query("SELECT trap_id FROM traps", {}).at(0).at(0));
        // The bytes are packed: a small trap shrinks.
        EXPECT_EQ(count(crash_store, "SELECT packing FROM blob_chunks WHERE sha = '" + trap_id + "'"), 1);
    }
    // A frame header that claims 2 MiB of content, then nothing.
    const std::vector<std::uint8_t> too_big{0x28, 0xb5, 0x2f, 0xfd, 0xa0, 0x00, 0x00, 0x20, 0x00};
    struct Case {
        std::int64_t packing;
        std::vector<std::uint8_t> data;
    };
    for (const Case& c : {Case{1, {0x28, 0xb5, 0x2f, 0xfd, 0x00, 0x00}}, Case{1, {'n', 'o', 't'}}, Case{7, {1, 2, 3}},
                          Case{1, too_big}}) {
        {
            store::CrashStore crash_store = store::CrashStore::open(sqlite_store(), false);
            crash_store.database().execute("UPDATE blob_chunks SET packing = ?, data = ? WHERE sha = ?",
                                           {c.packing, store::Blob{c.data}, trap_id});
        }
        const ToolRun shown = on_store(sqlite_store(), {"show", trap_id});
        const std::string damaged = "qmxtrap: " + sqlite_store() + ": the trap " + trap_id +
                                    " is damaged in the store: its chunk 0 cannot be read\n";
        EXPECT_EQ(shown.status, 2);
        EXPECT_EQ(shown.standard_output, "");
        EXPECT_EQ(shown.standard_error, damaged);
        const ToolRun exported = on_store(sqlite_store(), {"export", dir.file("store.export")});
        EXPECT_EQ(exported.status, 2);
        EXPECT_EQ(exported.standard_error, damaged);
        EXPECT_FALSE(std::filesystem::exists(dir.file("store.export")));
    }
}

TEST_F(SqliteStore, ALockedStoreFailsBeyondTheTimeoutWith12AndLosesNothing) {
    add_one();
    dir.write("b.dmp", small_trap(0x1a, 0x10002000, 4, 2));
    std::unique_ptr<store::Database> holder = store::open_sqlite(sqlite_store(), store::OpenMode::existing);
    holder->begin();
    holder->execute(
        "INSERT INTO marks (signature, signature_id, release, release_number, marked) VALUES (?, ?, ?, ?, ?)",
        {std::string("x"), std::string("y"), std::string("001a"), std::int64_t{26}, std::string("now")});
    const auto started = std::chrono::steady_clock::now();
    const ToolRun result = on_store(sqlite_store(), {"add", "b.dmp"}, {{"QMXTRAP_STORE_TIMEOUT_MS", "300"}});
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.status, 12);
    EXPECT_EQ(result.standard_error,
              "qmxtrap: " + sqlite_store() + ": the store is locked beyond the timeout (database is locked)\n");
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    holder->rollback();
    holder.reset();
    store::CrashStore crash_store = store::CrashStore::open(sqlite_store(), false);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM traps"), 1);
    // Once free, the same add goes through.
    EXPECT_EQ(on_store(sqlite_store(), {"add", "b.dmp"}).status, 0);
}

TEST_F(SqliteStore, AReadOnlyStoreRefusesAddWith12AndStillAnswers) {
    add_one();
    {
        // Checkpointed, so that readers need not write the log back.
        store::CrashStore crash_store = store::CrashStore::open(sqlite_store(), false);
        crash_store.database().execute_script("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE");
    }
    dir.write("b.dmp", small_trap(0x1a, 0x10002000, 4, 2));
    ASSERT_EQ(chmod(sqlite_store().c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    // Root writes whatever the modes say: the tool runs as nobody then.
    std::vector<std::string> wrapper;
    if (geteuid() == 0) wrapper = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    const ToolRun added = tool({"--store", sqlite_store(), "add", "b.dmp"}, {}, wrapper);
    const ToolRun top = tool({"--store", sqlite_store(), "top"}, {}, wrapper);
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(added.status, 12) << added.standard_error;
    EXPECT_EQ(added.standard_error.substr(0, added.standard_error.find(" (")),
              "qmxtrap: " + sqlite_store() + ": the store is read-only");
    EXPECT_EQ(top.status, 0) << top.standard_error;
    EXPECT_NE(top.standard_output.find(sig_of(0x10001000)), std::string::npos);
}

TEST_F(SqliteStore, AWriteThatFailsForSpaceEndsWith12AndKeepsEveryCommittedGroup) {
    add_one();
    std::vector<std::string> arguments{"--store", sqlite_store(), "add"};
    for (std::uint32_t pid = 10; pid < 1200; ++pid) {
        const std::string name = "g" + std::to_string(pid) + ".dmp";
        dir.write(name, small_trap(0x1a, 0x10000000 + 0x100 * (pid % 50), 1 + static_cast<int>(pid % 28), pid));
        arguments.push_back(name);
    }
    // The files the tool writes may not grow past a limit, as on a full
    // disk; the signal the limit sends is ignored here, and so in the tool,
    // whose writes then fail.
    const std::uintmax_t limit = std::filesystem::file_size(sqlite_store()) + 400'000;
    signal(SIGXFSZ, SIG_IGN);
    const ToolRun full = tool(arguments, {}, {"prlimit", "--fsize=" + std::to_string(limit)});
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(full.status, 12) << full.standard_error;
    EXPECT_EQ(full.standard_error.rfind("qmxtrap: " + sqlite_store() + ": the store could not be written (", 0), 0u)
        << full.standard_error;
    {
        store::CrashStore crash_store = store::CrashStore::open(sqlite_store(), false);
        const std::int64_t traps = count(crash_store, "SELECT count(*) FROM traps");
        EXPECT_GE(traps, 1);
        EXPECT_EQ((traps - 1) % static_cast<std::int64_t>(store::GROUP_SIZE), 0) << traps;
        expect_consistent(crash_store);
    }
    const ToolRun again = tool(arguments);
    EXPECT_EQ(again.status, 0) << again.standard_error;
    store::CrashStore crash_store = store::CrashStore::open(sqlite_store(), false);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM traps"), 1191);
    expect_consistent(crash_store);
}

struct UsageCase {
    std::string name;
    std::vector<std::string> arguments;  // after --store STORE
    std::string problem;
};

class StoreUsage : public SqliteStore, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(StoreUsage, IsRefusedWith64) {
    add_one();
    const ToolRun result = on_store(sqlite_store(), GetParam().arguments);
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.standard_output, USAGE);
    EXPECT_EQ(result.standard_error, "qmxtrap: " + GetParam().problem + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreUsage,
    ::testing::Values(
        UsageCase{"UnknownCommand", {"list"}, "unknown store command list"},
        UsageCase{"NewWithABadRelease", {"new", "--release", "12345"}, "invalid release \"12345\""},
        UsageCase{"RejectedWithTwoIds",
                  {"rejected", "0123456789abcdef", "fedcba9876543210"},
                  "rejected takes at most one ID"},
        UsageCase{"RejectedDaysOfNone", {"add", "--rejected-days", "0", "x.trp"}, "invalid --rejected-days \"0\""},
        UsageCase{"BadRelease", {"top", "--release", "1x"}, "invalid release \"1x\""},
        UsageCase{
            "BadTime", {"top", "--since", "yesterday"}, "invalid time \"yesterday\" (2026-12-01, 2026-12-01T08:00Z)"},
        UsageCase{"BadLimit", {"top", "--limit", "0"}, "invalid limit \"0\""},
        UsageCase{"UnknownOption", {"top", "--fast"}, "this command takes no option --fast"},
        UsageCase{
            "MarkWithoutRelease", {"mark-fixed", "0123456789abcdef"}, "mark-fixed needs the release: --release R"},
        UsageCase{
            "ShowBoth", {"show", "0123456789abcdef", "--brief", "--json"}, "show takes --brief or --json, not both"},
        UsageCase{"DeleteNothing", {"delete"}, "delete needs TRAP_IDs or --before T"},
        UsageCase{"AddNothing", {"add"}, "no trap file given (FILES... or --files-from LIST)"},
        UsageCase{"AddWithOutput", {"add", "-o", "out", "a.dmp"}, "add takes no -o: what it keeps goes into the store"},
        UsageCase{"AddBadJobs", {"add", "-j", "0", "a.dmp"}, "invalid value \"0\" for -j (-j N)"},
        UsageCase{"ExportNoFile", {"export"}, "export takes one FILE"},
        // An operand that begins with "-" is one only after "--".
        UsageCase{"ExportAnOption", {"export", "--foo"}, "this command takes no option --foo"},
        UsageCase{"ImportAnOption", {"import", "-x"}, "this command takes no option -x"},
        UsageCase{"ShowAnOperandLikeAnOption", {"show", "-0123abcd"}, "this command takes no option -0123abcd"},
        UsageCase{"AddAFileLikeAnOption", {"add", "a.dmp", "-x.dmp"}, "this command takes no option -x.dmp"},
        UsageCase{"ServeAFile", {"serve", "a.dmp"}, "serve takes no file a.dmp"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

// export --help and import --help are help, not files; after "--", "--help"
// and "--foo" are files.
TEST_F(SqliteStore, AnOptionIsNoFileWithoutTheEndOfOptionsBeforeIt) {
    add_one();
    for (const char* command : {"export", "import"}) {
        const ToolRun help = on_store(sqlite_store(), {command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_EQ(help.standard_output.rfind(std::string("qmxtrap --store STORE ") + command + " FILE\n", 0), 0u)
            << help.standard_output;
        EXPECT_FALSE(dir.exists("--help")) << command;
    }
    const ToolRun exported = on_store(sqlite_store(), {"export", "--", "--foo"});
    EXPECT_EQ(exported.status, 0) << exported.standard_error;
    ASSERT_TRUE(dir.exists("--foo"));
    EXPECT_EQ(dir.read("--foo")->rfind("qmxtrap-store-export\t", 0), 0u);
    const ToolRun imported = on_store(dir.file("other.sqlite"), {"import", "--", "--foo"});
    EXPECT_EQ(imported.status, 0) << imported.standard_error;
    EXPECT_EQ(imported.standard_output, "Imported 1 trap.\n");
}

TEST_F(SqliteStore, NoCommandNamesTheStore) {
    const ToolRun result = on_store(sqlite_store(), {});
    EXPECT_EQ(result.standard_error, "qmxtrap: no command given after --store " + sqlite_store() + "\n");
}

TEST_F(SqliteStore, APasswordInAUriIsRefusedAndNeverShown) {
    for (const std::string uri : {"postgresql://crash:hunter2secret@localhost/traps",
                                  "postgres://localhost/traps?user=crash&password=hunter2secret"}) {
        const ToolRun result = on_store(uri, {"top"});
        EXPECT_EQ(result.status, 64);
        EXPECT_EQ(result.standard_error,
                  "qmxtrap: the PostgreSQL URI holds a password, which is refused: give it through PGPASSWORD or "
                  "~/.pgpass (the URI is not shown)\n");
        EXPECT_EQ(result.standard_output.find("hunter2"), std::string::npos);
    }
}

TEST_F(SqliteStore, UnknownIdsAreNotFound) {
    add_one();
    EXPECT_EQ(
        on_store(sqlite_store(), {"show", "00000000"}).standard_error,
        "qmxtrap: " + sqlite_store() + ": no trap id 00000000 (or several begin with it; give 8 to 64 hex digits)\n");
    EXPECT_EQ(on_store(sqlite_store(), {"show", "1234"}).status, 2);
    EXPECT_EQ(on_store(sqlite_store(), {"signature", "ffffffff"}).status, 2);
}

TEST_F(SqliteStore, AFileWithoutAWholeHeaderIsNotStored) {
    dir.write("short.dmp", Bytes(10, 0));
    dir.write("a.dmp", small_trap(0x1a, 0x10001000, 3));
    const ToolRun result = on_store(sqlite_store(), {"add", "short.dmp", "missing.dmp", "a.dmp"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standard_output, "Stored 1 trap in " + sqlite_store() + ".\n");
    EXPECT_EQ(result.standard_error,
              "qmxtrap: short.dmp: not stored: it holds no whole record header\n"
              "qmxtrap: cannot open missing.dmp: No such file or directory\n"
              "qmxtrap: 1 trap stored without a symbol file for QMXSRV\n");
}

TEST_F(SqliteStore, AnImportOfAMalformedFileAddsNothing) {
    const std::string NOT_AN_EXPORT =
        "not an export file this qmxtrap reads (its first line is not \"qmxtrap-store-export\t2.2\", nor "
        "\"qmxtrap-store-export\t2.1\" or \"qmxtrap-store-export\t2\" of an older qmxtrap)";
    add_one();
    struct Case {
        std::string text, problem;
    };
    for (const Case& bad :
         {Case{"traps\ts1\n", NOT_AN_EXPORT}, Case{"qmxtrap-store-export\t3\n", NOT_AN_EXPORT},
          Case{"qmxtrap-store-export\t2\nmarks\tsa\tsb\ts001a\ti26\tsnow\nwhatever\n", "line 3 is no row of an export"},
          Case{"qmxtrap-store-export\t2\nmarks\tsa\tsb\ts001a\tx26\tsnow\n", "line 2 has an invalid value"},
          Case{"qmxtrap-store-export\t2\nblob_chunks\tsa\ti0\tbabc\n", "line 2 has an invalid value"},
          Case{"qmxtrap-store-export\t2\nmarks\tsa\tsb\\q\ts001a\ti26\tsnow\n", "line 2 has an invalid value"},
          // A chunk comes after its blobs row, in order.
          Case{"qmxtrap-store-export\t2\nblob_chunks\tsa\ti0\tb00\n", "line 2 is no chunk of the blob before it"},
          Case{"qmxtrap-store-export\t2\nblobs\tsa\ti2\tstrap\nblob_chunks\tsa\ti1\tb0000\n",
               "line 3 is no chunk of the blob before it"},
          Case{"qmxtrap-store-export\t2\nblobs\tsa\ti1\tstrap\nblobs\tsb\ti1\tstrap\nblob_chunks\tsa\ti0\tb00\n",
               "line 2: the trap a is damaged in the file: its chunks hold 0 bytes, not the 1 of its size"}}) {
        dir.write("bad.export", bad.text);
        const ToolRun result = on_store(sqlite_store(), {"import", dir.file("bad.export")});
        EXPECT_EQ(result.status, 2) << bad.text;
        EXPECT_EQ(result.standard_error,
                  "qmxtrap: " + dir.file("bad.export") + ": " + bad.problem + " (nothing was imported)\n");
        store::CrashStore crash_store = store::CrashStore::open(sqlite_store(), false);
        EXPECT_EQ(count(crash_store, "SELECT count(*) FROM marks"), 0);
        EXPECT_EQ(count(crash_store, "SELECT count(*) FROM traps"), 1);
        EXPECT_EQ(count(crash_store, "SELECT count(*) FROM blobs WHERE sha IN ('a', 'b')"), 0);
        EXPECT_EQ(count(crash_store, "SELECT count(*) FROM blob_chunks WHERE sha IN ('a', 'b')"), 0);
    }
}

// The store's file replaced under a running add (a backup moved into its
// place): the add writes no more (status 12, and why), and the file put in
// place is left as it was, whole.
TEST_F(SqliteStore, AnAddWhoseFileIsReplacedWritesNoMoreAndLeavesTheNewFileAsItWas) {
    add_one();
    std::filesystem::copy_file(sqlite_store(), dir.file("backup.sqlite"));
    const std::string backup = *dir.read("backup.sqlite");
    std::vector<std::string> arguments{"--store", "store.sqlite", "add", "-j", "2"};
    for (std::uint32_t pid = 100; pid < 6100; ++pid) {
        const std::string name = "r" + std::to_string(pid) + ".dmp";
        dir.write(name, small_trap(0x1a, 0x10000000 + 0x100 * (pid % 40), 1 + static_cast<int>(pid % 28), pid));
        arguments.push_back(name);
    }
    ToolOptions options;
    options.working_directory = dir.path();
    RunningTool running(arguments, options);
    // Once its first group has committed.
    bool committed = false;
    for (int i = 0; i < 2000 && !committed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        store::CrashStore crash_store = store::CrashStore::open(sqlite_store(), false);
        committed = count(crash_store, "SELECT count(*) FROM traps") > 1;
    }
    ASSERT_TRUE(committed);
    std::filesystem::rename(dir.file("backup.sqlite"), sqlite_store());
    const ToolRun ended = running.wait();
    EXPECT_EQ(ended.status, 12) << ended.standard_error;
    EXPECT_NE(ended.standard_error.find("store.sqlite is no longer the file that was opened (another was put in its "
                                        "place, or it was moved or removed): nothing more is written to it; start "
                                        "again to use the file there now"),
              std::string::npos)
        << ended.standard_error;
    EXPECT_TRUE(*dir.read("store.sqlite") == backup) << "the file put in place was written";
    store::CrashStore restored = store::CrashStore::open(sqlite_store(), false);
    EXPECT_EQ(store::as_text(restored.database().query("PRAGMA integrity_check").at(0).at(0)), "ok");
    EXPECT_EQ(count(restored, "SELECT count(*) FROM traps"), 1);
}

TEST_F(SqliteStore, AFifoWithoutAWriterIsNotWaitedFor) {
    ASSERT_EQ(mkfifo(dir.file("fifo.dmp").c_str(), 0600), 0);
    dir.write("a.dmp", small_trap(0x1a, 0x10001000, 3));
    const ToolRun result = on_store(sqlite_store(), {"add", "fifo.dmp", "a.dmp"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standard_output, "Stored 1 trap in " + sqlite_store() + ".\n");
    EXPECT_EQ(result.standard_error,
              "qmxtrap: fifo.dmp: not stored: it holds no whole record header\n"
              "qmxtrap: 1 trap stored without a symbol file for QMXSRV\n");
}

TEST_F(SqliteStore, HelpListsTheCommandsAndStatuses) {
    const ToolRun result = on_store(sqlite_store(), {"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_output.substr(0, 40), "qmxtrap --store STORE COMMAND [options]\n");
    for (const char* command :
         {"add [-j N]", "top [--release R]", "new [--release R]", "regressed", "mark-fixed", "signature SIGNATURE_ID",
          "show TRAP_ID", "resign", "delete", "export FILE", "import FILE", "rejected [ID]", "  12  ", "  64  "}) {
        EXPECT_NE(result.standard_output.find(command), std::string::npos) << command;
    }
    EXPECT_FALSE(dir.exists("store.sqlite"));
}

}  // namespace
}  // namespace qmx
