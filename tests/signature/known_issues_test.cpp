// Known issues: the file's forms and its errors with their line numbers,
// which issue a signature matches and when a crash has come back; and
// --known on the command line, in the brief summary, the JSON report and a
// batch, with the file shipped beside the executable.
#include "signature/known_issues.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json_documents.h"
#include "tool_runner.h"
#include "triage_world.h"

namespace qmx {
namespace {

using testing::ScratchDirectory;
using testing::ToolOptions;
using testing::ToolRun;

// Tests a list of known crashes at two levels. The parser and matcher are called directly: text
// goes through known_issues_from_text, and the parsed list then goes to match_known_issue with a
// signature, its id and the release that crashed. The KnownOption fixture instead writes a trap
// file and a list into a scratch directory, runs the tool there and checks its status, its output
// streams and the files it writes. The parser cases are table rows, each pairing a text that holds
// exactly one issue with the fields expected from it.
struct FormCase {
    std::string name;
    std::string text;
    std::optional<std::string> id;
    std::optional<std::string> pattern;
    std::string reference;
    // The defaults let a row stop after the reference. A row that needs a later field has to spell
    // out those before it, as FixedInWithoutANote does with a nullopt note.
    std::optional<std::string> note = std::nullopt;
    std::optional<std::uint16_t> fixed_in = std::nullopt;
    std::size_t line = 1;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const FormCase& c, std::ostream* out) { *out << c.name; }

class KnownIssueForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(KnownIssueForms, AreRead) {
    const FormCase& c = GetParam();
    std::string error;
    const std::optional<KnownIssues> known = known_issues_from_text(c.text, error);
    // ASSERT rather than EXPECT: the lines below dereference the result and index its first issue,
    // so the test has to stop here on failure.
    ASSERT_TRUE(known) << error;
    ASSERT_EQ(known->issues.size(), 1u);
    const KnownIssue& issue = known->issues[0];
    EXPECT_EQ(issue.id, c.id);
    // An issue has an id or a pattern, and a row leaves the other one nullopt. The pattern is
    // compared by its source text, and a missing one becomes nullopt so that both sides have the
    // same type.
    EXPECT_EQ(issue.pattern ? std::optional(issue.pattern->text()) : std::nullopt, c.pattern);
    EXPECT_EQ(issue.reference, c.reference);
    EXPECT_EQ(issue.note, c.note);
    EXPECT_EQ(issue.fixed_in, c.fixed_in);
    EXPECT_EQ(issue.line, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, KnownIssueForms,
    ::testing::Values(
        FormCase{"AnId", "34598b005167ecdb\tBUG-1234\n", "34598b005167ecdb", std::nullopt, "BUG-1234"},
        FormCase{"AnIdInCapitals", "34598B005167ECDB\tBUG-1234\n", "34598b005167ecdb", std::nullopt, "BUG-1234"},
        FormCase{"APattern", "ACCESS_VIOLATION_READ | QMXSQL!*\thttps://bugs.example/12#c3\n", std::nullopt,
                 "ACCESS_VIOLATION_READ | QMXSQL!*", "https://bugs.example/12#c3"},
        FormCase{"FifteenHexDigitsAreAPattern", "34598b005167ecd\tBUG-1\n", std::nullopt, "34598b005167ecd", "BUG-1"},
        FormCase{"ANote", "34598b005167ecdb\tBUG-1234\tnull row in sql_execute\n", "34598b005167ecdb", std::nullopt,
                 "BUG-1234", "null row in sql_execute"},
        FormCase{"FixedInWithoutANote", "34598b005167ecdb\tBUG-1234\tfixed-in=001c\n", "34598b005167ecdb", std::nullopt,
                 "BUG-1234", std::nullopt, 0x1c},
        FormCase{"ANoteAndFixedIn", "34598b005167ecdb\tBUG-1234\tnull row\tfixed-in=1C", "34598b005167ecdb",
                 std::nullopt, "BUG-1234", "null row", 0x1c},
        FormCase{"CommentsBlanksAndCrLf",
                 "# known crashes\r\n\r\n   \n34598b005167ecdb\tBUG-1234\t# a comment field\r\n# end\n",
                 "34598b005167ecdb", std::nullopt, "BUG-1234", std::nullopt, std::nullopt, 4}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return info.param.name; });

TEST(KnownIssueFiles, BadLinesAreRefusedWithTheirNumbers) {
    const std::pair<std::string, std::string> cases[] = {
        {"34598b005167ecdb\n", "line 1: no reference (SIGNATURE<TAB>REFERENCE[<TAB>NOTE][<TAB>fixed-in=RELEASE])"},
        {"# one\n34598b005167ecdb\t\tnote\n",
         "line 2: no reference (SIGNATURE<TAB>REFERENCE[<TAB>NOTE][<TAB>fixed-in=RELEASE])"},
        {"\tBUG-1\n", "line 1: no signature or signature id before the first tab"},
        {"a\tb\n\nx\tBUG-2\tfixed-in=12345\n",
         "line 3: invalid release \"12345\" (fixed-in=RELEASE, 1 to 4 hex digits)"},
        {"x\tBUG-2\tfixed-in=\n", "line 1: invalid release \"\" (fixed-in=RELEASE, 1 to 4 hex digits)"},
        {"x\tBUG-2\tfixed-in=00g1\n", "line 1: invalid release \"00g1\" (fixed-in=RELEASE, 1 to 4 hex digits)"},
        {"x\tBUG-2\tfixed-in=1\tfixed-in=2\n", "line 1: fixed-in given twice"},
        {"x\tBUG-2\tnote\tmore\n",
         "line 1: too many fields (SIGNATURE<TAB>REFERENCE[<TAB>NOTE][<TAB>fixed-in=RELEASE])"},
        {"x\tBUG-2\tfixed-in=1\tnote\n",
         "line 1: too many fields (SIGNATURE<TAB>REFERENCE[<TAB>NOTE][<TAB>fixed-in=RELEASE])"},
    };
    for (const auto& [text, expected] : cases) {
        // Declared inside the loop, so that a message left by one case cannot satisfy the next.
        std::string error;
        EXPECT_FALSE(known_issues_from_text(text, error)) << text;
        EXPECT_EQ(error, expected) << text;
    }
}

TEST(KnownIssueFiles, TheFirstIssueThatMatchesWins) {
    std::string error;
    // The order of the lines matters here: for the signature below, both the second line (by
    // pattern) and the third (by id) match, and the second has to win. The first line has no star
    // and the signature goes on with another frame, so it does not match.
    const std::optional<KnownIssues> known = known_issues_from_text(
        "ACCESS_VIOLATION_READ | QMXSQL!sql_execute\tBUG-1\n"  // whole text only: no match
        "ACCESS_VIOLATION_READ | QMXSQL!*\tBUG-2\tfixed-in=001c\n"
        "34598b005167ecdb\tBUG-3\n",
        error);
    ASSERT_TRUE(known);
    const std::string signature = "ACCESS_VIOLATION_READ | QMXSQL!sql_execute | QMXSRV!main";
    // Release 0x1b is before the fix in 0x1c, so the match is not a regression.
    std::optional<KnownIssueMatch> match = match_known_issue(*known, signature, "34598b005167ecdb", 0x1b);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->reference, "BUG-2");
    EXPECT_FALSE(match->regressed);
    EXPECT_EQ(known_issue_text(*match), "known: BUG-2, fixed in 001c");
    // At the release that fixed it, and after: come back.
    EXPECT_TRUE(match_known_issue(*known, signature, "", 0x1c)->regressed);
    // The empty id leaves the pattern as the only way to match, and 0x1d is later than 0x1c.
    EXPECT_EQ(known_issue_text(*match_known_issue(*known, signature, "", 0x1d)),
              "known: BUG-2, fixed in 001c, regressed");
    // By its id alone.
    match = match_known_issue(*known, "ACCESS_VIOLATION_WRITE | QMXSYS!rtk_alloc", "34598b005167ecdb", 0x1a);
    ASSERT_TRUE(match);
    EXPECT_EQ(known_issue_text(*match), "known: BUG-3");
    // Neither the text nor the id fits a line, so there is no match at all.
    EXPECT_FALSE(match_known_issue(*known, "ACCESS_VIOLATION_WRITE | QMXSYS!rtk_alloc", "af366652251069ce", 0x1a));
}

// The sample's read fault (release 001a) with --known and the brief or the
// JSON report.
class KnownOption : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace testing::world;
        std::filesystem::create_directories(dir.file("syms"));
        for (const auto& [name, bytes] : symbol_files()) dir.write("syms/" + name, bytes);
        testing::RecordFields record = thread_at(SQL_EXECUTE + 0x25);
        // The first 0 after the address makes this a read fault, which is why the expected
        // signatures begin with ACCESS_VIOLATION_READ.
        record.exception = access_violation(SQL_EXECUTE + 0x25, 0, 0);
        dir.write("in.trp", testing::build_trap_file({record}));
    }
    // Takes the options by value because it appends the symbol path and the input file to them.
    // The tool works in the scratch directory, so tests can name their files relatively. No output
    // file is given, so the report goes to standard output. A wrapper is a command that is started
    // with the tool's command line as its arguments.
    ToolRun run(std::vector<std::string> options, const std::vector<std::string>& wrapper = {}) {
        ToolOptions tool;
        tool.working_directory = dir.path();
        tool.environment["TZ"] = "UTC";
        tool.wrapper = wrapper;
        options.insert(options.end(), {"-p", "syms", "in.trp"});
        return testing::run_tool(options, tool);
    }
    std::vector<std::string> brief_lines(const ToolRun& result) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        const std::string& out = result.standard_output;
        // Keeps only lines that end in a newline: "a\nb" gives just "a". Empty output gives an
        // empty vector, so callers assert the size before they index it.
        for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(out.substr(start, end - start));
        }
        return lines;
    }
    // GoogleTest builds a new fixture for each test, so no list or report carries over from one
    // test to another.
    ScratchDirectory dir;
};

