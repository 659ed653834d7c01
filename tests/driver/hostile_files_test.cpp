// Damaged and hostile trap files and symbol files, run through the built tool
// under a memory limit: each case shows the whole output the user sees, in a
// full report and in version mode, and the trap file is left as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json_documents.h"
#include "platform_texts.h"
#include "report_texts.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::Bytes;
using testing::CHAIN_HEADING;
using testing::ModuleFields;
using testing::PLUS_LINE;
using testing::RecordFields;
using testing::ScratchDirectory;
using testing::ToolOptions;
using testing::ToolRun;

// Module entries and symbol files share this stamp, so they match unless a case says otherwise.
// The version lines show it to the minute as 18:42; the mismatch warning also shows the seconds.
const std::uint64_t STAMP = testing::file_time_of(2026, 11, 30, 18, 42, 10);

// The date, pid and tid come from the header the builder fills in by default, since no case here
// sets them. Numbers are not padded: the time is 15:4:5:6, not 15:04:05.
const std::string HEADING =
    "\n\nDate - 2026:12:22    Time - 15:4:5:6\nThe following information is for pid <1234> tid <42>\n";
// Holds for records with neither an exception nor a context. The cases that set both spell out
// their own lines instead.
const std::string NO_SECTIONS = testing::NO_EXCEPTION + testing::NO_CONTEXT;
// The "rc = " code of a symbol file missing from "syms".
const std::string NO_FILE = std::to_string(testing::NO_SUCH_FILE);
// No case supplies QMXSRV.dbg, so each full report that gets as far as the program name also shows
// this failed open. The symbol file's name is taken from the last part of the program's path.
const std::string EXE_LIST = "\nThe EXE is <C:\\QMX\\BIN\\QMXSRV.EXE>\nCan't open syms\\QMXSRV.dbg rc = " + NO_FILE +
                             "\n\n\nDLL Addresses:\n--------------\n\n";
// The word 0x64636261 lies in the file lowest byte first, as 61 62 63 64, which reads "abcd" in
// the text column.
const std::string STACK_OF_ABCD = testing::STACK_BOTTOM + "  \n 00000000 :64636261 abcd" + testing::STACK_TOP;
// Closes a full report that reached the end of the trap file. Cases whose record is cut short
// leave it out, and so does version mode.
const std::string END = "end of processing for file hostile.trp\n";

// The file name is part of the text, so each case has to be written as hostile.trp. The time is
// the one in HEADING with other separators.
const std::string VERSION_HEADING =
    "Version information extracted from <hostile.trp>\n"
    "-->QMX Release - 001a  [26] \n"
    "-->Time of dump  - 2026/12/22 15:4:5:6\n";
const std::string FAILING_PROGRAM = "-->Failing Program C:\\QMX\\BIN\\QMXSRV.EXE\n";

// Both lines belong to standard output: the tests expect standard error to be empty even for a cut
// record.
const std::string STACK_DUMP_PAIR =
    "Invalid input file detected when reading stack dump section\n"
    ">>> Invalid input file detected when reading stack dump section\n";
const std::string CODE_DUMP_PAIR =
    "Invalid input file detected when reading code dump section\n"
    ">>> Invalid input file detected when reading code dump section\n";
// The first line has a space before its line break and the second has none. The comparison is
// exact, so the two cannot be built from one shared text.
const std::string DLL_DETAILS_PAIR =
    "Invalid input file detected when reading DLL details \n"
    ">>> Invalid input file detected when reading DLL details\n";

// A whole record with nothing but one stack word, "abcd".
RecordFields plain_record() {
    // The base the cases build on: no exception, context, modules, code or frames, so whatever a
    // case adds is the one thing that differs from a report ending in STACK_OF_ABCD and END.
    RecordFields record;
    record.stack_words = {0x64636261};
    return record;
}

