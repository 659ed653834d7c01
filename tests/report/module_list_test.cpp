// The module list of the full report, through the built tool: symbol files
// in a scratch directory named with -p, whole standard output, report file
// and exit status compared.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform_texts.h"
#include "scoped_time_zone.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::build_symbol_file;
using testing::build_trap_file;
using testing::Bytes;
using testing::file_time_of;
using testing::ModuleFields;
using testing::RecordFields;
using testing::ScratchDirectory;
using testing::ToolOptions;
using testing::ToolRun;

const std::string CLOSING_LINE = "\n++++++++++++++++++++++++++++++++++++++++++++\n";
const std::string LIST_HEADING = "\n\nDLL Addresses:\n--------------\n\n";

// What the sections before the module list write for a record with the
// builder's default header and neither exception nor context record.
const std::string RECORD_HEADING =
    "\n\nDate - 2026:12:22    Time - 15:4:5:6\n"
    "The following information is for pid <1234> tid <42>\n"
    "\n\n------------------Exception Record section not present-----------------\n"
    "\n\n------------------Context Record section not present-----------------\n";

// What the sections after the module list write for the records of these
// tests: no code dump, no frames, one stack word. Without context records the
// dump of record n (from 0) starts 4 x n bytes above address 0.
std::string later_sections(int record = 0) {
    // The table has three entries, so record must be 0, 1 or 2; a test with a fourth record needs
    // another entry here.
    static const char* const ESP[] = {"00000000", "00000004", "00000008"};
    return std::string("\nStack calling chain: \n--EBP -----EIP-----ARGS-- \n") + "\n/*----- Stack Bottom ---*/  \n " +
           ESP[record] + " :11111111 ....\n/*----- Stack Top -----*/\n";
}

// The stamp shared by QMXKRN.dbg and the entries krn_entry() makes by default, so a date warning
// appears only where a test changes one side or removes the file.
const std::uint64_t KRN_TIME = file_time_of(2025, 12, 31, 18, 20, 30);

// The single stack word is the one later_sections() expects in the dump, and its four bytes are
// the step between the dump addresses of successive records. Changing the word or adding another
// means changing that text too.
RecordFields record_with(std::vector<ModuleFields> modules) {
    RecordFields record;
    record.modules = std::move(modules);
    record.stack_words = {0x11111111};
    return record;
}

// The anchor address is where krn_entry_point was loaded. That symbol has offset 0x250 in
// QMXKRN.dbg, so the expected base is the anchor address less 0x250: 0x10000250 gives 10000000,
// and the last symbol at 0x9A0 then gives 100009a0.
ModuleFields krn_entry(std::uint32_t anchor_address, std::uint64_t timestamp = KRN_TIME) {
    return ModuleFields{0, 1, anchor_address, timestamp, "C:\\QMX\\BIN\\QMXKRN.DLL"};
}

// Holds a symbol directory and a separate work directory for the trap file and the report. The
// constructor writes the symbol files anew for each test, so a test may remove, replace or enlarge
// one without affecting the others. QMXSQL deliberately gets none, which makes it the module that
// cannot be opened.
class ModuleList : public ::testing::Test {
protected:
    ModuleList() {
        // The stamp of 1 differs from every module entry's, yet no expected text warns about
        // QMXSRV: the date check concerns the listed DLLs, not the executable.
        symbols.write("QMXSRV.dbg", build_symbol_file(1, {{0x1000, "main", "srv"}, {0x2340, "srv_end", "srv"}}));
        symbols.write("QMXKRN.dbg", build_symbol_file(KRN_TIME, {{0x100, "krn_start", "krn"},
                                                                 {0x250, "krn_entry_point", "krn"},
                                                                 {0x9A0, "krn_end", "krn"}}));
        symbols.write("QMXMEM.dbg", build_symbol_file(KRN_TIME, {{0x10, "qmx_module_anchor", "mem"}}));
    }

    // Writes the records as a trap file and analyses it with the symbol directory given by -p. The
    // input name matters, since its extension decides which records carry the list. Without an
    // output file the report goes to standard output together with the messages; with one the two
    // can be compared apart.
    ToolRun run(const std::vector<RecordFields>& records, const std::string& input_name = "crash.trp",
                bool with_outfile = false, const std::string& time_zone = "UTC0", ToolOptions options = {}) {
        // Kept for end_line(), which must therefore be called after run().
        input_path = work.file(input_name);
        work.write(input_name, build_trap_file(records));
        std::vector<std::string> arguments = {"-p", symbols.path(), input_path};
        if (with_outfile) arguments.push_back(work.file("report.txt"));
        // Set last, so the time_zone argument wins over a TZ already in the options. UTC0 as
        // default keeps the printed dates independent of the machine's own zone.
        options.environment["TZ"] = time_zone;
        return testing::run_tool(arguments, options);
    }