TEST_F(KnownOption, NamesTheIssueInTheBriefAndTheJsonReport) {
    dir.write("known.txt", std::string("34598b005167ecdb\tBUG-1234\tnull row\tfixed-in=001c\n"));
    const ToolRun result = run({"--brief", "--known", "known.txt", "--json", "out.json"});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_error, "");
    const std::vector<std::string> lines = brief_lines(result);
    ASSERT_GE(lines.size(), 4u);
    // The first 53 characters end exactly after sql_execute, so any further frames in the
    // signature do not matter here.
    EXPECT_EQ(lines[1].substr(0, 53), "Signature  ACCESS_VIOLATION_READ | QMXSQL!sql_execute");
    EXPECT_EQ(lines[2], "           known: BUG-1234, fixed in 001c");
    EXPECT_EQ(lines[3].substr(0, 11), "Severity   ");
    const nlohmann::json document = testing::parse_and_keep_json(dir.read("out.json").value_or(""));
    // Compared as parsed values, so key order and spacing are free. The note appears here although
    // the brief's line leaves it out.
    EXPECT_EQ(document["known_issue"], nlohmann::json::parse(R"({"reference": "BUG-1234", "note": "null row",
        "fixed_in": "001c", "regressed": false, "text": "known: BUG-1234, fixed in 001c"})"));
}