// The second value is the module index, and 0 stands for QMXSYS. The third is the address at which
// the anchor was found; with the anchor at 0x1000 in the symbol file, the module's base is
// 0x10001000 - 0x1000 = 0x10000000.
ModuleFields qmxsys_entry(std::uint64_t timestamp = STAMP) {
    return {0, 0, 0x10001000, timestamp, "C:\\QMX\\BIN\\QMXSYS.DLL"};
}

// QMXSYS's symbol file: the anchor at 0x1000, then a record whose name or
// group claims more bytes than the file holds.
Bytes symbols_with_cut_record(bool cut_in_name) {
    // The damage is appended after a whole file with a matching stamp, so the anchor before it
    // stays usable and no date warning is due.
    Bytes file = testing::build_symbol_file(STAMP, {{0x1000, "qmx_module_anchor", "rtkinit.c"}});
    // The cut record starts at 0x2000, nearer to the frame's 0x2100 than the anchor is. If it were
    // taken for a symbol, the frame would show offset 0x100 in it instead of 0x1100 in the anchor,
    // and the case would fail.
    testing::put_u32(file, 0x2000);
    if (cut_in_name) {
        // The name claims 65535 bytes and five follow, so the file ends before a group length
        // could be read.
        testing::put_u16(file, 0xFFFF);
        file.insert(file.end(), {'a', 'b', 'c', 'd', 'e'});
    } else {
        // Here the name is whole and the damage comes one step later: the group claims 65535 bytes
        // and three follow.
        testing::put_u16(file, 4);
        file.insert(file.end(), {'a', 'b', 'c', 'd'});
        testing::put_u16(file, 0xFFFF);
        file.insert(file.end(), {'x', 'y', 'z'});
    }
    return file;
}

// A record whose one frame returns to 0x10002100, just past the anchor of
// QMXSYS (relocated to 0x10000000).
RecordFields record_resolving_into_qmxsys(std::uint64_t timestamp = STAMP, std::uint32_t return_address = 0x10002100) {
    // The two parameters let a case change the module's stamp or send the frame elsewhere. The
    // short symbol files use a return address of 0x100, which lies below every loaded module.
    RecordFields record = plain_record();
    record.modules = {qmxsys_entry(timestamp)};
    record.frames = {{0x0012FF40, return_address, 1, 2, 0}};
    return record;
}

const std::string QMXSYS_DLL_LINE = "\nThe DLL is <C:\\QMX\\BIN\\QMXSYS.DLL>\n";

// The caller pads the name to eight characters, as in "QMXSYS  ". UTC and LOCAL show the same time
// because run() sets TZ to UTC.
std::string version_module_line(const std::string& name) {
    return "DLL <" + name + "> <UTC 2026/11/30 18:42> <LOCAL 2026/11/30 18:42> \n";
}

// One trap file with its expected results in both modes. The cases are filled in by position, so
// the order of the fields matters. Status and cut go together in either mode: 4 when the record is
// not cut, 8 when it is cut in a module entry, 0 when it is cut elsewhere.
struct HostileCase {
    std::string what;
    Bytes trap;
    std::map<std::string, Bytes> symbol_files;  // in the symbol directory
    std::string full_output;                    // standard output of the full report
    int full_status;
    std::string version_output;  // standard output in version mode
    int version_status;
    // Where the JSON report says the last record was cut short, in a full
    // report and in version mode; empty: not cut.
    std::string full_cut_short;
    std::string version_cut_short;
};

