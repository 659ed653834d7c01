// --help and --version: what they write, wherever they stand before the
// infile, and that they touch no file.
#include <gtest/gtest.h>

#include <Zydis/Zydis.h>

#include <filesystem>
#include <string>
#include <vector>

#include "main/command_table.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::ScratchDirectory;
using testing::ToolOptions;
using testing::ToolRun;

// The help of the single run, compared byte for byte with what the tool writes. It is written out
// here and not taken from the tool's code, so any change to an option's text or to the layout has
// to be made here too. Adjacent literals join into one string, which lets the #if drop the --store
// entry on Windows.
const std::string HELP =
    "qmxtrap [/p path] [/v] infile [outfile]\n"
    "Writes the report of a trap file on outfile, or on standard output without\n"
    "one.\n"
    "\n"
    "Options, before the infile; the short ones in any letter case:\n"
    "  -p, /P path           directory of the symbol files (<module>.dbg); default:\n"
    "                        BIN under $QMX_INSTALL_DIR\n"
    "  -f, /F                accepted; no effect\n"
    "  -v, /V                version information of the first record only\n"
    "  --help                this text, then status 0\n"
    "  --version             the version of qmxtrap and of its disassembler, then\n"
    "                        status 0\n"
    "  --exit-status=conventional\n"
    "                        exit statuses for scripts (below); --exit-status=legacy\n"
    "                        is the default\n"
    "  --json=FILE           also write the JSON report\n"
    "                        (schema/qmxtrap-report.schema.json) to FILE; -: to\n"
    "                        standard output, the messages then going to standard\n"
    "                        error (an outfile is needed)\n"
    "  --json-stack=none     leave the stack's bytes out of the JSON report (hex:\n"
    "                        keep them, the default)\n"
    "  --dump-utc-offset=+HH:MM\n"
    "                        the dumping machine's offset from UTC, for the JSON\n"
    "                        report's dump time in UTC\n"
    "  --brief               a summary of at most 20 lines on standard output,\n"
    "                        instead of the report and messages there\n"
    "  --scan[=BYTES]        also possible return addresses: words of the first\n"
    "                        BYTES (65536) of each stack that name a symbol\n"
    "  --sig-skip=FILE       frames the crash signature passes over (default:\n"
    "                        share/qmxtrap/sig_skip.txt)\n"
    "  --sig-prefix=FILE     frames the crash signature keeps and looks past\n"
    "                        (default: share/qmxtrap/sig_prefix.txt)\n"
    "  --known=FILE          known issues, shown with the crashes they match\n"
    "                        (default: share/qmxtrap/known_issues.txt)\n"
    "  --near-null=BYTES     the near-null bound (65536) of the severity rules, 1 to\n"
    "                        2147483648 bytes\n"
    "  --redact              write the outfile as the trap file with every stack\n"
    "                        word zeroed but those the analysis reads and code\n"
    "                        addresses, instead of the report; say how many were\n"
    "                        zeroed\n"
    "  --batch               many trap files: qmxtrap --batch -o OUTDIR [options]\n"
    "                        FILES... (the first argument; see below)\n"
    "  --symbol-store=STORE  look for symbol files in STORE (a directory or http(s)\n"
    "                        URL) first; repeatable\n"
    "  --symbol-cache=DIR    the cache of HTTP stores (default:\n"
    "                        ~/.cache/qmxtrap/symbols)\n"
    "  --symbol-cache-miss-ttl=SECONDS\n"
    "                        how long a file missing from an HTTP store is not asked\n"
    "                        for again (3600)\n"
    "  --symbol-cache-fail-ttl=SECONDS\n"
    "                        how long a failed fetch from an HTTP store (a timeout,\n"
    "                        5xx) is not tried again (60)\n"
    "  --symbol-connect-timeout=SECONDS\n"
    "                        time to connect to an HTTP store (5)\n"
    "  --symbol-timeout=SECONDS\n"
    "                        time for one file from an HTTP store (60)\n"
    "  --symbol-max-size=BYTES\n"
    "                        the largest file taken from an HTTP store (64 MiB)\n"
    "  --symbol-ca-file=FILE the certificates of a private authority, for HTTPS\n"
    "                        stores\n"
    "  --symbol-auth-file=FILE\n"
    "                        a bearer token for HTTP stores, from FILE\n"
    "  --symbol-store-add    fill a store: qmxtrap --symbol-store-add STORE\n"
    "                        [--release R] [--force] FILES... (first argument)\n"
    "  --symbol-store-list   list a store: qmxtrap --symbol-store-list STORE\n"
    "                        [--json] (first argument)\n"