TEST_F(KnownOption, FlagsACrashAtOrAfterItsFixAsRegressed) {
    // The sample's release is 001a, equal to the fix, and that already counts as regressed. The
    // short "1a" is printed with four digits.
    dir.write("known.txt", std::string("ACCESS_VIOLATION_READ | QMXSQL!*\tBUG-9\tfixed-in=1a\n"));
    const ToolRun result = run({"--brief", "--known=known.txt"});
    EXPECT_EQ(result.status, 4);
    const std::vector<std::string> lines = brief_lines(result);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "           known: BUG-9, fixed in 001a, regressed");
}

TEST_F(KnownOption, WithoutAMatchTheBriefHasNoKnownLine) {
    dir.write("known.txt", std::string("af366652251069ce\tBUG-1\n"));
    const ToolRun result = run({"--brief", "--known", "known.txt"});
    const std::vector<std::string> lines = brief_lines(result);
    ASSERT_GE(lines.size(), 3u);
    // The severity directly follows the signature, in the place the known line would take.
    EXPECT_EQ(lines[2].substr(0, 11), "Severity   ");
}

TEST_F(KnownOption, ABadFileIsAUsageErrorWithItsLine) {
    dir.write("known.txt", std::string("# issues\n34598b005167ecdb\n"));
    const ToolRun result = run({"--exit-status=conventional", "--brief", "--known", "known.txt"});
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.standard_output, "qmxtrap [/p path] [/v] infile [outfile]\n");
    EXPECT_EQ(result.standard_error,
              "qmxtrap: known.txt: line 2: no reference (SIGNATURE<TAB>REFERENCE[<TAB>NOTE][<TAB>fixed-in=RELEASE])\n");
    const ToolRun missing = run({"--exit-status=conventional", "--known", "missing.txt", "--brief"});
    EXPECT_EQ(missing.status, 64);
    // The reason comes from strerror, since its wording differs between platforms.
    EXPECT_EQ(missing.standard_error, std::string("qmxtrap: cannot read missing.txt: ") + std::strerror(ENOENT) + "\n");
}

