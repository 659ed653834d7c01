// The store's commands over the bundled examples and built trap files, on
// SQLite and on a PostgreSQL server of the tests' own: add, top, new,
// signature, show (byte for byte a single run), mark-fixed and regressed,
// delete, resign, export and import.
#include <gtest/gtest.h>

#include <fstream>

#include "store_world.h"

namespace qmx {
namespace {

using namespace store_testing;

// Expected answer of top for the seven example traps, whose counts add up as 2 + 2 + 1 + 1 + 1.
// Higher counts come first, and rows of equal count stand here with rising ids. The same text is
// expected of new for release 001a, of an imported copy, and of a store upgraded and signed again,
// so a change to the layout, the examples or the severity rules shows in several tests at once.
const std::string EXAMPLE_TOP =
    "   Traps  Signature id      Signature\n"
    "       2  34598b005167ecdb  ACCESS_VIOLATION_READ | QMXSQL!sql_execute\n"
    "          first 2026-12-01T22:14:03.512 (001a), last 2027-02-01T10:20:30.400 (001a); releases 001a: 2; severity "
    "low\n"
    "       2  af366652251069ce  ACCESS_VIOLATION_WRITE | QMXSYS!rtk_alloc | QMXSRV!server_loop\n"
    "          first 2027-01-12T09:30:11.250 (001a), last 2027-01-12T09:30:11.250 (001a); releases 001a: 2; severity "
    "high\n"
    "       1  5384aba104833a75  ACCESS_VIOLATION_EXEC | @0x00000000\n"
    "          first 2027-01-03T00:00:01.100 (001a), last 2027-01-03T00:00:01.100 (001a); releases 001a: 1; severity "
    "medium\n"
    "       1  6924593b5ed5e8f5  STACK_OVERFLOW | QMXSQL!sql_parse\n"
    "          first 2027-01-14T23:59:58.999 (001a), last 2027-01-14T23:59:58.999 (001a); releases 001a: 1; severity "
    "low\n"
    "       1  d8846a2a6aca4038  ACCESS_VIOLATION_READ | QMXSRV!reply_to_client\n"
    "          first 2027-01-08T17:02:45.007 (001a), last 2027-01-08T17:02:45.007 (001a); releases 001a: 1; severity "
    "low\n";

// The tool prints and stores these names as given, so the expected texts hold them in this
// relative form and the runs that use them must start in the source tree.
const std::vector<std::string> EXAMPLES{
    "examples/cut-short.trp", "examples/execute-fault.trp",  "examples/null-read.trp",  "examples/sample-again.trp",
    "examples/sample.trp",    "examples/stack-overflow.trp", "examples/write-fault.trp"};
// Trap id of examples/sample.trp, the SHA-256 of the file's bytes in hex. Changing one byte of
// that example changes the id and every expected text built on it.
const std::string SAMPLE_ID = "7fa4c57b013a1941abc6ed5d505cb4d1020290e4d03ff6a1530aefe02add197b";

// Fixture run once for each database named at the end. The tests mostly drive the tool on a fresh
// store, then open the same store through CrashStore to check the rows behind the printed answer.
// Handles are often closed by an inner scope before the tool runs on that store again.
class StoreCommands : public EitherStore {
protected:
    // Runs in the source tree, where the examples' relative names hold.
    ToolRun in_source(const std::vector<std::string>& arguments) const {
        ToolOptions options;
        options.working_directory = QMXTRAP_SOURCE_DIR;
        // A fixed time zone keeps the expected texts from depending on the zone of the machine
        // that runs the tests.
        options.environment.emplace("TZ", "UTC0");
        return run_tool(arguments, options);
    }
    // Returns the run unchecked, because its status is 1 and not 0: one of the examples is
    // damaged. A caller that cares must compare with 1.
    ToolRun add_examples(const std::string& store) const {
        std::vector<std::string> arguments{"--store", store, "add", "-p", "examples/symbols"};
        arguments.insert(arguments.end(), EXAMPLES.begin(), EXAMPLES.end());
        return in_source(arguments);
    }
    // Small traps: several signatures over releases 001a to 001c.
    void add_small(const std::string& store, const std::vector<std::tuple<std::uint16_t, std::uint32_t, int>>& traps,
                   std::uint32_t first_pid = 1) {
        // Each tuple gives release, faulting address and day. The pid counts up from first_pid and
        // also names the file, so a second call in one test needs a higher start, such as 100, or
        // it would write over t1.dmp and its followers.
        std::vector<std::string> arguments{"add"};
        std::uint32_t pid = first_pid;
        for (const auto& [release, eip, day] : traps) {
            const std::string name = "t" + std::to_string(pid) + ".dmp";
            // The name was built before pid++ takes effect, so the first trap is t1.dmp with pid
            // 1, the next t2.dmp with pid 2.
            dir.write(name, small_trap(release, eip, day, pid++));
            arguments.push_back(name);
        }
        const ToolRun result = on_store(store, arguments);
        // A failed ASSERT leaves just the function it stands in, which must return void; the test
        // that called this helper goes on after it.
        ASSERT_EQ(result.status, 0) << result.standard_error;
    }
};

TEST_P(StoreCommands, TheExamplesAddedAnswerTopNewSignatureAndShow) {
    const std::string store = new_store();
    const ToolRun added = add_examples(store);
    // cut-short.trp is damaged: stored, and status 1 as the batch's.
    EXPECT_EQ(added.status, 1) << added.standard_error;
    // The count of 7 includes the damaged trap, while standard error names that one alone.
    EXPECT_EQ(added.standard_output, "Stored 7 traps in " + store + ".\n");
    EXPECT_EQ(added.standard_error, "qmxtrap: examples/cut-short.trp: stored damaged: cut short in the stack dump\n");

    const ToolRun top = in_source({"--store", store, "top"});
    EXPECT_EQ(top.status, 0);
    EXPECT_EQ(top.standard_output, EXAMPLE_TOP);
    const ToolRun fresh = in_source({"--store", store, "new", "--release", "001a"});
    EXPECT_EQ(fresh.status, 0);
    // The examples all come from release 001a, so new for that release lists the same signatures
    // in the same order and layout as top.
    EXPECT_EQ(fresh.standard_output, EXAMPLE_TOP);
    const ToolRun none = in_source({"--store", store, "new", "--release", "001b"});
    EXPECT_EQ(none.standard_output, "No signature was first seen in release 001b.\n");

    // The first eight digits of the id are enough to name the signature; the answer prints all
    // sixteen.
    const ToolRun signature = in_source({"--store", store, "signature", "34598b00"});
    EXPECT_EQ(signature.status, 0);
    // The two traps come out oldest first, although sample-again.trp was passed to add before
    // sample.trp. The counts per release and per day must each add up to the 2 traps: 2 in 001a,
    // and 1 + 1 over two days.
    EXPECT_EQ(signature.standard_output,
              "Signature    ACCESS_VIOLATION_READ | QMXSQL!sql_execute\n"
              "Id           34598b005167ecdb\n"
              "Traps        2\n"
              "First seen   2026-12-01T22:14:03.512 (001a)\n"
              "Last seen    2027-02-01T10:20:30.400 (001a)\n"
              "Severity     low\n"
              "\nPer release\n  001a  2\n"
              "\nPer day\n  2026-12-01  1\n  2027-02-01  1\n"
              "\nTraps\n  " +
                  SAMPLE_ID +
                  "  2026-12-01T22:14:03.512  001a  -  examples/sample.trp\n"
                  "  2f78d6e9e620df8b1ad850c9d58e93fdca69fd591c8a94abe9c9dc97f37ee968  2027-02-01T10:20:30.400  001a  "
                  "-  examples/sample-again.trp\n");
    // The frames of every record, for search.
    const nlohmann::json hits =
        store_answer(in_source({"--store", store, "search", "sql_execute", "--json"}).standard_output);
    // Checked fatally because the next line reads index 5, the last of the six hits, and so fixes
    // the order of the answer too.
    ASSERT_EQ(hits.at("frames").size(), 6u);
    EXPECT_EQ(hits["frames"][5], nlohmann::json::parse(R"({"trap_id": ")" + SAMPLE_ID +
                                                       R"(", "record": 0, "frame": 1, "module": "QMXSQL",
                                                       "symbol": "sql_execute"})"));
    store::CrashStore crash_store = store::CrashStore::open(store, false);
    const std::optional<store::StoredTrap> sample = crash_store.trap(SAMPLE_ID);
    ASSERT_TRUE(sample);
    ASSERT_FALSE(sample->facts.frames.empty());
    // Module and symbol may be absent. An empty text in their place makes a missing name fail the
    // comparison as "!" would, instead of reading an empty optional.
    EXPECT_EQ(sample->facts.frames[0].module.value_or("") + "!" + sample->facts.frames[0].symbol.value_or(""),
              "QMXSQL!sql_execute");
    EXPECT_EQ(sample->facts.frames[0].offset, 0x25u);
    EXPECT_EQ(sample->facts.records.size(), 2u);
    EXPECT_EQ(sample->facts.release, "001a");
    EXPECT_EQ(sample->facts.access, AccessKind::read);
    EXPECT_EQ(sample->facts.likely_cause, "null_pointer");
    // The row holds the names, as the JSON report writes them.
    const std::vector<store::Row> row = crash_store.database().query(
        "SELECT access || ' ' || severity || ' ' || severity_certainty FROM traps WHERE trap_id = ?", {SAMPLE_ID});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(store::as_text(row[0].at(0)), "read low likely");
}

TEST_P(StoreCommands, ShowIsTheSingleRunOfTheFirstNameWithTheStoredSymbolFiles) {
    const std::string store = new_store();
    add_examples(store);
    // Pairs the options given to show with those given to the single run it must equal, so another
    // output form needs one more pair in the loop.
    struct Form {
        std::vector<std::string> show, single;
    };
    for (const Form& form : {Form{{}, {}}, Form{{"--brief"}, {"--brief"}}}) {
        std::vector<std::string> show{"--store", store, "show", SAMPLE_ID.substr(0, 8)};
        show.insert(show.end(), form.show.begin(), form.show.end());
        std::vector<std::string> single{"-p", "examples/symbols"};
        single.insert(single.end(), form.single.begin(), form.single.end());
        single.push_back("examples/sample.trp");
        const ToolRun stored = in_source(show);
        const ToolRun original = in_source(single);
        EXPECT_EQ(stored.status, 0) << stored.standard_error;
        // Both runs must agree on standard output and on standard error, since a message lost or
        // added by the store would show only in the latter.
        EXPECT_EQ(stored.written_standard_output, original.written_standard_output);
        EXPECT_EQ(stored.standard_error, original.standard_error);
    }
    // The JSON report alone, as the single run writes it to its file.
    const ToolRun json = in_source({"--store", store, "show", SAMPLE_ID, "--json"});
    EXPECT_EQ(json.status, 0) << json.standard_error;
    const std::string report = dir.file("single.json");
    // The single run takes a file name after --json, whereas show takes none and writes the report
    // to standard output. That is why a file is compared with an output here.
    in_source({"-p", "examples/symbols", "--json", report, "examples/sample.trp"});
    parse_and_keep_json(json.standard_output);
    EXPECT_EQ(json.written_standard_output, read_whole(report));

    // The damaged trap shows as cut short, with status 1.
    const ToolRun cut = in_source({"--store", store, "show", "b149cef1"});
    // The single run is given the same symbol files the trap was added with; with others the
    // frames could be named differently and the texts would not match.
    const ToolRun cut_single = in_source({"-p", "examples/symbols", "examples/cut-short.trp"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.written_standard_output, cut_single.written_standard_output);
}

TEST_P(StoreCommands, ShowNeedsNeitherTheTrapFileNorItsSymbolFilesAgain) {
    const std::string store = new_store();
    // Copies are used because the test deletes them later. Without the recursive option, copy
    // takes the files directly in the directory and no subdirectories, so this relies on the
    // symbol files lying flat.
    std::filesystem::copy(std::string(QMXTRAP_SOURCE_DIR) + "/examples/symbols", dir.file("syms"));
    std::filesystem::copy(std::string(QMXTRAP_SOURCE_DIR) + "/examples/sample.trp", dir.file("crash.trp"));
    // The reference output has to be made before the trap and its symbols are removed, as nothing
    // could produce it afterwards.
    const ToolRun original = tool({"-p", "syms", "crash.trp"});
    ASSERT_EQ(on_store(store, {"add", "-p", "syms", "crash.trp"}).status, 0);
    std::filesystem::remove_all(dir.file("syms"));
    std::filesystem::remove(dir.file("crash.trp"));
    const ToolRun shown = on_store(store, {"show", SAMPLE_ID});
    EXPECT_EQ(shown.status, 0) << shown.standard_error;
    EXPECT_EQ(shown.written_standard_output, original.written_standard_output);
    // Each symbol file the analysis used is stored once, whichever traps used it.
    store::CrashStore crash_store = store::CrashStore::open(store, false);
    // One trap was added, so the number of stored symbol files must equal the number of rows that
    // refer to them; a file stored twice would raise the left side.
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM blobs WHERE kind = 'symbol'"),
              count(crash_store, "SELECT count(*) FROM symbol_sets"));
    // Rules out the empty case, where the equality above would hold as 0 = 0.
    EXPECT_GT(count(crash_store, "SELECT count(*) FROM symbol_sets"), 2);
}

TEST_P(StoreCommands, TheSameBytesAgainAreAlreadyStoredUnderANewNameAndSource) {
    const std::string store = new_store();
    // Both files are built from the same arguments and therefore hold the same bytes. As the id is
    // made from the bytes, the second add finds the first trap in spite of its other name and
    // source.
    dir.write("a.dmp", small_trap(0x1a, 0x10001000, 3));
    dir.write("copy.dmp", small_trap(0x1a, 0x10001000, 3));
    ASSERT_EQ(on_store(store, {"add", "--source", "site-a", "a.dmp"}).status, 0);
    const ToolRun again = on_store(store, {"add", "--source", "site-b", "copy.dmp"});
    EXPECT_EQ(again.status, 0);
    store::CrashStore crash_store = store::CrashStore::open(store, false);
    const std::string id = crash_store.all_trap_ids().at(0);
    EXPECT_EQ(again.standard_output, "Stored 0 traps in " + store + "; 1 already stored.\n");
    EXPECT_EQ(again.standard_error, "qmxtrap: copy.dmp: already stored as " + id + "\n");
    const std::optional<store::StoredTrap> trap = crash_store.trap(id);
    ASSERT_TRUE(trap);
    // The first name stays a.dmp. The later name is appended to the list with its own source, so
    // both origins can still be told apart.
    EXPECT_EQ(trap->first_name, "a.dmp");
    ASSERT_EQ(trap->names.size(), 2u);
    EXPECT_EQ(trap->names[0].name + "/" + trap->names[0].source, "a.dmp/site-a");
    EXPECT_EQ(trap->names[1].name + "/" + trap->names[1].source, "copy.dmp/site-b");
    // A repeated file must not be counted again: the signature's total stays at 1 while its trap
    // has two names.
    EXPECT_EQ(count(crash_store, "SELECT traps FROM sig_totals"), 1);
    expect_consistent(crash_store);
}

TEST_P(StoreCommands, NewRegressedAndMarksFollowTheReleases) {
    const std::string store = new_store();
    // The faulting address decides the signature of a small trap, and sig_of gives the text
    // expected for it. Three addresses therefore make three signatures.
    const std::uint32_t old_crash = 0x10001000, fixed_crash = 0x10002000, fresh_crash = 0x10003000;
    // old_crash occurs in 001a and 001b, fixed_crash twice but just in 001a, and fresh_crash in
    // 001b alone. The days differ for each trap so that the date limits below can pick some of
    // them out.
    add_small(store, {{0x1a, old_crash, 1},
                      {0x1a, fixed_crash, 2},
                      {0x1a, fixed_crash, 3},
                      {0x1b, old_crash, 4},
                      {0x1b, fresh_crash, 5}});
    store::CrashStore crash_store = store::CrashStore::open(store, false);
    std::string fixed_id, fresh_id;
    // The ids are looked up by signature text, with no filter on top, so that the test need not
    // spell them out.
    for (const store::SignatureSummary& summary : crash_store.top({})) {
        if (summary.signature == sig_of(fixed_crash)) fixed_id = summary.signature_id;
        if (summary.signature == sig_of(fresh_crash)) fresh_id = summary.signature_id;
    }
    ASSERT_FALSE(fixed_id.empty());

    // The release is given short as 1b and comes back in the answer as 001b, so both forms must
    // mean the same release.
    const ToolRun fresh = on_store(store, {"new", "--release", "1b", "--json"});
    EXPECT_EQ(fresh.status, 0);
    const nlohmann::json answer = store_answer(fresh.standard_output);
    // One signature, not two: old_crash also has a trap in 001b, but it was first seen in 001a.
    ASSERT_EQ(answer.at("signatures").size(), 1u);
    EXPECT_EQ(answer["signatures"][0]["signature"], sig_of(fresh_crash));
    EXPECT_EQ(answer["release"], "001b");

    const ToolRun mark = on_store(store, {"mark-fixed", fixed_id.substr(0, 10), "--release", "001b"});
    EXPECT_EQ(mark.status, 0) << mark.standard_error;
    EXPECT_EQ(mark.standard_output, "Signature " + fixed_id + " marked fixed in release 001b.\n");
    // The two traps of the marked signature are from 001a, before the release of the fix, so they
    // do not count as a return.
    EXPECT_EQ(on_store(store, {"regressed"}).standard_output, "No signature marked fixed has been seen since.\n");

    // Seen again in 001c: regressed.
    add_small(store, {{0x1c, fixed_crash, 9}}, 100);
    const ToolRun regressed = on_store(store, {"regressed", "--json"});
    const nlohmann::json regressions = store_answer(regressed.standard_output);
    ASSERT_EQ(regressions.at("signatures").size(), 1u);
    EXPECT_EQ(regressions["signatures"][0]["signature_id"], fixed_id);
    EXPECT_EQ(regressions["signatures"][0]["fixed_in"], "001b");
    // Of the signature's 3 traps, the two from 001a precede the fix in 001b and the one from 001c
    // follows it, which leaves 1 since the fix.
    EXPECT_EQ(regressions["signatures"][0]["traps_since_fix"], 1);
    EXPECT_EQ(regressions["signatures"][0]["traps"], 3);

    const ToolRun undo = on_store(store, {"mark-fixed", fixed_id, "--undo"});
    EXPECT_EQ(undo.status, 0);
    EXPECT_EQ(undo.standard_output, "Signature " + fixed_id + " is no longer marked fixed.\n");
    EXPECT_EQ(on_store(store, {"regressed"}).standard_output, "No signature marked fixed has been seen since.\n");
    // The mark is already gone, so a second undo has nothing to take back and ends with status 2.
    EXPECT_EQ(on_store(store, {"mark-fixed", fixed_id, "--undo"}).status, 2);

    // top within a release, and within days.
    const nlohmann::json in_1b = store_answer(on_store(store, {"top", "--release", "001b", "--json"}).standard_output);
    // old_crash and fresh_crash have a trap in 001b; fixed_crash has traps in 001a and 001c and is
    // left out.
    EXPECT_EQ(in_1b.at("signatures").size(), 2u);
    const nlohmann::json days = store_answer(
        on_store(store, {"top", "--since", "2027-01-02", "--until", "2027-01-04T00:00Z", "--json"}).standard_output);
    // The range from 2 January up to the start of 4 January holds the traps of days 2 and 3, both
    // fixed_crash. The old_crash trap of day 4 and the regression of day 9 fall outside, so the
    // count is 2 and not 3.
    ASSERT_EQ(days.at("signatures").size(), 1u);
    EXPECT_EQ(days["signatures"][0]["traps"], 2);
    EXPECT_EQ(days["signatures"][0]["signature_id"], fixed_id);
    const nlohmann::json history = store_answer(on_store(store, {"signature", fixed_id, "--json"}).standard_output);
    // Two releases, 001a and 001c, and three days, the 2nd, 3rd and 9th, for three traps.
    EXPECT_EQ(history["signature"]["releases"].size(), 2u);
    EXPECT_EQ(history["signature"]["days"].size(), 3u);
    EXPECT_EQ(history["signature"]["trap_ids"].size(), 3u);
    const nlohmann::json hits = store_answer(on_store(store, {"search", "nothing", "--json"}).standard_output);
    // A search without hits still answers with an empty frames array; at would throw if the key
    // were left out.
    EXPECT_EQ(hits.at("frames").size(), 0u);
}

TEST_P(StoreCommands, DeleteRemovesTrapsTheirBytesAndTheirCounts) {
    const std::string store = new_store();
    add_small(store, {{0x1a, 0x10001000, 1}, {0x1a, 0x10001000, 2}, {0x1a, 0x10002000, 20}});
    std::string first;
    {
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        // Of days 1, 2 and 20 only the first lies before 2 January, so the trap deleted next is
        // known to be that of day 1.
        first = crash_store.traps_before("2027-01-02T00:00:00.000").at(0);
    }
    const ToolRun removed = on_store(store, {"delete", first.substr(0, 12)});
    EXPECT_EQ(removed.status, 0) << removed.standard_error;
    EXPECT_EQ(removed.standard_output, "Deleted 1 trap.\n");
    // A deleted trap is no longer found by its id, which show reports with status 2.
    EXPECT_EQ(on_store(store, {"show", first}).status, 2);
    {
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        // These traps were added without symbol files, so the blobs are the trap files themselves:
        // three stored, one deleted, two left.
        EXPECT_EQ(count(crash_store, "SELECT count(*) FROM blobs"), 2);
        // Day 1 has lost its one trap and its row must go with it, rather than stay with a count
        // of zero. Left are day 2 of the first signature and day 20 of the second.
        EXPECT_EQ(count(crash_store, "SELECT count(*) FROM sig_days"), 2);
        expect_consistent(crash_store);
    }
    const ToolRun before = on_store(store, {"delete", "--before", "2027-01-10"});
    // Day 2 lies before 10 January and day 20 does not, so one of the two remaining traps goes.
    EXPECT_EQ(before.standard_output, "Deleted 1 trap.\n");
    store::CrashStore crash_store = store::CrashStore::open(store, false);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM traps"), 1);
    // The first signature has now lost its last trap, and its totals row must disappear too; a row
    // left with zero traps would make this 2.
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM sig_totals"), 1);
    expect_consistent(crash_store);
}

TEST_P(StoreCommands, ResignMovesCountsAndKeepsMarksByTheirText) {
    const std::string store = new_store();
    add_examples(store);
    // The mark is set before signing again, so that the signature it belongs to is the one that
    // loses its traps.
    ASSERT_EQ(on_store(store, {"mark-fixed", "af366652", "--release", "001a"}).status, 0);
    // QMXSYS!rtk_alloc skipped: the write fault's signature loses it.
    dir.write("skip.txt", std::string("QMXSYS!rtk_alloc\n"));
    const ToolRun resigned = on_store(store, {"resign", "--sig-skip", dir.file("skip.txt")});
    EXPECT_EQ(resigned.status, 0) << resigned.standard_error;
    // The two write-fault traps change signature and the other five keep theirs. The mark is not
    // carried over to the new text but reported as belonging to a signature without traps.
    EXPECT_EQ(resigned.standard_output,
              "Signed 7 traps again; 2 changed signature.\n"
              "Marked fixed in 001a, no trap has this signature: "
              "ACCESS_VIOLATION_WRITE | QMXSYS!rtk_alloc | QMXSRV!server_loop\n");
    store::CrashStore crash_store = store::CrashStore::open(store, false);
    bool found = false;
    for (const store::SignatureSummary& summary : crash_store.top({})) {
        // found stays false both when the new signature is missing and when it does not hold
        // exactly the two moved traps.
        if (summary.signature == "ACCESS_VIOLATION_WRITE | QMXSRV!server_loop") found = summary.traps == 2;
    }
    EXPECT_TRUE(found);
    // The five traps whose signature did not change must also be tied to the new rules, or two
    // different rules_id values would remain.
    EXPECT_EQ(count(crash_store, "SELECT count(DISTINCT rules_id) FROM traps"), 1);
    expect_consistent(crash_store);
    // Back to the shipped lists: the mark holds again.
    EXPECT_EQ(on_store(store, {"resign"}).standard_output, "Signed 7 traps again; 2 changed signature.\n");
}

TEST_P(StoreCommands, ExportToStandardOutputWritesTheFileThere) {
    const std::string store = new_store();
    add_examples(store);
    // The file serves as the reference for standard output. Comparing two separate exports byte
    // for byte also requires that an unchanged store is written the same way twice.
    const ToolRun to_file = on_store(store, {"export", dir.file("store.export")});
    ASSERT_EQ(to_file.status, 0) << to_file.standard_error;
    const ToolRun exported = on_store(store, {"export", "-"});
    EXPECT_EQ(exported.status, 0) << exported.standard_error;
    EXPECT_EQ(exported.standard_error, "");
    EXPECT_EQ(exported.written_standard_output, read_whole(dir.file("store.export")));
    // The dash must mean standard output and not a file of that name, whether finished or as the
    // partial file.
    EXPECT_FALSE(dir.exists("-"));
    EXPECT_FALSE(dir.exists("-.part"));
    // After "--" too.
    EXPECT_EQ(on_store(store, {"export", "--", "-"}).written_standard_output, exported.written_standard_output);
    EXPECT_FALSE(dir.exists("-"));
}

TEST_P(StoreCommands, ExportAndImportMoveAStoreToTheOtherDatabase) {
    const std::string store = new_store();
    add_examples(store);
    // Gives the export a mark to carry, besides traps and symbol files.
    ASSERT_EQ(on_store(store, {"mark-fixed", "34598b00", "--release", "001a"}).status, 0);
    const std::string file = dir.file("store.export");
    const ToolRun exported = on_store(store, {"export", file});
    EXPECT_EQ(exported.status, 0) << exported.standard_error;
    // The header line is 25 characters long: 20 for the name, a tab, 3 for the version and the
    // line end.
    EXPECT_EQ(read_whole(file).substr(0, 25), "qmxtrap-store-export\t2.1\n");
    // A chunk's bytes as the file holds them, however the store packs them.
    std::string sample_hex;
    for (const char c : read_whole(std::string(QMXTRAP_SOURCE_DIR) + "/examples/sample.trp")) {
        static constexpr char DIGITS[] = "0123456789abcdef";
        // Plain char may be signed, and a byte such as 0xC5 would then give a negative index. As
        // unsigned char it splits into 0xC and 0x5 and is written "c5".
        sample_hex += DIGITS[static_cast<unsigned char>(c) >> 4];
        sample_hex += DIGITS[static_cast<unsigned char>(c) & 0xf];
    }
    // The example fits in one chunk, number 0, so its whole content stands on one line. A letter
    // precedes each field's value: s before text, i before an integer, b before bytes in hex.
    // Searching from line end to line end makes sure that nothing else is on the line.
    EXPECT_NE(read_whole(file).find("\nblob_chunks\ts" + SAMPLE_ID + "\ti0\tb" + sample_hex + "\n"), std::string::npos);

    // A SQLite target is tried in each run and a PostgreSQL one when a server is available, so
    // with both at hand the two kinds of store are each imported into both kinds.
    std::vector<std::string> targets{dir.file("copy.sqlite")};
    if (!postgres().unavailable_reason())
        targets.push_back(
            postgres().new_database("copy" + std::to_string(getpid()) + (GetParam() == Backend::sqlite ? "a" : "b")));
    for (const std::string& target : targets) {
        const ToolRun imported = on_store(target, {"import", file});
        EXPECT_EQ(imported.status, 0) << imported.standard_error;
        EXPECT_EQ(imported.standard_output, "Imported 7 traps.\n");
        EXPECT_EQ(in_source({"--store", target, "top"}).standard_output, EXAMPLE_TOP);
        EXPECT_EQ(in_source({"--store", target, "regressed"}).standard_output,
                  in_source({"--store", store, "regressed"}).standard_output);
        const ToolRun shown = in_source({"--store", target, "show", SAMPLE_ID});
        // Equality with the single run shows that the symbol files came across as well as the
        // trap.
        EXPECT_EQ(shown.written_standard_output,
                  in_source({"-p", "examples/symbols", "examples/sample.trp"}).written_standard_output);
        // Importing again adds nothing.
        EXPECT_EQ(on_store(target, {"import", file}).standard_output, "Imported 0 traps.\n");
        store::CrashStore crash_store = store::CrashStore::open(target, false);
        expect_consistent(crash_store);
    }
}

TEST_P(StoreCommands, TopKeepsTheSignaturesOfAtLeastTheSeverityGiven) {
    const std::string store = new_store();
    ASSERT_EQ(add_examples(store).status, 1);
    // Turns the answer into one line per signature, id and severity, in the order given. One
    // comparison then checks which signatures were kept, their levels and their order.
    auto top_ids = [&](const std::string& level) {
        const nlohmann::json answer =
            store_answer(in_source({"--store", store, "top", "--severity", level, "--json"}).standard_output);
        std::string ids;
        for (const nlohmann::json& summary : answer.at("signatures")) {
            ids +=
                summary.at("signature_id").get<std::string>() + " " + summary.at("severity").get<std::string>() + "\n";
        }
        return ids;
    };
    EXPECT_EQ(top_ids("high"), "af366652251069ce high\n");
    EXPECT_EQ(top_ids("medium"), "af366652251069ce high\n5384aba104833a75 medium\n");
    const std::string every =
        "34598b005167ecdb low\naf366652251069ce high\n5384aba104833a75 medium\n"
        "6924593b5ed5e8f5 low\nd8846a2a6aca4038 low\n";
    EXPECT_EQ(top_ids("low"), every);
    // The examples all have a severity of low or above, so none as the lowest level keeps the same
    // five signatures as low.
    EXPECT_EQ(top_ids("none"), every);
    const ToolRun bad = in_source({"--store", store, "top", "--severity", "severe"});
    // An argument that cannot be understood ends with 64, apart from the 2 that an unknown trap id
    // gives.
    EXPECT_EQ(bad.status, 64);
    EXPECT_NE(bad.standard_error.find("invalid severity \"severe\" (high, medium, low, none)"), std::string::npos)
        << bad.standard_error;
}

// A store of the first schema version (no classification, chunks as they
// are, no trap kept with first and last seen) is upgraded when opened: its bytes read back as stored, new bytes are
// packed, and its traps have no severity until resign analyses them again.
TEST_P(StoreCommands, AStoreOfTheFirstVersionIsUpgradedAndResignFillsTheSeverity) {
    const std::string store = new_store();
    ASSERT_EQ(add_examples(store).status, 1);
    // Taken before the store is set back, as the text the upgraded store must still give.
    const ToolRun shown = in_source({"--store", store, "show", SAMPLE_ID});
    ASSERT_EQ(shown.status, 0) << shown.standard_error;
    {
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        store::Database& db = crash_store.database();
        // SQLite refuses to drop a column that an index uses, so the index has to go first.
        db.execute_script("DROP INDEX traps_by_severity");
        // One statement for each column, because SQLite drops a single column per ALTER TABLE.
        for (const char* column : {"severity_rule", "severity", "severity_certainty", "severity_summary"}) {
            db.execute_script(std::string("ALTER TABLE traps DROP COLUMN ") + column);
        }
        // The chunks as the first version kept them: their bytes as they are.
        for (const store::Row& chunk : db.query("SELECT sha, seq, packing, data FROM blob_chunks", {})) {
            store::Blob bytes;
            ASSERT_TRUE(store::chunk_bytes({chunk[2], chunk[3]}, bytes.bytes));
            db.execute("UPDATE blob_chunks SET data = ? WHERE sha = ? AND seq = ?",
                       {std::move(bytes), chunk[0], chunk[1]});
        }
        db.execute_script("ALTER TABLE blob_chunks DROP COLUMN packing");
        for (const char* column : {"first_added", "first_trap_id", "first_trap_release_number", "last_added",
                                   "last_trap_id", "last_trap_release_number"}) {
            db.execute_script(std::string("ALTER TABLE sig_totals DROP COLUMN ") + column);
        }
        // Written last, once the tables have the older shape. The next run of the tool then sees
        // version 1 and upgrades the store.
        db.execute("UPDATE store_version SET version = ?", {std::int64_t{1}});
    }
    // Builds the expected text by putting "-" for each level. Every pass searches from the start
    // again, and it ends because the replacement "; severity -" contains none of the three levels
    // searched for.
    std::string unknown = EXAMPLE_TOP;
    for (const char* level : {"; severity high\n", "; severity medium\n", "; severity low\n"}) {
        for (std::size_t at = unknown.find(level); at != std::string::npos; at = unknown.find(level)) {
            unknown.replace(at, std::string(level).size(), "; severity -\n");
        }
    }
    // This run is the first to open the store after it was set back, so the upgrade happens here,
    // inside a plain reading command.
    const ToolRun top = in_source({"--store", store, "top"});
    EXPECT_EQ(top.status, 0) << top.standard_error;
    EXPECT_EQ(top.standard_output, unknown);
    // A severity that is not known is not the same as none: such traps match no level, not even
    // the lowest.
    EXPECT_EQ(in_source({"--store", store, "top", "--severity", "none"}).standard_output,
              "No trap in the store matches.\n");
    {
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        EXPECT_EQ(count(crash_store, "SELECT max(version) FROM store_version"), 5);
        EXPECT_EQ(count(crash_store, "SELECT count(*) FROM traps WHERE severity IS NULL"), 7);
        // Packing 0 stands for bytes kept as they are. The upgrade must leave the old chunks so,
        // since their data was not packed.
        EXPECT_EQ(count(crash_store, "SELECT count(*) FROM blob_chunks WHERE packing <> 0"), 0);
    }
    const ToolRun shown_again = in_source({"--store", store, "show", SAMPLE_ID});
    EXPECT_EQ(shown_again.status, 0) << shown_again.standard_error;
    EXPECT_EQ(shown_again.written_standard_output, shown.written_standard_output);
    const ToolRun resign = in_source({"--store", store, "resign"});
    EXPECT_EQ(resign.status, 0) << resign.standard_error;
    EXPECT_EQ(in_source({"--store", store, "top"}).standard_output, EXAMPLE_TOP);
    store::CrashStore crash_store = store::CrashStore::open(store, false);
    const std::optional<store::StoredTrap> sample = crash_store.trap(SAMPLE_ID);
    ASSERT_TRUE(sample);
    // The table of top shows the level alone, so the rule and its certainty are checked in the
    // trap itself.
    EXPECT_EQ(sample->facts.severity_rule, "read-near-null");
    EXPECT_EQ(sample->facts.severity, Severity::low);
    EXPECT_EQ(sample->facts.severity_certainty, RuleCertainty::likely);
}

// Every frame of a record is kept, however many, in the order of the chain.
TEST_P(StoreCommands, EveryFrameOfARecordIsKept) {
    const std::string store = new_store();
    RecordFields record = read_fault_record(0x1a, 0x00401000);
    constexpr std::uint32_t FRAMES = 300;
    // Each frame gets a return address of its own, from 0x00402000 for the first to 0x004024AC for
    // i = 299, so that a frame lost, repeated or moved shows in the loop below.
    for (std::uint32_t i = 0; i < FRAMES; ++i)
        record.frames.push_back({0x0012F000 + 16 * i, 0x00402000 + 4 * i, 0, 0, 0});
    record.stack_words = {0x0012FF30, 0};
    dir.write("deep.dmp", build_trap_file({record}));
    const ToolRun added = on_store(store, {"add", "deep.dmp"});
    ASSERT_EQ(added.status, 0) << added.standard_error;
    store::CrashStore crash_store = store::CrashStore::open(store, false);
    const std::string id = store::as_text(crash_store.database().query("SELECT trap_id FROM traps", {}).at(0).at(0));
    const std::optional<store::StoredTrap> trap = crash_store.trap(id);
    ASSERT_TRUE(trap);
    // The faulting address itself is frame 0, ahead of the 300 frames of the chain, which makes
    // 301.
    ASSERT_EQ(trap->facts.frames.size(), FRAMES + 1);
    EXPECT_EQ(trap->facts.frames[0].address, 0x00401000u);
    for (std::uint32_t i = 0; i < FRAMES; ++i) {
        EXPECT_EQ(trap->facts.frames[i + 1].address, 0x00402000 + 4 * i) << i;
        // The stored position must match the index, so callers can rely on either one for the
        // order.
        EXPECT_EQ(trap->facts.frames[i + 1].position, i + 1);
    }
}

// A trap file of more than the few megabytes a worker keeps is read again
// by the writer and stored in packed chunks of at most 1 MiB of it.
TEST_P(StoreCommands, ABigTrapFileIsStoredInChunksAndReadBackWhole) {
    const std::string store = new_store();
    RecordFields record = read_fault_record(0x1a, 0x00401000);
    // 6 MiB of stack, every word another.
    for (std::uint32_t i = 0; i < (6u << 20) / 4; ++i) record.stack_words.push_back(i * 2654435761u);
    const Bytes bytes = build_trap_file({record});
    dir.write("big.dmp", bytes);
    const ToolRun added = on_store(store, {"add", "big.dmp"});
    ASSERT_EQ(added.status, 0) << added.standard_error;
    store::CrashStore crash_store = store::CrashStore::open(store, false);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM blob_chunks"),
              static_cast<std::int64_t>((bytes.size() + store::CHUNK_SIZE - 1) / store::CHUNK_SIZE));
    expect_consistent(crash_store);
}