// The cases follow the order in which a record can go wrong: false counts first, then damaged
// symbol files, odd indexes and full-length paths, and last files that simply end too early.
std::vector<HostileCase> hostile_cases() {
    std::vector<HostileCase> cases;

    for (std::uint32_t word_count : {0x40000001u, 0xFFFFFFFFu}) {
        // 4 x 0x40000001 bytes wrap to 4 in 32 bits; the words are refused
        // all the same, as the file holds only eight of them.
        RecordFields record = plain_record();
        // This replaces the count written to the file, while stack_words still decides which words
        // are there. The other value, 0xFFFFFFFF, wraps to 0xFFFFFFFC bytes, nearly 4 GiB, so
        // reserving room for it before checking the file would break the memory limit.
        record.word_count = word_count;
        record.stack_words = {1, 2, 3, 4, 5, 6, 7, 8};
        // The stack dump is refused before its first line, so neither STACK_BOTTOM nor any of the
        // eight words is expected. Version mode does not read that far and ends as for a whole
        // record.
        cases.push_back({"word_count " + std::to_string(word_count) + " with eight words behind it",
                         testing::build_trap_file({record}),
                         {},
                         HEADING + NO_SECTIONS + EXE_LIST + PLUS_LINE + CHAIN_HEADING + STACK_DUMP_PAIR,
                         0,
                         VERSION_HEADING + FAILING_PROGRAM,
                         4,
                         "stack_dump",
                         ""});
    }
    {
        RecordFields record = plain_record();
        record.code = Bytes(16, 0x90);
        // The size claims 65535 bytes where 16 of code and a few of frame list and stack follow.
        // The failing address is printed before the code is read, and no call chain heading comes
        // after the failure.
        record.header.code_size = 0xFFFF;
        cases.push_back(
            {"code_size 0xFFFF in a short file",
             testing::build_trap_file({record}),
             {},
             HEADING + NO_SECTIONS + EXE_LIST + PLUS_LINE + "Failing instruction at 00000000 \n" + CODE_DUMP_PAIR,
             0,
             VERSION_HEADING + FAILING_PROGRAM,
             4,
             "code_dump",
             ""});
    }
    {
        // Two entries are there; the third is made of the frame list and the
        // stack dump, which are far too short for one.
        RecordFields record = plain_record();
        // An anchor address of 0 gives "was loaded" and "was NOT FOUND" in the report, where any
        // address set in these cases gives "is loaded".
        record.modules = {{0, 2, 0, STAMP, "C:\\QMX\\BIN\\QMXMEM.DLL"}, {0, 0, 0, STAMP, "C:\\QMX\\BIN\\QMXSYS.DLL"}};
        record.header.module_count = 0xFFFF;
        // Version mode lists the modules too, so it meets the same cut: both modes show the two
        // whole entries, then the error pair, and end with 8.
        cases.push_back({"module_count 0xFFFF with two entries",
                         testing::build_trap_file({record}),
                         {},
                         HEADING + NO_SECTIONS + EXE_LIST + "\nThe DLL is <C:\\QMX\\BIN\\QMXMEM.DLL>\n" +
                             "Can't open syms\\QMXMEM.dbg rc = " + NO_FILE +
                             "\nDLL <QMXMEM  > was loaded <qmx_module_anchor> was NOT FOUND\n" + QMXSYS_DLL_LINE +
                             "Can't open syms\\QMXSYS.dbg rc = " + NO_FILE + "\n" +
                             "DLL <QMXSYS  > was loaded <qmx_module_anchor> was NOT FOUND\n" + DLL_DETAILS_PAIR,
                         8,
                         VERSION_HEADING + FAILING_PROGRAM + version_module_line("QMXMEM  ") +
                             version_module_line("QMXSYS  ") + DLL_DETAILS_PAIR,
                         8,
                         "module_entry",
                         "module_entry"});
    }
    // The first number is the base, 10001000 less the anchor's 0x1000 in the symbol file; the
    // second is the anchor itself.
    const std::string qmxsys_loaded =
        QMXSYS_DLL_LINE + "DLL <QMXSYS  > is loaded <10000000, 10001000> <qmx_module_anchor> address is 10001000\n";
    // The offset counts from the anchor: 0x10002100 - 0x10001000 = 0x1100.
    const std::string frame_in_anchor =
        "0012FF40 10002100 00000001 00000002 offset: 00001100 in <qmx_module_anchor>  <rtkinit.c> \n";
    // Both kinds of damage give the same report. The trap file itself is whole, so the run ends
    // with 4 and no section counts as cut short.
    for (bool cut_in_name : {true, false}) {
        // The cut record is no symbol: the walks end with the anchor.
        cases.push_back({cut_in_name ? "a symbol file whose last name_length runs past its end"
                                     : "a symbol file whose last group_length runs past its end",
                         testing::build_trap_file({record_resolving_into_qmxsys()}),
                         {{"QMXSYS.dbg", symbols_with_cut_record(cut_in_name)}},
                         HEADING + NO_SECTIONS + EXE_LIST + qmxsys_loaded + PLUS_LINE + CHAIN_HEADING +
                             frame_in_anchor + STACK_OF_ABCD + END,
                         4,
                         VERSION_HEADING + FAILING_PROGRAM + version_module_line("QMXSYS  "),
                         4,
                         "",
                         ""});
    }
    {
        // Files too short for their time stamp have a zero one, and no file
        // without a whole record has symbols: the slot answers for addresses
        // below 0x10000 with an empty text.
        const std::string loaded_without_symbols =
            QMXSYS_DLL_LINE + "DLL <QMXSYS  > is loaded <00000000, 00000000> <qmx_module_anchor> address is 10001000\n";
        // A stamp of zero prints as the start of Windows file time, 1601. The full report is
        // expected to give this warning twice for one module.
        const std::string zero_stamp_warning =
            "WARNING .date mismatch for QMXSYS [dbg = 01/01/1601 00:00:00] [trapfile = 11/30/2026 18:42:10]\n";
        const std::string empty_frame = "0012FF40 00000100 00000001 00000002  \n";
        // The sizes sit around the eight bytes of the stamp: 0 and 7 are too short to hold it,
        // while 8 holds exactly the stamp and no record, so it matches and gives no warning.
        const struct {
            std::string what;
            Bytes symbol_file;
            std::string warning;
        } short_files[] = {
            {"a symbol file of 0 bytes", {}, zero_stamp_warning + zero_stamp_warning},
            {"a symbol file of 7 bytes", {1, 2, 3, 4, 5, 6, 7}, zero_stamp_warning + zero_stamp_warning},
            {"a symbol file of 8 bytes", testing::build_symbol_file(STAMP, {}), ""},
        };
        for (const auto& file : short_files) {
            cases.push_back({file.what,
                             testing::build_trap_file({record_resolving_into_qmxsys(STAMP, 0x100)}),
                             {{"QMXSYS.dbg", file.symbol_file}},
                             HEADING + NO_SECTIONS + EXE_LIST + loaded_without_symbols + file.warning + PLUS_LINE +
                                 CHAIN_HEADING + empty_frame + STACK_OF_ABCD + END,
                             4,
                             VERSION_HEADING + FAILING_PROGRAM + version_module_line("QMXSYS  "),
                             4,
                             "",
                             ""});
        }
    }
    {
        RecordFields record = plain_record();
        // Neither index names a known module, so both the name and the anchor become UNKNOWN, and
        // no symbol file is looked for: the report has no "Can't open" line for them. One entry
        // has an anchor address and the other has none, to cover both wordings.
        record.modules = {{0, 54, 0x10001000, STAMP, "C:\\QMX\\BIN\\ODD.DLL"},
                          {0, 0xFFFFFFFF, 0, STAMP, "C:\\QMX\\BIN\\ODDER.DLL"}};
        cases.push_back(
            {"module_index 54 and 0xFFFFFFFF",
             testing::build_trap_file({record}),
             {},
             HEADING + NO_SECTIONS + EXE_LIST + "\nThe DLL is <C:\\QMX\\BIN\\ODD.DLL>\n" +
                 "DLL <UNKNOWN > is loaded <00000000, 00000000> <UNKNOWN> address is 10001000\n" +
                 "\nThe DLL is <C:\\QMX\\BIN\\ODDER.DLL>\n" + "DLL <UNKNOWN > was loaded <UNKNOWN> was NOT FOUND\n" +
                 PLUS_LINE + CHAIN_HEADING + STACK_OF_ABCD + END,
             4,
             VERSION_HEADING + FAILING_PROGRAM + version_module_line("UNKNOWN ") + version_module_line("UNKNOWN "),
             4,
             "",
             ""});
    }
    {
        // Both fields are shown whole, and nothing after them.
        const std::string exe_name(251, 'X');
        // 7 + 251 + 4 = 262 bytes, the full width of the field. The symbol file's name is then 251
        // + 4 = 255 bytes, which still fits the usual limit for a file name, so the open fails
        // with "no such file" and not with "name too long".
        const std::string exe_path = "C:\\QMX\\" + exe_name + ".EXE";
        // 3 + 257 = 260 bytes, so no room is left for a closing NUL.
        const std::string module_path = "C:\\" + std::string(257, 'M');
        RecordFields record = plain_record();
        record.header.exe_path = exe_path;
        // Index 2 makes this QMXMEM whatever the path says, so the report looks for QMXMEM.dbg.
        // For the program, by contrast, the long path itself gives the symbol file's name.
        record.modules = {{0, 2, 0, STAMP, module_path}};
        cases.push_back({"an exe_path of 262 bytes and a module_path of 260 bytes, without NUL",
                         testing::build_trap_file({record}),
                         {},
                         HEADING + NO_SECTIONS + "\nThe EXE is <" + exe_path + ">\nCan't open syms\\" + exe_name +
                             ".dbg rc = " + NO_FILE + "\n\n\nDLL Addresses:\n--------------\n\n" + "\nThe DLL is <" +
                             module_path + ">\nCan't open syms\\QMXMEM.dbg rc = " + NO_FILE + "\n" +
                             "DLL <QMXMEM  > was loaded <qmx_module_anchor> was NOT FOUND\n" + PLUS_LINE +
                             CHAIN_HEADING + STACK_OF_ABCD + END,
                         4,
                         VERSION_HEADING + "-->Failing Program " + exe_path + "\n" + version_module_line("QMXMEM  "),
                         4,
                         "",
                         ""});
    }
    {
        // Files that end inside each element of a record with all of them.
        RecordFields record = plain_record();
        record.exception = testing::ExceptionFields{};
        record.context = testing::ContextFields{};
        // Without modules, neither return address resolves, so both frames print with an empty
        // text.
        record.frames = {{0x0012FF40, 0x10002100, 1, 2, 0}, {0x0012FF50, 0x10002200, 1, 2, 0}};
        const Bytes whole = testing::build_trap_file({record});
        const std::string exception_lines =
            "Exception C0000005 Occurred\nException Address =  10001234\nInvalid linear address 00000010\n";
        const std::string register_lines =
            testing::REGISTER_HEADING +
            "GS  : 0000     FS  : 003B     ES  : 0023     DS  : 0023     \n"
            "EDI : 00000011 ESI : 00000022 EAX : 00000066 EBX : 00000033\nECX : 00000055 EDX : 00000044\n"
            "EBP : 0012FF80 EIP : 10001234 EFLG: 00000246 ESP : 0012FF00\nCS  : 001B     SS  : 0023\n";
        // Both frames are whole in the file and are printed before the cut terminator is met. The
        // error message then names the ebp of the last one, 0012ff50, in lower case.
        const std::string chain =
            CHAIN_HEADING + "0012FF40 10002100 00000001 00000002  \n" + "0012FF50 10002200 00000001 00000002  \n";
        // The sizes add up the parts in file order: 300 bytes up to the exception record, 80 for
        // it, 204 for the context and 20 for each of the two frames. So 300 + 80 + 100 = 480 ends
        // 100 bytes into the context, and 300 + 80 + 204 + 40 + 2 = 626 ends two bytes into the
        // terminator. The last case also reports the stack dump as unreadable, yet the cut is
        // named after the frame list, where it began.
        const struct {
            std::string what;
            std::size_t keep;
            std::string full_output;
            std::string cut_short;
        } cuts[] = {
            {"a file that ends inside the exception record", 300 + 40,
             HEADING + "Invalid input file detected when reading exception record\n"
                       ">>> Invalid input file detected when reading exception record\n",
             "exception_record"},
            {"a file that ends inside the context record", 300 + 80 + 100,
             HEADING + exception_lines +
                 "Invalid input file detected when reading context record\n"
                 ">>> Invalid input file detected when reading context record\n",
             "context_record"},
            {"a file that ends inside the terminator of the frame list", 300 + 80 + 204 + 40 + 2,
             HEADING + exception_lines + register_lines + EXE_LIST + PLUS_LINE + chain +
                 "Invalid input file detected when reading code call chain ebp = 0012ff50\n"
                 ">>> Invalid input file detected when reading call chain ebp = 0012ff50\n" +
                 STACK_DUMP_PAIR,
             "frame_list"},
        };
        for (const auto& cut : cuts) {
            // The kept size must not exceed the whole file, or the range would run past its end.
            // The sizes above therefore depend on the layout the builder writes.
            const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut.keep));
            // Version mode reads the exception and context records but not the frame list, so a
            // cut there goes unnoticed and the run ends with 4.
            const bool version_cut = cut.cut_short != "frame_list";
            // From the first "Invalid input" on, the full report holds nothing but the error pair
            // in the first two cases. Cutting the text there drops the heading and the exception
            // lines, which version mode does not show.
            cases.push_back({cut.what,
                             bytes,
                             {},
                             cut.full_output,
                             0,
                             VERSION_HEADING + FAILING_PROGRAM +
                                 (version_cut ? cut.full_output.substr(cut.full_output.find("Invalid input")) : ""),
                             version_cut ? 0 : 4,
                             cut.cut_short,
                             version_cut ? cut.cut_short : ""});
        }
    }
    return cases;
}

