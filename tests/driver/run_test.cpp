// Whole runs of the built tool: the command line, the opening of files, the
// record loop, the failure pairs and every exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "platform_texts.h"
#include "report_texts.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using namespace testing;  // the report texts
using testing::Bytes;
using testing::RecordFields;
using testing::ScratchDirectory;
using testing::ToolOptions;
using testing::ToolRun;

// Builds small trap files in a scratch directory, runs the tool on them there and compares its
// status and its exact texts. The expected reports are put together from pieces, so a change in
// the wording of one piece is made in one helper. In these tests status 4 goes with a run that
// reaches its end line, and also with the usage line and refused files. A cut record gives 0 or 8,
// and output that could not be written gives 12.
const std::string USAGE = "qmxtrap [/p path] [/v] infile [outfile]\n";

// The default ids and the date are those of a record whose header fields are left as the builder
// sets them. The numbers of the time are not padded: 15:4:5:6.
std::string heading(const std::string& pid = "1234", const std::string& tid = "42") {
    return "\n\nDate - 2026:12:22    Time - 15:4:5:6\nThe following information is for pid <" + pid + "> tid <" + tid +
           ">\n";
}

// The module list of a record without modules whose executable has no symbol
// file under "syms".
std::string module_list_without_modules() {
    // The symbol file name is the base name of the executable with .dbg for .EXE, joined to the
    // directory by a backslash. This text holds only for runs given "-p syms".
    return "\nThe EXE is <C:\\QMX\\BIN\\QMXSRV.EXE>\nCan't open syms\\QMXSRV.dbg rc = " +
           std::to_string(testing::NO_SUCH_DIRECTORY) + "\n\n\nDLL Addresses:\n--------------\n\n" + PLUS_LINE;
}

// A stack dump of the one word "abcd" at `esp`.
std::string stack_of_abcd(const std::string& esp) {
    // The word 0x64636261 is printed as a number first and then as characters from its lowest byte
    // up: 0x61 is 'a' and 0x64 is 'd'.
    return "\n/*----- Stack Bottom ---*/  \n " + esp + " :64636261 abcd" + STACK_TOP;
}

// The smallest whole record: no exception, context, modules, code or frames,
// one stack word.
RecordFields minimal_record() {
    RecordFields record;
    record.stack_words = {0x64636261};
    return record;
}

// Without the module list the line of plus signs still stands. module_list_without_modules ends in
// that same line, so it must not be added a second time.
std::string minimal_record_text(bool with_module_list, const std::string& esp = "00000000") {
    return heading() + NO_EXCEPTION + NO_CONTEXT + (with_module_list ? module_list_without_modules() : PLUS_LINE) +
           CHAIN_HEADING + stack_of_abcd(esp);
}

class RunTest : public ::testing::Test {
protected:
    // The working directory is set here whatever the caller put in options, so that relative names
    // such as "crash.trp" and "syms" are looked up in the scratch directory.
    ToolRun run(const std::vector<std::string>& arguments, ToolOptions options = {}) {
        options.working_directory = dir.path();
        return testing::run_tool(arguments, options);
    }
    // The symbol path goes before the caller's options and the file name last: {"-F", "/f"}
    // becomes -p syms -F /f crash.trp. A test that needs another path or an outfile calls run
    // instead.
    ToolRun run_on(const Bytes& trap_bytes, const std::string& name, std::vector<std::string> before = {}) {
        dir.write(name, trap_bytes);
        before.insert(before.begin(), {"-p", "syms"});
        before.push_back(name);
        return run(before);
    }
    // Each outfile names crash.trp, which holds `trap`: the run is refused
    // and the trap file kept.
    void expect_outfile_refused(const Bytes& trap, const std::vector<std::string>& outfiles) {
        for (const std::string& outfile : outfiles) {
            const ToolRun result = run({"crash.trp", outfile});
            EXPECT_EQ(result.status, 4) << outfile;
            EXPECT_EQ(result.standard_output, "could not output file " + outfile + "\n");
            // The file is read again after each outfile, so the spelling that damaged it is the
            // one named. A file that is gone gives an empty optional, which also differs from the
            // expected bytes.
            const std::optional<std::string> kept = dir.read("crash.trp");
            EXPECT_EQ(kept, std::string(trap.begin(), trap.end())) << outfile;
        }
    }
    // GoogleTest makes a new fixture for each test, so files are not shared between tests. Within
    // one test they stay from run to run.
    ScratchDirectory dir;
};

