// --json=-: the JSON report on standard output, the same document that
// --json FILE writes, with the messages that standard output carries
// otherwise on standard error; only with an outfile, and never a file
// named "-".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::RecordFields;
using testing::ScratchDirectory;
using testing::ToolOptions;
using testing::ToolRun;

// Each test builds one small trap file in a scratch directory of its own, runs the built tool
// there and compares exit status, both output streams and the files left behind. Where a report or
// document must be right, a second run that writes to ordinary files supplies the expected bytes,
// so no report text is spelled out here. The refused runs are checked for the opposite: the exact
// complaint, and no output file made or changed.
const std::string USAGE = "qmxtrap [/p path] [/v] infile [outfile]\n";

class JsonOnStandardOutput : public ::testing::Test {
protected:
    void SetUp() override {
        // A record whose module has no symbol file and whose call chain is
        // cut: the report writes messages on standard output.
        RecordFields record;
        record.exception = testing::ExceptionFields{};
        record.context = testing::ContextFields{};
        record.modules = {{0, 0, 0x10001000, 0x01DC0000'00000000ull, "C:\\QMX\\BIN\\QMXSYS.DLL"}};
        // The second frame lies below the first (0x0012FF20 after 0x0012FF30), so the chain does
        // not climb.
        record.frames = {{0x0012FF30, 0x10002000, 1, 2, 3}, {0x0012FF20, 0x10002000, 4, 5, 6}};
        record.stack_words = {0x0012FF30};
        dir.write("crash.trp", testing::build_trap_file({record}));
    }
    // Replaces any working directory in the options, so that relative names in the arguments mean
    // the files that dir reads and checks.
    ToolRun run(const std::vector<std::string>& arguments, ToolOptions options = {}) {
        options.working_directory = dir.path();
        return testing::run_tool(arguments, options);
    }
    ScratchDirectory dir;
};

TEST_F(JsonOnStandardOutput, HoldsTheDocumentAloneAndTheMessagesGoToStandardError) {
    const ToolRun to_file = run({"--json", "doc.json", "-p", "syms", "crash.trp", "file.txt"});
    // With nothing on standard output here, the comparison of the messages below would not show
    // that they moved.
    ASSERT_NE(to_file.standard_output, "");
    const ToolRun to_output = run({"--json=-", "-p", "syms", "crash.trp", "out.txt"});
    EXPECT_EQ(to_output.status, to_file.status);
    // The document byte for byte: LF line ends on every platform.
    EXPECT_EQ(to_output.written_standard_output, dir.read("doc.json"));
    // The order counts too: what was on standard output comes first, then what was on standard
    // error anyway.
    EXPECT_EQ(to_output.standard_error, to_file.standard_output + to_file.standard_error);
    EXPECT_EQ(dir.read("out.txt"), dir.read("file.txt"));
    EXPECT_FALSE(dir.exists("-"));
    // The other spelling.
    const ToolRun spaced = run({"--json", "-", "-p", "syms", "crash.trp", "out.txt"});
    EXPECT_EQ(spaced.written_standard_output, dir.read("doc.json"));
    EXPECT_FALSE(dir.exists("-"));
}

TEST_F(JsonOnStandardOutput, NeedsAnOutfileAndNoBrief) {
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--json=-", "-p", "syms", "crash.trp"},
         "qmxtrap: --json=- writes the JSON report on standard output: the report needs an outfile\n"},
        {{"--json=-", "--brief", "-p", "syms", "crash.trp", "out.txt"},
         "qmxtrap: --json=- writes the JSON report on standard output, where --brief writes its summary; give "
         "--json a file\n"},
    };
    for (const auto& c : cases) {
        const ToolRun refused = run(c.arguments);
        // A finished run also ends with 4, so the status alone does not show a refusal; the
        // streams and the absent files do.
        EXPECT_EQ(refused.status, 4) << c.message;
        EXPECT_EQ(refused.standard_output, "");
        EXPECT_EQ(refused.standard_error, USAGE + c.message);
        EXPECT_FALSE(dir.exists("-"));
        EXPECT_FALSE(dir.exists("out.txt"));
    }
    // Refused for its lack of an outfile, like the first case, but with a status of its own.
    EXPECT_EQ(run({"--exit-status=conventional", "--json=-", "crash.trp"}).status, 64);
}

TEST_F(JsonOnStandardOutput, ThatCannotBeWrittenIsAWriteFailure) {
    ToolOptions options;
    options.standard_output = ToolOptions::StandardOutput::broken_pipe;
    const ToolRun broken = run({"--json=-", "-p", "syms", "crash.trp", "out.txt"}, options);
    // The tool outlives the closed pipe and reports the failed write itself, instead of being
    // ended by SIGPIPE.
    EXPECT_EQ(broken.signal, 0);
    EXPECT_EQ(broken.status, 12);
    EXPECT_NE(broken.standard_error.find("end of processing for file crash.trp\n"), std::string::npos);
    EXPECT_TRUE(broken.standard_error.ends_with(
        "qmxtrap: the JSON report could not be written whole to standard output: Broken pipe\n"))
        << broken.standard_error;
    // The report is written whole all the same.
    EXPECT_EQ(run({"-p", "syms", "crash.trp", "file.txt"}).status, 4);
    EXPECT_EQ(dir.read("out.txt"), dir.read("file.txt"));
}

TEST_F(JsonOnStandardOutput, ThatIsTheOutfileIsRefused) {
    dir.write("out.txt", std::string("old report\n"));
    ToolOptions options;
    options.standard_output = ToolOptions::StandardOutput::appended_to_file;
    // A full path here and a relative name in the arguments: the clash must be found although the
    // spellings differ.
    options.standard_output_file = dir.file("out.txt");
    const ToolRun refused = run({"--json=-", "-p", "syms", "crash.trp", "out.txt"}, options);
    EXPECT_EQ(refused.status, 4);
    EXPECT_EQ(refused.standard_error,
              "could not output file -\n"
              "qmxtrap: -: standard output is the outfile, which the JSON report would replace; name a file for "
              "it\n");
    // Standard output appends to this file, so a stray message would show here as well as a
    // replaced report.
    EXPECT_EQ(dir.read("out.txt"), "old report\n");
}

}  // namespace
}  // namespace qmx