    // A missing report gives a visible text instead of an empty one, so a comparison fails with a
    // clear message.
    std::string report_file() const { return work.read_text("report.txt").value_or("<no report file>"); }
    std::string end_line() const { return "end of processing for file " + input_path + "\n"; }
    // The tool joins directory and name with a backslash on every platform, and its messages show
    // the path in that form.
    std::string symbol_path(const std::string& module_name) const {
        return symbols.path() + "\\" + module_name + ".dbg";
    }
    std::string cannot_open(const std::string& module_name, long error = testing::NO_SUCH_FILE) const {
        return "Can't open " + symbol_path(module_name) + " rc = " + std::to_string(error) + "\n";
    }

    ScratchDirectory symbols;
    ScratchDirectory work;
    std::string input_path;
};

const std::string EXE_PART = "\nThe EXE is <C:\\QMX\\BIN\\QMXSRV.EXE>\n" + LIST_HEADING;

// One entry for each outcome. The first differs from its symbol file by 29 seconds within the same
// minute, so it brings no warning. An address of 0 gives NOT FOUND even though QMXMEM.dbg exists.
// QMXSQL has no symbol file, so its range is zero and its date is that of a zero time stamp. The
// numbers 54 and 0xFFFFFFFF match no known module: they print as UNKNOWN, with no attempt to open
// a file and no date warning.
TEST_F(ModuleList, ListsEveryKindOfEntry) {
    const ToolRun result = run({record_with({
        krn_entry(0x10000250, file_time_of(2025, 12, 31, 18, 20, 59)),
        ModuleFields{0, 2, 0, KRN_TIME, "C:\\QMX\\BIN\\QMXMEM.DLL"},
        ModuleFields{0, 8, 0x20001000, file_time_of(2025, 3, 4, 10, 20, 30), "C:\\QMX\\BIN\\QMXSQL.DLL"},
        ModuleFields{0, 54, 0x12345678, KRN_TIME, "C:\\X\\ODD.DLL"},
        ModuleFields{0, 0xFFFFFFFF, 0, KRN_TIME, "C:\\X\\ODDER.DLL"},
    })});
    const std::string warning =
        "WARNING .date mismatch for QMXSQL [dbg = 01/01/1601 00:00:00] [trapfile = 03/04/2025 10:20:30]\n";
    // The warning stands twice in a row because it is written once to standard output and once to
    // the report, and without an output file both go to the same place.
    EXPECT_EQ(result.standard_output,
              RECORD_HEADING + EXE_PART +
                  "\nThe DLL is <C:\\QMX\\BIN\\QMXKRN.DLL>\n"
                  "DLL <QMXKRN  > is loaded <10000000, 100009a0> <krn_entry_point> address is 10000250\n"
                  "\nThe DLL is <C:\\QMX\\BIN\\QMXMEM.DLL>\n"
                  "DLL <QMXMEM  > was loaded <qmx_module_anchor> was NOT FOUND\n"
                  "\nThe DLL is <C:\\QMX\\BIN\\QMXSQL.DLL>\n" +
                  cannot_open("QMXSQL") +
                  "DLL <QMXSQL  > is loaded <00000000, 00000000> <sql_dispatch_table> address is 20001000\n" + warning +
                  warning +
                  "\nThe DLL is <C:\\X\\ODD.DLL>\n"
                  "DLL <UNKNOWN > is loaded <00000000, 00000000> <UNKNOWN> address is 12345678\n"
                  "\nThe DLL is <C:\\X\\ODDER.DLL>\n"
                  "DLL <UNKNOWN > was loaded <UNKNOWN> was NOT FOUND\n" +
                  CLOSING_LINE + later_sections() + end_line());
    EXPECT_EQ(result.status, 4);
}

TEST_F(ModuleList, ACountOfZeroGivesTheExecutableAndTheHeadingsOnly) {
    const ToolRun result = run({record_with({})});
    EXPECT_EQ(result.standard_output, RECORD_HEADING + EXE_PART + CLOSING_LINE + later_sections() + end_line());
    EXPECT_EQ(result.status, 4);
}