#if !defined(_WIN32)
    "  --store               the crash store: qmxtrap --store STORE COMMAND\n"
    "                        [options] (first argument; qmxtrap --store STORE --help\n"
    "                        lists the commands)\n"
#endif
    "  --                    end of the options: the next argument is the infile,\n"
    "                        whatever it reads\n"
    "\n"
    "The argument after the infile is the outfile, whatever it reads; later ones\n"
    "are ignored. An existing outfile whose name ends in .trp or .dbg (any letter\n"
    "case) is never replaced, nor is the infile, nor standard output when it is\n"
    "the infile.\n"
    "\n"
    "Exit status:   default  --exit-status=conventional\n"
    "            4             0    normal end: every record reported, or version\n"
    "                               information written\n"
    "            0             1    a record is cut short (\"Invalid input file\n"
    "                               detected ...\")\n"
    "            8             3    a module entry is cut short\n"
    "            4             2    the infile or outfile cannot be opened, or is\n"
    "                               refused\n"
    "           12            12    the report, the JSON report or standard output\n"
    "                               could not be written whole\n"
    "            4            64    usage error\n"
    "            0             0    --help or --version answered\n"
    "\n"
    "qmxtrap --batch -o OUTDIR [options] FILES... reports on many trap files at\n"
    "once, each as a single run would, with a summary; qmxtrap --batch --help\n"
    "lists its options.\n"
    "Exit status of a batch (whatever --exit-status says):\n"
    "            0    every trap file reported whole\n"
    "            1    some trap file has a record or a module entry cut short\n"
    "            2    some input cannot be read, or is skipped (its outputs exist;\n"
    "                 --force)\n"
    "           12    some output could not be written whole\n"
    "           64    usage error\n"
    "\n"
    "Environment:\n"
    "  QMX_INSTALL_DIR       installation directory; without -p, symbol files are\n"
    "                        read from its BIN\n"
    "  TZ                    time zone of the local times in the report\n"
    "  QMXTRAP_SYMBOL_STORES symbol stores, ';'-separated, when no --symbol-store is\n"
    "                        given\n";

// The text expected from --version: one line for the tool, one for Zydis, each ending in a
// newline. Both numbers come from macros this test is compiled with, so the test and the tool must
// be built with the same version setting and the same Zydis headers.
std::string version_text() {
    // Appended piece by piece: a chain of operator+ makes g++ 12 warn about
    // bounds it has not understood (-Warray-bounds) in some builds.
    std::string text = "qmxtrap ";
    text += QMXTRAP_VERSION_TEXT;
    text += "\nZydis ";
    // ZYDIS_VERSION packs the parts of the number into one integer; the three macros each take one
    // part out, to be written with dots between them.
    text += std::to_string(ZYDIS_VERSION_MAJOR(ZYDIS_VERSION));
    text += ".";
    text += std::to_string(ZYDIS_VERSION_MINOR(ZYDIS_VERSION));
    text += ".";
    text += std::to_string(ZYDIS_VERSION_PATCH(ZYDIS_VERSION));
    text += "\n";
    return text;
}

struct AnswerCase {
    std::vector<std::string> arguments;
    // True expects HELP on standard output, false expects version_text().
    bool help;
};

