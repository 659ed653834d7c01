// The JSON report of whole runs of the built tool: the bundled sample against
// its golden document, the options, the values a record carries, and the
// files it must never destroy. Every document made here is parsed and kept
// for the schema check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "json_checks.h"
#include "handler_world.h"
#include "json_documents.h"
#include "platform_texts.h"
#include "report_texts.h"
#include "scoped_time_zone.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using nlohmann::json;
using testing::Bytes;
using testing::RecordFields;
using testing::ScratchDirectory;
using testing::ToolOptions;
using testing::ToolRun;

// Builds trap files from RecordFields, runs the tool on them as a separate process, and compares
// exit status, both output streams, the text report and the parsed document. The fixture's run()
// lays out the usual input files and hands over to run_tool(), and document() then reads what that
// run left in out.json. Tests that need other files or arguments write them into the scratch
// directory and call run_tool() themselves. A second run() in the same test replaces the input and
// the outputs, so a document has to be fetched before the next run.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// GoogleTest makes a new fixture object for each test, so files written to dir by one test are not
// there for the next.
class JsonReportTest : public ::testing::Test {
protected:
    // Runs the tool in the scratch directory, with "syms" as symbol directory
    // holding the executable's symbols, the trap file as "in.trp", the
    // report in "report.txt" and the document in "out.json".
    ToolRun run(const Bytes& trap, std::vector<std::string> options = {}, const std::string& zone = "UTC") {
        // The input is written again on each call, which lets a test loop over several trap files
        // or option sets.
        dir.write("in.trp", trap);
        std::filesystem::create_directories(dir.file("syms"));
        dir.write("syms/QMXSRV.dbg", testing::handler_executable_symbols());
        std::vector<std::string> arguments = {"--json", "out.json"};
        // The caller's options go before the file names, and an option with a separate value must
        // bring that value as its own element, as in {"--dump-utc-offset", "-05:30"}.
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {"-p", "syms", "in.trp", "report.txt"});
        return run_tool(arguments, zone);
    }
    // File names in the arguments are relative to the scratch directory. The time zone is passed
    // explicitly because the UTC form of a dump time depends on it when no offset is given.
    ToolRun run_tool(const std::vector<std::string>& arguments, const std::string& zone = "UTC") {
        ToolOptions options;
        options.working_directory = dir.path();
        options.environment["TZ"] = zone;
        return testing::run_tool(arguments, options);
    }
    // Parses the file anew on each call. If the run left no out.json, an empty text goes to the
    // parser, so a missing document does not pass for an earlier one. Call it after the run whose
    // result is wanted.
    json document() { return testing::parse_and_keep_json(dir.read("out.json").value_or("")); }

    ScratchDirectory dir;
};

TEST_F(JsonReportTest, TheSampleGivesItsGoldenDocumentBesideTheUnchangedReport) {
    const std::string source = QMXTRAP_SOURCE_DIR;
    ToolOptions options;
    // The tool runs in the source directory so that the relative names under examples are the same
    // on each machine. Outputs are named by their path in the scratch directory, which keeps the
    // source tree unwritten.
    options.working_directory = source;
    options.environment["TZ"] = "UTC";
    const ToolRun plain =
        testing::run_tool({"-p", "examples/symbols", "examples/sample.trp", dir.file("plain.txt")}, options);
    // Differs from the plain run just by --json and the name of the text report, so the status,
    // standard output and report can be compared directly.
    const ToolRun with_json = testing::run_tool(
        {"--json", dir.file("sample.json"), "-p", "examples/symbols", "examples/sample.trp", dir.file("report.txt")},
        options);
    // 4 is also the status of an ordinary, successful run; the last test of the file gets 0 for a
    // whole trap file with --exit-status=conventional. As refused arguments give 4 too, the tests
    // check the output besides the status.
    EXPECT_EQ(with_json.status, 4);
    EXPECT_EQ(with_json.status, plain.status);
    EXPECT_EQ(with_json.standard_output, plain.standard_output);
    EXPECT_EQ(with_json.standard_error, "");
    EXPECT_EQ(dir.read("report.txt"), dir.read("plain.txt"));
    const std::string produced = dir.read("sample.json").value_or("");
    // The comparison is of bytes, not of parsed values: a change of key order or white space in
    // the writer needs a new golden file as well.
    EXPECT_EQ(produced, read_file(source + "/examples/sample.json"))
        << "regenerate with: cmake --build build --target sample_json";
    const json sample = testing::parse_and_keep_json(produced);
    // The document must hold enough to rebuild what the tool printed on standard output.
    EXPECT_EQ(testing::standard_output_of(sample), with_json.standard_output);
}