TEST_F(ModuleList, AMissingExecutableSymbolFileIsReportedAfterTheExeLine) {
    // EXE_PART cannot be used below, because the message falls between the EXE line and the list
    // heading.
    std::filesystem::remove(symbols.file("QMXSRV.dbg"));
    const ToolRun result = run({record_with({})});
    EXPECT_EQ(result.standard_output, RECORD_HEADING + "\nThe EXE is <C:\\QMX\\BIN\\QMXSRV.EXE>\n" +
                                          cannot_open("QMXSRV") + LIST_HEADING + CLOSING_LINE + later_sections() +
                                          end_line());
}

TEST_F(ModuleList, TheExeBaseNameComesFromTheLastSeparatorAndTheLastDot) {
    RecordFields record = record_with({});
    // Both kinds of separator and several dots: the last separator is the slash after app, and
    // only the text from the last dot on is dropped, which leaves qmx.srv.
    record.header.exe_path = "D:/Prog.Files\\app/qmx.srv.Exe";
    const ToolRun result = run({record});
    EXPECT_EQ(result.standard_output, RECORD_HEADING + "\nThe EXE is <D:/Prog.Files\\app/qmx.srv.Exe>\n" +
                                          cannot_open("qmx.srv") + LIST_HEADING + CLOSING_LINE + later_sections() +
                                          end_line());
}

// A base name longer than this platform allows for a file name is still
// held and printed whole; opening it fails with the platform's code.
TEST_F(ModuleList, AnExePathFillingItsWholeFieldIsTakenWhole) {
    RecordFields record = record_with({});
    // Three characters of drive and separator, 258 of N and the closing X fill 262 bytes. The
    // differing last character would show if the final byte were lost. With no dot in the path,
    // nothing is taken off the base name.
    const std::string name(258, 'N');
    record.header.exe_path = "C:\\" + name + "X";  // 262 bytes, no NUL
    const ToolRun result = run({record});
    EXPECT_EQ(result.standard_output, RECORD_HEADING + "\nThe EXE is <" + record.header.exe_path + ">\n" +
                                          cannot_open(name + "X", testing::FILE_NAME_TOO_LONG) + LIST_HEADING +
                                          CLOSING_LINE + later_sections() + end_line());
}

// The second entry must be relocated from the offsets in the file, not from the addresses the
// first entry left: 0x30000250 less 0x250 gives 30000000. Relocating on top of the first result
// would shift the range by 0x10000000.
TEST_F(ModuleList, TheSameRowTwiceIsLoadedOnceAndRelocatedByEachEntry) {
    const ToolRun result = run({record_with({krn_entry(0x10000250), krn_entry(0x30000250)})});
    EXPECT_EQ(result.standard_output,
              RECORD_HEADING + EXE_PART +
                  "\nThe DLL is <C:\\QMX\\BIN\\QMXKRN.DLL>\n"
                  "DLL <QMXKRN  > is loaded <10000000, 100009a0> <krn_entry_point> address is 10000250\n"
                  "\nThe DLL is <C:\\QMX\\BIN\\QMXKRN.DLL>\n"
                  "DLL <QMXKRN  > is loaded <30000000, 300009a0> <krn_entry_point> address is 30000250\n" +
                  CLOSING_LINE + later_sections() + end_line());
}

// Three records: the second relocates QMXKRN elsewhere; QMXSQL has no symbol
// file and is tried again, with its message, in every record that lists it.
std::vector<RecordFields> three_records() {
    // The address of 0 keeps the date check out of these tests: the entry prints NOT FOUND and no
    // warning, although its missing symbol file has no matching stamp.
    const ModuleFields sql{0, 8, 0, KRN_TIME, "C:\\QMX\\BIN\\QMXSQL.DLL"};
    return {record_with({krn_entry(0x10000250), sql}), record_with({krn_entry(0x20000250), sql}),
            record_with({krn_entry(0x10000250)})};
}

// The first address is the module's base, not that of its first symbol: krn_start at 0x100 does
// not appear in the range. The last is the base plus the highest symbol offset.
std::string krn_lines(const std::string& base, const std::string& last, const std::string& anchor) {
    return "\nThe DLL is <C:\\QMX\\BIN\\QMXKRN.DLL>\nDLL <QMXKRN  > is loaded <" + base + ", " + last +
           "> <krn_entry_point> address is " + anchor + "\n";
}

