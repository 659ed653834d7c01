// The build tree has the install tree's layout where the tool looks for its
// files: the executable in bin/, the shipped lists in share/qmxtrap/ beside
// it, as the sources in data/ have them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tool_runner.h"

namespace qmx {
namespace {

TEST(BuildTree, HasTheExecutableInBinAndItsDataFilesInShare) {
    const std::filesystem::path executable(QMXTRAP_EXECUTABLE);
    EXPECT_EQ(executable.parent_path().filename(), "bin");
    const std::filesystem::path data = executable.parent_path().parent_path() / "share" / "qmxtrap";
    const std::filesystem::path shipped = std::filesystem::path(QMXTRAP_SOURCE_DIR) / "data";
    for (const char* name : {"sig_skip.txt", "sig_prefix.txt"}) {
        ASSERT_TRUE(std::filesystem::is_regular_file(data / name)) << (data / name);
        EXPECT_EQ(testing::read_whole((data / name).string()), testing::read_whole((shipped / name).string())) << name;
    }
}

}  // namespace
}  // namespace qmx
