/*
 * Runs argument lists through scan_command_line and compares the fields of the CommandLine it
 * returns; no process is started and no file is opened. Three parameterized suites share one
 * pattern: a row holds the arguments and the expected fields, a TEST_P does the scan, and the
 * instantiation names each row's test. They cover the short options, the long ones and the triage
 * ones. Plain tests then take the refusal of empty values from the option table itself and check
 * looks_like_option and set_up_symbol_directory. The last of these changes an environment variable
 * of the test process, so the order of its steps matters.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include "driver/symbol_directory.h"
#include "environment_variable.h"

namespace qmx {
namespace {

// One row of the short-option table. It has no default values, so a row gives all five fields in
// this order.
struct ScanCase {
    // The arguments without the program's name: in {"in", "-p"} the infile is already the first
    // element.
    std::vector<std::string> arguments;
    bool version_mode;
    // A plain string, so "no path given" and "an empty path given" are the same result: {} and
    // {"-p", "", "in"} both expect "".
    std::string symbol_path;
    // nullopt means that the scan found no infile, which differs from an infile with an empty
    // name.
    std::optional<std::string> input_path;
    std::optional<std::string> output_path;
};

// Carries no state; TestWithParam hands the row to the test through GetParam().
class CommandLineScan : public ::testing::TestWithParam<ScanCase> {};

// A test name made of the arguments: their letters and digits, joined by
// underscores ("-p", "", "in" gives "p_empty_in").
std::string name_of_arguments(const std::vector<std::string>& arguments) {
    // googletest refuses an empty parameter name, which the row without arguments would otherwise
    // produce.
    if (arguments.empty()) return "NoArguments";
    std::string name;
    for (const std::string& argument : arguments) {
        // The name is empty only before the first word, since each argument adds at least "empty";
        // so the underscore stands between words and never in front.
        if (!name.empty()) name += '_';
        std::string word;
        for (const char c : argument) {
            // Only letters and digits are kept because googletest accepts just those and the
            // underscore in a name. The cast is needed since isalnum is undefined for a negative
            // char.
            if (std::isalnum(static_cast<unsigned char>(c))) word += c;
        }
        // Names must be unique within the suite, and punctuation is lost here: {"-p"} gives "p",
        // and a new row {"/p"} would give "p" too, which googletest rejects at start-up.
        name += word.empty() ? "empty" : word;
    }
    return name;
}

// The checks are EXPECTs, so one wrong field does not hide the others. Arguments after the outfile
// are not compared here; LongOptionScan looks at extra_arguments.
TEST_P(CommandLineScan, FindsOptionsInfileAndOutfile) {
    const ScanCase& c = GetParam();
    const CommandLine line = scan_command_line(c.arguments);
    EXPECT_EQ(line.version_mode, c.version_mode);
    EXPECT_EQ(line.symbol_path, c.symbol_path);
    EXPECT_EQ(line.input_path, c.input_path);
    EXPECT_EQ(line.output_path, c.output_path);
}

// The rows fix one rule: options count only up to the first argument that is none, which is the
// infile. In {"-P", "a", "-V", "-F", "/f", "in", "out", "ignored"} the path takes "a", -V sets
// version_mode, both spellings of -f leave no trace in the checked fields, "in" ends the options
// and "out" is the outfile. A repeated -p keeps the last path.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineScan,
    ::testing::Values(
        ScanCase{{}, false, "", std::nullopt, std::nullopt}, ScanCase{{"-v"}, true, "", std::nullopt, std::nullopt},
        ScanCase{{"/V", "/p", "C:\\sym", "crash.TRP", "out.txt"}, true, "C:\\sym", "crash.TRP", "out.txt"},
        ScanCase{{"crash.trp", "-v"}, false, "", "crash.trp", "-v"},  // an option after the infile is the outfile
        ScanCase{{"-P", "a", "-V", "-F", "/f", "in", "out", "ignored"}, true, "a", "in", "out"},
        ScanCase{{"/v", "/V", "-v", "x"}, true, "", "x", std::nullopt},
        ScanCase{{"-p", "first", "-p", "second", "in"}, false, "second", "in", std::nullopt},
        ScanCase{{"-p", "-v", "in"}, false, "-v", "in", std::nullopt},  // the path is taken whatever it reads
        ScanCase{{"-p"}, false, "", std::nullopt, std::nullopt},        // "-p" last takes no path
        ScanCase{{"in", "-p"}, false, "", "in", "-p"}, ScanCase{{"-p", "", "in"}, false, "", "in", std::nullopt},
        ScanCase{{"-pC:\\sym", "x"}, false, "", "-pC:\\sym", "x"},  // glued text is no option
        ScanCase{{"-version", "x"}, false, "", "-version", "x"}, ScanCase{{"\\p", "x"}, false, "", "\\p", "x"},
        ScanCase{{"-f", "in"}, false, "", "in", std::nullopt}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return name_of_arguments(info.param.arguments); });

// The long options beside the legacy ones: what the scan finds.
struct LongScanCase {
    // Becomes the test's name as it stands, so it must be unique in the suite and hold only
    // letters, digits and underscores. The defaults of this struct let a row name just the fields
    // that matter to it; designated initializers must follow the order of declaration, which is
    // why symbol_path comes last in the rows.
    std::string name = "";
    std::vector<std::string> arguments = {};
    bool show_help = false;
    bool show_version = false;
    ExitStatusStyle style = ExitStatusStyle::legacy;
    std::optional<std::string> input_path = std::nullopt;
    std::optional<std::string> output_path = std::nullopt;
    // What follows the outfile, in the order given: after "a.trp" and "b.trp" the row
    // ExtraArgumentsAreKept expects {"c.trp", "d.trp"}.
    std::vector<std::string> extra_arguments = {};
    // True when the infile candidate starts with two dashes but is no known option, as "--old.trp"
    // or "--HELP". It stays false for "-help", and for a name after "--", where the user has said
    // that it is a file.
    bool input_is_unknown_option = false;
    // The whole message, compared word for word. A problem ends the scan: with
    // {"--exit-status=loud", "in"} input_path stays nullopt although "in" follows, and the style
    // stays legacy.
    std::optional<std::string> usage_problem = std::nullopt;
    std::string symbol_path = "";
};

class LongOptionScan : public ::testing::TestWithParam<LongScanCase> {};

// Compares every field of the row with the scan's result. version_mode is not among them, so the
// "-v" in some rows only shows that short and long options mix; its value is checked by
// CommandLineScan.
TEST_P(LongOptionScan, FindsOptionsInfileOutfileAndTheRest) {
    const LongScanCase& c = GetParam();
    const CommandLine line = scan_command_line(c.arguments);
    EXPECT_EQ(line.show_help, c.show_help);
    EXPECT_EQ(line.show_version, c.show_version);
    EXPECT_EQ(line.exit_status_style, c.style);
    EXPECT_EQ(line.input_path, c.input_path);
    EXPECT_EQ(line.output_path, c.output_path);
    EXPECT_EQ(line.extra_arguments, c.extra_arguments);
    EXPECT_EQ(line.input_is_unknown_option, c.input_is_unknown_option);
    EXPECT_EQ(line.usage_problem, c.usage_problem);
    EXPECT_EQ(line.symbol_path, c.symbol_path);
}

const ExitStatusStyle CONVENTIONAL = ExitStatusStyle::conventional;
// The same as the default of LongScanCase::style, but the row ExitStatusLegacy names it because
// there the second --exit-status has to undo the first.
const ExitStatusStyle LEGACY = ExitStatusStyle::legacy;

// --help and --version end the scan where they stand: after {"--help", "crash.trp", "out.txt"}
// neither file name is recorded, while a path read before --help is kept. An option that takes the
// next argument takes it first, so {"-p", "--help", "in"} has the symbol path "--help" and shows
// no help. Once the infile is found, "--help" is only the outfile's name.
INSTANTIATE_TEST_SUITE_P(
    Options, LongOptionScan,
    ::testing::Values(
        LongScanCase{.name = "Help", .arguments = {"--help"}, .show_help = true},
        LongScanCase{.name = "HelpEndsTheScan", .arguments = {"--help", "crash.trp", "out.txt"}, .show_help = true},
        LongScanCase{.name = "HelpAfterSymbolPath",
                     .arguments = {"/p", "syms", "--help"},
                     .show_help = true,
                     .symbol_path = "syms"},
        LongScanCase{.name = "Version", .arguments = {"-v", "--version"}, .show_version = true},
        LongScanCase{.name = "PathArgumentIsTakenWhateverItReads",
                     .arguments = {"-p", "--help", "in"},
                     .input_path = "in",
                     .symbol_path = "--help"},
        LongScanCase{.name = "ExitStatusWithEquals",
                     .arguments = {"--exit-status=conventional", "in"},
                     .style = CONVENTIONAL,
                     .input_path = "in"},
        LongScanCase{.name = "ExitStatusAsNextArgument",
                     .arguments = {"--exit-status", "conventional", "-p", "s", "in", "out"},
                     .style = CONVENTIONAL,
                     .input_path = "in",
                     .output_path = "out",
                     .symbol_path = "s"},
        LongScanCase{.name = "ExitStatusLegacy",
                     .arguments = {"--exit-status=conventional", "--exit-status=legacy", "in"},
                     .style = LEGACY,
                     .input_path = "in"},
        LongScanCase{.name = "ExitStatusRefusedValue",
                     .arguments = {"--exit-status=loud", "in"},
                     .usage_problem = "invalid value \"loud\" for --exit-status (--exit-status=conventional)"},
        LongScanCase{.name = "ExitStatusWithoutValue",
                     .arguments = {"--exit-status"},
                     .usage_problem = "option --exit-status needs a value (--exit-status=conventional)"},
        LongScanCase{
            .name = "ValueGivenToHelp", .arguments = {"--help=all"}, .usage_problem = "option --help takes no value"},
        LongScanCase{.name = "DoubleDashMakesTheNextArgumentTheInfile",
                     .arguments = {"-v", "--", "--help", "/p"},
                     .input_path = "--help",
                     .output_path = "/p"},
        LongScanCase{.name = "DoubleDashBeforeASlashOption", .arguments = {"--", "/v"}, .input_path = "/v"},
        LongScanCase{.name = "DoubleDashAlone", .arguments = {"--"}},
        LongScanCase{.name = "UnknownWordIsTheInfileCandidate",
                     .arguments = {"--old.trp", "out.txt"},
                     .input_path = "--old.trp",
                     .output_path = "out.txt",
                     .input_is_unknown_option = true},
        LongScanCase{.name = "LongOptionsAreCaseSensitive",
                     .arguments = {"--HELP"},
                     .input_path = "--HELP",
                     .input_is_unknown_option = true},
        LongScanCase{.name = "SingleDashWordIsTheInfileAsBefore",
                     .arguments = {"-help", "x"},
                     .input_path = "-help",
                     .output_path = "x"},
        LongScanCase{.name = "OptionAfterTheInfileIsTheOutfile",
                     .arguments = {"crash.trp", "--help", "--version"},
                     .input_path = "crash.trp",
                     .output_path = "--help",
                     .extra_arguments = {"--version"}},
        LongScanCase{.name = "ExtraArgumentsAreKept",
                     .arguments = {"-p", "syms", "a.trp", "b.trp", "c.trp", "d.trp"},
                     .input_path = "a.trp",
                     .output_path = "b.trp",
                     .extra_arguments = {"c.trp", "d.trp"},
                     .symbol_path = "syms"}),
    [](const ::testing::TestParamInfo<LongScanCase>& info) { return info.param.name; });

// The options of triage: --brief, --scan[=BYTES], --sig-skip, --sig-prefix,
// --known, --near-null=BYTES.
struct TriageScanCase {
    std::string name = "";
    std::vector<std::string> arguments = {};
    bool brief = false;
    // nullopt without --scan. It has 64 bits because the largest accepted value, 4294967296 (2 to
    // the 32nd), does not fit in 32.
    std::optional<std::uint64_t> scan_bytes = std::nullopt;
    // nullopt when the option is absent; the scan itself puts no default file name here. The same
    // holds for the two lists below.
    std::optional<std::string> skip_list = std::nullopt;
    std::optional<std::string> prefix_list = std::nullopt;
    std::optional<std::string> known_list = std::nullopt;
    // 32 bits are enough here: the largest accepted value is 2147483648, 2 to the 31st.
    std::optional<std::uint32_t> near_null = std::nullopt;
    std::optional<std::string> input_path = std::nullopt;
    // When this is set, input_path is expected to be nullopt, since the scan stops at the faulty
    // option and does not reach "in".
    std::optional<std::string> usage_problem = std::nullopt;
};

// googletest finds this by the type's namespace and prints the row's name with it. Without a
// printer it would dump the struct's raw bytes, which include pointers and say nothing to a
// reader.
void PrintTo(const TriageScanCase& c, std::ostream* out) { *out << c.name; }

class TriageOptionScan : public ::testing::TestWithParam<TriageScanCase> {};

// Reads the results from line.triage, the part of CommandLine that holds these options; the infile
// and the usage problem lie in CommandLine itself.
TEST_P(TriageOptionScan, FindsTheOptionsAndTheirValues) {
    const TriageScanCase& c = GetParam();
    const CommandLine line = scan_command_line(c.arguments);
    EXPECT_EQ(line.triage.brief, c.brief);
    EXPECT_EQ(line.triage.scan_bytes, c.scan_bytes);
    EXPECT_EQ(line.triage.skip_list, c.skip_list);
    EXPECT_EQ(line.triage.prefix_list, c.prefix_list);
    EXPECT_EQ(line.triage.known_list, c.known_list);
    EXPECT_EQ(line.triage.near_null, c.near_null);
    EXPECT_EQ(line.input_path, c.input_path);
    EXPECT_EQ(line.usage_problem, c.usage_problem);
}

// The number rows stand on both sides of each limit: --scan takes 4294967296 and refuses 0 and
// 4294967297, --near-null takes 1 and 2147483648 and refuses 0 and 2147483649. The two also differ
// in form: "--near-null", "4096" reads the next argument as its value, whereas "--scan", "4096"
// keeps 65536 and makes "4096" the infile.
INSTANTIATE_TEST_SUITE_P(
    Options, TriageOptionScan,
    ::testing::Values(
        TriageScanCase{.name = "None", .arguments = {"in"}, .input_path = "in"},
        TriageScanCase{.name = "Brief", .arguments = {"--brief", "in"}, .brief = true, .input_path = "in"},
        TriageScanCase{.name = "BriefTakesNoValue",
                       .arguments = {"--brief=yes", "in"},
                       .usage_problem = "option --brief takes no value"},
        TriageScanCase{
            .name = "ScanByDefault64KiB", .arguments = {"--scan", "in"}, .scan_bytes = 65536, .input_path = "in"},
        TriageScanCase{.name = "ScanBytes", .arguments = {"--scan=4096", "in"}, .scan_bytes = 4096, .input_path = "in"},
        TriageScanCase{.name = "ScanAllOfMemory",
                       .arguments = {"--scan=4294967296", "in"},
                       .scan_bytes = 4294967296ull,
                       .input_path = "in"},
        // An optional value only after "=": the next argument is the infile.
        TriageScanCase{.name = "ScanValueOnlyAfterEquals",
                       .arguments = {"--scan", "4096"},
                       .scan_bytes = 65536,
                       .input_path = "4096"},
        TriageScanCase{.name = "ScanZero",
                       .arguments = {"--scan=0", "in"},
                       .usage_problem = "invalid value \"0\" for --scan (--scan=BYTES)"},
        TriageScanCase{.name = "ScanBeyondTheAddressSpace",
                       .arguments = {"--scan=4294967297", "in"},
                       .usage_problem = "invalid value \"4294967297\" for --scan (--scan=BYTES)"},
        TriageScanCase{.name = "ScanNoNumber",
                       .arguments = {"--scan=64k", "in"},
                       .usage_problem = "invalid value \"64k\" for --scan (--scan=BYTES)"},
        // An empty value names nothing: a usage error, as for every option.
        TriageScanCase{.name = "ScanEmptyValue",
                       .arguments = {"--scan=", "in"},
                       .usage_problem = "invalid value \"\" for --scan (--scan=BYTES)"},
        TriageScanCase{.name = "Lists",
                       .arguments = {"--sig-skip", "skip.txt", "--sig-prefix=prefix.txt", "in"},
                       .skip_list = "skip.txt",
                       .prefix_list = "prefix.txt",
                       .input_path = "in"},
        TriageScanCase{.name = "ListWithoutFile",
                       .arguments = {"--sig-skip"},
                       .usage_problem = "option --sig-skip needs a value (--sig-skip=FILE)"},
        TriageScanCase{.name = "ListEmptyName",
                       .arguments = {"--sig-prefix=", "in"},
                       .usage_problem = "invalid value \"\" for --sig-prefix (--sig-prefix=FILE)"},
        TriageScanCase{
            .name = "Known", .arguments = {"--known", "known.txt", "in"}, .known_list = "known.txt", .input_path = "in"},
        TriageScanCase{.name = "KnownWithoutFile",
                       .arguments = {"--known"},
                       .usage_problem = "option --known needs a value (--known=FILE)"},
        TriageScanCase{
            .name = "NearNull", .arguments = {"--near-null=4096", "in"}, .near_null = 4096, .input_path = "in"},
        TriageScanCase{
            .name = "NearNullOneByte", .arguments = {"--near-null=1", "in"}, .near_null = 1, .input_path = "in"},
        TriageScanCase{.name = "NearNullHalfTheAddressSpace",
                       .arguments = {"--near-null=2147483648", "in"},
                       .near_null = 2147483648u,
                       .input_path = "in"},
        TriageScanCase{.name = "NearNullBeyondHalf",
                       .arguments = {"--near-null=2147483649", "in"},
                       .usage_problem = "invalid value \"2147483649\" for --near-null (--near-null=BYTES)"},
        TriageScanCase{.name = "NearNullZero",
                       .arguments = {"--near-null=0", "in"},
                       .usage_problem = "invalid value \"0\" for --near-null (--near-null=BYTES)"},
        // A value it needs, after "=" or as the next argument, as --help shows it.
        TriageScanCase{.name = "NearNullAsTheNextArgument",
                       .arguments = {"--near-null", "4096", "in"},
                       .near_null = 4096,
                       .input_path = "in"},
        TriageScanCase{.name = "NearNullWithoutValue",
                       .arguments = {"--near-null"},
                       .usage_problem = "option --near-null needs a value (--near-null=BYTES)"}),
    [](const ::testing::TestParamInfo<TriageScanCase>& info) { return info.param.name; });

// Every option that takes a value refuses an empty one, after "=" or as the
// next argument; --json is given once.
TEST(OptionValues, AnEmptyValueIsAUsageErrorForEveryOption) {
    // Walks the option table rather than a list written here, so an option added to the table is
    // tested without a change to this test.
    for (const OptionRow<CommandLine>& row : single_run_options()) {
        const OptionInfo& option = row.option;
        // Options without a value have nothing to refuse. Those marked OPTION_ANY_CASE are left
        // out as well: the rule does not hold for the short options, as the row {"-p", "", "in"}
        // above expects an empty path to be accepted.
        if (option.value == OptionValue::none || (option.form & OPTION_ANY_CASE)) continue;
        const std::string spelled(option.name);
        // Built from the row's name and value_name: "--known" with "FILE" gives: invalid value ""
        // for --known (--known=FILE).
        const std::string problem =
            "invalid value \"\" for " + spelled + " (" + spelled + "=" + std::string(option.value_name) + ")";
        EXPECT_EQ(scan_command_line(std::vector<std::string>{spelled + "=", "in"}).usage_problem, problem);
        // Only a required value can be the next argument. For an optional one such as --scan, the
        // separate "" would be the infile and no error.
        if (option.value == OptionValue::required) {
            EXPECT_EQ(scan_command_line(std::vector<std::string>{spelled, "", "in"}).usage_problem, problem);
        }
    }
}

// Uses both spellings, "--json a.json" and "--json=b.json", to show that they count as the same
// option. Repeating -p or --exit-status is accepted instead, and the last one wins.
TEST(OptionValues, JsonGivenTwiceIsAUsageError) {
    EXPECT_EQ(scan_command_line(std::vector<std::string>{"--json", "a.json", "--json=b.json", "in"}).usage_problem,
              "option --json is given twice: a run writes one JSON report");
}

TEST(LooksLikeOption, DashWordsAndSlashOptionsButNoPaths) {
    // "-" stands in this list as its one exception: a dash alone is not taken for an option,
    // though "-x", which names no option, is.
    for (const char* option : {"-v", "--help", "-", "/p", "/V", "/f", "-x"}) {
        // The std::string makes != compare the characters; two const char pointers would be
        // compared by address.
        EXPECT_EQ(looks_like_option(option), std::string(option) != "-") << option;
    }
    // A slash is not enough, since absolute paths begin with one: "/p" counts but "/x" and
    // "/tmp/out.txt" do not. In "a-b" the dash is not the first character.
    for (const char* name : {"out.txt", "/tmp/out.txt", "/x", "", "a-b"}) EXPECT_FALSE(looks_like_option(name)) << name;
}

// Only a backslash counts as an ending separator. "C:/sym/" therefore gets one after its slash,
// and callers can append a file name to the result directly.
TEST(SymbolDirectory, PathGetsOneBackslashAppendedUnlessItEndsInOne) {
    EXPECT_EQ(set_up_symbol_directory("C:\\sym"), "C:\\sym\\");
    EXPECT_EQ(set_up_symbol_directory("C:\\sym\\"), "C:\\sym\\");
    EXPECT_EQ(set_up_symbol_directory("C:/sym/"), "C:/sym/\\");
    EXPECT_EQ(set_up_symbol_directory("x"), "x\\");
}

TEST(SymbolDirectory, LongPathIsHeldWhole) {
    // Longer than the usual fixed path buffers, so a result cut to such a size would differ from
    // the 5001 characters expected.
    const std::string path(5000, 'd');
    EXPECT_EQ(set_up_symbol_directory(path), path + "\\");
}

TEST(SymbolDirectory, WithoutPathComesFromTheInstallationDirectory) {
    testing::set_environment_variable("QMX_INSTALL_DIR", "/opt/qmx");
    EXPECT_EQ(set_up_symbol_directory(""), "/opt/qmx\\BIN\\");
    testing::set_environment_variable("QMX_INSTALL_DIR", "");
    EXPECT_EQ(set_up_symbol_directory(""), "\\BIN\\");
    // Comes last so that the variable is also gone for the tests that run later in this process.
    testing::remove_environment_variable("QMX_INSTALL_DIR");
    EXPECT_EQ(set_up_symbol_directory(""), "\\BIN\\");
}

}  // namespace
}  // namespace qmx
