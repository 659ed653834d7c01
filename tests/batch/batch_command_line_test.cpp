// The batch's command line: usage errors (whole outputs and status 64),
// --help and --version, the options every file's run takes, and the lists of
// --files-from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/batch_command_line.h"
#include "batch_world.h"

namespace qmx {
namespace {

using namespace batch_testing;

// Checks how a batch's arguments are read, in two ways: by running the tool and comparing its
// status and whole outputs, and by calling scan_batch_command_line() directly and looking at the
// fields it fills. The usage line below is the entire standard output of a refused batch and also
// the start of its help. The parameterised cases cover the refusals, and the later tests cover
// accepted options, where options end, and how lists add files. Tests that run the tool work in
// the fixture's directory, where a missing "out" shows that the batch stopped before creating
// anything.
const std::string BATCH_USAGE = "qmxtrap --batch -o OUTDIR [options] [--] FILES...\n";

// One refused command line. The problem is just the middle of the expected line: the test puts
// "qmxtrap: " before it and the pointer to --help after it.
struct UsageCase {
    std::string name;
    std::vector<std::string> arguments;  // after "--batch"
    std::string problem;                 // the line on standard error
};

// GoogleTest appends this name to the test's own, so a new case needs a unique name made of
// letters, digits or underscores.
std::string usage_case_name(const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; }

// BatchTest is already a GoogleTest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class BatchUsage : public BatchTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(BatchUsage, IsRefusedWith64BeforeAnyFileIsTouched) {
    // The trap file is really there, so the refusal comes from the arguments and not from a
    // missing input.
    dir.write("a.trp", read_fault_file(1, EARLY));
    std::vector<std::string> arguments{"--batch"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const ToolRun result = tool(arguments);
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.standard_output, BATCH_USAGE);
    EXPECT_EQ(result.standard_error, "qmxtrap: " + GetParam().problem + " (qmxtrap --batch --help)\n");
    EXPECT_FALSE(dir.exists("out"));
}

// Some cases hinge on the order of arguments. In OutputDirectoryLast the options have already
// ended at a.trp, so the -o after it is taken as a file and the directory is reported missing; in
// OutputDirectoryWithoutValue the same -o is still an option and lacks its value. NoJobs and
// TooManyJobs lie outside the accepted range, the latter also using the joined form -j1025.
// MissingList and MissingSkipList show that an unreadable list stops the whole batch as a usage
// error, with status 64.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchUsage,
    ::testing::Values(
        UsageCase{"NoOutputDirectory", {"a.trp"}, "a batch needs its output directory: -o OUTDIR"},
        UsageCase{"NoFiles", {"-o", "out"}, "no trap file given (FILES... or --files-from LIST)"},
        UsageCase{"OutputDirectoryLast", {"a.trp", "-o"}, "a batch needs its output directory: -o OUTDIR"},
        UsageCase{"OutputDirectoryWithoutValue", {"-o"}, "option -o needs a value (-o OUTDIR)"},
        UsageCase{"OutputDirectoryTwice",
                  {"-o", "out", "-o", "other", "a.trp"},
                  "option -o is given twice: a batch has one output directory"},
        UsageCase{"EmptyOutputDirectory", {"-o", "", "a.trp"}, "invalid value \"\" for -o (-o OUTDIR)"},
        UsageCase{"NoJobs", {"-o", "out", "-j", "0", "a.trp"}, "invalid value \"0\" for -j (-j N)"},
        UsageCase{"TooManyJobs", {"-o", "out", "-j1025", "a.trp"}, "invalid value \"1025\" for -j (-j N)"},
        UsageCase{"JobsNoNumber", {"-o", "out", "-j", "many", "a.trp"}, "invalid value \"many\" for -j (-j N)"},
        UsageCase{"VersionMode",
                  {"-o", "out", "-v", "a.trp"},
                  "-v cannot be given with --batch: a batch sums up full reports"},
        UsageCase{"JsonWithAFile",
                  {"-o", "out", "--json=x.json", "a.trp"},
                  "--json takes no value in a batch: each file's JSON report is OUTDIR/<name>.json"},
        UsageCase{"ForceWithAValue", {"-o", "out", "--force=yes", "a.trp"}, "option --force takes no value"},
        UsageCase{"UnknownOption",
                  {"-o", "out", "--fast", "a.trp"},
                  "unknown option --fast (a file of that name is given as ./--fast or after --)"},
        UsageCase{"BatchTwice", {"-o", "out", "--batch", "a.trp"}, "--batch is given once, as the first argument"},
        UsageCase{"WrongExitStatusStyle",
                  {"-o", "out", "--exit-status=loud", "a.trp"},
                  "invalid value \"loud\" for --exit-status (--exit-status=conventional)"},
        UsageCase{"MissingList",
                  {"-o", "out", "--files-from", "no-list"},
                  "cannot read the list no-list: No such file or directory"},
        UsageCase{"MissingSkipList",
                  {"-o", "out", "--sig-skip", "no-skip.txt", "a.trp"},
                  "cannot read no-skip.txt: No such file or directory"},
        UsageCase{"SymbolPathLast", {"-o", "out", "-p"}, "option -p needs a path"}),
    usage_case_name);

