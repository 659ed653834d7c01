// The README's batch over the samples: qmxtrap --batch -o out -p
// examples/symbols examples/*.trp. Every report and standard output is the
// single run's, the summary the checked-in examples/batch-summary.txt
// (after a deliberate change: cmake --build build --target batch_summary).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch_world.h"

namespace qmx {
namespace {

using namespace batch_testing;

const std::string EXAMPLES = std::string(QMXTRAP_SOURCE_DIR) + "/examples";

// As the shell expands examples/*.trp.
const std::vector<std::string> SAMPLES{"cut-short", "execute-fault",  "null-read",  "sample-again",
                                       "sample",    "stack-overflow", "write-fault"};

TEST(BatchExamples, AreReportedAsSingleRunsAndSummedUp) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir.file("examples"));
    std::filesystem::copy(EXAMPLES + "/symbols", dir.file("examples/symbols"),
                          std::filesystem::copy_options::recursive);
    std::vector<std::string> arguments{"--batch", "-o", "out", "-p", "examples/symbols"};
    for (const std::string& sample : SAMPLES) {
        std::filesystem::copy_file(EXAMPLES + "/" + sample + ".trp", dir.file("examples/" + sample + ".trp"));
        arguments.push_back("examples/" + sample + ".trp");
    }
    ToolOptions options;
    options.working_directory = dir.path();
    options.environment["TZ"] = "UTC";
    const ToolRun result = testing::run_tool(arguments, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(dir.read_text("out/summary.txt"), testing::read_whole(EXAMPLES + "/batch-summary.txt"));
    for (const std::string& sample : SAMPLES) {
        SCOPED_TRACE(sample);
        const ToolRun single = testing::run_tool(
            {"-p", "examples/symbols", "examples/" + sample + ".trp", "single-" + sample + ".txt"}, options);
        EXPECT_EQ(dir.read("out/" + sample + ".txt"), dir.read("single-" + sample + ".txt"));
        EXPECT_EQ(dir.read("out/" + sample + ".out"), single.written_standard_output);
    }
    keep_batch_lines(*dir.read("out/summary.jsonl"));
    keep_batch_lines(*dir.read("out/signatures.jsonl"));
}

}  // namespace
}  // namespace qmx
