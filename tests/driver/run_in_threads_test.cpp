// Single runs in-process from several threads at once, as a batch of trap
// files runs them: each run writes only to the streams and files it is given,
// and gives what it gives alone.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/run.h"
#include "json_documents.h"
#include "platform/output_stream.h"
#include "tool_runner.h"

namespace qmx {
namespace {

// Compares runs made inside the test process, first one after another and then from eight threads.
// run_one gathers what a run produces, its status, both streams and two files, into an Outputs,
// whose defaulted equality compares all five fields. The runs made alone give the expected values,
// so they come first. A second test pins the texts that a failed open writes to each stream.
struct Outputs {
    int status = -1;
    std::string standard_output;
    std::string standard_error;
    std::string report;
    std::string json;
    friend bool operator==(const Outputs&, const Outputs&) = default;
};

Outputs run_one(const testing::ScratchDirectory& dir, const std::string& name, const std::string& input) {
    const std::string source = QMXTRAP_SOURCE_DIR;
    const std::vector<std::string> arguments = {"--brief",
                                                "--scan",
                                                "--json",
                                                dir.file(name + ".json"),
                                                "-p",
                                                source + "/examples/symbols",
                                                source + "/examples/" + input,
                                                dir.file(name + ".txt")};
    Outputs outputs;
    {
        // The inner block destroys both streams before outputs is returned, so none still refers
        // to its strings by then.
        OutputStream standard_output(outputs.standard_output);
        OutputStream standard_error(outputs.standard_error);
        // A fixed time keeps the clock out of the comparison between runs made at different
        // moments.
        outputs.status = run_qmxtrap(arguments, standard_output, standard_error, /*now=*/1'798'000'000);
    }
    outputs.report = dir.read(name + ".txt").value_or("(none)");
    outputs.json = dir.read(name + ".json").value_or("(none)");
    return outputs;
}

TEST(RunsInThreads, GiveWhatEachGivesAlone) {
    const std::vector<std::string> inputs = {"sample.trp", "write-fault.trp", "cut-short.trp", "stack-overflow.trp"};
    testing::ScratchDirectory dir;
    std::vector<Outputs> alone;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        alone.push_back(run_one(dir, "alone" + std::to_string(i), inputs[i]));
    testing::parse_and_keep_json(alone[0].json);
    constexpr std::size_t THREADS = 8;
    std::vector<Outputs> together(THREADS);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < THREADS; ++t) {
        // The loop variable is captured by value because it changes while threads start. Each
        // thread assigns its own element of a vector sized beforehand, so no lock is needed.
        // Threads 1 and 5 both read inputs[1] but write files of different names.
        threads.emplace_back(
            [&, t] { together[t] = run_one(dir, "thread" + std::to_string(t), inputs[t % inputs.size()]); });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < THREADS; ++t) {
        EXPECT_TRUE(together[t] == alone[t % inputs.size()]) << inputs[t % inputs.size()];
    }
    // Equality alone would also hold if the runs failed alike, so two statuses are pinned.
    EXPECT_EQ(alone[0].status, 4);
    EXPECT_EQ(alone[2].status, 0);
}

TEST(RunsInThreads, WriteTheirOwnLinesToTheStandardErrorTheyAreGiven) {
    testing::ScratchDirectory dir;
    std::string out;
    std::string errors;
    {
        OutputStream standard_output(out);
        OutputStream standard_error(errors);
        const std::vector<std::string> arguments = {dir.file("missing.trp")};
        EXPECT_EQ(run_qmxtrap(arguments, standard_output, standard_error, 0), 4);
    }
    EXPECT_EQ(out, "could not input file " + dir.file("missing.trp") + "\n");
    EXPECT_EQ(errors, "qmxtrap: cannot open " + dir.file("missing.trp") + ": " + std::strerror(ENOENT) + "\n");
}

}  // namespace
}  // namespace qmx