// The upper-case extension selects the list for all records. The third returns to the first one's
// address, so a range left over from the second would show as 20000000.
TEST_F(ModuleList, EveryRecordOfATrpFileCarriesTheList) {
    const ToolRun result = run(three_records(), "crash.TRP");
    const std::string sql = "\nThe DLL is <C:\\QMX\\BIN\\QMXSQL.DLL>\n" + cannot_open("QMXSQL") +
                            "DLL <QMXSQL  > was loaded <sql_dispatch_table> was NOT FOUND\n";
    EXPECT_EQ(result.standard_output,
              RECORD_HEADING + EXE_PART + krn_lines("10000000", "100009a0", "10000250") + sql + CLOSING_LINE +
                  later_sections() + RECORD_HEADING + EXE_PART + krn_lines("20000000", "200009a0", "20000250") + sql +
                  CLOSING_LINE + later_sections(1) + RECORD_HEADING + EXE_PART +
                  krn_lines("10000000", "100009a0", "10000250") + CLOSING_LINE + later_sections(2) + end_line());
    EXPECT_EQ(result.status, 4);
}

TEST_F(ModuleList, OtherFilesCarryTheListInTheFirstRecordOnly) {
    const std::string sql = "\nThe DLL is <C:\\QMX\\BIN\\QMXSQL.DLL>\n" + cannot_open("QMXSQL") +
                            "DLL <QMXSQL  > was loaded <sql_dispatch_table> was NOT FOUND\n";
    // The match is exact: lower or mixed case does not count, nor does a name that is TRP without
    // a dot. In the later records the closing line then follows the heading directly, without even
    // the EXE line.
    for (const char* name : {"crash.trp", "crash.Trp", "TRP"}) {
        const ToolRun result = run(three_records(), name);
        EXPECT_EQ(result.standard_output, RECORD_HEADING + EXE_PART + krn_lines("10000000", "100009a0", "10000250") +
                                              sql + CLOSING_LINE + later_sections() + RECORD_HEADING + CLOSING_LINE +
                                              later_sections(1) + RECORD_HEADING + CLOSING_LINE + later_sections(2) +
                                              end_line())
            << name;
        EXPECT_EQ(result.status, 4) << name;
    }
}

// The second record's second entry ends inside its module_path.
Bytes file_cut_in_second_record() {
    Bytes bytes = build_trap_file({record_with({krn_entry(0x10000250)})});
    const Bytes second = build_trap_file({record_with({krn_entry(0x20000250), krn_entry(0x30000250)})});
    // The sum is 700 bytes: everything up to the end of the first entry, then 120 bytes of the
    // second. The record before it is whole, so the failure falls in a record whose list is not
    // written with this file name.
    const std::size_t cut_at = 300 + 280 + 20 + 100;
    bytes.insert(bytes.end(), second.begin(), second.begin() + cut_at);
    return bytes;
}

TEST_F(ModuleList, AnEntryCutShortEndsTheRunEvenWhereTheListIsNotWritten) {
    // run() writes whole records only, so the cut bytes are written here and the tool is started
    // directly.
    work.write("crash.trp", file_cut_in_second_record());
    input_path = work.file("crash.trp");
    ToolOptions options;
    options.environment["TZ"] = "UTC0";
    const ToolRun result = testing::run_tool({"-p", symbols.path(), input_path}, options);
    // The second record's entries are read although they are not listed, so the cut is still
    // noticed. Processing stops there: no closing line, no later sections and no end line follow.
    // The status is 8, where a run that reaches its end gives 4.
    EXPECT_EQ(result.standard_output, RECORD_HEADING + EXE_PART + krn_lines("10000000", "100009a0", "10000250") +
                                          CLOSING_LINE + later_sections() + RECORD_HEADING +
                                          "Invalid input file detected when reading DLL details \n"
                                          ">>> Invalid input file detected when reading DLL details\n");
    EXPECT_EQ(result.status, 8);

    // The same input with an output file shows which message goes where: the one with a blank
    // before the line end to standard output, the one with the >>> prefix to the report.
    const ToolRun with_outfile =
        testing::run_tool({"-p", symbols.path(), input_path, work.file("report.txt")}, options);
    EXPECT_EQ(with_outfile.standard_output, "Invalid input file detected when reading DLL details \n");
    EXPECT_EQ(report_file(), RECORD_HEADING + EXE_PART + krn_lines("10000000", "100009a0", "10000250") + CLOSING_LINE +
                                 later_sections() + RECORD_HEADING +
                                 ">>> Invalid input file detected when reading DLL details\n");
    EXPECT_EQ(with_outfile.status, 8);
}