TEST_F(RunTest, WithoutInfileWritesTheUsageLine) {
    // An option's value does not count as the infile: in {"-p", "x"} the x is taken as the path
    // and no infile is left. A -p without a value ends in the usage line too.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"-v"}, {"/V", "-f"}, {"-p"}, {"-p", "x"}, {"-P", "-v"}}) {
        const ToolRun result = run(arguments);
        EXPECT_EQ(result.status, 4);
        EXPECT_EQ(result.standard_output, USAGE);
        EXPECT_EQ(result.standard_error, "");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(RunTest, InfileThatCannotBeOpenedIsNamedAndNoOutfileIsCreated) {
    // A directory exists, and on Linux fopen even opens it for reading, so neither a check for
    // existence nor the open alone would refuse it.
    std::filesystem::create_directory(dir.file("folder"));
    for (const std::string& name : {std::string("missing.trp"), std::string("folder")}) {
        const ToolRun result = run({name, "out.txt"});
        EXPECT_EQ(result.status, 4);
        EXPECT_EQ(result.standard_output, "could not input file " + name + "\n");
        // The infile has to be opened before the outfile is created, or a mistyped infile name
        // would leave an empty report behind.
        EXPECT_FALSE(dir.exists("out.txt"));
    }
}

TEST_F(RunTest, OutfileThatCannotBeOpenedIsNamed) {
    // The trap file is a good one, so the outfile is the only thing that can fail.
    dir.write("crash.trp", testing::build_trap_file({minimal_record()}));
    const ToolRun result = run({"crash.trp", "no-such-dir/out.txt"});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_output, "could not output file no-such-dir/out.txt\n");
}

TEST_F(RunTest, OutfileNamingTheInfileIsRefusedAndTheTrapFileKept) {
    const Bytes trap = testing::build_trap_file({minimal_record()});
    dir.write("crash.trp", trap);
    // The directory must exist for "sub/../crash.trp" to resolve on POSIX systems. The hard link
    // is the same file under an unrelated name, which no comparison of path texts can find. On
    // POSIX a backslash is an ordinary character in a name, so the fourth spelling is refused only
    // if the tool takes it as a separator.
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::create_hard_link(dir.file("crash.trp"), dir.file("hard.trp"));
    expect_outfile_refused(trap, {"crash.trp", "./crash.trp", "sub/../crash.trp", "sub\\..\\crash.trp", "hard.trp"});
}

TEST_F(RunTest, OutfileNamingTheInfileByASymbolicLinkIsRefusedAndTheTrapFileKept) {
#if defined(_WIN32)
    // GTEST_SKIP returns from the test, so the code below is still compiled on Windows but does
    // not run there.
    GTEST_SKIP() << "no symbolic links: the C++ library of mingw-w64 cannot make them (and wine's "
                    "CreateSymbolicLink makes none)";
#endif
    const Bytes trap = testing::build_trap_file({minimal_record()});
    dir.write("crash.trp", trap);
    std::filesystem::create_symlink(dir.file("crash.trp"), dir.file("link.trp"));
    expect_outfile_refused(trap, {"link.trp"});
}

TEST_F(RunTest, FileWithoutWholeHeaderEndsAtOnceWithAnEmptyReport) {
    // The header takes 300 bytes, so 299 is the longest file without a whole one. Such a file gets
    // the ordinary end line and not a message about invalid input.
    for (std::size_t size : {0u, 1u, 299u}) {
        Bytes bytes = testing::build_trap_file({minimal_record()});
        bytes.resize(size);
        dir.write("short.trp", bytes);
        const ToolRun result = run({"short.trp", "report.txt"});
        EXPECT_EQ(result.status, 4) << size;
        EXPECT_EQ(result.standard_output, "end of processing for file short.trp\n");
        EXPECT_EQ(dir.read_text("report.txt"), "");
    }
}

TEST_F(RunTest, MinimalRecordWithReportOnStandardOutput) {
    const ToolRun result = run_on(testing::build_trap_file({minimal_record()}), "crash.trp");
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_output, minimal_record_text(true) + "end of processing for file crash.trp\n");
}

// Both are text: on Windows a line ends in "\r\n", as Windows readers expect.
TEST_F(RunTest, ReportAndStandardOutputEndTheirLinesThePlatformsWay) {
    dir.write("crash.trp", testing::build_trap_file({minimal_record()}));
    const std::string end_line = "end of processing for file crash.trp\n";
    const ToolRun to_file = run({"-p", "syms", "crash.trp", "report.txt"});
    EXPECT_EQ(dir.read("report.txt"), testing::with_platform_line_ends(minimal_record_text(true)));
    EXPECT_EQ(to_file.written_standard_output, testing::with_platform_line_ends(end_line));
    const ToolRun to_standard_output = run({"-p", "syms", "crash.trp"});
    // Without an outfile the report goes to standard output ahead of the end line, and both parts
    // must have the same line ends.
    EXPECT_EQ(to_standard_output.written_standard_output,
              testing::with_platform_line_ends(minimal_record_text(true) + end_line));
}