TEST_F(JsonReportTest, OptionsOfTheJsonReportChangeNeitherReportNorStandardOutput) {
    RecordFields record;
    record.exception = testing::ExceptionFields{};
    record.context = testing::ContextFields{};
    record.stack_words = {0x64636261, 0x00401005};
    const Bytes trap = testing::build_trap_file({record, record});
    dir.write("in.trp", trap);
    std::filesystem::create_directories(dir.file("syms"));
    dir.write("syms/QMXSRV.dbg", testing::handler_executable_symbols());
    // One plain run serves as the reference for all the option sets below. That holds because
    // run() writes the same trap file and the same symbols again under the same names.
    const ToolRun plain = run_tool({"-p", "syms", "in.trp", "plain.txt"});
    // The sets cover no option, the stack left out, and an offset given as a separate argument
    // together with the stack in hex.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--json-stack=none"}, {"--dump-utc-offset", "-05:30", "--json-stack=hex"}}) {
        const ToolRun result = run(trap, options);
        EXPECT_EQ(result.status, plain.status);
        EXPECT_EQ(result.standard_output, plain.standard_output);
        EXPECT_EQ(dir.read("report.txt"), dir.read("plain.txt"));
        const json doc = document();
        EXPECT_EQ(testing::standard_output_of(doc), plain.standard_output);
        EXPECT_EQ(doc["records"].size(), 2u);
    }
}

TEST_F(JsonReportTest, StackWordsAsHexOrOmitted) {
    RecordFields record;
    record.context = testing::ContextFields{};
    // The words are written low byte first: 0x64636261 becomes 61 62 63 64 and 0xFFEE0001 becomes
    // 01 00 ee ff, which gives the hex text expected below.
    record.stack_words = {0x64636261, 0xFFEE0001};
    run(testing::build_trap_file({record}));
    const json with_hex = document()["records"][0]["stack"];
    EXPECT_EQ(with_hex, json::parse(R"({"address": "0x0012ff00", "word_count": 2, "omitted": false,
                                        "hex": "616263640100eeff"})"));
    // Leaving out the bytes must not lose the stack's place and size: address and word_count stay,
    // and null with "omitted" true tells this from an empty stack.
    run(testing::build_trap_file({record}), {"--json-stack=none"});
    const json without = document()["records"][0]["stack"];
    EXPECT_EQ(without, json::parse(R"({"address": "0x0012ff00", "word_count": 2, "omitted": true, "hex": null})"));
}

struct DumpTimeCase {
    std::string name;
    std::vector<std::string> options;
    std::string zone;
    // Kept as JSON text and parsed in the test, so that a row shows the object as it stands in the
    // document.
    std::string offset;  // the document's dump_utc_offset
    std::string utc;
};

// GoogleTest finds this through the namespace of DumpTimeCase, so it must stay beside the type.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const DumpTimeCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds just the parameter. TestWithParam would bring in ::testing::Test a
// second time, beside the one JsonReportTest already derives from.
class DumpTimeInUtc : public JsonReportTest, public ::testing::WithParamInterface<DumpTimeCase> {};

TEST_P(DumpTimeInUtc, ByTheBiasInForceOrTheOneGiven) {
    const DumpTimeCase& c = GetParam();
    QMX_REQUIRE_TIME_ZONE(c.zone);
    RecordFields record;
    // The third value is the day of the week, as in SYSTEMTIME, and the day of the month follows
    // it: Wednesday (3), 1 July 2026, 00:30:00.005.
    record.header.dump_time = {2026, 7, 3, 1, 0, 30, 0, 5};  // local time of the dumping machine
    record.stack_words = {1};
    run(testing::build_trap_file({record}), c.options, c.zone);
    const json doc = document();
    EXPECT_EQ(doc["dump_utc_offset"], json::parse(c.offset));
    EXPECT_EQ(doc["records"][0]["dump_time"],
              json({{"text", "2026:7:1 0:30:0:5"}, {"local", "2026-07-01T00:30:00.005"}, {"utc", c.utc}}));
}

