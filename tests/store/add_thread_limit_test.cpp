// add and resign as a user who may start few threads (limited_user.h): they
// end normally with fewer workers (none: the writer analyses the files
// itself; no checkpointer: the writer copies the store's log), say the same
// and leave the same store as without a limit, and nothing in TMPDIR.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "limited_user.h"
#include "store_world.h"

namespace qmx {
namespace {

using store_testing::small_trap;
using store_testing::StoreTest;
using testing::run_tool;
using testing::ToolOptions;
using testing::ToolRun;

#if !defined(_WIN32)
class AddThreadLimit : public StoreTest {
protected:
    void SetUp() override {
        if (const std::optional<std::string>& reason = limited.unavailable_reason()) GTEST_SKIP() << *reason;
        ::chmod(dir.path().c_str(), 0755);
        // Twenty files of six signatures over three releases, one of them
        // twice, and one that holds no record header.
        for (std::uint32_t k = 0; k < 20; ++k) {
            const std::string name = "t" + std::to_string(k) + ".trp";
            dir.write(name, small_trap(static_cast<std::uint16_t>(0x1a + k % 3), 0x401000 + 0x10 * (k % 6),
                                       static_cast<int>(1 + k % 9), 100 + k));
            inputs.push_back(name);
        }
        inputs.push_back("t3.trp");
        dir.write("empty.trp", std::string());
        inputs.push_back("empty.trp");
    }

    // A directory of the user's under the scratch directory.
    std::string users_directory(const std::string& name) const {
        std::filesystem::create_directories(dir.file(name));
        EXPECT_TRUE(limited.give(dir.file(name)));
        return dir.file(name);
    }

    // The tool in directory `run` (the store is run/store.sqlite there), as
    // the user, limited to `processes` when a number is given.
    ToolRun as_user(const std::string& run, std::vector<std::string> arguments,
                    std::optional<unsigned> processes) const {
        ToolOptions options = limited.options(processes);
        options.working_directory = dir.file(run);
        options.environment["TZ"] = "UTC0";
        options.environment["TMPDIR"] = dir.file(run + "-tmp");
        arguments.insert(arguments.begin(), {"--store", "store.sqlite"});
        return run_tool(arguments, options);
    }

    // What the store holds, as its answers tell.
    std::vector<std::string> answers(const std::string& run) const {
        std::vector<std::string> texts;
        for (const std::vector<std::string>& query : {std::vector<std::string>{"top", "--json", "--limit", "100"},
                                                      {"new", "--release", "001b", "--json"},
                                                      {"top", "--release", "001c", "--json"}}) {
            std::vector<std::string> arguments{"--store", "store.sqlite"};
            arguments.insert(arguments.end(), query.begin(), query.end());
            ToolOptions options;
            options.working_directory = dir.file(run);
            options.environment["TZ"] = "UTC0";
            const ToolRun answer = run_tool(arguments, options);
            texts.push_back(std::to_string(answer.status) + "\n" + answer.standard_output);
        }
        return texts;
    }

    std::vector<std::string> files_in(const std::string& directory) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::vector<std::string> arguments_of_add() const {
        std::vector<std::string> arguments{"add", "-j", "8"};
        for (const std::string& input : inputs) arguments.push_back("../" + input);
        return arguments;
    }

    testing::LimitedUser limited;
    std::vector<std::string> inputs;
};

TEST_F(AddThreadLimit, EndsNormallyWithTheSameLinesAndTheSameStore) {
    users_directory("unlimited");
    users_directory("unlimited-tmp");
    const ToolRun unlimited = as_user("unlimited", arguments_of_add(), std::nullopt);
    ASSERT_EQ(unlimited.signal, 0);
    // One file not stored: status 2.
    ASSERT_EQ(unlimited.status, 2) << unlimited.standard_error;
    EXPECT_EQ(unlimited.standard_output, "Stored 20 traps in store.sqlite; 1 already stored.\n");
    const std::vector<std::string> expected = answers("unlimited");
    ASSERT_EQ(expected[0].substr(0, 2), "0\n");

    for (const unsigned processes : {1u, 3u, 9u}) {
        SCOPED_TRACE(processes);
        const std::string run = "limited" + std::to_string(processes);
        users_directory(run);
        const std::string temporary = users_directory(run + "-tmp");
        const ToolRun limited_run = as_user(run, arguments_of_add(), processes);
        EXPECT_EQ(limited_run.signal, 0);
        EXPECT_EQ(limited_run.status, unlimited.status) << limited_run.standard_error;
        EXPECT_EQ(limited_run.standard_output, unlimited.standard_output);
        EXPECT_EQ(limited_run.standard_error, unlimited.standard_error);
        EXPECT_EQ(answers(run), expected);
        EXPECT_EQ(files_in(temporary), std::vector<std::string>{});

        // resign goes over the same store as the user, as limited.
        const ToolRun resigned = as_user(run, {"resign"}, processes);
        EXPECT_EQ(resigned.signal, 0);
        EXPECT_EQ(resigned.status, 0) << resigned.standard_error;
        EXPECT_EQ(resigned.standard_output, "Signed 20 traps again; 0 changed signature.\n");
        EXPECT_EQ(answers(run), expected);
        EXPECT_EQ(files_in(temporary), std::vector<std::string>{});
    }
}
#endif

}  // namespace
}  // namespace qmx