TEST_F(RunTest, BytesAfterTheLastRecordEndTheFileWithoutFailure) {
    Bytes bytes = testing::build_trap_file({minimal_record(), minimal_record()});
    // 299 more bytes are one too few for another header, so they count as the end of the file and
    // not as a cut record. One byte more would start a third record.
    bytes.resize(bytes.size() + 299, 0x5A);
    const ToolRun result = run_on(bytes, "crash.trp");
    EXPECT_EQ(result.status, 4);
    // The second record has no context record: its dump goes on from where the first one ended.
    EXPECT_EQ(result.standard_output, minimal_record_text(true) + minimal_record_text(false, "00000004") +
                                          "end of processing for file crash.trp\n");
}

TEST_F(RunTest, OnlyANameEndingInUpperCaseTrpGivesEveryRecordItsModuleList) {
    const Bytes bytes = testing::build_trap_file({minimal_record(), minimal_record(), minimal_record()});
    // No record has a context record, so each dump goes on from where the one before ended.
    const auto every = [](const std::string& esp) { return minimal_record_text(true, esp); };
    const auto later = [](const std::string& esp) { return minimal_record_text(false, esp); };
    // The dot is part of the ending: "TRP" alone does not count, while ".TRP" does with nothing
    // before it. The first record has its module list in all five cases, so only the later two
    // tell them apart.
    const struct {
        std::string name;
        bool every_record;
    } cases[] = {{"crash.TRP", true}, {"crash.trp", false}, {"crash.Trp", false}, {"TRP", false}, {".TRP", true}};
    for (const auto& c : cases) {
        const ToolRun result = run_on(bytes, c.name);
        EXPECT_EQ(result.standard_output,
                  every("00000000") +
                      (c.every_record ? every("00000004") + every("00000008") : later("00000004") + later("00000008")) +
                      "end of processing for file " + c.name + "\n")
            << c.name;
    }
}

TEST_F(RunTest, IgnoredFlagBitsAndFlagOptionChangeNothing) {
    RecordFields record = minimal_record();
    record.header.section_flags = 0xEC;  // 0x04, 0x08, 0x20, 0x40, 0x80
    // 0x13 holds just the bits that 0xEC leaves clear, among them those for the exception and
    // context records. Flags taken from this byte would make the tool look for records that the
    // file does not hold.
    record.header.unused_flag_bytes = {0xFF, 0x13, 0x01};
    const ToolRun result = run_on(testing::build_trap_file({record}), "crash.trp", {"-F", "/f"});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_output, minimal_record_text(true) + "end of processing for file crash.trp\n");
}

TEST_F(RunTest, SymbolDirectoryComesFromTheInstallationDirectoryWithoutPath) {
    dir.write("crash.trp", testing::build_trap_file({minimal_record()}));
    const std::string code = std::to_string(testing::NO_SUCH_DIRECTORY);
    const std::string install_message = "Can't open /no/such/qmx\\BIN\\QMXSRV.dbg rc = " + code + "\n";
    const std::string bare_message = "Can't open \\BIN\\QMXSRV.dbg rc = " + code + "\n";
    // An empty path counts as none given, and an empty QMX_INSTALL_DIR as one that is not set. In
    // the last two cases the directory part is empty, so the name starts at \BIN.
    const struct {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        std::string message;
    } cases[] = {
        {{"crash.trp"}, {{"QMX_INSTALL_DIR", "/no/such/qmx"}}, install_message},
        {{"-p", "", "crash.trp"}, {{"QMX_INSTALL_DIR", "/no/such/qmx"}}, install_message},
        {{"crash.trp"}, {}, bare_message},
        {{"crash.trp"}, {{"QMX_INSTALL_DIR", ""}}, bare_message},
    };
    for (const auto& c : cases) {
        ToolOptions options;
        options.environment = c.environment;
        const ToolRun result = run(c.arguments, options);
        EXPECT_NE(result.standard_output.find("\nThe EXE is <C:\\QMX\\BIN\\QMXSRV.EXE>\n" + c.message),
                  std::string::npos)
            << result.standard_output;
    }
}