// In a POSIX zone text the sign counts west of UTC, so "XST-3" is three hours east: 00:30 on 1
// July becomes 21:30 on 30 June. In the last row the zone stays the same but the option wins: with
// -05:30 the same local time is 06:00 UTC.
INSTANTIATE_TEST_SUITE_P(Zones, DumpTimeInUtc,
                         ::testing::Values(DumpTimeCase{"MachineInUtc",
                                                        {},
                                                        "UTC",
                                                        R"({"text": "+00:00", "seconds": 0, "source": "machine"})",
                                                        "2026-07-01T00:30:00.005Z"},
                                           DumpTimeCase{"MachineEastOfUtc",
                                                        {},
                                                        "XST-3",
                                                        R"({"text": "+03:00", "seconds": 10800, "source": "machine"})",
                                                        "2026-06-30T21:30:00.005Z"},
                                           DumpTimeCase{"OffsetGivenOverTheMachines",
                                                        {"--dump-utc-offset=-05:30"},
                                                        "XST-3",
                                                        R"({"text": "-05:30", "seconds": -19800, "source": "option"})",
                                                        "2026-07-01T06:00:00.005Z"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(JsonReportTest, ADumpTimeThatIsNoDateHasNoIsoForms) {
    RecordFields record;
    // Month 13 and hour 25 are out of range. The text form still shows the numbers as stored,
    // while both ISO forms are null; no date is made up by carrying the excess over.
    record.header.dump_time = {2026, 13, 0, 1, 25, 0, 0, 0};
    record.stack_words = {1};
    run(testing::build_trap_file({record}));
    EXPECT_EQ(document()["records"][0]["dump_time"],
              json::parse(R"({"text": "2026:13:1 25:0:0:0", "local": null, "utc": null})"));
}

TEST_F(JsonReportTest, EveryByteOfAFileStringIsOneLatin1Character) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows file names cannot hold every byte value";
#endif
    // The executable's path holds the byte values 1 to 255; a symbol name
    // holds all 256, NUL among them, which ends the printed LocationText.
    std::string exe_path;
    // NUL is left out here because the symbol file is named after part of this path, and a file
    // name cannot hold it.
    for (int b = 1; b < 256; ++b) exe_path.push_back(static_cast<char>(b));
    std::string symbol_name;
    for (int b = 0; b < 256; ++b) symbol_name.push_back(static_cast<char>(b));
    RecordFields record;
    record.header.exe_path = exe_path;
    // The second value is the code address. The symbol written below at 0x1000 is expected at
    // 0x00401000, so 0x00401010 lies 0x10 beyond it.
    record.frames = {{0x100, 0x00401010, 0, 0, 0}};
    record.stack_words = {1};
    dir.write("in.trp", testing::build_trap_file({record}));
    std::filesystem::create_directories(dir.file("syms"));
    // The executable's symbol file is named after the part of the path after
    // its last separator and before its last dot.
    const std::string base_name =
        exe_path.substr(exe_path.rfind('\\') + 1, exe_path.rfind('.') - exe_path.rfind('\\') - 1);
    // In this path the dot (0x2E) comes before the backslash (0x5C). The length computed above
    // therefore wraps round to a huge value and substr takes the rest of the string: the base name
    // is the bytes 0x5D to 0xFF. The slash (0x2F) is not among them, so the name stays a single
    // path component.
    dir.write("syms/" + base_name + ".dbg", testing::build_symbol_file(0, {{0x1000, symbol_name, "g"}}));
    const ToolRun result = run_tool({"--json", "out.json", "-p", "syms", "in.trp", "report.txt"});
    EXPECT_EQ(result.status, 4);

    // Gives the UTF-8 form of a text in which each byte is the code point of the same value. Two
    // bytes are enough below 0x100: 0xE9 becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    const auto latin1 = [](const std::string& bytes) {
        std::string utf8;
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x80) {
                utf8.push_back(c);
            } else {
                utf8.push_back(static_cast<char>(0xC0 | (b >> 6)));
                utf8.push_back(static_cast<char>(0x80 | (b & 0x3F)));
            }
        }
        return utf8;
    };
    const json doc = document();
    const json& record_json = doc["records"][0];
    EXPECT_EQ(record_json["exe_path"], latin1(exe_path));
    EXPECT_EQ(record_json["modules"]["exe"]["path"], latin1(exe_path));
    EXPECT_EQ(record_json["modules"]["exe"]["name"], latin1(base_name));
    const json& location = record_json["frames"][0]["location"];
    // The symbol field keeps all 256 characters although the name begins with NUL; just the
    // printed text is cut there, right after the opening bracket.
    EXPECT_EQ(location["symbol"], latin1(symbol_name));
    EXPECT_EQ(location["text"], "offset: 00000010 in <");
    const std::string report = dir.read("report.txt").value_or("");
    // The report line must go on after the cut name, with its space and line end, and must not
    // carry a NUL byte at this place.
    EXPECT_NE(report.find("00000100 00401010 00000000 00000000 offset: 00000010 in < \n"), std::string::npos);
}

