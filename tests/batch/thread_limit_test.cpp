// A batch, and a single run, as a user who may start few threads: fewer
// workers, the same outputs, no temporary file left (limited_user.h: the
// tool run from a copy that user can reach, as a user id that no process
// has).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "batch_world.h"
#include "limited_user.h"
#include "temporary_files.h"

namespace qmx {
namespace {

using namespace batch_testing;

#if !defined(_WIN32)
class ThreadLimit : public BatchTest {
protected:
    void SetUp() override {
        if (const std::optional<std::string>& reason = limited.unavailable_reason()) GTEST_SKIP() << *reason;
        ::chmod(dir.path().c_str(), 0755);
        as_user = limited.options();
        if (tool({"--version"}, as_user).status != 0) GTEST_SKIP() << "another user cannot run the tool here";
        // Twelve files, more than the workers asked for.
        for (std::uint32_t k = 0; k < 6; ++k) {
            dir.write("read" + std::to_string(k) + ".trp", read_fault_file(2168 + k, EARLY));
            dir.write("write" + std::to_string(k) + ".trp", testing::build_trap_file({write_fault(4410 + k, LATE)}));
            inputs.push_back("read" + std::to_string(k) + ".trp");
            inputs.push_back("write" + std::to_string(k) + ".trp");
        }
    }

    // The options that run the tool as the user, with at most `processes`
    // processes and threads.
    ToolOptions limited_to(unsigned processes) const { return limited.options(processes); }

    // An output directory that the user may write in.
    void make_output_directory(const std::string& name) const {
        std::filesystem::create_directories(dir.file(name));
        ASSERT_TRUE(limited.give(dir.file(name)));
    }

    testing::LimitedUser limited;
    ToolOptions as_user;
    std::vector<std::string> inputs;
};

TEST_F(ThreadLimit, BatchWithMoreJobsThanThreadsEndsNormallyWithTheSameOutputs) {
    make_output_directory("out");
    const ToolRun unlimited = batch("out", {"-j", "8", "--json"}, inputs, as_user);
    ASSERT_EQ(unlimited.status, 0) << unlimited.standard_error;
    const std::map<std::string, std::string> expected = files_in("out");
    std::filesystem::remove_all(dir.file("out"));

    for (const unsigned processes : {3u, 1u}) {
        make_output_directory("out");
        // 1: the calling thread alone; 3: two workers of the eight asked for.
        const ToolRun limited = batch("out", {"-j", "8", "--json"}, inputs, limited_to(processes));
        EXPECT_EQ(limited.signal, 0) << processes;
        EXPECT_EQ(limited.status, 0) << processes << ": " << limited.standard_error;
        EXPECT_EQ(limited.standard_error, unlimited.standard_error) << processes;
        EXPECT_TRUE(files_in("out") == expected) << processes << ": the outputs differ from the unlimited batch's";
        EXPECT_EQ(testing::temporary_files(dir.file("out")), std::vector<std::string>{}) << processes;
        std::filesystem::remove_all(dir.file("out"));
    }
}

TEST_F(ThreadLimit, SingleRunThatCanStartNoThreadWritesTheSameReport) {
    make_output_directory("out");
    const ToolRun unlimited = tool({"-p", "syms", "read0.trp", "out/unlimited.txt"}, as_user);
    ASSERT_EQ(unlimited.signal, 0);
    const ToolRun limited = tool({"-p", "syms", "read0.trp", "out/limited.txt"}, limited_to(1));
    EXPECT_EQ(limited.signal, 0);
    EXPECT_EQ(limited.status, unlimited.status);
    EXPECT_EQ(limited.standard_error, unlimited.standard_error);
    EXPECT_EQ(limited.standard_output, unlimited.standard_output);
    EXPECT_EQ(dir.read("out/limited.txt"), dir.read("out/unlimited.txt"));
    EXPECT_EQ(testing::temporary_files(dir.file("out")), std::vector<std::string>{});
}
#endif

}  // namespace
}  // namespace qmx