#if !defined(_WIN32)
// Help that cannot be written says so, as every other failed write does.
TEST_F(BatchTest, HelpOnAFullStandardOutputSaysSo) {
    ToolOptions options;
    options.standard_output = ToolOptions::StandardOutput::appended_to_file;
    // On Linux each write to /dev/full fails with "No space left on device", so the help text is
    // lost and the status is 12 instead of 0.
    options.standard_output_file = "/dev/full";
    const ToolRun result = tool({"--batch", "--help"}, options);
    EXPECT_EQ(result.status, 12);
    EXPECT_EQ(result.standard_error, "qmxtrap: standard output could not be written whole: No space left on device\n");
}
#endif

// With another argument first, the single run's rules apply: status 4 and the single run's usage
// line, not the batch's 64. The message still points to the batch form.
TEST_F(BatchTest, NotFirstIsAUsageErrorOfASingleRun) {
    const ToolRun result = tool({"-p", "syms", "--batch", "-o", "out", "a.trp"});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_output, "qmxtrap [/p path] [/v] infile [outfile]\n");
    EXPECT_EQ(result.standard_error,
              "qmxtrap: --batch must be the first argument: qmxtrap --batch -o OUTDIR [options] FILES...\n");
    EXPECT_FALSE(dir.exists("out"));
}