TEST_F(JsonReportTest, TheLookAheadFrameComesFirstWithTheContextsEcx) {
    // The failing instruction lies in rtkxhndl; the first stack word returns
    // into main.
    const RecordFields record =
        testing::record_in_handler({{0x0012FF80, 0x00402210, 1, 2, 0x00401000}}, {0x00401005, 0});
    // The symbols that run() writes are needed here: they name both main and rtkxhndl.
    run(testing::build_trap_file({record}));
    const json doc = document();
    const json& r = doc["records"][0];
    // This is the first of the two stack words given above, taken as a return address.
    EXPECT_EQ(r["failing_instruction"]["lookahead"], "0x00401005");
    EXPECT_EQ(r["failing_instruction"]["location"]["symbol"], "rtkxhndl");
    ASSERT_EQ(r["frames"].size(), 2u);
    // Address 0x00401005 is 5 beyond main at 0x00401000 and 0xffb before rtkxhndl at 0x00402000,
    // hence the location and the negative offset of the alternative. This frame has no frame
    // pointer or arguments of its own, so it shows zero and null, and carries ecx instead.
    EXPECT_EQ(r["frames"][0], json::parse(R"({"index": 0, "kind": "lookahead", "frame_pointer": "0x00000000",
        "address": "0x00401005", "args": null, "ecx": "0x0badf00d", "valid": true, "invalid_reason": null,
        "location": {"slot": 54, "module": "QMXSRV", "symbol": "main", "group": "app", "offset": "0x00000005",
                     "text": "offset: 00000005 in <main>  <app>"},
        "alternative": {"slot": 54, "module": "QMXSRV", "symbol": "rtkxhndl", "group": "rtk",
                        "distance": "0x00000ffb", "text": "offset:-00000ffb in <rtkxhndl>  <rtk>"},
        "handler_arg": null})"));
    // The frame stored in the trap file moves to index 1; the look-ahead frame is put before it
    // and does not replace it.
    EXPECT_EQ(r["frames"][1]["kind"], "entry");
    EXPECT_EQ(r["failing_instruction"]["code"]["listing"][0],
              json::parse(R"({"address": "0x00402010", "bytes": "90", "length": 1, "mnemonic": "nop",
                              "operands": "", "failing": true})"));
}