TEST_F(RunTest, LongSymbolPathIsNeitherCutNorOverflowing) {
    // Each round adds four characters, so the path ends at exactly 600 after 150 rounds. It ends
    // in a backslash, and the expected message shows that no second one is put before QMXSRV.dbg.
    std::string path;
    while (path.size() < 600) path += "dir\\";
    dir.write("crash.trp", testing::build_trap_file({minimal_record()}));
    const ToolRun result = run({"-p", path, "crash.trp"});
    EXPECT_EQ(result.status, 4);
    const std::string message =
        "Can't open " + path + "QMXSRV.dbg rc = " + std::to_string(testing::OVERLONG_PATH) + "\n";
    EXPECT_NE(result.standard_output.find(message), std::string::npos);
}

RecordFields record_with_every_element() {
    RecordFields record = minimal_record();
    record.header.section_flags = 0x03;  // exception and context; the code dump is tested elsewhere
    record.exception = testing::ExceptionFields{};
    record.context = testing::ContextFields{};
    record.modules = {{0, 60, 0, 0, "C:\\QMX\\BIN\\ONE.DLL"}};
    // An empty frame list still takes four bytes in the file, which the offsets of the cut test
    // below rely on.
    record.frames = {};
    return record;
}

TEST_F(RunTest, CutRecordEndsInItsFailurePairWithAndWithoutOutfile) {
    const Bytes whole = testing::build_record(record_with_every_element());
    // The offsets add up the sizes of the parts in file order: 300 for the header, 80 for the
    // exception, 204 for the context, 280 for the one module and 4 for the frames. That puts them
    // at 300, 380, 584, 864 and 868. A change to record_with_every_element moves the later ones.
    const std::size_t exception_at = 300;
    const std::size_t context_at = exception_at + 80;
    const std::size_t module_at = context_at + 204;
    const std::size_t frames_at = module_at + 280;
    const std::size_t stack_at = frames_at + 4;
    const struct {
        // The number of bytes left of the record. The cut at frames_at + 2 lies before the stack,
        // yet it is reported as a failure in the stack dump section.
        std::size_t keep;
        // This line goes to standard output. For DLL details it has a blank before the line end
        // that the report's line lacks, and the blank must stay.
        std::string plain;
        std::string report;
        // A cut in the module details gives 8 and the other cuts 0, so neither can be mistaken for
        // the 4 of a run that reaches its end line.
        int status;
    } cases[] = {
        {exception_at + 79, "Invalid input file detected when reading exception record\n",
         ">>> Invalid input file detected when reading exception record\n", 0},
        {context_at + 1, "Invalid input file detected when reading context record\n",
         ">>> Invalid input file detected when reading context record\n", 0},
        {module_at + 19, "Invalid input file detected when reading DLL details \n",
         ">>> Invalid input file detected when reading DLL details\n", 8},
        {module_at + 279, "Invalid input file detected when reading DLL details \n",
         ">>> Invalid input file detected when reading DLL details\n", 8},
        {frames_at + 2, "Invalid input file detected when reading stack dump section\n",
         ">>> Invalid input file detected when reading stack dump section\n", 0},
        {stack_at + 4, "Invalid input file detected when reading stack dump section\n",
         ">>> Invalid input file detected when reading stack dump section\n", 0},
        {stack_at + 7, "Invalid input file detected when reading stack dump section\n",
         ">>> Invalid input file detected when reading stack dump section\n", 0},
    };
    // The whole report of the record, to compare the part written before the cut.
    dir.write("whole.trp", whole);
    const std::string whole_report = run({"-p", "syms", "whole.trp"}).standard_output;

    for (const auto& c : cases) {
        Bytes cut = whole;
        cut.resize(c.keep);
        dir.write("cut.trp", cut);

        const ToolRun to_file = run({"-p", "syms", "cut.trp", "report.txt"});
        EXPECT_EQ(to_file.status, c.status) << c.keep;
        EXPECT_EQ(to_file.standard_output, c.plain) << c.keep;
        const std::string report = dir.read_text("report.txt").value_or("<missing>");
        // This has to be an ASSERT: with a shorter report the subtraction below would wrap round
        // and substr would throw. The text "<missing>" is shorter than every expected line, so a
        // report that was not created stops here too.
        ASSERT_GE(report.size(), c.report.size()) << c.keep;
        EXPECT_EQ(report.substr(report.size() - c.report.size()), c.report) << c.keep;
        const std::string before_cut = report.substr(0, report.size() - c.report.size());
        // What was written before the cut must be the beginning of the whole report, so a cut
        // changes nothing in the parts already read.
        EXPECT_EQ(whole_report.substr(0, before_cut.size()), before_cut) << c.keep;

        const ToolRun to_standard_output = run({"-p", "syms", "cut.trp"});
        EXPECT_EQ(to_standard_output.status, c.status) << c.keep;
        // When both go to standard output, the plain line comes after the part already reported
        // and before the line with ">>>".
        EXPECT_EQ(to_standard_output.standard_output, before_cut + c.plain + c.report) << c.keep;
    }
}