TEST_F(ModuleList, AnEntryCutShortInTheListedRecordKeepsTheLinesBeforeIt) {
    Bytes bytes = build_trap_file({record_with({krn_entry(0x10000250), krn_entry(0x20000250)})});
    // Ends 19 bytes into the second entry, ahead of its path. The first entry's lines are already
    // in the report, while the second leaves no line of its own, not even its DLL line.
    bytes.resize(300 + 280 + 19);
    work.write("crash.TRP", bytes);
    input_path = work.file("crash.TRP");
    ToolOptions options;
    options.environment["TZ"] = "UTC0";
    const ToolRun result = testing::run_tool({"-p", symbols.path(), input_path}, options);
    EXPECT_EQ(result.standard_output, RECORD_HEADING + EXE_PART + krn_lines("10000000", "100009a0", "10000250") +
                                          "Invalid input file detected when reading DLL details \n"
                                          ">>> Invalid input file detected when reading DLL details\n");
    EXPECT_EQ(result.status, 8);
}

// The date check compares year, month, day, hour and minute in local time.
struct DateCase {
    // Also the name of the test instance, so it must consist of letters, digits and underscores.
    const char* what;
    // In the TZ notation the sign is reversed: NPT-5:45 lies 5 hours 45 minutes east of UTC, EST5
    // five hours west.
    std::string time_zone;
    // Stored in the symbol file; timestamp below goes into the module entry. Both are in UTC and
    // are shown in local time.
    std::uint64_t dbg_time;
    std::uint64_t timestamp;
    // Empty when the two times agree to the minute.
    std::optional<std::string> warning;
};

// Found by GoogleTest through the argument's namespace, so that a failure names the case instead
// of dumping the bytes of the struct.
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.what; }

class DateCheck : public ModuleList, public ::testing::WithParamInterface<DateCase> {};

TEST_P(DateCheck, WarnsOnStandardOutputAndThenOnTheReport) {
    const DateCase& c = GetParam();
    QMX_REQUIRE_TIME_ZONE(c.time_zone);
    // Replaces the constructor's file. Its only symbol is the anchor at 0x250, so the range ends
    // at 10000250 and not at 100009a0.
    symbols.write("QMXKRN.dbg", build_symbol_file(c.dbg_time, {{0x250, "krn_entry_point", "krn"}}));
    const std::vector<RecordFields> records = {record_with({krn_entry(0x10000250, c.timestamp)})};
    const std::string list = RECORD_HEADING + EXE_PART + krn_lines("10000000", "10000250", "10000250");
    const std::string warning = c.warning.value_or("");

    // Without an output file the two copies of the warning follow each other; the second run
    // separates them, one on standard output and one in the report.
    const ToolRun plain = run(records, "crash.trp", false, c.time_zone);
    EXPECT_EQ(plain.standard_output, list + warning + warning + CLOSING_LINE + later_sections() + end_line());

    const ToolRun with_outfile = run(records, "crash.trp", true, c.time_zone);
    EXPECT_EQ(with_outfile.standard_output, warning + end_line());
    EXPECT_EQ(report_file(), list + warning + CLOSING_LINE + later_sections());
    EXPECT_EQ(with_outfile.status, 4);
}