TEST_F(JsonReportTest, ExceptionNamesAndAccessKinds) {
    // The first information word tells the kind of access just for 0xC0000005: 0 read, 1 write, 8
    // execute, and a value such as 2 is "unknown". The other codes carry 1 in that word and must
    // still give null, so that the word is not read as a write. The last row has a code without a
    // name. A nullptr in a json member stands for JSON null.
    const struct {
        std::uint32_t code;
        std::uint32_t word0;
        json name;
        json access;
        json access_address;
    } cases[] = {
        {0xC0000005, 0, "EXCEPTION_ACCESS_VIOLATION", "read", "0x00000010"},
        {0xC0000005, 1, "EXCEPTION_ACCESS_VIOLATION", "write", "0x00000010"},
        {0xC0000005, 8, "EXCEPTION_ACCESS_VIOLATION", "execute", "0x00000010"},
        {0xC0000005, 2, "EXCEPTION_ACCESS_VIOLATION", "unknown", "0x00000010"},
        {0xC00000FD, 1, "EXCEPTION_STACK_OVERFLOW", nullptr, nullptr},
        {0xC0000409, 1, "STATUS_STACK_BUFFER_OVERRUN", nullptr, nullptr},
        {0xE06D7363, 1, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        RecordFields record;
        // Code and first information word are replaced below; the address 0x00000010 expected for
        // access violations comes from the values the builder fills in.
        record.exception = testing::ExceptionFields{};
        record.exception->code = c.code;
        record.exception->information[0] = c.word0;
        record.stack_words = {1};
        run(testing::build_trap_file({record}));
        const json exception = document()["records"][0]["exception"];
        EXPECT_EQ(exception["name"], c.name) << c.code;
        EXPECT_EQ(exception["access"], c.access) << c.code;
        EXPECT_EQ(exception["access_address"], c.access_address) << c.code;
    }
}

TEST_F(JsonReportTest, ModulesOfTheFirstRecordAreListedAndThoseOfLaterOnesOnlyRead) {
    RecordFields record;
    const std::uint64_t stamp = testing::file_time_of(2026, 11, 30, 18, 42, 10);
    // Row 2 has a name and an anchor symbol in the module table. Row 60 has neither, and its
    // address of 0 makes it a module that was not found, which is why most of its fields are null.
    record.modules = {{0, 2, 0x10001000, stamp, "C:\\QMX\\BIN\\QMXMEM.DLL"},
                      {0, 60, 0, stamp, "C:\\QMX\\BIN\\ODD.DLL"}};
    record.stack_words = {1};
    std::filesystem::create_directories(dir.file("syms"));
    // The file carries the same time stamp as the module entry, hence "match" true. Its anchor
    // lies at 0x1000 and the trap file has it at 0x10001000, so the base is 0x10001000 - 0x1000 =
    // 0x10000000.
    dir.write("syms/QMXMEM.dbg", testing::build_symbol_file(stamp, {{0x1000, "qmx_module_anchor", "memglob.c"}}));
    // The same record twice: differences between the two module lists then come from the record's
    // position alone.
    run(testing::build_trap_file({record, record}));
    const json doc = document();
    const json listed = json::parse(R"([
        {"row": 2, "name": "QMXMEM", "anchor": "qmx_module_anchor", "path": "C:\\QMX\\BIN\\QMXMEM.DLL",
         "anchor_address": "0x10001000", "found": true, "relocated": true, "base": "0x10000000",
         "last_symbol_address": "0x10001000",
         "symbols": {"file": "syms\\QMXMEM.dbg", "loaded": true,
                     "source": {"from": "directory", "store": null, "key": null, "release": null}, "error": null},
         "time_stamp": {"trapfile": "2026-11-30T18:42:10Z", "dbg": "2026-11-30T18:42:10Z", "match": true}},
        {"row": 60, "name": null, "anchor": null, "path": "C:\\QMX\\BIN\\ODD.DLL", "anchor_address": "0x00000000",
         "found": false, "relocated": null, "base": null, "last_symbol_address": null, "symbols": null,
         "time_stamp": {"trapfile": "2026-11-30T18:42:10Z", "dbg": null, "match": null}}])");
    EXPECT_EQ(doc["records"][0]["modules"]["listed"], true);
    EXPECT_EQ(doc["records"][0]["modules"]["entries"], listed);
    EXPECT_EQ(doc["records"][1]["modules"]["listed"], false);
    EXPECT_EQ(doc["records"][1]["modules"]["exe"], nullptr);
    // Starts from the first record's list and clears what takes a symbol file to know. Row, name,
    // anchor, path, "found" and the trap file's own stamp stay. Row 60 needs no change, since
    // those fields are null in it already.
    json read_only = listed;
    read_only[0]["relocated"] = nullptr;
    read_only[0]["base"] = nullptr;
    read_only[0]["last_symbol_address"] = nullptr;
    read_only[0]["symbols"] = nullptr;
    read_only[0]["time_stamp"]["dbg"] = nullptr;
    read_only[0]["time_stamp"]["match"] = nullptr;
    EXPECT_EQ(doc["records"][1]["modules"]["entries"], read_only);
}

TEST_F(JsonReportTest, ASymbolFileThatCannotBeOpenedIsAnErrorWithItsCode) {
    RecordFields record;
    // No QMXIO.dbg is written: run() puts just the executable's symbols into syms. Error code 2 is
    // "no such file" on both POSIX systems and Windows.
    record.modules = {{0, 3, 0x10001000, 0, "C:\\QMX\\BIN\\QMXIO.DLL"}};
    record.stack_words = {1};
    run(testing::build_trap_file({record}));
    const json module = document()["records"][0]["modules"]["entries"][0];
    EXPECT_EQ(module["symbols"], json::parse(R"({"file": "syms\\QMXIO.dbg", "loaded": false,
        "source": {"from": "directory", "store": null, "key": null, "release": null},
        "error": {"kind": "cannot_open", "code": 2, "message": "Can't open syms\\QMXIO.dbg rc = 2"}})"));
    // Here false says that the symbols were wanted but could not be used. Null, as in the test
    // before, is for modules that were just read or have no row of their own.
    EXPECT_EQ(module["relocated"], false);
    EXPECT_EQ(module["time_stamp"]["dbg"], nullptr);
}