// The limit leaves room for the tool itself and its output buffers; every
// file here is a few kilobytes.
constexpr int MEMORY_LIMIT_MB = 64;

// Call this after the other options are set up: it adds to them and leaves the working directory
// and TZ alone. How the limit is set depends on how the test was built.
void limit_memory(ToolOptions& options) {
#if defined(_WIN32)
    // No limit to set (see unbounded_memory_reason): the fixture runs these
    // tests only where the tool's 2 GiB of address space bound it.
    (void)options;
#elif defined(__SANITIZE_ADDRESS__)
    // The sanitizer reserves terabytes of address space for its shadow
    // memory, so no limit on address space can be set; its allocator refuses
    // any single allocation above the limit instead, and ends the tool.
    const char* inherited = std::getenv("ASAN_OPTIONS");
    // Options are separated by colons and a later one overrides an earlier one, so inherited
    // settings stay in force and this limit wins. The null check is needed because a string cannot
    // be made from a null pointer.
    options.environment["ASAN_OPTIONS"] = std::string(inherited != nullptr ? inherited : "") +
                                          ":max_allocation_size_mb=" + std::to_string(MEMORY_LIMIT_MB);
#else
    // 64 << 20 is 67108864 bytes. prlimit applies the limit to the tool it starts, not to the test
    // process, and "--" keeps it from reading the tool's own options, such as -p, as its own.
    options.wrapper = {"prlimit", "--as=" + std::to_string(MEMORY_LIMIT_MB << 20), "--"};
#endif
}

