// What each trap's symbol files were when it was added: found, missing (and
// why) or of another time stamp, per slot of its module list and its
// executable. Three releases added with one release's symbol files: add
// says how many traps were read with another time stamp's file and for
// which module, the store keeps it per slot, signature --json and the trap
// page show it, top --exact-symbols leaves those traps out, and show --json
// stays the single run's JSON. Export, import, delete and the upgrade of
// an older store keep the facts with their traps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/export_format.h"
#include "store/stored_names.h"
#include "store_world.h"
#include "triage_world.h"

namespace qmx {
namespace {

using namespace store_testing;
namespace world = testing::world;

// Release 001a's modules have the time stamps of the symbol files in syms;
// 001b's QMXSQL and 001c's QMXSQL and QMXMEM another one.
const std::uint64_t OTHER_TIME = testing::file_time_of(2027, 1, 10, 12, 0, 0);
// The same moments as the traps' time stamp fields, written as the store gives them back:
// world::BUILD_TIME here and OTHER_TIME below, so 2027-01-10 12:00:00 becomes
// "2027-01-10T12:00:00Z". Change a moment and its text together.
const std::string BUILD_STAMP = "2026-11-30T18:42:10Z";
const std::string OTHER_STAMP = "2027-01-10T12:00:00Z";

// A record made from the shared SQL read fault, moved to another crash address. The context's eip
// and the exception's address must agree, so both are set, and the code address stays 3 bytes
// before them. The pid keeps files of the same crash apart: a trap's id is the hash of its file's
// bytes, so two identical files would count as one trap.
testing::RecordFields release_record(std::uint16_t release, std::uint32_t eip, std::uint32_t pid) {
    testing::RecordFields record = world::sql_read_fault();
    record.header.release = release;
    record.header.pid = pid;
    record.context->eip = eip;
    record.exception->address = eip;
    record.header.code_address = eip - 3;
    return record;
}

// Each test starts with four trap files in its directory (a1, a2, b and c) and an empty store; the
// tests add them with add_all, mostly as their first step. Between them the files cover the three
// states: a1 and a2 have a missing symbol file, b has one of another time stamp, and c has two.
class StoreSymbolSlots : public EitherStore {
protected:
    void SetUp() override {
        EitherStore::SetUp();
        // A skip in the base's SetUp only returns from that function, so it has to be asked for
        // here before anything is made for a database that is not there.
        if (IsSkipped()) return;
        world::write_symbol_directory(dir);
        // 001a: twice the same crash; its modules and QMXNET (whose symbol
        // file syms lacks).
        for (const std::uint32_t pid : {1u, 2u}) {
            // Both records have the same address and so the same signature; only the pid differs.
            // QMXNET is appended as slot 4, after modules with higher slots, while the stored
            // facts come back in order of slot.
            testing::RecordFields record = release_record(0x1a, world::SQL_EXECUTE + 0x25, pid);
            record.modules.push_back({0, 4, 0x10200800, world::BUILD_TIME, "C:\\QMX\\BIN\\QMXNET.DLL"});
            dir.write("a" + std::to_string(pid) + ".trp", testing::build_trap_file({record}));
        }
        // 001b: QMXSQL of another build, read with 001a's file.
        testing::RecordFields b = release_record(0x1b, world::SQL_FETCH_ROW + 0x10, 3);
        // The index is the place in the record's vector, not the slot number: modules[2] is
        // QMXSQL, which the store reports as slot 8, and modules[1] is QMXMEM, slot 2.
        b.modules[2].timestamp = OTHER_TIME;
        dir.write("b.trp", testing::build_trap_file({b}));
        // 001c: QMXMEM and QMXSQL of another build.
        testing::RecordFields c = release_record(0x1c, world::SQL_PARSE + 0x4, 4);
        c.modules[1].timestamp = OTHER_TIME;
        c.modules[2].timestamp = OTHER_TIME;
        dir.write("c.trp", testing::build_trap_file({c}));
        store_ = new_store();
    }

    ToolRun add_all() { return on_store(store_, {"add", "-p", "syms", "a1.trp", "a2.trp", "b.trp", "c.trp"}); }