TEST_F(JsonReportTest, VersionModeGivesTheFirstRecordAsRead) {
    RecordFields record;
    record.exception = testing::ExceptionFields{};
    record.modules = {{0, 3, 0x10001000, 0, "C:\\QMX\\BIN\\QMXIO.DLL"}};
    record.stack_words = {1};
    // The trap file holds two records, so a single entry in "records" shows that the mode stops
    // after the first.
    const ToolRun result = run(testing::build_trap_file({record, record}), {"-v"});
    EXPECT_EQ(result.status, 4);
    const json doc = document();
    EXPECT_EQ(doc["mode"], "version");
    ASSERT_EQ(doc["records"].size(), 1u);
    const json& r = doc["records"][0];
    EXPECT_EQ(r["exception"]["code"], "0xc0000005");
    EXPECT_EQ(r["modules"]["listed"], false);
    EXPECT_EQ(r["modules"]["entries"][0]["symbols"], nullptr);
    // These parts are null and not missing or empty, so a reader can tell "not worked out in this
    // mode" from "nothing found".
    EXPECT_EQ(r["failing_instruction"], nullptr);
    EXPECT_EQ(r["frames"], nullptr);
    EXPECT_EQ(r["stack"], nullptr);
    // trailing_bytes is null and not a number, although a second record still follows in the file.
    EXPECT_EQ(doc["end"], json::parse(R"({"reason": "version_mode", "exit_status": 4, "records": 1,
                                          "trailing_bytes": null, "messages": []})"));
}

TEST_F(JsonReportTest, AJsonFileThatCannotBeWrittenEndsLikeAReportThatCannotBe) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no device that is always full, as /dev/full is";
#endif
    RecordFields record;
    record.stack_words = {1};
    dir.write("in.trp", testing::build_trap_file({record}));
    // /dev/full can be opened but refuses what is written to it, so the failure shows up when the
    // document is put out and not at the start of the run.
    const ToolRun result = run_tool({"--json", "/dev/full", "in.trp", "report.txt"});
    EXPECT_EQ(result.status, 12);
    // The failed document changes the exit status and adds a message, but the trap file is still
    // processed to its end and the text report, checked last, is written.
    EXPECT_EQ(result.standard_output, "end of processing for file in.trp\n");
    EXPECT_EQ(result.standard_error,
              "qmxtrap: the report could not be written whole to /dev/full: No space left on device\n");
    EXPECT_NE(dir.read("report.txt").value_or("").find("Stack Top"), std::string::npos);
}

TEST_F(JsonReportTest, AJsonFileThatCannotBeOpenedIsNamedAndNothingIsRead) {
    RecordFields record;
    record.stack_words = {1};
    dir.write("in.trp", testing::build_trap_file({record}));
    std::filesystem::create_directory(dir.file("folder"));
    // One name is an existing directory, the other lies in a directory that does not exist. Both
    // fail on opening.
    for (const std::string& path : {std::string("folder"), std::string("no/such/dir.json")}) {
        const ToolRun result = run_tool({"--json", path, "in.trp"});
        EXPECT_EQ(result.status, 4);
        // The whole of standard output is compared, so an additional line about the trap file
        // would fail the test.
        EXPECT_EQ(result.standard_output, "could not output file " + path + "\n");
    }
}