// Each test gets a new fixture and so its own scratch directory, but the cases inside one test
// share it and have to clear what they leave behind.
class HostileFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here also keeps the test body from running, so no damaged file reaches the tool
        // where its memory is not bounded.
        if (const std::optional<std::string> reason = testing::unbounded_memory_reason()) GTEST_SKIP() << *reason;
    }
    // The tool runs inside the scratch directory, so the relative names given to it show up
    // unchanged in the expected texts.
    ToolRun run(const std::vector<std::string>& arguments) {
        ToolOptions options;
        options.working_directory = dir.path();
        options.environment["TZ"] = "UTC";
        limit_memory(options);
        return testing::run_tool(arguments, options);
    }
    // Repeats an earlier run with a JSON report added and compares the two. The arguments must
    // start with "--json" and the file name, since arguments[1] is read back as the report.
    void expect_json_report(const std::vector<std::string>& arguments, const ToolRun& without_json,
                            const std::string& cut_short, bool version_mode) {
        const ToolRun with_json = run(arguments);
        EXPECT_EQ(with_json.signal, 0);
        EXPECT_EQ(with_json.status, without_json.status);
        EXPECT_EQ(with_json.standard_output, without_json.standard_output);
        EXPECT_EQ(with_json.standard_error, "");
        // A report that was not written is read as an empty text, which holds no object, so the
        // next check stops this function before any key is looked up.
        const nlohmann::json document = testing::parse_and_keep_json(dir.read(arguments[1]).value_or(""));
        ASSERT_TRUE(document.is_object());
        const nlohmann::json& records = document["records"];
        // back() needs at least one element, so an empty list has to end the function here.
        ASSERT_FALSE(records.empty());
        const nlohmann::json& last = records.back();
        EXPECT_EQ(last["cut_short"], cut_short.empty() ? nlohmann::json() : nlohmann::json(cut_short));
        // A cut comes before the mode: a version run cut in a module entry ends with "cut_short",
        // while one that stops ahead of a damaged stack dump ends with "version_mode".
        const std::string reason = !cut_short.empty() ? "cut_short" : version_mode ? "version_mode" : "end_of_file";
        EXPECT_EQ(document["end"]["reason"], reason);
        EXPECT_EQ(document["end"]["exit_status"], with_json.status);
        // Every section after the cut is null.
        if (cut_short == "stack_dump") {
            EXPECT_TRUE(last["stack"].is_null());
        }
        // The failing instruction itself is present, as its address is known before the code is
        // read; its code and the sections after it are missing.
        if (cut_short == "code_dump") {
            EXPECT_TRUE(last["failing_instruction"]["code"].is_null());
            EXPECT_TRUE(last["frames"].is_null());
            EXPECT_TRUE(last["stack"].is_null());
        }
        // The failing instruction comes after the module list, so here the whole entry is null and
        // not just its code.
        if (cut_short == "module_entry") {
            EXPECT_TRUE(last["failing_instruction"].is_null());
            EXPECT_TRUE(last["frames"].is_null());
        }
        // The messages, in order, are the standard-output lines that are no
        // lines of the report.
        std::string::size_type at = 0;
        // The position carries over from one message and one record to the next, so a message out
        // of order is not found. After one miss the position is past any text, and the messages
        // that follow fail too.
        for (const nlohmann::json& record : records) {
            for (const nlohmann::json& message : record["messages"]) {
                at = with_json.standard_output.find(message.get<std::string>() + "\n", at);
                EXPECT_NE(at, std::string::npos) << message;
            }
        }
    }

    ScratchDirectory dir;
};