    // The id the store knows a trap file by: the SHA-256 of its bytes, in hex. A file that cannot
    // be read is hashed as no bytes, so the mistake shows up later, as a trap that the store does
    // not find.
    std::string trap_id_of(const std::string& name) const {
        const std::string bytes = dir.read(name).value_or("");
        return store::sha256_hex(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }

    // Builds one expected fact. The reason comes last and may be left out because only a missing
    // file has one; a found file has no stamps either, since there is no difference to report.
    static store::SymbolSlotFacts slot(std::int64_t number, std::string module, store::SymbolFileState state,
                                       std::optional<std::string> trap_stamp, std::optional<std::string> symbol_stamp,
                                       std::optional<store::MissingReason> reason = std::nullopt) {
        store::SymbolSlotFacts facts;
        facts.slot = number;
        facts.module = std::move(module);
        facts.state = state;
        facts.reason = reason;
        facts.trap_stamp = std::move(trap_stamp);
        facts.symbol_stamp = std::move(symbol_stamp);
        return facts;
    }

    std::string store_;
};

using State = store::SymbolFileState;

TEST_P(StoreSymbolSlots, AddSaysWhichModulesWereReadWithAnotherTimeStamp) {
    const ToolRun added = add_all();
    EXPECT_EQ(added.status, 0) << added.standard_error;
    EXPECT_EQ(added.standard_output, "Stored 4 traps in " + store_ + ".\n");
    // Counted per module and trap, so c.trp is in two of the lines: QMXNET is missing for a1 and
    // a2, QMXMEM differs in c alone, and QMXSQL differs in b and c. These are notices only; the
    // exit status stays 0.
    EXPECT_EQ(added.standard_error,
              "qmxtrap: 2 traps stored without a symbol file for QMXNET\n"
              "qmxtrap: 1 trap stored with another time stamp's symbol file for QMXMEM\n"
              "qmxtrap: 2 traps stored with another time stamp's symbol file for QMXSQL\n");
    // Traps met again are not counted.
    const ToolRun again = add_all();
    EXPECT_EQ(again.standard_output, "Stored 0 traps in " + store_ + "; 4 already stored.\n");
    EXPECT_EQ(again.standard_error.find("time stamp"), std::string::npos) << again.standard_error;
}

TEST_P(StoreSymbolSlots, EachSlotIsKeptFoundMissingOrOfAnotherTimeStamp) {
    ASSERT_EQ(add_all().status, 0);
    store::CrashStore crash_store = store::CrashStore::open(store_, false);
    const std::optional<store::StoredTrap> a = crash_store.trap(trap_id_of("a1.trp"));
    ASSERT_TRUE(a);
    // The whole list is compared, so order and number matter as well: one entry per module in
    // rising slot order, with the executable last. The missing QMXNET still has the trap's own
    // stamp, but no symbol stamp, as there was no file to take it from.
    const std::vector<store::SymbolSlotFacts> a_slots{
        slot(0, "QMXSYS", State::found, std::nullopt, std::nullopt),
        slot(2, "QMXMEM", State::found, std::nullopt, std::nullopt),
        slot(4, "QMXNET", State::missing, BUILD_STAMP, std::nullopt, store::MissingReason::no_file),
        slot(8, "QMXSQL", State::found, std::nullopt, std::nullopt),
        slot(54, "QMXSRV", State::found, std::nullopt, std::nullopt),
    };
    EXPECT_EQ(a->facts.symbol_slots, a_slots);
    const std::optional<store::StoredTrap> c = crash_store.trap(trap_id_of("c.trp"));
    ASSERT_TRUE(c);
    // Here both stamps are kept, the trap's first and then that of the file it was read with.
    // QMXNET is absent because only 001a's records list it.
    const std::vector<store::SymbolSlotFacts> c_slots{
        slot(0, "QMXSYS", State::found, std::nullopt, std::nullopt),
        slot(2, "QMXMEM", State::other_stamp, OTHER_STAMP, BUILD_STAMP),
        slot(8, "QMXSQL", State::other_stamp, OTHER_STAMP, BUILD_STAMP),
        slot(54, "QMXSRV", State::found, std::nullopt, std::nullopt),
    };
    EXPECT_EQ(c->facts.symbol_slots, c_slots);
    // A row per trap, and one per slot whose file was not found.
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM trap_symbol_files"), 4);
    // a1 and a2 have a row each for QMXNET, b one for QMXSQL, and c two, for QMXMEM and QMXSQL: 5
    // in all. The found slots in the lists above therefore come back from trap() without rows of
    // their own in this table.
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM trap_symbol_slots"), 1 + 1 + 1 + 2);
}

TEST_P(StoreSymbolSlots, TopWithExactSymbolsLeavesOutTheTrapsOfAnotherTimeStamp) {
    ASSERT_EQ(add_all().status, 0);
    const std::string a_signature = "ACCESS_VIOLATION_READ | QMXSQL!sql_execute";
    const ToolRun top = on_store(store_, {"top", "--json"});
    ASSERT_EQ(top.status, 0) << top.standard_error;
    const nlohmann::json all = store_answer(top.standard_output);
    // One signature for each of the three crash addresses. The one of a1 and a2 comes first with
    // its two traps; the others have one each.
    ASSERT_EQ(all["signatures"].size(), 3u);
    EXPECT_EQ(all["signatures"][0]["signature"], a_signature);
    EXPECT_EQ(all["signatures"][0]["traps"], 2);

    // The option has to work together with the time bounds too. Each bound still lets a1 and a2
    // through, so all three answers must be the same. They stay in although QMXNET's file is
    // missing: only another time stamp leaves a trap out, not a missing file.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"--since", "2026-01-01"}, {"--until", "2027-01-01"}}) {
        std::vector<std::string> arguments{"top", "--exact-symbols", "--json"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const ToolRun exact = on_store(store_, arguments);
        ASSERT_EQ(exact.status, 0) << exact.standard_error;
        const nlohmann::json kept = store_answer(exact.standard_output);
        ASSERT_EQ(kept["signatures"].size(), 1u) << exact.standard_output;
        EXPECT_EQ(kept["signatures"][0]["signature"], a_signature);
        EXPECT_EQ(kept["signatures"][0]["traps"], 2);
    }
    // In a release: 001a keeps its two, 001b's one trap is left out.
    EXPECT_EQ(store_answer(on_store(store_, {"top", "--exact-symbols", "--release", "001a", "--json"})
                               .standard_output)["signatures"][0]["traps"],
              2);
    const ToolRun b = on_store(store_, {"top", "--exact-symbols", "--release", "001b"});
    EXPECT_EQ(b.status, 0);
    // No trap here is of release 001f, so its answer is the text for an empty list. Comparing with
    // it checks that a release whose traps are all left out reads just like one without traps,
    // whatever the wording is.
    EXPECT_EQ(b.standard_output, on_store(store_, {"top", "--release", "001f"}).standard_output);
    // Without the option, top's answer is as it was.
    EXPECT_EQ(
        store_answer(on_store(store_, {"top", "--release", "001b", "--json"}).standard_output)["signatures"].size(),
        1u);
}

TEST_P(StoreSymbolSlots, SignatureJsonShowsEachTrapsSymbolFiles) {
    ASSERT_EQ(add_all().status, 0);
    store::CrashStore crash_store = store::CrashStore::open(store_, false);
    const std::optional<store::StoredTrap> b = crash_store.trap(trap_id_of("b.trp"));
    ASSERT_TRUE(b);
    const ToolRun answer = on_store(store_, {"signature", b->facts.signature_id, "--json"});
    ASSERT_EQ(answer.status, 0) << answer.standard_error;
    const nlohmann::json document = store_answer(answer.standard_output);
    // A reference into document, which must live as long as it is used.
    const nlohmann::json& traps = document["signature"]["trap_list"];
    ASSERT_EQ(traps.size(), 1u);
    // Compared as parsed JSON, so the order of keys within an object does not matter, but the
    // order of the slots does. Fields that do not apply must be there as null, not left out.
    const nlohmann::json expected = nlohmann::json::parse(R"([
      {"slot": 0, "module": "QMXSYS", "state": "found", "reason": null,
       "trap_time_stamp": null, "symbol_file_time_stamp": null},
      {"slot": 2, "module": "QMXMEM", "state": "found", "reason": null,
       "trap_time_stamp": null, "symbol_file_time_stamp": null},
      {"slot": 8, "module": "QMXSQL", "state": "other_stamp", "reason": null,
       "trap_time_stamp": "2027-01-10T12:00:00Z", "symbol_file_time_stamp": "2026-11-30T18:42:10Z"},
      {"slot": 54, "module": "QMXSRV", "state": "found", "reason": null,
       "trap_time_stamp": null, "symbol_file_time_stamp": null}
    ])");
    EXPECT_EQ(traps[0]["symbol_files"], expected);
    // The missing file of 001a's traps, with its reason.
    const std::optional<store::StoredTrap> a = crash_store.trap(trap_id_of("a1.trp"));
    ASSERT_TRUE(a);
    // Kept as a value, unlike the list above: the parsed answer is a temporary, and a reference
    // into it would dangle after this statement.
    const nlohmann::json a_traps = store_answer(
        on_store(store_, {"signature", a->facts.signature_id, "--json"}).standard_output)["signature"]["trap_list"];
    ASSERT_EQ(a_traps.size(), 2u);
    // QMXNET is the third entry in slot order (0, 2, 4). Either trap may come first in the list,
    // since a1 and a2 have the same symbol facts.
    EXPECT_EQ(a_traps[0]["symbol_files"][2],
              nlohmann::json::parse(R"({"slot": 4, "module": "QMXNET", "state": "missing", "reason": "no_file",
                                        "trap_time_stamp": "2026-11-30T18:42:10Z", "symbol_file_time_stamp": null})"));
}

TEST_P(StoreSymbolSlots, ShowJsonStaysTheSingleRunsJson) {
    ASSERT_EQ(add_all().status, 0);
    // show is given no -p, yet it must match the run below that reads the symbols from syms. The
    // slot facts that the signature command adds must therefore not appear in it.
    const ToolRun shown = on_store(store_, {"show", trap_id_of("b.trp"), "--json"});
    ASSERT_EQ(shown.status, 0) << shown.standard_error;
    const ToolRun single = tool({"-p", "syms", "--json", "single.json", "b.trp"});
    ASSERT_EQ(single.status, 4) << single.standard_error;
    // The text in place of an unwritten report cannot equal show's output, so a missing file fails
    // the comparison instead of passing as empty.
    EXPECT_EQ(shown.standard_output, dir.read("single.json").value_or("(no JSON report)"));
}

TEST_P(StoreSymbolSlots, ExportImportAndDeleteKeepTheFactsWithTheirTraps) {
    ASSERT_EQ(add_all().status, 0);
    const ToolRun exported = on_store(store_, {"export", "-"});
    ASSERT_EQ(exported.status, 0) << exported.standard_error;
    // The header line is 25 characters: 20 of name, a tab, 3 of version and a line feed.
    EXPECT_EQ(exported.written_standard_output.substr(0, 25), "qmxtrap-store-export\t2.2\n");
    const std::string copy = new_store();
    dir.write("store.export", exported.written_standard_output);
    const ToolRun imported = on_store(copy, {"import", "store.export"});
    ASSERT_EQ(imported.status, 0) << imported.standard_error;
    // Exporting the copy must give the same bytes, which checks at once that import loses no row
    // and that the order of an export does not depend on the store it comes from.
    EXPECT_EQ(on_store(copy, {"export", "-"}).written_standard_output, exported.written_standard_output);
    EXPECT_EQ(on_store(copy, {"top", "--exact-symbols"}).standard_output,
              on_store(store_, {"top", "--exact-symbols"}).standard_output);
    // Importing again adds nothing, and finds the rows the same.
    EXPECT_EQ(on_store(copy, {"import", "store.export"}).status, 0);

    const ToolRun deleted = on_store(copy, {"delete", trap_id_of("c.trp")});
    ASSERT_EQ(deleted.status, 0) << deleted.standard_error;
    store::CrashStore crash_store = store::CrashStore::open(copy, false);
    // c.trp had one row in this table and two in the next, so 4 becomes 3 here and 5 becomes 3
    // there.
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM trap_symbol_files"), 3);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM trap_symbol_slots"), 1 + 1 + 1);
    // The totals alone would not show rows of the wrong trap being deleted, so rows whose trap is
    // gone are looked for as well.
    EXPECT_EQ(count(crash_store,
                    "SELECT count(*) FROM trap_symbol_slots s WHERE NOT EXISTS (SELECT 1 FROM traps t "
                    "WHERE t.trap_id = s.trap_id)"),
              0);
}