TEST_F(JsonReportTest, AJsonFileNamingTheTrapFileOrTheOutfileIsRefusedBeforeAnythingIsWritten) {
    RecordFields record;
    record.stack_words = {1};
    const Bytes trap = testing::build_trap_file({record});
    dir.write("in.trp", trap);
    dir.write("old.txt", std::string("keep me"));
    dir.write("other.TRP", std::string("another trap file"));
    std::filesystem::create_directories(dir.file("syms"));
    dir.write("syms/QMXSRV.dbg", std::string("symbols"));
    // Needed so that names such as sub/../in.trp lead through a real directory.
    std::filesystem::create_directory(dir.file("sub"));
    struct Case {
        std::vector<std::string> arguments;
        std::string refused;
    };
    // The rows pair different spellings of one file, so comparing the names as text would not be
    // enough. The row with sub\..\old.txt runs on each platform and expects a backslash in the
    // outfile's name to separate directories there too. The last two rows name neither the input
    // nor the outfile, but files whose contents would be lost.
    std::vector<Case> cases = {
        {{"--json", "in.trp", "in.trp"}, "in.trp"},
        {{"--json", "sub/../in.trp", "in.trp"}, "sub/../in.trp"},
        {{"--json", "out.txt", "in.trp", "out.txt"}, "out.txt"},  // neither exists yet
        {{"--json", "./sub/../new.txt", "in.trp", "new.txt"}, "./sub/../new.txt"},
        {{"--json", "old.txt", "in.trp", "sub\\..\\old.txt"}, "old.txt"},
        {{"--json", "other.TRP", "in.trp"}, "other.TRP"},              // an existing trap file
        {{"--json", "syms/QMXSRV.dbg", "in.trp"}, "syms/QMXSRV.dbg"},  // an existing symbol file
    };
    // The four are in.trp, old.txt, other.TRP and syms/QMXSRV.dbg. A file added to the setup has
    // to be counted here.
    std::size_t kept_files = 4;
#if defined(_WIN32)
    // File names are the same whatever their letter case; the C++ library of
    // mingw-w64 makes no symbolic links.
    cases.push_back({{"--json", "OUT.TXT", "in.trp", "out.txt"}, "OUT.TXT"});  // neither exists yet
    cases.push_back({{"--json", "SUB\\NEW.TXT", "in.trp", "sub/new.txt"}, "SUB\\NEW.TXT"});
#else
    // The link has a name of its own, so the clash shows just when it is followed to in.trp. It
    // counts as one more file in the loop below.
    std::filesystem::create_symlink(dir.file("in.trp"), dir.file("link.trp"));
    cases.push_back({{"--json", "link.trp", "in.trp", "out.txt"}, "link.trp"});
    ++kept_files;
#endif
    // The cases share one directory, and the contents are checked after each run, so damage is
    // reported for the case that did it. Names of files that do not exist yet must stay free, or a
    // later case would meet a different situation.
    for (const auto& c : cases) {
        const ToolRun result = run_tool(c.arguments);
        EXPECT_EQ(result.status, 4) << c.refused;
        EXPECT_EQ(result.standard_output, "could not output file " + c.refused + "\n");
        EXPECT_EQ(dir.read("in.trp"), std::string(trap.begin(), trap.end()));
        EXPECT_EQ(dir.read("old.txt"), "keep me");
        EXPECT_EQ(dir.read("other.TRP"), "another trap file");
        EXPECT_EQ(dir.read("syms/QMXSRV.dbg"), "symbols");
        EXPECT_FALSE(dir.exists("out.txt"));
        EXPECT_FALSE(dir.exists("new.txt"));
        EXPECT_FALSE(dir.exists("sub/new.txt"));
        // rfind with position 0 tests whether the text begins with the prefix. The rest of the
        // message is left open here.
        EXPECT_EQ(result.standard_error.rfind("qmxtrap: ", 0), 0u) << result.standard_error;
        // No temporary file is left beside any of them: the four files, and the
        // link where there is one.
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
            files += !entry.is_directory();
        EXPECT_EQ(files, kept_files);
    }
}

TEST_F(JsonReportTest, DevNullMayTakeBothOutputs) {
    RecordFields record;
    record.stack_words = {1};
    dir.write("in.trp", testing::build_trap_file({record}));
    // For an ordinary file, the same name for both outputs is refused, as the test before this one
    // shows. The null device keeps nothing, so neither output can destroy the other.
    const ToolRun result = run_tool({"--json", testing::NULL_DEVICE, "in.trp", testing::NULL_DEVICE});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_output, "end of processing for file in.trp\n");
    EXPECT_EQ(result.standard_error, "");
}