TEST_F(RunTest, SecondRecordCutInsideItsContextKeepsTheFirstWhole) {
    RecordFields first = minimal_record();
    RecordFields second = minimal_record();
    second.context = testing::ContextFields{};
    Bytes bytes = testing::build_trap_file({first, second});
    // The second record has no exception record, so its context starts right after its 300-byte
    // header. 150 of the 204 context bytes are kept.
    bytes.resize(testing::build_record(first).size() + 300 + 150);  // inside the second context record
    const ToolRun result = run_on(bytes, "crash.trp");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_output, minimal_record_text(true) + heading() + NO_EXCEPTION +
                                          "Invalid input file detected when reading context record\n"
                                          ">>> Invalid input file detected when reading context record\n");
}

TEST_F(RunTest, ReportThatCannotBeWrittenWholeIsNoNormalEnd) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no device that is always full, as /dev/full is";
#endif
    dir.write("crash.trp", testing::build_trap_file({minimal_record()}));
    // On Linux /dev/full can be opened, but writes to it fail for lack of space, so the failure
    // shows only after the outfile was accepted. The end line still goes to standard output, and
    // status 12 takes the place of the usual 4.
    const ToolRun result = run({"-p", "syms", "crash.trp", "/dev/full"});
    EXPECT_EQ(result.status, 12);
    EXPECT_EQ(result.standard_output, "end of processing for file crash.trp\n");
    EXPECT_EQ(result.standard_error,
              "qmxtrap: the report could not be written whole to /dev/full: No space left on device\n");
}

TEST_F(RunTest, StandardOutputThatCannotBeWrittenIsNoNormalEnd) {
    dir.write("crash.trp", testing::build_trap_file({minimal_record()}));
    const struct {
        ToolOptions::StandardOutput standard_output;
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {ToolOptions::StandardOutput::broken_pipe, {"-p", "syms", "crash.trp"}, "Broken pipe"},
        {ToolOptions::StandardOutput::closed, {"-p", "syms", "crash.trp"}, "Bad file descriptor"},
        {ToolOptions::StandardOutput::closed, {"-p", "syms", "crash.trp", "report.txt"}, "Bad file descriptor"},
        {ToolOptions::StandardOutput::broken_pipe, {}, "Broken pipe"},  // the usage line
    };
    for (const auto& c : cases) {
        ToolOptions options;
        options.standard_output = c.standard_output;
        const ToolRun result = run(c.arguments, options);
        // A write to a pipe without a reader raises SIGPIPE, which ends a process by default. The
        // tool must live through it to write its message and return 12.
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 12);
        EXPECT_EQ(result.standard_error, "qmxtrap: standard output could not be written whole: " + c.message + "\n");
    }
    // With standard output closed, the report file still gets the whole report.
    EXPECT_EQ(dir.read_text("report.txt"), minimal_record_text(true));
}

TEST_F(RunTest, ReaderThatStopsAfterTheFirstLineEndsABigReport) {
#if defined(_WIN32)
    GTEST_SKIP() << "runs the tool in a POSIX shell pipeline (bash, head)";
#endif
    // Four million stack words: a report of some 60 MB, far more than a pipe
    // holds, so the tool is still writing when head has gone.
    RecordFields record = minimal_record();
    record.stack_words.assign(1 << 22, 0x64636261);
    dir.write("big.trp", testing::build_trap_file({record}));
    // After bash -c and its script, the next word becomes $0 and the rest $@, so "$0" "$@" runs
    // the tool with its arguments unchanged. With pipefail the pipeline gives the last status that
    // is not zero.
    ToolOptions options;
    // The status is the tool's: head ends with 0.
    options.wrapper = {"bash", "-o", "pipefail", "-c", "\"$0\" \"$@\" | head -1"};
    const ToolRun result = run({"-p", "syms", "big.trp"}, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 12);
    // The heading starts with two line ends, so the first line, all that head passes on, is empty.
    EXPECT_EQ(result.standard_output, "\n");
    EXPECT_EQ(result.standard_error, "qmxtrap: standard output could not be written whole: Broken pipe\n");
}

}  // namespace
}  // namespace qmx
