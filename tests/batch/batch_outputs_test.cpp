// Every output of a batch is byte for byte what a single run with the same
// options gives for the same file: the report, its standard output and the
// JSON report, over whole, damaged and unreadable files; and a batch gives
// the same outputs whatever -j is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch_world.h"
#include "json_documents.h"

namespace qmx {
namespace {

using namespace batch_testing;

struct OptionCase {
    std::string name;
    std::vector<std::string> options;  // of the batch and of each single run
    bool json = false;
};

std::string case_name(const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; }

class BatchOutputs : public BatchTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(BatchOutputs, AreThoseOfSingleRuns) {
    const OptionCase& c = GetParam();
    write_damaged_batch();
    dir.write("skip.txt", std::string("sql_execute\n"));
    std::vector<std::string> batch_options = c.options;
    if (c.json) batch_options.push_back("--json");
    const ToolRun result = batch("out", batch_options, DAMAGED_BATCH);
    EXPECT_EQ(result.status, 2) << result.standard_error;

    const std::vector<std::string> names{"a",     "a.2",   "write",  "cut",     "modules-cut",
                                         "empty", "short", "folder", "missing", "a.3"};
    std::filesystem::create_directories(dir.file("single"));
    for (std::size_t i = 0; i < DAMAGED_BATCH.size(); ++i) {
        SCOPED_TRACE(DAMAGED_BATCH[i]);
        const std::string& name = names[i];
        std::vector<std::string> arguments{"-p", "syms"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        if (c.json) arguments.insert(arguments.end(), {"--json", "single/" + name + ".json"});
        arguments.insert(arguments.end(), {DAMAGED_BATCH[i], "single/" + name + ".txt"});
        const ToolRun single = tool(arguments);

        EXPECT_EQ(dir.read("out/" + name + ".out"), single.written_standard_output);
        EXPECT_EQ(dir.read("out/" + name + ".txt"), dir.read("single/" + name + ".txt"));
        EXPECT_EQ(dir.read("out/" + name + ".json"), dir.read("single/" + name + ".json"));
        if (c.json && dir.exists("out/" + name + ".json"))
            testing::parse_and_keep_json(*dir.read("out/" + name + ".json"));
    }
    // The unreadable inputs get no report and no JSON report, as in a single run.
    EXPECT_FALSE(dir.exists("out/folder.txt"));
    EXPECT_FALSE(dir.exists("out/missing.txt"));
    EXPECT_TRUE(dir.exists("out/missing.out"));
}

INSTANTIATE_TEST_SUITE_P(
    Options, BatchOutputs,
    ::testing::Values(OptionCase{"Plain", {}}, OptionCase{"Brief", {"--brief"}}, OptionCase{"Scan", {"--scan=64"}},
                      OptionCase{"Conventional", {"--exit-status=conventional"}}, OptionCase{"Json", {}, true},
                      OptionCase{"JsonWithoutStack", {"--json-stack=none", "--dump-utc-offset=+01:00"}, true},
                      OptionCase{"BriefScanJson", {"--brief", "--scan"}, true},
                      OptionCase{"OwnSkipList", {"--sig-skip", "skip.txt"}, true}),
    case_name);

// Many files, among them every kind of damaged one, in several directories.
TEST_F(BatchTest, GivesTheSameOutputsWhateverTheNumberOfJobs) {
    write_damaged_batch();
    std::vector<std::string> files;
    for (int copy = 0; copy < 4; ++copy) {
        const std::string folder = "copy" + std::to_string(copy);
        std::filesystem::create_directories(dir.file(folder));
        dir.write(folder + "/a.trp", read_fault_file(100 + copy, copy % 2 ? LATE : EARLY));
        dir.write(folder + "/write.trp", testing::build_trap_file({write_fault(200 + copy, LATE)}));
        dir.write(folder + "/cut.trp", cut_in_the_stack_dump(write_fault(300 + copy, EARLY)));
        for (const std::string& file : DAMAGED_BATCH) files.push_back(file);
        files.insert(files.end(), {folder + "/a.trp", folder + "/write.trp", folder + "/cut.trp"});
    }
    // Each batch writes into "out" (the summaries name it), kept apart after.
    const auto batch_into = [&](const std::string& kept, const std::vector<std::string>& options) {
        const ToolRun result = batch("out", options, files);
        std::filesystem::rename(dir.file("out"), dir.file(kept));
        return result;
    };
    const ToolRun one = batch_into("j1", {"--json", "-j", "1"});
    const ToolRun four = batch_into("j4", {"--json", "-j4"});
    const ToolRun many = batch_into("j16", {"--json", "-j", "16"});
    EXPECT_EQ(one.status, 2);
    EXPECT_EQ(four.status, one.status);
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(four.standard_error, one.standard_error);
    EXPECT_EQ(many.standard_error, one.standard_error);
    const std::map<std::string, std::string> outputs = files_in("j1");
    // 52 inputs: 44 reported (report, standard output, JSON report), 8 that
    // cannot be opened (standard output), and the four summaries.
    ASSERT_EQ(files.size(), 52u);
    EXPECT_EQ(outputs.size(), 44u * 3 + 8 + 4);
    for (const std::string other : {"j4", "j16"}) {
        const std::map<std::string, std::string> others = files_in(other);
        EXPECT_EQ(others.size(), outputs.size()) << other;
        for (const auto& [name, bytes] : outputs) {
            const auto found = others.find(name);
            ASSERT_NE(found, others.end()) << other << "/" << name;
            EXPECT_TRUE(found->second == bytes) << other << "/" << name << " differs from j1/" << name;
        }
    }
}

}  // namespace
}  // namespace qmx