TEST_F(HostileFilesTest, EveryCaseEndsWithItsDocumentedOutputAndStatus) {
    for (const HostileCase& c : hostile_cases()) {
        SCOPED_TRACE(c.what);
        // Starting from an empty directory keeps an earlier case's symbol file from answering
        // where this case expects none. Removing a directory that does not exist yet is no error.
        std::filesystem::remove_all(dir.file("syms"));
        std::filesystem::create_directory(dir.file("syms"));
        for (const auto& [name, bytes] : c.symbol_files) dir.write("syms/" + name, bytes);
        dir.write("hostile.trp", c.trap);
        // The copy is a string because that is what reading the file back gives. A file that has
        // vanished compares unequal as well.
        const std::string trap_bytes(c.trap.begin(), c.trap.end());

        // No output file is named, so the report goes to standard output, where it can be compared
        // whole.
        const ToolRun full = run({"-p", "syms", "hostile.trp"});
        // A signal of 0 means the tool ended by itself and did not crash on the damaged file; the
        // status is then its own answer.
        EXPECT_EQ(full.signal, 0);
        EXPECT_EQ(full.status, c.full_status);
        EXPECT_EQ(full.standard_output, c.full_output);
        EXPECT_EQ(full.standard_error, "");

        const ToolRun version = run({"-p", "syms", "-v", "hostile.trp"});
        EXPECT_EQ(version.signal, 0);
        EXPECT_EQ(version.status, c.version_status);
        EXPECT_EQ(version.standard_output, c.version_output);
        EXPECT_EQ(version.standard_error, "");

        EXPECT_EQ(dir.read("hostile.trp"), trap_bytes);

        // The JSON report survives the same file: the text is unchanged, and
        // the document is whole, says where the record was cut and how the
        // run ended, and its messages are the lines of standard output.
        expect_json_report({"--json", "full.json", "-p", "syms", "hostile.trp"}, full, c.full_cut_short, false);
        expect_json_report({"--json", "version.json", "-p", "syms", "-v", "hostile.trp"}, version, c.version_cut_short,
                           true);
        // Checked again because the two JSON runs have opened the trap file since the last
        // comparison.
        EXPECT_EQ(dir.read("hostile.trp"), trap_bytes);
    }
}