// The eastern cases cross into the next year: 18:20:30 UTC plus 5:45 is 00:05:30 on 1 January
// 2026. The two that agree differ in their seconds only, 30 against 59 or 0, which shows that
// seconds are ignored. In west_year_differs month, day, hour and minute are equal and only the
// year can bring the warning; 04:00 UTC less five hours is 23:00 on the day before. A zero stamp
// is the start of 1601 in UTC, so the eastern zone shows it as 05:45 that day.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateCheck,
    ::testing::Values(
        DateCase{"utc_same_minute", "UTC0", KRN_TIME, file_time_of(2025, 12, 31, 18, 20, 59), std::nullopt},
        DateCase{"east_same_minute", "NPT-5:45", KRN_TIME, file_time_of(2025, 12, 31, 18, 20, 0), std::nullopt},
        DateCase{"utc_minute_differs", "UTC0", KRN_TIME, file_time_of(2025, 12, 31, 18, 21, 30),
                 "WARNING .date mismatch for QMXKRN [dbg = 12/31/2025 18:20:30] [trapfile = 12/31/2025 18:21:30]\n"},
        DateCase{"east_minute_differs", "NPT-5:45", KRN_TIME, file_time_of(2025, 12, 31, 18, 21, 30),
                 "WARNING .date mismatch for QMXKRN [dbg = 01/01/2026 00:05:30] [trapfile = 01/01/2026 00:06:30]\n"},
        DateCase{"west_year_differs", "EST5", file_time_of(2026, 1, 1, 4, 0, 0), file_time_of(2025, 1, 1, 4, 0, 0),
                 "WARNING .date mismatch for QMXKRN [dbg = 12/31/2025 23:00:00] [trapfile = 12/31/2024 23:00:00]\n"},
        DateCase{"east_zero_dbg_time", "NPT-5:45", 0, KRN_TIME,
                 "WARNING .date mismatch for QMXKRN [dbg = 01/01/1601 05:45:00] [trapfile = 01/01/2026 00:05:30]\n"},
        // West of UTC a zero time stamp has no local time: its fields are all zero.
        DateCase{"west_zero_dbg_time", "EST5", 0, KRN_TIME,
                 "WARNING .date mismatch for QMXKRN [dbg = 00/00/00 00:00:00] [trapfile = 12/31/2025 13:20:30]\n"}),
    [](const ::testing::TestParamInfo<DateCase>& info) { return std::string(info.param.what); });

// A module without a symbol file is compared as if its time stamp were zero. Five hours west of
// UTC that would fall before 1601, so the warning shows zero fields, with a year of two digits,
// where the UTC test for QMXSQL shows 01/01/1601.
TEST_F(ModuleList, AMissingSymbolFileWestOfUtcWarnsWithZeroFields) {
    QMX_REQUIRE_TIME_ZONE("EST5");
    std::filesystem::remove(symbols.file("QMXKRN.dbg"));
    const ToolRun result = run({record_with({krn_entry(0x10000250)})}, "crash.trp", false, "EST5");
    const std::string warning =
        "WARNING .date mismatch for QMXKRN [dbg = 00/00/00 00:00:00] [trapfile = 12/31/2025 13:20:30]\n";
    EXPECT_EQ(result.standard_output,
              RECORD_HEADING + EXE_PART + "\nThe DLL is <C:\\QMX\\BIN\\QMXKRN.DLL>\n" + cannot_open("QMXKRN") +
                  "DLL <QMXKRN  > is loaded <00000000, 00000000> <krn_entry_point> address is 10000250\n" + warning +
                  warning + CLOSING_LINE + later_sections() + end_line());
}

TEST_F(ModuleList, AFileTooLargeForMemoryIsReportedAndTheRunGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer does not run under an address-space limit";
#endif
    // The case depends on the tool running out of memory, so it is skipped where memory cannot be
    // bounded.
    if (const std::optional<std::string> reason = testing::unbounded_memory_reason()) GTEST_SKIP() << *reason;
    // Enlarging the file leaves a hole, so 3 GiB of length take up hardly any disk space where the
    // file system supports sparse files.
    std::filesystem::resize_file(symbols.file("QMXSRV.dbg"), 3ull << 30);  // sparse
    ToolOptions options;
#if !defined(_WIN32)
    // Limits the tool's address space to 1 GiB, a third of the file's length, so memory for the
    // whole file cannot be had however much the machine has.
    options.wrapper = {"prlimit", "--as=1073741824"};
#endif  // a 32-bit tool on Windows cannot hold 3 GiB at all
    const ToolRun result = run({record_with({})}, "crash.trp", false, "UTC0", options);
    // The failure costs only the executable's symbols: the message takes the place of the one for
    // a file that cannot be opened, the rest of the report follows and the status stays 4.
    EXPECT_EQ(result.standard_output, RECORD_HEADING + "\nThe EXE is <C:\\QMX\\BIN\\QMXSRV.EXE>\n" +
                                          "Can't get memory to read " + symbol_path("QMXSRV") + " \n" + LIST_HEADING +
                                          CLOSING_LINE + later_sections() + end_line());
    EXPECT_EQ(result.status, 4);
}

}  // namespace
}  // namespace qmx