// An export reads what was committed, in one snapshot, and waits for no
// writer: a group left open elsewhere neither holds it up nor shows in it.
TEST_P(StoreCommands, AnExportIsNotHeldUpByAnOpenGroupAndHoldsWhatWasCommitted) {
    const std::string store = new_store();
    add_small(store, {{0x1a, 0x10001000, 3}});
    store::CrashStore writer = store::CrashStore::open(store, false);
    writer.begin_group();
    // The change is made inside the open group and never committed, so the word "pending" in the
    // export would mean that it read uncommitted data.
    writer.database().execute("UPDATE traps SET first_name = ?", {std::string("pending")});
    const std::string file = dir.file("store.export");
    // The short timeout is there so that an export which did wait for the group would fail instead
    // of holding up the test.
    const ToolRun exported = on_store(store, {"export", file}, {{"QMXTRAP_STORE_TIMEOUT_MS", "300"}});
    // Ends the group after the export has finished; done any earlier, the export would no longer
    // run beside an open writer.
    writer.abandon_group();
    EXPECT_EQ(exported.status, 0) << exported.standard_error;
    const std::string text = read_whole(file);
    // The name is searched for with the tabs around it and the s that precedes a text field, so it
    // matches the whole field t1.dmp.
    EXPECT_NE(text.find("\tst1.dmp\t"), std::string::npos);
    EXPECT_EQ(text.find("pending"), std::string::npos);
}

