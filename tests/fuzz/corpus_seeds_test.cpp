// The seed corpus as checked in (fuzz/corpus, written by fuzz/make_corpus.cpp)
// reaches what the fuzz target's checks are about: the long-brief seed makes
// a brief summary as long as one without a known issue may be, so that even
// a short fuzz run checks the bound on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "brief/brief_view.h"
#include "input_model.h"
#include "tool_runner.h"

namespace qmx::fuzz {
namespace {

// Runs the tool on one stored fuzz seed and compares its brief summary with a fixed text. The
// seed's bytes are parsed into a trap and symbol files, these are written to a scratch directory,
// and the tool is run there. The text and the line count are checked separately, so a change to
// the summary's layout may need this string, the seed and BRIEF_MOST_LINES changed together. The
// string has 32 lines: its chain shows frames 0 to 11 and "19 more", its threads records 1 to 10
// and "3 more".
const std::string LONG_BRIEF_SUMMARY =
    "input.TRP: 14 records, complete (4), release 001a, C:\\QMX\\BIN\\QMXSRV.EXE\n"
    "Signature  ACCESS_VIOLATION_WRITE | @0x64636261  [a69e2d1482b4ec9f, detail b05b0ff944aaff8c]\n"
    "Severity   medium  write-near-null: write of 00000010\n"
    "Record 0   2026-12-22 15:04:05.006  pid 1234 tid 42\n"
    "Exception  C0000005 EXCEPTION_ACCESS_VIOLATION, write of 00000010 at 10001234\n"
    "Failing    QMXSYS!rtkxhndl+0x10  mov edx, dword ptr [ecx]\n"
    "Chain      0 64636261 (no symbols)  (look-ahead)\n"
    "           1 QMXSYS!rtkxhndl+0x50  handler arg 00000000 (no symbols)\n"
    "           2 QMXSYS!rtkxhndl+0x50  handler arg 00000000 (no symbols)\n"
    "           3 QMXSYS!rtkxhndl+0x50  handler arg 00000000 (no symbols)\n"
    "           4 QMXSYS!rtkxhndl+0x50  handler arg 00000000 (no symbols)\n"
    "           5 QMXSYS!rtkxhndl+0x50  handler arg 00000000 (no symbols)\n"
    "           6 QMXSYS!rtkxhndl+0x50  handler arg 00000000 (no symbols)\n"
    "           7 QMXSYS!rtkxhndl+0x50  handler arg 00000000 (no symbols)\n"
    "           8 QMXSYS!rtkxhndl+0x50  handler arg 00000000 (no symbols)\n"
    "           9 QMXSYS!rtkxhndl+0x50  handler arg 00000000 (no symbols)\n"
    "           10 QMXSYS!rtkxhndl+0x50  handler arg 00000000 (no symbols)\n"
    "           11 QMXSYS!rtkxhndl+0x50  handler arg 00000000 (no symbols)\n"
    "           ... 19 more\n"
    "Modules    QMXKRN anchor not found; module index 60 unknown\n"
    "Cause      null-pointer write of 00000010 (possible)\n"
    "Threads    record 1: tid 42, NO_EXCEPTION\n"
    "           record 2: tid 42, NO_EXCEPTION\n"
    "           record 3: tid 42, NO_EXCEPTION\n"
    "           record 4: tid 42, NO_EXCEPTION\n"
    "           record 5: tid 42, NO_EXCEPTION\n"
    "           record 6: tid 42, NO_EXCEPTION\n"
    "           record 7: tid 42, NO_EXCEPTION\n"
    "           record 8: tid 42, NO_EXCEPTION\n"
    "           record 9: tid 42, NO_EXCEPTION\n"
    "           record 10: tid 42, NO_EXCEPTION\n"
    "           and 3 more records\n";

TEST(CorpusSeeds, TheLongBriefSeedFillsTheSummary) {
    const std::string seed = qmx::testing::read_whole(
        (std::filesystem::path(QMXTRAP_SOURCE_DIR) / "fuzz" / "corpus" / "long-brief").string());
    ASSERT_FALSE(seed.empty());
    const FuzzInput input = parse_input(std::vector<std::uint8_t>(seed.begin(), seed.end()));
    // The trap is written below under a .TRP name whatever the input says, so the test goes on
    // only when the flag agrees with that.
    ASSERT_TRUE(input.named_trp);
    // The files as the fuzz target writes them.
    const qmx::testing::ScratchDirectory directory;
    // Symbol file i takes its name from entry i of SYMBOL_FILE_MODULES, so the order of both lists
    // must stay in step.
    for (std::size_t i = 0; i < input.symbol_files.size(); ++i) {
        directory.write(std::string(SYMBOL_FILE_MODULES[i]) + ".dbg", serialise_symbol_file(input.symbol_files[i]));
    }
    directory.write("input.TRP", serialise_trap_file(input.trap));
    qmx::testing::ToolOptions options;
    // Running inside the scratch directory lets "." and "input.TRP" be relative, which keeps the
    // directory's changing path out of the compared output.
    options.working_directory = directory.path();
    const qmx::testing::ToolRun run = qmx::testing::run_tool({"-p", ".", "--brief", "--scan", "input.TRP"}, options);
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.standard_output, LONG_BRIEF_SUMMARY);
    EXPECT_EQ(run.standard_error, "");
    // Every line the summary may have but the known issue's.
    std::size_t lines = 0;
    // Counts line ends, so a last line without its "\n" would be missed; the expected text ends
    // with one.
    for (const char c : run.standard_output) lines += c == '\n' ? 1 : 0;
    // The expected text's 32 lines require a BRIEF_MOST_LINES of 33, the one left over being the
    // known issue's.
    EXPECT_EQ(lines, BRIEF_MOST_LINES - 1);
}

}  // namespace
}  // namespace qmx::fuzz