TEST_P(StoreSymbolSlots, AnExportOfVersionTwoPointOneStillImports) {
    ASSERT_EQ(add_all().status, 0);
    const std::string exported = on_store(store_, {"export", "-"}).written_standard_output;
    // The same file as the version before the slots wrote it: no such rows,
    // its end record made again over what is left.
    std::string older = "qmxtrap-store-export\t2.1\n";
    store::ExportEnd end;
    // Starts after the 2.2 header line, which the 2.1 line already in older replaces.
    std::size_t at = exported.find('\n') + 1;
    while (at < exported.size()) {
        const std::size_t feed = exported.find('\n', at);
        const std::string line = exported.substr(at, feed - at);
        at = feed + 1;
        // The old end record is dropped, as its counts and hash are those of the full export.
        if (line.rfind("end\t", 0) == 0) break;
        // The prefix takes out the rows of both tables, trap_symbol_files and trap_symbol_slots.
        // This has to come before the counting below, so that end.rows counts only the lines kept.
        if (line.rfind("trap_symbol_", 0) == 0) continue;
        older += line + "\n";
        ++end.rows;
        if (line.rfind("blobs\t", 0) == 0) ++end.blobs;
        if (line.rfind("traps\t", 0) == 0) ++end.traps;
    }
    // The hash covers the header and all the rows kept, but not the end line itself, so it is
    // taken before that line is appended.
    end.sha = store::sha256_hex(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(older.data()), older.size()));
    older += store::end_line(end) + "\n";
    dir.write("older.export", older);
    const std::string copy = new_store();
    const ToolRun imported = on_store(copy, {"import", "older.export"});
    ASSERT_EQ(imported.status, 0) << imported.standard_error;
    EXPECT_EQ(imported.standard_output, "Imported 4 traps.\n");
    EXPECT_EQ(imported.standard_error, "");
    store::CrashStore crash_store = store::CrashStore::open(copy, false);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM traps"), 4);
    // The facts are absent, not made up: the import does not record the modules as found when the
    // file says nothing about them.
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM trap_symbol_files"), 0);
}

