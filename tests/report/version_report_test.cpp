// Whole runs of "/v": the version information of the first record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/output_stream.h"
#include "scoped_time_zone.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx::testing {
namespace {

// Sizes of the record's elements in the trap file, from which the tests below work out where to
// cut. They must agree with what build_trap_file writes: with exception and context present, the
// module entries start at 300 + 80 + 204 = 584.
constexpr std::size_t HEADER_BYTES = 300;
constexpr std::size_t EXCEPTION_BYTES = 80;
constexpr std::size_t CONTEXT_BYTES = 204;
// One module entry. The cut cases take its first 20 bytes as the descriptor and the rest as the
// path.
constexpr std::size_t MODULE_BYTES = 280;

// The heading of a record built from the default HeaderFields.
const std::string DEFAULT_HEADING =
    "Version information extracted from <crash.trp>\n"
    "-->QMX Release - 001a  [26] \n"
    "-->Time of dump  - 2026/12/22 15:4:5:6\n"
    "-->Failing Program C:\\QMX\\BIN\\QMXSRV.EXE\n";

// Goes to standard output even when the report has a file of its own. The space before the line
// end is part of the text, and its ">>>" partner has none.
const std::string DLL_DETAILS_PLAIN = "Invalid input file detected when reading DLL details \n";
// Goes wherever the report goes, so without an output file it follows the plain message on
// standard output.
const std::string DLL_DETAILS_REPORT = ">>> Invalid input file detected when reading DLL details\n";

// Gives each index its own anchor address, for example 0x10030000 for index 3. The arithmetic is
// unsigned 32-bit, so the largest index wraps around to 0x0FFF0000 without harm.
ModuleFields module_at(std::uint32_t index, std::uint64_t stamp) {
    ModuleFields module;
    module.module_index = index;
    module.anchor_address = 0x10000000 + index * 0x10000;
    module.timestamp = stamp;
    // The path deliberately differs from the names in the expected lines: the report must name a
    // module by its index (3 is QMXIO), not by its path.
    module.module_path = "C:\\QMX\\BIN\\MODULE" + std::to_string(index) + ".DLL";
    return module;
}

// A complete record with every element present, and three modules.
RecordFields full_record() {
    RecordFields record;
    record.exception = ExceptionFields{};
    record.context = ContextFields{};
    // The indexes are out of order (3, 10, 0), so the expected lines also prove that the report
    // keeps the order of the file.
    record.modules = {module_at(3, file_time_of(2026, 2, 3, 13, 5, 0)),
                      module_at(10, file_time_of(2025, 11, 30, 9, 15, 59)),
                      module_at(0, file_time_of(2026, 12, 1, 23, 59, 30))};
    // The code, frames and stack words are there to be ignored, since version mode stops after the
    // modules.
    record.code = Bytes{0x55, 0x8B, 0xEC, 0x90};
    record.header.code_address = 0x10001232;
    record.frames = {FrameFields{0x0012FF80, 0x10002000, 1, 2, 3}};
    record.stack_words = {0x11111111, 0x22222222};
    return record;
}

// In UTC both times of a line agree. Month and day are padded to two digits but hour and minute
// are not, so 13:05 is written as 13:5.
const std::string FULL_RECORD_MODULE_LINES_UTC =
    "DLL <QMXIO   > <UTC 2026/02/03 13:5> <LOCAL 2026/02/03 13:5> \n"
    "DLL <QMXEXEC > <UTC 2025/11/30 9:15> <LOCAL 2025/11/30 9:15> \n"
    "DLL <QMXSYS  > <UTC 2026/12/01 23:59> <LOCAL 2026/12/01 23:59> \n";

// Keeps the scratch directory together with the result, so that a test can still read an output
// file after the tool has ended.
struct VersionRun {
    ScratchDirectory directory;
    ToolRun run;
};

// Runs `arguments` in a scratch directory holding the trap file crash.trp,
// with TZ set to `zone`.
void run_in(VersionRun& result, const Bytes& trap_file, const std::string& zone,
            const std::vector<std::string>& arguments) {
    result.directory.write("crash.trp", trap_file);
    ToolOptions options;
    // The trap file is then found by its bare name, which is also what the heading quotes.
    options.working_directory = result.directory.path();
    options.environment["TZ"] = zone;
    result.run = run_tool(arguments, options);
}

// For tests that need just the output and status. The directory goes out of scope on return, so
// tests with an output file call run_in themselves.
ToolRun run_version_mode(const Bytes& trap_file, const std::string& zone = "UTC0") {
    VersionRun result;
    run_in(result, trap_file, zone, {"/v", "crash.trp"});
    return result.run;
}

// Works on its own copy of the bytes. The size must not exceed the present length, or resize would
// lengthen the file instead of cutting it.
Bytes cut_to(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// Without an output file the report itself goes to standard output. Standard error must stay
// empty.
TEST(VersionReport, FirstRecordGivesHeadingAndOneLinePerModule) {
    const ToolRun run = run_version_mode(build_trap_file({full_record()}));
    EXPECT_EQ(run.standard_output, DEFAULT_HEADING + FULL_RECORD_MODULE_LINES_UTC);
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(run.status, 4);
}

// A record without modules is a normal result, with the same status 4 as a full one.
TEST(VersionReport, ModuleCountZeroGivesTheHeadingAlone) {
    RecordFields record = full_record();
    record.modules.clear();
    const ToolRun run = run_version_mode(build_trap_file({record}));
    EXPECT_EQ(run.standard_output, DEFAULT_HEADING);
    EXPECT_EQ(run.status, 4);
}

TEST(VersionReport, OnlyTheFirstOfSeveralRecordsIsReported) {
    // The second record differs in release, program and modules, so anything taken from it would
    // show in the output.
    RecordFields second = full_record();
    second.header.release = 0x2b;
    second.header.exe_path = "C:\\OTHER.EXE";
    second.modules = {module_at(5, file_time_of(2020, 1, 1, 0, 0, 0))};
    RecordFields third = full_record();
    Bytes file = build_trap_file({full_record(), second, third});
    // The third record ends inside its exception record: reading it would fail.
    file.resize(file.size() - build_record(third).size() + HEADER_BYTES + 10);

    const ToolRun run = run_version_mode(file);
    EXPECT_EQ(run.standard_output, DEFAULT_HEADING + FULL_RECORD_MODULE_LINES_UTC);
    EXPECT_EQ(run.status, 4);
}

TEST(VersionReport, NothingAfterTheModuleEntriesIsRead) {
    // Code dump flagged with a code_size of 0, and the file ends after the
    // last module entry: no code dump, frame list or stack dump is read.
    RecordFields record = full_record();
    record.header.code_size = 0;
    // With three modules this is 584 + 840 = 1424 bytes, the exact end of the last entry, so
    // reading even one byte more would hit the end of the file.
    const std::size_t after_modules = HEADER_BYTES + EXCEPTION_BYTES + CONTEXT_BYTES + 3 * MODULE_BYTES;
    const ToolRun run = run_version_mode(cut_to(build_trap_file({record}), after_modules));
    EXPECT_EQ(run.standard_output, DEFAULT_HEADING + FULL_RECORD_MODULE_LINES_UTC);
    EXPECT_EQ(run.status, 4);
}

// Without the two optional records the module entries follow the header directly, at offset 300
// instead of 584, so the reader cannot rely on a fixed offset.
TEST(VersionReport, RecordWithoutExceptionAndContextGoesStraightToTheModules) {
    RecordFields record = full_record();
    record.exception.reset();
    record.context.reset();
    const ToolRun run = run_version_mode(build_trap_file({record}));
    EXPECT_EQ(run.standard_output, DEFAULT_HEADING + FULL_RECORD_MODULE_LINES_UTC);
    EXPECT_EQ(run.status, 4);
}

// A file cut after a given number of bytes, and what must follow the heading. Each size keeps the
// whole header, as the test expects the complete heading every time.
struct CutCase {
    const char* name;
    // When false, the context record starts right after the header.
    bool with_exception;
    std::size_t size;
    std::string output_after_heading;
    // 0 when the exception or context record is cut, 8 when a module entry is.
    int status;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class VersionReportCutShort : public ::testing::TestWithParam<CutCase> {};

// The heading and the lines of complete modules must already be written when the cut is met, so a
// failure adds to the output and takes nothing back.
TEST_P(VersionReportCutShort, StopsWithTheMessagesOfTheElementCut) {
    RecordFields record = full_record();
    if (!GetParam().with_exception) record.exception.reset();
    const ToolRun run = run_version_mode(cut_to(build_trap_file({record}), GetParam().size));
    EXPECT_EQ(run.standard_output, DEFAULT_HEADING + GetParam().output_after_heading);
    EXPECT_EQ(run.status, GetParam().status);
}

// The first line belongs to standard output and the second to the report. They stand together only
// because no output file is given in these cases.
const std::string EXCEPTION_PAIR =
    "Invalid input file detected when reading exception record\n"
    ">>> Invalid input file detected when reading exception record\n";
const std::string CONTEXT_PAIR =
    "Invalid input file detected when reading context record\n"
    ">>> Invalid input file detected when reading context record\n";
// The lines of the two entries that precede a cut third one.
const std::string TWO_MODULE_LINES =
    "DLL <QMXIO   > <UTC 2026/02/03 13:5> <LOCAL 2026/02/03 13:5> \n"
    "DLL <QMXEXEC > <UTC 2025/11/30 9:15> <LOCAL 2025/11/30 9:15> \n";
// 584 + 2 * 280 = 1144, the offset at which the third module entry starts.
constexpr std::size_t THIRD_ENTRY = HEADER_BYTES + EXCEPTION_BYTES + CONTEXT_BYTES + 2 * MODULE_BYTES;

// The cuts lie on both sides of the element boundaries: at 300 nothing of the exception record is
// left, at 379 one byte of it is missing, and at 380 it is whole and the context record fails
// instead. The third module entry is cut at its start (1144), inside the descriptor (1154), before
// the path (1164) and one byte before its end (1423). All four give the same messages, so a partly
// read entry never yields a line of its own.
INSTANTIATE_TEST_SUITE_P(
    Elements, VersionReportCutShort,
    ::testing::Values(
        CutCase{"ExceptionRecordMissing", true, HEADER_BYTES, EXCEPTION_PAIR, 0},
        CutCase{"ExceptionRecordOneByteShort", true, HEADER_BYTES + EXCEPTION_BYTES - 1, EXCEPTION_PAIR, 0},
        CutCase{"ContextRecordMissing", true, HEADER_BYTES + EXCEPTION_BYTES, CONTEXT_PAIR, 0},
        CutCase{"ContextRecordWithoutExceptionCut", false, HEADER_BYTES + CONTEXT_BYTES - 1, CONTEXT_PAIR, 0},
        CutCase{"FirstModuleEntryMissing", true, HEADER_BYTES + EXCEPTION_BYTES + CONTEXT_BYTES,
                DLL_DETAILS_PLAIN + DLL_DETAILS_REPORT, 8},
        CutCase{"ThirdModuleEntryMissing", true, THIRD_ENTRY, TWO_MODULE_LINES + DLL_DETAILS_PLAIN + DLL_DETAILS_REPORT,
                8},
        CutCase{"ThirdModuleEntryInsideDescriptor", true, THIRD_ENTRY + 10,
                TWO_MODULE_LINES + DLL_DETAILS_PLAIN + DLL_DETAILS_REPORT, 8},
        CutCase{"ThirdModuleEntryWithoutPath", true, THIRD_ENTRY + 20,
                TWO_MODULE_LINES + DLL_DETAILS_PLAIN + DLL_DETAILS_REPORT, 8},
        CutCase{"ThirdModuleEntryOneByteShort", true, THIRD_ENTRY + MODULE_BYTES - 1,
                TWO_MODULE_LINES + DLL_DETAILS_PLAIN + DLL_DETAILS_REPORT, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// The three tests with an output file spell the option as -V, /V and -v, so they also show that
// either prefix and either letter case is taken.
TEST(VersionReport, WithAnOutputFileTheReportGoesThereAndMessagesToStandardOutput) {
    VersionRun result;
    run_in(result, build_trap_file({full_record()}), "UTC0", {"-V", "crash.trp", "out.txt"});
    EXPECT_EQ(result.run.standard_output, "");
    EXPECT_EQ(result.directory.read_text("out.txt"), DEFAULT_HEADING + FULL_RECORD_MODULE_LINES_UTC);
    EXPECT_EQ(result.run.status, 4);
}

// Each half of the pair goes its own way: the plain message to standard output, and the ">>>" line
// to the file after the two modules that were read.
TEST(VersionReport, CutModuleEntryWithAnOutputFileSplitsTheDllDetailsPair) {
    VersionRun result;
    run_in(result, cut_to(build_trap_file({full_record()}), THIRD_ENTRY + 10), "UTC0", {"/V", "crash.trp", "out.txt"});
    EXPECT_EQ(result.run.standard_output, DLL_DETAILS_PLAIN);
    EXPECT_EQ(result.directory.read_text("out.txt"), DEFAULT_HEADING + TWO_MODULE_LINES + DLL_DETAILS_REPORT);
    EXPECT_EQ(result.run.status, 8);
}

TEST(VersionReport, CutExceptionRecordWithAnOutputFileSplitsTheFailurePair) {
    VersionRun result;
    // 40 of the 80 bytes of the exception record are left.
    run_in(result, cut_to(build_trap_file({full_record()}), HEADER_BYTES + 40), "UTC0", {"-v", "crash.trp", "out.txt"});
    EXPECT_EQ(result.run.standard_output, "Invalid input file detected when reading exception record\n");
    EXPECT_EQ(result.directory.read_text("out.txt"),
              DEFAULT_HEADING + ">>> Invalid input file detected when reading exception record\n");
    // A cut exception record ends with 0 even though messages were written, unlike the 8 of a cut
    // module entry.
    EXPECT_EQ(result.run.status, 0);
}

// Neither the leading "./" nor the mixed letter case may be normalised in the heading.
TEST(VersionReport, InputPathIsQuotedAsGiven) {
    VersionRun result;
    std::filesystem::create_directory(result.directory.file("dumps"));
    result.directory.write("dumps/Crash.TRP", build_trap_file({full_record()}));
    ToolOptions options;
    options.working_directory = result.directory.path();
    options.environment["TZ"] = "UTC0";
    // Called directly because run_in would store the trap file as crash.trp in the top directory.
    const ToolRun run = run_tool({"-v", "./dumps/Crash.TRP"}, options);
    // The first line of DEFAULT_HEADING names crash.trp, so it is dropped up to its line end and
    // the remaining three lines are reused.
    EXPECT_EQ(run.standard_output, "Version information extracted from <./dumps/Crash.TRP>\n" +
                                       DEFAULT_HEADING.substr(DEFAULT_HEADING.find('\n') + 1) +
                                       FULL_RECORD_MODULE_LINES_UTC);
    EXPECT_EQ(run.status, 4);
}

// The expected heading leaves out the first line, which the test puts in front itself because it
// is the same for every case.
struct HeadingCase {
    const char* name;
    HeaderFields header;
    std::string heading;
};

void PrintTo(const HeadingCase& c, std::ostream* os) { *os << c.name; }

class VersionReportHeading : public ::testing::TestWithParam<HeadingCase> {};

// The record has no modules, so the output ends with the heading.
TEST_P(VersionReportHeading, WritesTheHeaderFieldsAsStored) {
    RecordFields record;
    record.header = GetParam().header;
    const ToolRun run = run_version_mode(build_trap_file({record}));
    EXPECT_EQ(run.standard_output, "Version information extracted from <crash.trp>\n" + GetParam().heading);
    EXPECT_EQ(run.status, 4);
}

HeaderFields with_release(std::uint16_t release) {
    HeaderFields header;
    header.release = release;
    return header;
}

HeaderFields with_dump_time(DumpTime time) {
    HeaderFields header;
    header.dump_time = time;
    return header;
}

// Taking a std::string lets a case pass a path with a NUL inside it, which a plain C string could
// not carry.
HeaderFields with_exe_path(std::string path) {
    HeaderFields header;
    header.exe_path = std::move(path);
    return header;
}

const std::string DEFAULT_TIME_AND_PROGRAM =
    "-->Time of dump  - 2026/12/22 15:4:5:6\n"
    "-->Failing Program C:\\QMX\\BIN\\QMXSRV.EXE\n";
// The release is written twice, as four lower-case hex digits and then in decimal: 0x1a is 26.
const std::string DEFAULT_RELEASE = "-->QMX Release - 001a  [26] \n";

// In DumpTimeSmallFields the third value, 3, is not written: {2026, 1, 3, 5, 7, ...} gives
// 2026/01/05 7:. Fields of 65535 would turn negative if they were printed as signed 16-bit
// numbers. The length 17 is needed to carry the text behind the NUL, 8 characters of path, the NUL
// and 8 of leftover, none of which may appear after the path. 262 characters fill the path field
// without a NUL, so the output must stop at the end of the field and leave out "BEYOND".
INSTANTIATE_TEST_SUITE_P(
    Fields, VersionReportHeading,
    ::testing::Values(
        HeadingCase{"ReleaseZero", with_release(0), "-->QMX Release - 0000  [0] \n" + DEFAULT_TIME_AND_PROGRAM},
        HeadingCase{"ReleaseLargest", with_release(0xFFFF),
                    "-->QMX Release - ffff  [65535] \n" + DEFAULT_TIME_AND_PROGRAM},
        HeadingCase{"ReleaseLowerCaseHex", with_release(0xABC),
                    "-->QMX Release - 0abc  [2748] \n" + DEFAULT_TIME_AND_PROGRAM},
        HeadingCase{
            "DumpTimeSmallFields", with_dump_time(DumpTime{2026, 1, 3, 5, 7, 3, 9, 45}),
            DEFAULT_RELEASE + "-->Time of dump  - 2026/01/05 7:3:9:45\n-->Failing Program C:\\QMX\\BIN\\QMXSRV.EXE\n"},
        HeadingCase{"DumpTimeUnsignedFields",
                    with_dump_time(DumpTime{65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535}),
                    DEFAULT_RELEASE + "-->Time of dump  - 65535/65535/65535 65535:65535:65535:65535\n"
                                      "-->Failing Program C:\\QMX\\BIN\\QMXSRV.EXE\n"},
        HeadingCase{
            "DumpTimeZeroFields", with_dump_time(DumpTime{0, 0, 0, 0, 0, 0, 0, 0}),
            DEFAULT_RELEASE + "-->Time of dump  - 0/00/00 0:0:0:0\n-->Failing Program C:\\QMX\\BIN\\QMXSRV.EXE\n"},
        HeadingCase{"ProgramEndsAtItsNul", with_exe_path(std::string("C:\\A.EXE\0LEFTOVER", 17)),
                    DEFAULT_RELEASE + "-->Time of dump  - 2026/12/22 15:4:5:6\n-->Failing Program C:\\A.EXE\n"},
        HeadingCase{"ProgramFillingItsWholeField", with_exe_path(std::string(262, 'P') + "BEYOND"),
                    DEFAULT_RELEASE + "-->Time of dump  - 2026/12/22 15:4:5:6\n-->Failing Program " +
                        std::string(262, 'P') + "\n"},
        HeadingCase{"ProgramEmpty", with_exe_path(""),
                    DEFAULT_RELEASE + "-->Time of dump  - 2026/12/22 15:4:5:6\n-->Failing Program \n"}),
    [](const auto& info) { return std::string(info.param.name); });

// One module stamp seen from one time zone, with the whole line expected for it.
struct StampCase {
    const char* name;
    // In the POSIX notation the sign is reversed: "XST-3" is three hours east of UTC and "XST+5"
    // five hours west.
    const char* zone;
    std::uint32_t module_index;
    // A file time, counted in units of 100 nanoseconds from the start of 1601.
    std::uint64_t stamp;
    std::string line;
};

void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }

class VersionReportModuleLine : public ::testing::TestWithParam<StampCase> {};

TEST_P(VersionReportModuleLine, NamesTheModuleAndItsStampInUtcAndLocalTime) {
    QMX_REQUIRE_TIME_ZONE(GetParam().zone);
    RecordFields record;
    record.modules = {module_at(GetParam().module_index, GetParam().stamp)};
    // The zone reaches the tool through its environment, so this process keeps its own.
    const ToolRun run = run_version_mode(build_trap_file({record}), GetParam().zone);
    EXPECT_EQ(run.standard_output, DEFAULT_HEADING + GetParam().line);
    EXPECT_EQ(run.status, 4);
}

// Daylight time (UTC+2, standard time UTC+1) all year, so whatever today is.
constexpr const char* ALL_YEAR_DAYLIGHT = "XST-1XDT-2,J1/0,J365/26";

// The local time is the stamp moved by the bias, date included: 13:5 in a zone 11 hours east is
// 0:5 on the next day. Adding 9'999'999 units stays just short of a full second, so nothing may be
// rounded up. Index 53 is the last with a name; from 54 on it is UNKNOWN. Stamps from 2 to the
// power 63 have no date and give zeros. The two times fail separately: three hours added to the
// largest valid stamp spoil the local time and leave the UTC time as it is.
INSTANTIATE_TEST_SUITE_P(
    Stamps, VersionReportModuleLine,
    ::testing::Values(
        StampCase{"AfternoonInFebruaryUtc", "UTC0", 3, file_time_of(2026, 2, 3, 13, 5, 0),
                  "DLL <QMXIO   > <UTC 2026/02/03 13:5> <LOCAL 2026/02/03 13:5> \n"},
        StampCase{"AfternoonInFebruaryEast", "XST-3", 3, file_time_of(2026, 2, 3, 13, 5, 0),
                  "DLL <QMXIO   > <UTC 2026/02/03 13:5> <LOCAL 2026/02/03 16:5> \n"},
        StampCase{"AfternoonInFebruaryWest", "XST+5", 3, file_time_of(2026, 2, 3, 13, 5, 0),
                  "DLL <QMXIO   > <UTC 2026/02/03 13:5> <LOCAL 2026/02/03 8:5> \n"},
        StampCase{"LocalTimeOnTheNextDay", "XST-11", 3, file_time_of(2026, 2, 3, 13, 5, 0),
                  "DLL <QMXIO   > <UTC 2026/02/03 13:5> <LOCAL 2026/02/04 0:5> \n"},
        StampCase{"LocalTimeInThePreviousYear", "XST+5", 3, file_time_of(2026, 1, 1, 2, 0, 0),
                  "DLL <QMXIO   > <UTC 2026/01/01 2:0> <LOCAL 2025/12/31 21:0> \n"},
        StampCase{"SecondsAreNotWritten", "UTC0", 3, file_time_of(2026, 2, 3, 13, 5, 59) + 9'999'999,
                  "DLL <QMXIO   > <UTC 2026/02/03 13:5> <LOCAL 2026/02/03 13:5> \n"},
        StampCase{"WinterStampTakesTheDaylightBiasInForce", ALL_YEAR_DAYLIGHT, 3, file_time_of(2026, 1, 15, 10, 0, 0),
                  "DLL <QMXIO   > <UTC 2026/01/15 10:0> <LOCAL 2026/01/15 12:0> \n"},
        StampCase{"LastRowOfTheTable", "UTC0", 53, file_time_of(2026, 2, 3, 13, 5, 0),
                  "DLL <QMXSYS  > <UTC 2026/02/03 13:5> <LOCAL 2026/02/03 13:5> \n"},
        StampCase{"IndexJustAboveTheTable", "UTC0", 54, file_time_of(2026, 2, 3, 13, 5, 0),
                  "DLL <UNKNOWN > <UTC 2026/02/03 13:5> <LOCAL 2026/02/03 13:5> \n"},
        StampCase{"LargestIndex", "UTC0", 0xFFFFFFFF, file_time_of(2026, 2, 3, 13, 5, 0),
                  "DLL <UNKNOWN > <UTC 2026/02/03 13:5> <LOCAL 2026/02/03 13:5> \n"},
        StampCase{"ZeroStampEast", "XST-3", 3, 0, "DLL <QMXIO   > <UTC 1601/01/01 0:0> <LOCAL 1601/01/01 3:0> \n"},
        // West of UTC a zero stamp has no local time before 1601.
        StampCase{"ZeroStampWest", "XST+5", 3, 0, "DLL <QMXIO   > <UTC 1601/01/01 0:0> <LOCAL 0/00/00 0:0> \n"},
        StampCase{"LargestStamp", "UTC0", 3, 0x7FFF'FFFF'FFFF'FFFFull,
                  "DLL <QMXIO   > <UTC 30828/09/14 2:48> <LOCAL 30828/09/14 2:48> \n"},
        StampCase{"LargestStampPushedOutOfRangeEast", "XST-3", 3, 0x7FFF'FFFF'FFFF'FFFFull,
                  "DLL <QMXIO   > <UTC 30828/09/14 2:48> <LOCAL 0/00/00 0:0> \n"},
        StampCase{"StampFromTwoToTheSixtyThird", "UTC0", 3, 0x8000'0000'0000'0000ull,
                  "DLL <QMXIO   > <UTC 0/00/00 0:0> <LOCAL 0/00/00 0:0> \n"},
        StampCase{"LargestFileTime", "XST+5", 3, 0xFFFF'FFFF'FFFF'FFFFull,
                  "DLL <QMXIO   > <UTC 0/00/00 0:0> <LOCAL 0/00/00 0:0> \n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Result of a run without a child process. The status starts at -1, which no test expects, so a
// status that was never set cannot pass.
struct InProcessRun {
    std::string standard_output;
    int status = -1;
};

// The whole tool run in this process with an injected "now".
InProcessRun run_version_mode_at(const std::string& trap_path, std::time_t now) {
    InProcessRun result;
    // The arguments start with the option; there is no program name in front.
    const std::vector<std::string> arguments{"/v", trap_path};
    // The stream collects the output in the string of the result, which is declared first and so
    // outlives it.
    OutputStream standard_output(result.standard_output);
    result.status = run_qmxtrap(arguments, standard_output, now);
    return result;
}

// A moment at which the tool is supposed to run, and the module lines that must come out then.
struct BiasNowCase {
    const char* name;
    std::time_t now;
    std::string local_parts;  // of the winter line, then of the summer line
};

void PrintTo(const BiasNowCase& c, std::ostream* os) { *os << c.name; }

class VersionReportAtNow : public ::testing::TestWithParam<BiasNowCase> {};

// Both stamps take the bias in force now, not the one at their own date.
TEST_P(VersionReportAtNow, ShiftsEveryStampByTheBiasInForceNow) {
    QMX_REQUIRE_TIME_ZONE("CET-1CEST,M3.5.0,M10.5.0/3");
    // The tool runs inside this process, so the zone has to be set here and not through a child's
    // environment. It must be in force before the run starts.
    const ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const ScratchDirectory directory;
    RecordFields record;
    // One stamp from winter and one from summer, both at 10:00 UTC, so that a bias chosen by the
    // stamp's own date would give two different local hours.
    record.modules = {module_at(3, file_time_of(2026, 1, 15, 10, 0, 0)),
                      module_at(10, file_time_of(2026, 7, 1, 10, 0, 0))};
    directory.write("crash.trp", build_trap_file({record}));
    // The full path is needed because the working directory of this process is not the scratch
    // directory, and the heading then quotes it in full.
    const std::string path = directory.file("crash.trp");

    const InProcessRun run = run_version_mode_at(path, GetParam().now);
    EXPECT_EQ(run.standard_output, "Version information extracted from <" + path + ">\n" +
                                       DEFAULT_HEADING.substr(DEFAULT_HEADING.find('\n') + 1) + GetParam().local_parts);
    EXPECT_EQ(run.status, 4);
}

// In August both stamps move by two hours, to 12:0, and in December both by one, to 11:0.
// Converting each by its own date would give 11:0 for January and 12:0 for July in both cases.
INSTANTIATE_TEST_SUITE_P(
    Seasons, VersionReportAtNow,
    ::testing::Values(BiasNowCase{"SummerNow", utc_instant(2026, 8, 10, 12, 0),
                                  "DLL <QMXIO   > <UTC 2026/01/15 10:0> <LOCAL 2026/01/15 12:0> \n"
                                  "DLL <QMXEXEC > <UTC 2026/07/01 10:0> <LOCAL 2026/07/01 12:0> \n"},
                      BiasNowCase{"WinterNow", utc_instant(2026, 12, 10, 12, 0),
                                  "DLL <QMXIO   > <UTC 2026/01/15 10:0> <LOCAL 2026/01/15 11:0> \n"
                                  "DLL <QMXEXEC > <UTC 2026/07/01 10:0> <LOCAL 2026/07/01 11:0> \n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Symbol files that a full report would load and write about: valid ones
// whose time stamps disagree with the trap file, a missing one and one that
// cannot be read. Version mode opens none of them.
TEST(VersionReport, OpensNoSymbolFile) {
    VersionRun result;
    const std::string symbols = result.directory.file("symbols");
    std::filesystem::create_directory(symbols);
    // The stamp of 2001 matches none of the modules, whose stamps are from 2025 and 2026, so
    // loading one of these files would give cause for a mismatch warning.
    const Bytes symbol_file =
        build_symbol_file(file_time_of(2001, 1, 1, 0, 0, 0),
                          {{0x1000, "qmx_module_anchor", "CODE"}, {0x2000, "krn_entry_point", "CODE"}});
    result.directory.write("symbols/QMXSRV.dbg", symbol_file);
    // The files carry the names the report gives to indexes 3 and 0, so a lookup by module name
    // would find them.
    result.directory.write("symbols/QMXIO.dbg", symbol_file);
    result.directory.write("symbols/QMXSYS.dbg", symbol_file);
    ::chmod(result.directory.file("symbols/QMXSYS.dbg").c_str(), 0);
    // QMXEXEC.dbg is missing.
    RecordFields record = full_record();
    record.modules[1].anchor_address = 0;  // a module that was not found

    // The symbol directory is passed along with /v, so the files are within reach of the tool and
    // are left alone by its own choice.
    run_in(result, build_trap_file({record}), "UTC0", {"/v", "-p", symbols, "crash.trp"});
    // The output is the same as without a symbol directory, and the zero anchor address leaves no
    // trace in it either.
    EXPECT_EQ(result.run.standard_output, DEFAULT_HEADING + FULL_RECORD_MODULE_LINES_UTC);
    EXPECT_EQ(result.run.status, 4);
}

}  // namespace
}  // namespace qmx::testing