TEST_F(HostileFilesTest, DirectoryAsTrapFileIsRefusedLikeAFileThatCannotBeOpened) {
    std::filesystem::create_directory(dir.file("folder.trp"));
    // One element has to name its type so that the loop can deduce the list; the second set of
    // braces then converts to the same type.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"folder.trp", "out.txt"}, {"-v", "folder.trp", "out.txt"}}) {
        const ToolRun result = run(arguments);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 4);
        EXPECT_EQ(result.standard_output, "could not input file folder.trp\n");
        // On Linux a directory can be opened for reading and fails when it is read, so this
        // differs from a missing file. The short message goes to standard output and the system's
        // reason to standard error.
        EXPECT_EQ(result.standard_error, "qmxtrap: cannot open folder.trp: Is a directory\n");
        // The input is refused before the output file is created, in both modes.
        EXPECT_FALSE(dir.exists("out.txt"));
    }
}

TEST_F(HostileFilesTest, NamesThatCannotBeOpenedAreQuotedWhole) {
    // This file is valid, so in the cases that use it the output name is what fails.
    dir.write("crash.trp", testing::build_trap_file({plain_record()}));
    std::filesystem::create_directory(dir.file("folder"));
    // 5000 characters exceed the limits Linux sets for a file name and for a whole path, and both
    // messages must still repeat the name in full.
    const std::string long_name(5000, 'n');
    // The first three cases fail on the input and the last three on the output, which adds "for
    // writing" to the error. An empty name is quoted as nothing, which leaves two spaces in
    // "cannot open  for writing".
    const struct {
        std::vector<std::string> arguments;
        std::string output;
        std::string error;
    } cases[] = {
        {{""}, "could not input file \n", "qmxtrap: cannot open : No such file or directory\n"},
        {{long_name},
         "could not input file " + long_name + "\n",
         "qmxtrap: cannot open " + long_name + ": File name too long\n"},
        {{"-v", long_name, "out.txt"},
         "could not input file " + long_name + "\n",
         "qmxtrap: cannot open " + long_name + ": File name too long\n"},
        {{"crash.trp", long_name},
         "could not output file " + long_name + "\n",
         "qmxtrap: cannot open " + long_name + " for writing: File name too long\n"},
        {{"crash.trp", "folder"},
         "could not output file folder\n",
         "qmxtrap: cannot open folder for writing: Is a directory\n"},
        {{"crash.trp", ""},
         "could not output file \n",
         "qmxtrap: cannot open  for writing: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const ToolRun result = run(c.arguments);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 4);
        EXPECT_EQ(result.standard_output, c.output);
        EXPECT_EQ(result.standard_error, c.error);
    }
    // One check after the loop is enough, as nothing in the loop removes files.
    EXPECT_FALSE(dir.exists("out.txt"));
}

}  // namespace
}  // namespace qmx