TEST_F(BatchTest, HelpAndVersionAnswerWithStatusZero) {
    // --help wins over an otherwise complete batch: the output directory and the file around it
    // are ignored, and "out" is not created.
    const ToolRun help = tool({"--batch", "-o", "out", "--help", "a.trp"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.standard_output, batch_help_text());
    // Searching backwards from position 0 can match at 0 alone, which makes this a test that the
    // help starts with the usage line.
    EXPECT_EQ(help.standard_output.rfind(BATCH_USAGE, 0), 0u);
    const ToolRun version = tool({"--batch", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.standard_output, tool({"--version"}).standard_output);
    EXPECT_FALSE(dir.exists("out"));
}

// Mixes the ways of giving a value: as the next argument, after "=", and none at all for --json.
// The scan records the name given to --files-from without needing the file, as this test creates
// no such list. Behind "--" even "--brief" and "-o" are files.
TEST(BatchCommandLine, TakesTheOptionsOfASingleRunForEveryFile) {
    const std::vector<std::string> arguments{"--batch",
                                             "-P",
                                             "syms",
                                             "-o",
                                             "out",
                                             "-f",
                                             "--brief",
                                             "--scan=128",
                                             "--exit-status",
                                             "conventional",
                                             "--json",
                                             "--json-stack=none",
                                             "--dump-utc-offset=-05:30",
                                             "--sig-prefix=p.txt",
                                             "-j",
                                             "3",
                                             "--force",
                                             "--files-from",
                                             "list",
                                             "--",
                                             "--brief",
                                             "-o"};
    const BatchCommandLine line = scan_batch_command_line(arguments);
    ASSERT_FALSE(line.usage_problem) << *line.usage_problem;
    EXPECT_EQ(line.output_directory, "out");
    EXPECT_EQ(line.jobs, 3u);
    EXPECT_TRUE(line.force);
    EXPECT_TRUE(line.json);
    EXPECT_EQ(line.lists, std::vector<std::string>{"list"});
    EXPECT_EQ(line.files, (std::vector<std::string>{"--brief", "-o"}));
    // per_file carries the options shared by the files' runs. Its input, output and JSON paths
    // stay empty because they differ from file to file; that JSON is wanted is recorded in
    // line.json instead.
    const CommandLine& run = line.per_file;
    EXPECT_EQ(run.symbol_path, "syms");
    EXPECT_TRUE(run.triage.brief);
    EXPECT_EQ(run.triage.scan_bytes, 128u);
    EXPECT_EQ(run.exit_status_style, ExitStatusStyle::conventional);
    EXPECT_FALSE(run.json.path);
    EXPECT_FALSE(run.json.stack_hex);
    // The offset is in seconds and the sign covers the minutes too: -05:30 is -(18000 + 1800) =
    // -19800.
    EXPECT_EQ(run.json.dump_utc_offset, -(5 * 3600 + 30 * 60));
    EXPECT_EQ(run.triage.prefix_list, "p.txt");
    EXPECT_FALSE(run.input_path);
    EXPECT_FALSE(run.output_path);
}

// Everything from a.trp on is a file, even what looks like an option, so --force stays off and
// jobs stays unset rather than becoming 2.
TEST(BatchCommandLine, EndsItsOptionsAtTheFirstFile) {
    const BatchCommandLine line = scan_batch_command_line(
        std::vector<std::string>{"--batch", "-o", "out", "a.trp", "--force", "-j", "2", "b.trp"});
    ASSERT_FALSE(line.usage_problem);
    EXPECT_FALSE(line.force);
    EXPECT_FALSE(line.jobs);
    EXPECT_EQ(line.files, (std::vector<std::string>{"a.trp", "--force", "-j", "2", "b.trp"}));
}

// --files-from: the FILES, then each list's lines in order; "\r\n" line
// ends, empty lines and a last line without a line end; "-" is standard
// input.
TEST_F(BatchTest, TakesTheFilesOfListsAfterItsFiles) {
    dir.write("a.trp", read_fault_file(1, EARLY));
    dir.write("write.trp", testing::build_trap_file({write_fault(2, EARLY)}));
    // Blank lines with either line end are dropped, so these four lines name two files, write.trp
    // and a.trp, and the carriage return does not become part of a name.
    dir.write("list", std::string("write.trp\r\n\n\r\na.trp"));
    dir.write("stdin-list", std::string("write.trp\n"));
    ToolOptions options;
    options.standard_input = ToolOptions::StandardInput::pipe;
    options.standard_input_file = "stdin-list";
    // The expected order is a.trp from the arguments, write.trp and a.trp from the list, then
    // write.trp from standard input. A file named twice is run twice, and its second set of
    // outputs gets ".2" in the name, as in a.2.txt.
    const ToolRun result = batch("out", {"--files-from", "list", "--files-from", "-"}, {"a.trp"}, options);
    EXPECT_EQ(result.status, 0) << result.standard_error;
    const std::string lines = *dir.read("out/summary.jsonl");
    keep_batch_lines(lines);
    std::vector<std::string> inputs;
    for (std::size_t at = lines.find("\"input\": \""); at != std::string::npos;
         at = lines.find("\"input\": \"", at + 1)) {
        // Skips the 10 characters of the key, colon, space and opening quote, so the value runs up
        // to the next quote. This works because the names used here hold no quotes or escapes.
        const std::size_t start = at + 10;
        inputs.push_back(lines.substr(start, lines.find('"', start) - start));
    }
    EXPECT_EQ(inputs, (std::vector<std::string>{"a.trp", "write.trp", "a.trp", "write.trp"}));
    for (const char* name : {"a.txt", "write.txt", "a.2.txt", "write.2.txt"})
        EXPECT_TRUE(dir.exists(std::string("out/") + name)) << name;
}

TEST_F(BatchTest, RefusesAListWithANulByte) {
    // The length is given because a plain literal would end at the NUL: 6 bytes for the first
    // line, then b, the NUL and 6 more make 14. The NUL is in the second line, which is the number
    // the message reports; its second "list" is the file's name.
    dir.write("list", std::string("a.trp\nb\0c.trp\n", 14));
    const ToolRun result = batch("out", {"--files-from", "list"}, {});
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.standard_error,
              "qmxtrap: the list list holds a NUL byte in line 2, which no path can hold (qmxtrap --batch --help)\n");
}

}  // namespace
}  // namespace qmx
