// What the JSON report says for triage: the file's signature after the end,
// every record's thread signature, likely cause and stack scan; null where
// they do not apply. Every document is kept for the schema check.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json_documents.h"
#include "tool_runner.h"
#include "triage_world.h"

namespace qmx {
namespace {

using namespace testing::world;
using nlohmann::json;
using testing::RecordFields;
using testing::ToolOptions;
using testing::ToolRun;

// GoogleTest makes a new fixture for each test, so tests share no files. Runs within one test do
// share the directory, and each overwrites the trap, report and JSON of the run before.
class TriageJson : public ::testing::Test {
protected:
    TriageJson() { write_symbol_directory(dir); }
    // Writes the trap, runs the tool on it and gives back the parsed document. `status` is the
    // exit status expected of the tool; a mismatch fails the test but still goes on to the
    // document.
    json run(const testing::Bytes& trap, std::vector<std::string> options = {}, int status = 4) {
        dir.write("in.trp", trap);
        ToolOptions tool;
        tool.working_directory = dir.path();
        tool.environment["TZ"] = "UTC";
        // The caller's options go in front, so that the trap and the report stay the last two
        // arguments.
        options.insert(options.end(), {"--json", "out.json", "-p", "syms", "in.trp", "report.txt"});
        const ToolRun result = testing::run_tool(options, tool);
        EXPECT_EQ(result.status, status);
        return testing::parse_and_keep_json(dir.read("out.json").value_or(""));
    }
    testing::ScratchDirectory dir;
};

// A record whose parts agree on one fault: the code bytes are mov edx, dword ptr [ecx], ecx is 0,
// and the access violation is a read (0) of address 0. Tests that change one part must change
// those that belong to it, or the evidence no longer fits together.
RecordFields null_read() {
    RecordFields record = thread_at(SQL_EXECUTE + 0x25);
    record.exception = access_violation(SQL_EXECUTE + 0x25, 0, 0);
    record.context->ecx = 0;
    record.context->esp = 0x0012FF00;
    record.header.code_address = SQL_EXECUTE + 0x25;
    record.code = testing::Bytes{0x8B, 0x11};
    record.frames = {frame(0, SERVER_LOOP + 0x10)};
    // The words from esp upwards. The second, at 0x0012FF04, is the return address into
    // server_loop that the stack scan is expected to find.
    record.stack_words = {0x0012FF30, SERVER_LOOP + 0x10};
    return record;
}

// The waiting record comes first, so "record": 1 in the expected classification shows that the
// failing record is chosen, not the first one; records count from 0.
TEST_F(TriageJson, ClassificationOfTheFailingRecordWithItsEvidenceAndBound) {
    RecordFields waiting = thread_at(RTK_PROCESS_SETUP + 4);
    const json expected = json::parse(R"({
        "rule": "read-near-null", "severity": "low", "certainty": "likely",
        "summary": "read of 00000000 through ecx = 00000000",
        "evidence": {"code": "0xc0000005", "eip": "0x10400425", "instruction": "mov edx, dword ptr [ecx]",
                     "operand": "[ecx]", "base_register": "ecx", "base_value": "0x00000000",
                     "index_register": null, "index_value": null, "access": "read",
                     "access_address": "0x00000000", "fill": null, "fill_name": null, "bound": 65536},
        "bound": 65536, "record": 1})");
    EXPECT_EQ(run(testing::build_trap_file({waiting, null_read()}))["classification"], expected);
    // --near-null moves the bound of the classification alone.
    RecordFields at_page = null_read();
    // 0x1000 is 4096, exactly the narrowed bound. The bound itself is outside the near-null range,
    // so the rule becomes read-fault, while under the default of 65536 the same address is near
    // null. Register and access address move together to keep the operand matching the access.
    at_page.exception = access_violation(SQL_EXECUTE + 0x25, 0, 0x1000);
    at_page.context->ecx = 0x1000;
    const json narrow = run(testing::build_trap_file({at_page}), {"--near-null=4096"});
    EXPECT_EQ(narrow["classification"]["rule"], "read-fault");
    EXPECT_EQ(narrow["classification"]["bound"], 4096);
    EXPECT_EQ(narrow["records"][0]["likely_cause"]["kind"], "null_pointer");
    // Read before the next run, which writes its own report.txt over this one.
    const std::optional<std::string> narrow_report = dir.read("report.txt");
    const json wide = run(testing::build_trap_file({at_page}));
    EXPECT_EQ(wide["classification"]["rule"], "read-near-null");
    // The text report must be the same under both bounds, although the classification in the JSON
    // differs.
    EXPECT_EQ(dir.read("report.txt"), narrow_report);
    // No record: null.
    EXPECT_EQ(run(testing::Bytes{})["classification"], nullptr);
}

TEST_F(TriageJson, SignaturesCausesAndScans) {
    RecordFields waiting = thread_at(RTK_PROCESS_SETUP + 4);
    const json doc = run(testing::build_trap_file({waiting, null_read()}), {"--scan=8"});
    // The ids are compared as fixed text, so a change to how they are computed, or to the rules
    // behind rules_id, shows up here. The server_loop frame is in proto_signature but not in the
    // signature itself.
    const json expected_signature = json::parse(R"({
        "signature": "ACCESS_VIOLATION_READ | QMXSQL!sql_execute", "signature_id": "34598b005167ecdb",
        "detail_id": "720b2d70053155ea", "tag": "ACCESS_VIOLATION_READ", "frames": ["QMXSQL!sql_execute"],
        "proto_signature": "QMXSQL!sql_execute | QMXSRV!server_loop", "rules_id": "4fabbcef37ce5c3e", "record": 1})");
    EXPECT_EQ(doc["schema_version"], "1.3");
    // The file's signature is that of record 1, where the exception is, and equals that record's
    // thread signature in full. Record 0 has no exception, hence its NO_EXCEPTION tag and null
    // cause.
    EXPECT_EQ(doc["signature"], expected_signature);
    EXPECT_EQ(doc["records"][1]["thread_signature"], expected_signature);
    EXPECT_EQ(doc["records"][0]["thread_signature"]["signature"], "NO_EXCEPTION | QMXSYS!rtk_process_setup");
    EXPECT_EQ(doc["records"][0]["likely_cause"], nullptr);
    EXPECT_EQ(doc["records"][1]["likely_cause"], json::parse(R"({
        "kind": "null_pointer", "certainty": "likely", "evidence": "operand_and_access_address",
        "address": "0x00000000", "register": "ecx", "register_value": "0x00000000"})"));
    // Eight bytes are two words. The one at 0x0012ff00 holds a stack address and is not listed;
    // the one at 0x0012ff04 holds 0x00401210, which is server_loop + 0x10. The alternative is the
    // next symbol above: 0x00401210 + 0x5f0 = 0x00401800, where dispatch_request starts.
    EXPECT_EQ(doc["records"][1]["scan"], json::parse(R"({
        "bound": 8, "address": "0x0012ff00", "bytes_scanned": 8, "read_whole": true,
        "words": [{"stack_address": "0x0012ff04", "address": "0x00401210",
                   "location": {"slot": 54, "module": "QMXSRV", "symbol": "server_loop", "group": "qmxsrv.c",
                                "offset": "0x00000010", "text": "offset: 00000010 in <server_loop>  <qmxsrv.c>"},
                   "alternative": {"slot": 54, "module": "QMXSRV", "symbol": "dispatch_request", "group": "dispatch.c",
                                   "distance": "0x000005f0",
                                   "text": "offset:-000005f0 in <dispatch_request>  <dispatch.c>"}}],
        "words_left_out": 0})"));
    // Without --scan the key is null.
    EXPECT_EQ(run(testing::build_trap_file({null_read()}))["records"][0]["scan"], nullptr);
}