TEST_F(KnownOption, AKnownIssueLeavesTheReportAlone) {
    dir.write("known.txt", std::string("34598b005167ecdb\tBUG-1234\n"));
    // The list holds the sample's id, so the issue does match; the full report, the error output
    // and the status must still equal those of a run without the option.
    const ToolRun plain = run({});
    const ToolRun known = run({"--known", "known.txt"});
    EXPECT_EQ(known.status, plain.status);
    EXPECT_EQ(known.standard_output, plain.standard_output);
    EXPECT_EQ(known.standard_error, plain.standard_error);
}

TEST_F(KnownOption, TheShippedFileIsFoundBesideTheExecutable) {
#if defined(_WIN32)
    GTEST_SKIP() << "starts a copy of the tool through sh";
#else
    std::filesystem::create_directories(dir.file("tree/bin"));
    std::filesystem::create_directories(dir.file("tree/share/qmxtrap"));
    // The tool looks for the shipped file relative to its own executable, so a copy in a private
    // tree lets the test decide what it finds there.
    std::filesystem::copy_file(QMXTRAP_EXECUTABLE, dir.file("tree/bin/qmxtrap"));
    dir.write("tree/share/qmxtrap/known_issues.txt", std::string("34598b005167ecdb\tBUG-77\n"));
    // The shell takes the first argument after the script as $0, which here is the path of the
    // built tool, so "$@" holds just the options. With exec the copy replaces the shell, and the
    // status and output are its own.
    const std::vector<std::string> copy = {"sh", "-c", "exec \"" + dir.file("tree/bin/qmxtrap") + "\" \"$@\""};
    std::vector<std::string> lines = brief_lines(run({"--brief"}, copy));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "           known: BUG-77");
    // --known takes its place.
    dir.write("known.txt", std::string("34598b005167ecdb\tBUG-78\n"));
    lines = brief_lines(run({"--brief", "--known", "known.txt"}, copy));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "           known: BUG-78");
    // A bad shipped file is refused like a named one.
    dir.write("tree/share/qmxtrap/known_issues.txt", std::string("34598b005167ecdb\n"));
    const ToolRun refused = run({"--brief"}, copy);
    // Searches for the end of the message only, because the path of the shipped file stands before
    // it.
    EXPECT_NE(refused.standard_error.find("known_issues.txt: line 1: no reference"), std::string::npos)
        << refused.standard_error;
    // Without it, no issue is known.
    std::filesystem::remove_all(dir.file("tree/share"));
    lines = brief_lines(run({"--brief"}, copy));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2].substr(0, 11), "Severity   ");
#endif
}

TEST_F(KnownOption, ABatchShowsTheIssueInItsSummaries) {
    dir.write("known.txt", std::string("34598b005167ecdb\tBUG-1234\tfixed-in=001c\n"));
    ToolOptions tool;
    tool.working_directory = dir.path();
    tool.environment["TZ"] = "UTC";
    const ToolRun result =
        testing::run_tool({"--batch", "-o", "out", "--known", "known.txt", "-p", "syms", "in.trp"}, tool);
    // The batch ends with 0, although a single run on the same trap file ends with 4.
    EXPECT_EQ(result.status, 0) << result.standard_error;
    const std::string summary = dir.read_text("out/summary.txt").value_or("");
    // The known line has to come directly below the name of the trap file.
    EXPECT_NE(summary.find("\n       in.trp\n       known: BUG-1234, fixed in 001c\n"), std::string::npos) << summary;
    const std::string lines = dir.read("out/summary.jsonl").value_or("");
    // A search in the raw text, so key order and spacing count here. A missing note is written as
    // null, not left out.
    EXPECT_NE(
        lines.find(
            R"("known_issue": {"reference": "BUG-1234", "note": null, "fixed_in": "001c", "regressed": false, "text": "known: BUG-1234, fixed in 001c"})"),
        std::string::npos)
        << lines;
    EXPECT_NE(dir.read("out/index.html").value_or("").find("known: BUG-1234, fixed in 001c"), std::string::npos);
}

}  // namespace
}  // namespace qmx