TEST_F(JsonReportTest, OptionValuesItCannotTakeAreAUsageError) {
    // A missing value and an empty one have messages of their own. Of the offsets, 1:00 lacks the
    // sign and the second hour digit, while +24:00 and +01:60 are each one beyond the largest hour
    // and minute.
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--json"}, "qmxtrap: option --json needs a value (--json=FILE)\n"},
        {{"--json=", "in.trp"}, "qmxtrap: invalid value \"\" for --json (--json=FILE)\n"},
        {{"--json-stack=some", "in.trp"}, "qmxtrap: invalid value \"some\" for --json-stack (--json-stack=none)\n"},
        {{"--dump-utc-offset=1:00", "in.trp"},
         "qmxtrap: invalid value \"1:00\" for --dump-utc-offset (--dump-utc-offset=+HH:MM)\n"},
        {{"--dump-utc-offset=+24:00", "in.trp"},
         "qmxtrap: invalid value \"+24:00\" for --dump-utc-offset (--dump-utc-offset=+HH:MM)\n"},
        {{"--dump-utc-offset=+01:60", "in.trp"},
         "qmxtrap: invalid value \"+01:60\" for --dump-utc-offset (--dump-utc-offset=+HH:MM)\n"},
    };
    for (const auto& c : cases) {
        const ToolRun result = run_tool(c.arguments);
        EXPECT_EQ(result.status, 4);
        // No in.trp is written in this test, and still the usage line is all that is printed:
        // option values are judged before the input is opened.
        EXPECT_EQ(result.standard_output, "qmxtrap [/p path] [/v] infile [outfile]\n");
        EXPECT_EQ(result.standard_error, c.message);
    }
}

TEST_F(JsonReportTest, AFileReadFromAPipeGivesTheSameDocumentButForItsSize) {
    const RecordFields record = testing::record_in_handler({}, {0x00401005, 0});
    dir.write("in.trp", testing::build_trap_file({record, record}));
    std::filesystem::create_directories(dir.file("syms"));
    dir.write("syms/QMXSRV.dbg", testing::handler_executable_symbols());
    ToolOptions options;
    options.working_directory = dir.path();
    options.environment["TZ"] = "UTC";
    // Both runs name the input /dev/stdin, so the documents agree in its name. Just the way the
    // bytes arrive differs: first from a file, then through a pipe, which has no size and cannot
    // be read again from an earlier place.
    options.standard_input_file = "in.trp";
    options.standard_input = ToolOptions::StandardInput::file;
    testing::run_tool({"--json", "file.json", "-p", "syms", "/dev/stdin", "report.txt"}, options);
    options.standard_input = ToolOptions::StandardInput::pipe;
    testing::run_tool({"--json", "pipe.json", "-p", "syms", "/dev/stdin", "report.txt"}, options);
    json from_file = testing::parse_and_keep_json(dir.read("file.json").value_or(""));
    const json from_pipe = testing::parse_and_keep_json(dir.read("pipe.json").value_or(""));
    EXPECT_EQ(from_pipe["input"]["size"], nullptr);
    // The value comes from the second record, so it also shows that reading went on correctly
    // beyond the first one.
    EXPECT_EQ(from_pipe["records"][1]["failing_instruction"]["lookahead"], "0x00401005");
    // The size is the one difference allowed. With it cleared, the two documents must be equal as
    // a whole, which covers fields added later as well.
    from_file["input"]["size"] = nullptr;
    EXPECT_EQ(from_pipe, from_file);
}

}  // namespace
}  // namespace qmx

namespace qmx {
namespace {

TEST_F(JsonReportTest, ConventionalExitStatusesAreInTheDocument) {
    RecordFields record;
    record.exception = testing::ExceptionFields{};
    record.context = testing::ContextFields{};
    record.stack_words = {0x64636261};
    const Bytes whole = testing::build_trap_file({record});
    RecordFields modules_cut = record;
    // Set directly in the header, so the count disagrees with the module list, which stays empty.
    modules_cut.header.module_count = 1;  // one entry more than follows
    // A whole file gives 0, one that lacks its last two bytes 1, and one whose module count does
    // not fit what follows 3.
    const struct {
        Bytes trap;
        int status;
    } cases[] = {
        {whole, 0},
        {Bytes(whole.begin(), whole.end() - 2), 1},
        {testing::build_trap_file({modules_cut}), 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.trap, {"--exit-status=conventional"}).status, c.status);
        // The document must show the status the process really ends with, so that status has to be
        // settled before the document is written.
        EXPECT_EQ(document()["end"]["exit_status"], c.status);
    }
}

}  // namespace
}  // namespace qmx