// Runs the tool once for each case in one shared directory that holds a single trap file, and
// looks at the directory only after the last run. Some cases name an infile and an outfile after
// the option, so a tool that went on to process them would leave out.txt behind. Where both
// options are given, the first one is answered: {"--help", "--version"} writes the help, the
// reverse order the version.
TEST(HelpAndVersion, AnswerWithStatusZeroAndTouchNoFile) {
    ScratchDirectory dir;
    const testing::Bytes trap = testing::build_trap_file({testing::RecordFields{}});
    dir.write("a.trp", trap);
    const AnswerCase cases[] = {
        {{"--help"}, true},
        {{"/p", "syms", "--help"}, true},
        {{"-P", "syms", "-v", "--help", "a.trp", "out.txt"}, true},
        {{"--exit-status=conventional", "--help"}, true},
        {{"--help", "--version"}, true},
        {{"--version"}, false},
        {{"/p", "syms", "--version", "a.trp", "out.txt"}, false},
        {{"--version", "--help"}, false},
    };
    for (const AnswerCase& c : cases) {
        ToolOptions options;
        // The cases use relative names, so any file the tool created under them would land in the
        // directory checked below.
        options.working_directory = dir.path();
        const ToolRun result = testing::run_tool(c.arguments, options);
        // The number of arguments is printed as a hint to the failing case, since all cases share
        // these lines.
        EXPECT_EQ(result.status, 0) << c.arguments.size();
        EXPECT_EQ(result.standard_output, c.help ? HELP : version_text());
        EXPECT_EQ(result.standard_error, "");
    }
    // Collects whatever is in the directory now. The order of a directory_iterator is unspecified,
    // but with one expected name the list needs no sorting.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"a.trp"});
    // The name alone would not show a file that was rewritten in place, so the bytes are compared
    // as well; the string is built from iterators, which keeps zero bytes.
    EXPECT_EQ(dir.read("a.trp"), std::string(trap.begin(), trap.end()));
}

// The arguments that name each mode and each store command, before
// "--help" or "--version", with the help it writes.
struct Asked {
    // Empty for the single run, which has no word of its own; the caller appends "--help" or
    // "--version".
    std::vector<std::string> arguments;
    // The text as the functions linked into this test give it, to be matched against the output of
    // the real executable.
    std::string help;
};

// Builds the list from the tables of modes and store commands, so a new entry in either is tested
// without a change here. Its length depends on the build: the store commands are added only with
// QMXTRAP_WITH_STORE.
std::vector<Asked> every_mode_and_command() {
    std::vector<Asked> asked;
    for (const Mode& mode : modes()) {
        std::vector<std::string> arguments;
        // The single run is the mode with an empty name. Passing that name on would give the tool
        // an empty first argument instead of none.
        if (!mode.info().name.empty()) arguments.emplace_back(mode.info().name);
        // --store takes the store's name before anything else, so without this word "--help" would
        // stand in the store's place. No such file exists, and the test below checks that none is
        // created.
        if (mode.info().name == "--store") arguments.emplace_back("store.sqlite");
        asked.push_back({arguments, mode.help()});
    }
#if QMXTRAP_WITH_STORE
    for (const StoreCommand& command : all_store_commands()) {
        // The command's name follows the store, as in {"--store", "store.sqlite", NAME}, and the
        // expected text is that of the command, not of the whole --store mode.
        asked.push_back({{"--store", "store.sqlite", std::string(command.info.name)}, command_help_text(command.info)});
    }
#endif
    return asked;
}