// The snapshot an export reads: what others commit meanwhile is not in it,
// and they commit without waiting for it.
TEST_P(StoreCommands, ASnapshotKeepsWhatItFirstReadWhileAnAddCommits) {
    const std::string store = new_store();
    add_small(store, {{0x1a, 0x10001000, 3}});
    store::CrashStore reader = store::CrashStore::open(store, false);
    reader.database().begin_snapshot();
    // This read has to come before the add, since it is the first read that fixes what the
    // snapshot holds.
    EXPECT_EQ(count(reader, "SELECT count(*) FROM traps"), 1);
    dir.write("later.dmp", small_trap(0x1a, 0x10002000, 4, 99));
    const ToolRun added = on_store(store, {"add", "later.dmp"}, {{"QMXTRAP_STORE_TIMEOUT_MS", "300"}});
    EXPECT_EQ(added.status, 0) << added.standard_error;
    EXPECT_EQ(count(reader, "SELECT count(*) FROM traps"), 1);
    // Ending the snapshot lets the same handle see the added trap; the count of 2 also proves that
    // the add had really been committed.
    reader.database().commit();
    EXPECT_EQ(count(reader, "SELECT count(*) FROM traps"), 2);
}

// The kind of access a trap is stored with is the one the analysis gives
// (the JSON report's), however its exception record reads.
TEST_P(StoreCommands, TheAccessKindStoredIsTheAnalysisOne) {
    const std::string store = new_store();
    // For an access violation, 0xC0000005, the first information word tells the access: 0 read, 1
    // write, 8 execute, and another value such as 2 is unknown. The fifth case claims no
    // parameters and still gives write from its word. The sixth is a stack overflow, which has no
    // access although its word is 1.
    const struct {
        std::uint32_t code;
        std::uint32_t parameter_count;
        std::uint32_t word0;
        std::string access;  // "NULL" for none
    } cases[] = {
        {0xC0000005, 2, 0, "read"},    {0xC0000005, 2, 1, "write"}, {0xC0000005, 2, 8, "execute"},
        {0xC0000005, 2, 2, "unknown"}, {0xC0000005, 0, 1, "write"}, {0xC00000FD, 2, 1, "NULL"},
    };
    std::uint32_t pid = 0;
    for (const auto& c : cases) {
        RecordFields record = read_fault_record(0x1a, 0x00401000);
        record.header.pid = ++pid;
        record.exception->code = c.code;
        record.exception->parameter_count = c.parameter_count;
        record.exception->information[0] = c.word0;
        record.stack_words = {0x0012FF30, 0};
        const Bytes bytes = build_trap_file({record});
        const std::string name = "t" + std::to_string(pid) + ".dmp";
        dir.write(name, bytes);
        tool({"--json", name + ".json", name, name + ".txt"});
        const nlohmann::json report = nlohmann::json::parse(read_whole(dir.file(name + ".json")));
        const nlohmann::json& reported = report.at("records").at(0).at("exception").at("access");
        // A JSON null becomes the text "NULL", the same word the query below puts for an SQL NULL,
        // so one expected value serves for both the report and the row.
        EXPECT_EQ(reported.is_null() ? "NULL" : reported.get<std::string>(), c.access) << name;
        const ToolRun added = on_store(store, {"add", name});
        ASSERT_EQ(added.status, 0) << added.standard_error;
        store::CrashStore crash_store = store::CrashStore::open(store, false);
        // The store gathers the traps of the earlier cases too, so the row is picked by the id,
        // the SHA-256 of this file's bytes.
        const std::vector<store::Row> row = crash_store.database().query(
            "SELECT coalesce(access, 'NULL') FROM traps WHERE trap_id = ?", {store::sha256_hex(bytes)});
        ASSERT_EQ(row.size(), 1u) << name;
        EXPECT_EQ(store::as_text(row[0].at(0)), c.access) << name;
    }
}

// Runs each test of the fixture once on SQLite and once on PostgreSQL; GetParam tells a test which
// of the two it has.
INSTANTIATE_TEST_SUITE_P(Databases, StoreCommands, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         backend_name);

}  // namespace
}  // namespace qmx