TEST_P(StoreSymbolSlots, AnOlderStoreIsUpgradedAndItsTrapsFactsAreNotKnown) {
    ASSERT_EQ(add_all().status, 0);
    std::string signature_id;
    {
        // The store as version 4 left it: no such table.
        store::CrashStore crash_store = store::CrashStore::open(store_, false);
        // Read before the tables are dropped, because trap() also returns the symbol slots. The
        // store is closed at the end of this block, so the next command opens it as a version 4
        // store.
        signature_id = crash_store.trap(trap_id_of("b.trp"))->facts.signature_id;
        store::Database& db = crash_store.database();
        // One transaction, so that the store never has the old version number with the new tables,
        // or the other way round.
        db.begin();
        db.execute_script("DROP TABLE trap_symbol_slots");
        db.execute_script("DROP TABLE trap_symbol_files");
        db.execute("UPDATE store_version SET version = ?", {std::int64_t{4}});
        db.commit();
    }
    const ToolRun answer = on_store(store_, {"signature", signature_id, "--json"});
    ASSERT_EQ(answer.status, 0) << answer.standard_error;
    // null means not known; an empty list would say that the trap had no modules to look up.
    EXPECT_TRUE(store_answer(answer.standard_output)["signature"]["trap_list"][0]["symbol_files"].is_null());
    // Every trap counts: none is known to be of another time stamp.
    EXPECT_EQ(store_answer(on_store(store_, {"top", "--exact-symbols", "--json"}).standard_output)["signatures"].size(),
              3u);
    store::CrashStore crash_store = store::CrashStore::open(store_, false);
    EXPECT_EQ(count(crash_store, "SELECT max(version) FROM store_version"), 5);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM trap_symbol_files"), 0);
    // A trap added now has its facts.
    testing::RecordFields d = release_record(0x1b, world::SQL_FETCH_ROW + 0x10, 9);
    d.modules[2].timestamp = OTHER_TIME;
    dir.write("d.trp", testing::build_trap_file({d}));
    ASSERT_EQ(on_store(store_, {"add", "-p", "syms", "d.trp"}).status, 0);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM trap_symbol_files"), 1);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM trap_symbol_slots"), 1);
    // d.trp is left out for its QMXSQL, but it shares its signature with b.trp, whose facts are
    // not known and which still counts. So there are still three signatures, not two.
    EXPECT_EQ(store_answer(on_store(store_, {"top", "--exact-symbols", "--json"}).standard_output)["signatures"].size(),
              3u);
}

// Runs each test above once per database, with backend_name giving the ending of its name. What a
// test expects must therefore hold on both, row order included.
INSTANTIATE_TEST_SUITE_P(Databases, StoreSymbolSlots, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         backend_name);

}  // namespace
}  // namespace qmx