// The likely cause of a push's fault reads the stack as the severity rules
// do: its store lies below Esp, and below Esp does not wrap around 0.
TEST_F(TriageJson, CausesOfAPushAroundEsp) {
    // Turns the null read into a write (1) by a push, with esp and the address accessed free to
    // disagree.
    const auto pushing = [](std::uint32_t esp, std::uint32_t access) {
        RecordFields record = null_read();
        record.code = testing::Bytes{0x51};  // push ecx
        record.context->esp = esp;
        record.exception = access_violation(SQL_EXECUTE + 0x25, 1, access);
        return record;
    };
    // A push of four bytes stores at esp - 4, so with esp 0x2000 an access at 0x1FFC is its own
    // store and means stack overflow. An access at 0x2000 is not below esp and counts just as a
    // low address, a null pointer that is merely possible. With esp 0 the subtraction would wrap
    // to 0xFFFFFFFC; that is neither below esp nor near null, so no cause is given.
    const struct {
        const char* name;
        RecordFields record;
        const char* cause;
    } cases[] = {
        {"at esp itself", pushing(0x2000, 0x2000), R"({
            "kind": "null_pointer", "certainty": "possible", "evidence": "access_address",
            "address": "0x00002000", "register": null, "register_value": null})"},
        {"below esp", pushing(0x2000, 0x1FFC), R"({
            "kind": "stack_overflow", "certainty": "likely", "evidence": "access_below_stack_pointer",
            "address": "0x00001ffc", "register": null, "register_value": null})"},
        {"wrapping around zero", pushing(0, 0xFFFFFFFC), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(testing::build_trap_file({c.record}))["records"][0]["likely_cause"], json::parse(c.cause))
            << c.name;
    }
}

// An empty trap still gives a document, with an empty record list. Version mode does list the
// record, but its triage values are null even though the same record has a signature and a cause
// in a full report.
TEST_F(TriageJson, NoSignatureWithoutRecordsNorInVersionMode) {
    const json empty = run({});
    EXPECT_EQ(empty["records"].size(), 0u);
    EXPECT_EQ(empty["signature"], nullptr);
    const json version = run(testing::build_trap_file({null_read()}), {"-v"});
    EXPECT_EQ(version["mode"], "version");
    EXPECT_EQ(version["signature"], nullptr);
    EXPECT_EQ(version["records"][0]["thread_signature"], nullptr);
    EXPECT_EQ(version["records"][0]["likely_cause"], nullptr);
    EXPECT_EQ(version["records"][0]["scan"], nullptr);
}

TEST_F(TriageJson, ACutFileStillHasItsSignature) {
    const testing::Bytes whole = testing::build_record(null_read());
    // The last two bytes of a lone record are dropped. The run is then expected to exit with 0
    // instead of 4, and what was read before the cut is enough for the same signature as the whole
    // record's.
    const json doc = run(testing::Bytes(whole.begin(), whole.end() - 2), {}, 0);
    EXPECT_EQ(doc["end"]["reason"], "cut_short");
    EXPECT_EQ(doc["signature"]["signature"], "ACCESS_VIOLATION_READ | QMXSQL!sql_execute");
    EXPECT_EQ(doc["records"][0]["scan"], nullptr);
}

}  // namespace
}  // namespace qmx
