// Files that are no trap files: refused by add when their first record
// header is not plausible, kept apart as rejected files (never a trap, never
// a release), listed by `rejected` and removed after their days; a damaged
// file that begins as a trap file still stored; the default release of
// `new`; dump times that are no date never shown as dates.
#include <ctime>
#include <map>
#include <random>

#include "store/store_rows.h"
#include "store_world.h"

namespace qmx {
namespace {

using namespace qmx::testing;
using store_testing::Backend;
using store_testing::EitherStore;
using store_testing::read_fault_record;
using store_testing::small_trap;
using store_testing::store_answer;

// 4,000 bytes that are no trap file, the same in every run.
Bytes random_bytes() {
    // The standard fixes the output of mt19937 for a given seed, so these bytes are the same with
    // every library. refusals() expects month 36814 to be read from them: another seed or another
    // way of filling the array changes that number.
    std::mt19937 random(4000);
    Bytes bytes(4000);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// The whole digest in hex, which is the id that `rejected` lists a file under. Tests cut it to a
// prefix where they ask for one file.
std::string sha_of(const Bytes& bytes) {
    store::Sha256 hash;
    hash.update(bytes);
    return hash.hex_digest();
}

// A small trap of release 001a whose first header `change` makes.
Bytes trap_with(const std::function<void(HeaderFields&)>& change) {
    RecordFields record = read_fault_record(0x001a, 0x10001234);
    // A valid date, with the day as the fourth value: 5 January 2027. The change is applied last,
    // so it starts from a header that would be accepted and can overwrite each of its fields.
    record.header.dump_time = {2027, 1, 2, 5, 10, 0, 0, 0};
    record.stack_words = {0x0012FF30, 0};
    change(record.header);
    return build_trap_file({record});
}

// A file that add must refuse: the name it is written under, its bytes, and the text that follows
// "not a trap file: " in the message and stands as the reason in the list.
struct Refusal {
    const char* name;
    Bytes bytes;
    std::string reason;
};

// Each file but the last breaks one field of a valid header, mostly by the smallest step over its
// limit (65 modules for 64, 4097 bytes for 4096), so only one reason can apply. The files are
// built anew on each call, with the same bytes. A test below takes entry 9, code.trp, by its
// index, so a row put in before it moves that index.
std::vector<Refusal> refusals() {
    // In no-nul.trp the 262 letters fill the path field and leave no room for the NUL. In
    // control.trp the offset counts from 0: "C:\QMX" takes 0 to 5, so the byte 0x07 stands at 6.
    return {
        {"month0.trp", trap_with([](HeaderFields& h) { h.dump_time.month = 0; }), "the dump time is no date (month 0)"},
        {"month13.trp", trap_with([](HeaderFields& h) { h.dump_time.month = 13; }),
         "the dump time is no date (month 13)"},
        {"day0.trp", trap_with([](HeaderFields& h) { h.dump_time.day = 0; }), "the dump time is no date (day 0)"},
        {"day32.trp", trap_with([](HeaderFields& h) { h.dump_time.day = 32; }), "the dump time is no date (day 32)"},
        {"hour24.trp", trap_with([](HeaderFields& h) { h.dump_time.hour = 24; }), "the dump time is no date (hour 24)"},
        {"minute60.trp", trap_with([](HeaderFields& h) { h.dump_time.minute = 60; }),
         "the dump time is no date (minute 60)"},
        {"second60.trp", trap_with([](HeaderFields& h) { h.dump_time.second = 60; }),
         "the dump time is no date (second 60)"},
        {"ms1000.trp", trap_with([](HeaderFields& h) { h.dump_time.milliseconds = 1000; }),
         "the dump time is no date (milliseconds 1000)"},
        {"modules.trp", trap_with([](HeaderFields& h) { h.module_count = 65; }),
         "it claims 65 modules (the run-time writes at most 64)"},
        {"code.trp", trap_with([](HeaderFields& h) { h.code_size = 4097; }),
         "it claims 4097 bytes of code (the run-time writes at most 4096)"},
        {"no-nul.trp", trap_with([](HeaderFields& h) { h.exe_path = std::string(262, 'A'); }),
         "the executable path has no NUL within its 262 bytes"},
        {"control.trp", trap_with([](HeaderFields& h) { h.exe_path = "C:\\QMX\x07.EXE"; }),
         "the executable path holds the control byte 0x07 at offset 6"},
        {"random.bin", random_bytes(), "the dump time is no date (month 36814)"},
    };
}

class RejectedFiles : public EitherStore {
protected:
    // The line add prints on standard output, also when nothing was stored: 0 gives "Stored 0
    // traps", and only 1 takes the singular.
    std::string stored_line(const std::string& store, std::size_t traps) const {
        return "Stored " + std::to_string(traps) + (traps == 1 ? " trap" : " traps") + " in " + store + ".\n";
    }
    // Opens the store anew for each count, so it sees what the tool's own runs have left in the
    // database.
    std::int64_t traps(const std::string& store) {
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        return count(crash_store, "SELECT count(*) FROM traps");
    }
    // Sets the time on all rows of the table, so a test that needs different times changes single
    // rows afterwards. Table and column names cannot be bound as SQL parameters and are put into
    // the text; the time is bound.
    void set_received(const std::string& store, const std::string& table, const std::string& received) {
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        const std::string column = table == "traps" ? "added" : "received";
        crash_store.database().execute("UPDATE " + table + " SET " + column + " = ?", {received});
    }
};

TEST_P(RejectedFiles, AFileWhoseFirstHeaderIsNoTrapFilesIsRefusedAndKeptApart) {
    const std::string store = new_store();
    std::string listed_reasons;
    // One run of add for each file, so that status and message belong to that file alone.
    for (const Refusal& refusal : refusals()) {
        dir.write(refusal.name, refusal.bytes);
        const ToolRun added = on_store(store, {"add", "--source", "site-7", refusal.name});
        EXPECT_EQ(added.status, 2) << refusal.name;
        // A refusal does not suppress the summary: it is still printed, with 0 traps.
        EXPECT_EQ(added.standard_output, stored_line(store, 0)) << refusal.name;
        EXPECT_EQ(added.standard_error,
                  "qmxtrap: " + std::string(refusal.name) + ": not stored: not a trap file: " + refusal.reason + "\n");
    }
    // Never a trap, never a release.
    EXPECT_EQ(traps(store), 0);
    EXPECT_EQ(on_store(store, {"top"}).standard_output, "No trap in the store matches.\n");
    const ToolRun newest = on_store(store, {"new"});
    // A store without a release is an answer and not an error, so the status is 0.
    EXPECT_EQ(newest.status, 0);
    EXPECT_EQ(newest.standard_output, "No trap in the store: no release to look at.\n");
    // Each is listed with its reason, and its bytes are kept.
    const ToolRun listed = on_store(store, {"rejected", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.standard_error;
    const nlohmann::json json = store_answer(listed.standard_output);
    // Looked up by name, as the files were received one right after the other and their order in
    // the list is not what is tested here.
    std::map<std::string, std::string> reasons;
    for (const nlohmann::json& file : json["rejected"]) {
        reasons[file["name"]] = file["reason"];
        EXPECT_EQ(file["source"], "site-7");
        EXPECT_EQ(file["times"], 1);
    }
    for (const Refusal& refusal : refusals()) {
        EXPECT_EQ(reasons[refusal.name], refusal.reason) << refusal.name;
        // The first 12 hex digits are enough to name the file; 8 to 64 are accepted.
        const ToolRun bytes = on_store(store, {"rejected", sha_of(refusal.bytes).substr(0, 12)});
        EXPECT_EQ(bytes.status, 0);
        // Built from the whole range, since the bytes hold NULs that would end a C string early.
        EXPECT_EQ(bytes.standard_output, std::string(refusal.bytes.begin(), refusal.bytes.end())) << refusal.name;
    }
    // The text list: newest first, two lines each.
    const Bytes junk = random_bytes();
    // First one time for all rows, then an hour later for random.bin, which fixes the order:
    // random.bin at 09:00 before code.trp at 08:00.
    set_received(store, "rejected_files", "2027-01-03T08:00:00Z");
    {
        // Only two rows are kept, so that the whole text output can be compared. The block closes
        // this connection before the tool is run again.
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        crash_store.database().execute("DELETE FROM rejected_files WHERE name <> ? AND name <> ?",
                                       {std::string("random.bin"), std::string("code.trp")});
        crash_store.database().execute("UPDATE rejected_files SET received = ? WHERE name = ?",
                                       {std::string("2027-01-03T09:00:00Z"), std::string("random.bin")});
    }
    // Entry 9 of refusals(), counted from 0, is code.trp. Its digest and size are worked out from
    // the bytes, not written down here.
    const Bytes code = refusals()[9].bytes;
    EXPECT_EQ(on_store(store, {"rejected"}).standard_output,
              sha_of(junk) + "  4000 bytes, received 2027-01-03T09:00:00Z from site-7 as random.bin\n" +
                  "          the dump time is no date (month 36814)\n" + sha_of(code) + "  " +
                  std::to_string(code.size()) + " bytes, received 2027-01-03T08:00:00Z from site-7 as code.trp\n" +
                  "          it claims 4097 bytes of code (the run-time writes at most 4096)\n");
    // Eight digits are the shortest prefix allowed, so the refusal comes from finding no file and
    // not from the length.
    const ToolRun unknown = on_store(store, {"rejected", "00000000"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.standard_error, "qmxtrap: " + store +
                                          ": no rejected file 00000000 (or several begin with it; give 8 to 64 "
                                          "hex digits)\n");
}

// The counterpart of the refusals: values right at the limits must pass the check of the first
// header, even when the rest of the file does not bear out what the header claims.
TEST_P(RejectedFiles, AFirstHeaderAtTheLimitsIsStoredHoweverDamaged) {
    const std::string store = new_store();
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes cut = trap_with([](HeaderFields& h) { h.module_count = 64; });
    // 64 modules and 4096 bytes of code are the largest counts allowed, and trap_with changes
    // nothing beyond the header to match them. The byte 0xC9 lies above ASCII and is no control
    // byte, an empty path has its NUL at once, and late.trp has the last millisecond of a year.
    const std::vector<Case> cases{
        {"modules.trp", cut},
        {"code.trp", trap_with([](HeaderFields& h) { h.code_size = 4096; })},
        {"latin1.trp", trap_with([](HeaderFields& h) { h.exe_path = "C:\\QMX\\BIN\\QMX\xC9SRV.EXE"; })},
        {"empty-path.trp", trap_with([](HeaderFields& h) { h.exe_path = ""; })},
        {"late.trp", trap_with([](HeaderFields& h) { h.dump_time = {2027, 12, 6, 31, 23, 59, 59, 999}; })},
    };
    for (const Case& test : cases) {
        dir.write(test.name, test.bytes);
        const ToolRun added = on_store(store, {"add", test.name});
        // Status 0 or 1 will do, since a file may be stored and still be complained about. A
        // refused file gives 2.
        EXPECT_LE(added.status, 1) << test.name << ": " << added.standard_error;
        EXPECT_EQ(added.standard_output, stored_line(store, 1)) << test.name;
        EXPECT_EQ(added.standard_error.find("not a trap file"), std::string::npos) << added.standard_error;
    }
    // Each case added one trap of its own; none was taken for another's duplicate.
    EXPECT_EQ(traps(store), static_cast<std::int64_t>(cases.size()));
    EXPECT_EQ(on_store(store, {"rejected"}).standard_output, "No file was rejected.\n");
}

TEST_P(RejectedFiles, TheSameBytesCountOnceMoreAndGoAfterTheirDays) {
    const std::string store = new_store();
    const Bytes junk = random_bytes();
    dir.write("junk.bin", junk);
    // The same bytes under a second name, to show that a rejected file is known by its contents.
    dir.write("again.bin", junk);
    EXPECT_EQ(on_store(store, {"add", "junk.bin"}).status, 2);
    EXPECT_EQ(on_store(store, {"add", "--source", "later", "again.bin"}).status, 2);
    nlohmann::json json = store_answer(on_store(store, {"rejected", "--json"}).standard_output);
    ASSERT_EQ(json["rejected"].size(), 1u);
    // The second add raises the count on the one row and puts its own name and source in place of
    // the first ones.
    EXPECT_EQ(json["rejected"][0]["times"], 2);
    EXPECT_EQ(json["rejected"][0]["name"], "again.bin");
    EXPECT_EQ(json["rejected"][0]["source"], "later");
    EXPECT_EQ(json["rejected"][0]["id"], sha_of(junk));
    EXPECT_EQ(json["rejected"][0]["size"], 4000);

    // Received 40 days ago: kept by an add that keeps 50 days, removed by
    // one that keeps the 30 of the default.
    {
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        // The helper for cutoffs also serves to make a received time: now less 40 days, in the
        // format the store keeps.
        const std::string forty_days_ago = store::rejected_cutoff(std::time(nullptr), 40);
        crash_store.database().execute("UPDATE rejected_files SET received = ?", {forty_days_ago});
    }
    dir.write("a.trp", small_trap(0x001a, 0x10001000, 5));
    // An add that rejects nothing still applies the limit of days. 40 days are fewer than 50, so
    // the row stays.
    EXPECT_EQ(on_store(store, {"add", "--rejected-days", "50", "a.trp"}).status, 0);
    json = store_answer(on_store(store, {"rejected", "--json"}).standard_output);
    EXPECT_EQ(json["rejected"].size(), 1u);
    // Differs from a.trp in its last argument, so it is stored as a second trap and the count at
    // the end is 2.
    dir.write("b.trp", small_trap(0x001a, 0x10001000, 6));
    // Without the option the limit is 30 days. The row is 40 days old and goes.
    EXPECT_EQ(on_store(store, {"add", "b.trp"}).status, 0);
    json = store_answer(on_store(store, {"rejected", "--json"}).standard_output);
    EXPECT_EQ(json["rejected"].size(), 0u);
    EXPECT_EQ(traps(store), 2);
}

TEST_P(RejectedFiles, RowsOlderThanTheCutoffGoWhenARejectionIsKept) {
    // The store's API with "now" given: a rejection received now removes
    // those received before the cutoff, the newer stay.
    const std::string store = new_store();
    store::CrashStore crash_store = store::CrashStore::open(store, true);
    const std::time_t now = 1'800'000'000;  // 2027-01-15T08:00:00Z
    // Makes a rejected file without a real digest: the digit 64 times has the length of a SHA-256
    // in hex, and a, b and c are hex digits. The size agrees with the three bytes kept.
    const auto file = [](char digit, const std::string& received) {
        store::RejectedFile rejected;
        rejected.sha = std::string(64, digit);
        rejected.size = 3;
        rejected.name = std::string(1, digit) + ".bin";
        rejected.reason = "the dump time is no date (month 0)";
        rejected.received = received;
        rejected.kept = {1, 2, 3};
        return rejected;
    };
    const std::string cutoff = store::rejected_cutoff(now, 30);
    // 15 days back from 15 January is 31 December, and 15 more is the 16th, at the same hour.
    EXPECT_EQ(cutoff, "2026-12-16T08:00:00Z");
    // One second before the cutoff, so this row is to go. The next one lies exactly on the cutoff
    // and is to stay, as only older rows are removed.
    crash_store.add_rejected(file('a', "2026-12-16T07:59:59Z"), "");
    crash_store.add_rejected(file('b', "2026-12-16T08:00:00Z"), "");
    crash_store.finish_group();
    // Zero days back is now itself. This call is the one given the cutoff, and keeping c.bin is
    // what removes a.bin.
    crash_store.add_rejected(file('c', store::rejected_cutoff(now, 0)), cutoff);
    crash_store.finish_group();
    std::vector<std::string> kept;
    for (const store::RejectedFile& row : store::rejected_files(crash_store.database())) kept.push_back(row.name);
    // Newest first, the order in which rejected_files returns the rows.
    EXPECT_EQ(kept, (std::vector<std::string>{"c.bin", "b.bin"}));
    // Minus one day puts the cutoff at tomorrow, so both rows that are left are older than it. The
    // result is the number of rows removed.
    EXPECT_EQ(crash_store.remove_old_rejected(store::rejected_cutoff(now, -1)), 2);
}

TEST_P(RejectedFiles, NewWithoutAReleaseTakesTheNewestReceivedOfThoseWithFiveTraps) {
    const std::string store = new_store();
    std::vector<std::string> files;
    // Five traps, just enough for the release to be a default. i % 2 gives two addresses,
    // 0x10001000 and 0x10001010, hence the two signatures expected below. The last argument is the
    // pid, 10 to 14, which the DELETE further down relies on.
    for (int i = 0; i < 5; ++i) {
        files.push_back("a" + std::to_string(i) + ".trp");
        dir.write(files.back(), small_trap(0x001a, 0x10001000 + 0x10 * static_cast<std::uint32_t>(i % 2), 3, 10 + i));
    }
    std::vector<std::string> arguments{"add"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    ASSERT_EQ(on_store(store, arguments).status, 0);
    set_received(store, "traps", "2027-01-10T00:00:00Z");
    // One stray trap of a far higher release, received later.
    dir.write("stray.trp", small_trap(0x0bc5, 0x10002000, 4));
    ASSERT_EQ(on_store(store, {"add", "stray.trp"}).status, 0);
    // The answer for the release asked for by name is the measure: without a release the tool must
    // print the same after one line that names its choice.
    const std::string of_001a = on_store(store, {"new", "--release", "001a"}).standard_output;
    EXPECT_EQ(on_store(store, {"new"}).standard_output, "Release 001a (the default release)\n" + of_001a);
    const nlohmann::json json = store_answer(on_store(store, {"new", "--json"}).standard_output);
    EXPECT_EQ(json["release"], "001a");
    EXPECT_EQ(json["signatures"].size(), 2u);
    {
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        EXPECT_EQ(crash_store.default_release(), 0x001a);
        // With no release of 5 traps, the newest received of all: here the
        // lower number.
        crash_store.database().execute("DELETE FROM traps WHERE release_number = 26 AND pid > 11", {});
        // The DELETE took pids 12 to 14 of release 26, which is 0x001a, and left two traps, fewer
        // than five. It went past the store in plain SQL, so a recount comes before
        // default_release is asked again.
        store::recount(crash_store.database(), nullptr);
        // 3013 is 0x0bc5, the stray's release. Received on 9 January it is older than the traps of
        // 001a, set to the 10th above, so 001a is chosen though its number is lower.
        crash_store.database().execute("UPDATE traps SET added = ? WHERE release_number = 3013",
                                       {std::string("2027-01-09T00:00:00Z")});
        EXPECT_EQ(crash_store.default_release(), 0x001a);
        // On the 11th it is the newest received, and one trap is enough, as no release has five.
        crash_store.database().execute("UPDATE traps SET added = ? WHERE release_number = 3013",
                                       {std::string("2027-01-11T00:00:00Z")});
        EXPECT_EQ(crash_store.default_release(), 0x0bc5);
    }
}

TEST_P(RejectedFiles, ADumpTimeThatIsNoDateIsNeverShownAsADate) {
    const std::string store = new_store();
    // The first record is a trap file's; the failing one, after it, has
    // a dump time of month 13.
    RecordFields first;
    // A valid date in the first record lets the file past the check made on the first header. With
    // the records the other way round the file would be refused.
    first.header.dump_time = {2027, 1, 2, 5, 10, 0, 0, 0};
    first.stack_words = {0};
    RecordFields failing = read_fault_record(0x001a, 0x10001234);
    // Month 13 and day 40 are both out of range. Only a record after the first can bring such a
    // time into the store.
    failing.header.dump_time = {2027, 13, 2, 40, 10, 0, 0, 0};
    failing.stack_words = {0x0012FF30, 0};
    dir.write("odd.trp", build_trap_file({first, failing}));
    ASSERT_EQ(on_store(store, {"add", "odd.trp"}).status, 0);
    const std::string top = on_store(store, {"top"}).standard_output;
    EXPECT_NE(top.find("first no date (001a), last no date (001a)"), std::string::npos) << top;
    // The raw numbers must not come through as something that looks like a date either.
    EXPECT_EQ(top.find("2027-13"), std::string::npos) << top;
    const nlohmann::json json = store_answer(on_store(store, {"top", "--json"}).standard_output);
    // JSON has null where the text says "no date", so a reader of it gets no string to take for a
    // time.
    EXPECT_TRUE(json["signatures"][0]["first_seen"]["dump_time"].is_null());
    EXPECT_TRUE(json["signatures"][0]["last_seen"]["dump_time"].is_null());
    // The id is taken from the answer, as it is derived from the trap and not known beforehand.
    const std::string id = json["signatures"][0]["signature_id"];
    const std::string history = on_store(store, {"signature", id}).standard_output;
    EXPECT_EQ(history.find("2027-13"), std::string::npos) << history;
    EXPECT_NE(history.find("First seen   no date (001a)\n"), std::string::npos) << history;
    // A trap without a date is still counted, in a row of its own among the days.
    EXPECT_NE(history.find("\nPer day\n  no date  1\n"), std::string::npos) << history;
    const nlohmann::json signature = store_answer(on_store(store, {"signature", id, "--json"}).standard_output);
    EXPECT_TRUE(signature["signature"]["trap_list"][0]["dump_time"].is_null());
}

TEST_P(RejectedFiles, AStoreOfVersionFourIsGivenTheRejectedFiles) {
    const std::string store = new_store();
    dir.write("a.trp", small_trap(0x001a, 0x10001000, 5));
    ASSERT_EQ(on_store(store, {"add", "a.trp"}).status, 0);
    {
        // Turns a current store back into one of version 4: the index and the table that version 5
        // has are dropped, and the version is set back. The block closes the connection, so that
        // the next run opens the store afresh and finds the old version.
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        store::Database& db = crash_store.database();
        db.execute("DROP INDEX traps_by_release_added", {});
        db.execute("DROP TABLE rejected_files", {});
        db.execute("UPDATE store_version SET version = ?", {std::int64_t{4}});
    }
    dir.write("junk.bin", random_bytes());
    // Status 2 is the usual one for a refused file. The store has to be brought up to version 5
    // within this run, as the rejected file needs its table.
    EXPECT_EQ(on_store(store, {"add", "junk.bin"}).status, 2);
    store::CrashStore crash_store = store::CrashStore::open(store, false);
    EXPECT_EQ(count(crash_store, "SELECT max(version) FROM store_version"), 5);
    // The file was kept in the table made anew, and the trap stored before the change of version
    // is still there.
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM rejected_files"), 1);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM traps"), 1);
    expect_consistent(crash_store);
}

// Runs each test above once on SQLite and once on PostgreSQL, so the SQL written in the tests has
// to be valid in both.
INSTANTIATE_TEST_SUITE_P(Databases, RejectedFiles, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         store_testing::backend_name);

}  // namespace
}  // namespace qmx