// Every mode and every store command answers --help and --version with
// status 0, touching no file; every help fits a terminal of 80 columns: no
// line is longer than 79.
TEST(HelpAndVersion, EveryModeAndStoreCommandAnswersBoth) {
    const std::vector<Asked> asked = every_mode_and_command();
    // The single run, the batch and the two symbol-store commands at least.
    ASSERT_GE(asked.size(), 4u);
    for (const Asked& each : asked) {
        // A new directory for each entry, so that the check for emptiness at the end speaks of
        // this entry's two runs alone.
        ScratchDirectory dir;
        ToolOptions options;
        options.working_directory = dir.path();
        // A copy, because the last element is first "--help" and later replaced by "--version".
        std::vector<std::string> arguments = each.arguments;
        arguments.push_back("--help");
        const ToolRun help = testing::run_tool(arguments, options);
        // The word before "--help", used to label failures: "--batch" for the batch, the command's
        // name for a store command, "store.sqlite" for the --store mode itself. With "--help" as
        // the only argument there is no such word.
        const std::string named = arguments.size() > 1 ? arguments[arguments.size() - 2] : "the single run";
        EXPECT_EQ(help.status, 0) << named;
        EXPECT_EQ(help.standard_output, each.help) << named;
        EXPECT_EQ(help.standard_error, "") << named;
        std::size_t start = 0;
        std::size_t lines = 0;
        // Cuts the text into lines. A final newline sets start to the size and ends the loop, so
        // no empty last line is counted; a last line without a newline is still measured.
        while (start < help.standard_output.size()) {
            std::size_t end = help.standard_output.find('\n', start);
            // Must come before end + 1 is computed: npos + 1 wraps to 0, and the loop would start
            // over at the beginning.
            if (end == std::string::npos) end = help.standard_output.size();
            std::string line = help.standard_output.substr(start, end - start);
            // Where lines end in "\r\n", the carriage return takes no column and must not count
            // towards the 79.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            EXPECT_LE(line.size(), 79u) << named << ": " << line;
            start = end + 1;
            ++lines;
        }
        // Keeps the line check from passing on nothing: if the help were empty on both sides, the
        // comparison would hold and the loop would not run at all.
        EXPECT_GT(lines, 8u) << named;
        // Only the last word changes, so --version is asked of the same mode or command.
        arguments.back() = "--version";
        const ToolRun version = testing::run_tool(arguments, options);
        EXPECT_EQ(version.status, 0) << named;
        EXPECT_EQ(version.standard_output, version_text()) << named;
        EXPECT_EQ(version.standard_error, "") << named;
        // Checked once after both runs, so a file left by either of them fails the entry.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << named;
    }
}

// Every help fits a terminal of 80 columns: no line is longer than 79.
TEST(HelpAndVersion, NoLineOfAnyHelpIsOver79Columns) {
    // The modes with a help of their own that are asked for here; each entry is a full argument
    // list. Unlike the test above, this one compares no wording, just the shape of the output.
    std::vector<std::vector<std::string>> helps{{"--help"}, {"--batch", "--help"}};
#ifndef _WIN32
    // Left out on Windows, where the single run's help does not offer --store either.
    helps.push_back({"--store", "store.sqlite", "--help"});
#endif
    for (const std::vector<std::string>& arguments : helps) {
        const ToolRun result = testing::run_tool(arguments);
        // An ASSERT, because with another status the output would not be the help and measuring
        // its lines would say nothing. It ends the whole test, so later entries are not tried.
        ASSERT_EQ(result.status, 0) << arguments.size();
        ASSERT_FALSE(result.standard_output.empty());
        std::size_t start = 0;
        std::size_t lines = 0;
        // The same walk as in the test above, with start at the first character of a line and end
        // at its newline or at the end of the text.
        while (start < result.standard_output.size()) {
            std::size_t end = result.standard_output.find('\n', start);
            if (end == std::string::npos) end = result.standard_output.size();
            std::string line = result.standard_output.substr(start, end - start);
            // A line of 79 characters that ends in "\r\n" comes out of substr with 80; without
            // this step it would be reported as too long.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            EXPECT_LE(line.size(), 79u) << line;
            start = end + 1;
            ++lines;
        }
        // A higher floor than the 8 above, which has to hold for the short help of a single store
        // command as well; a one-line message would not get past it.
        EXPECT_GT(lines, 20u);
    }
}

// Compares with a number written out here. version_text() takes its number from a macro and would
// follow any change of it, right or wrong, so this literal has to be updated by hand together with
// the project's version.
TEST(HelpAndVersion, VersionNumberIsTheProjectVersion) {
    // X.Y.Z from project(VERSION), in the first line of --version.
    const ToolRun result = testing::run_tool({"--version"});
    // Only the first line is compared, which leaves the disassembler's version out. If there were
    // no newline, find would give npos and substr the whole text.
    EXPECT_EQ(result.standard_output.substr(0, result.standard_output.find('\n')), "qmxtrap 1.0.0");
}

}  // namespace
}  // namespace qmx
