// The default output of the bundled sample, compared with the checked-in
// expected files, so that any change to the report or to the messages shows at
// once. After a deliberate change: cmake --build build --target golden.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "scoped_time_zone.h"
#include "tool_runner.h"

namespace qmx {
namespace {

using testing::ScratchDirectory;
using testing::ToolOptions;
using testing::ToolRun;

const std::string EXAMPLES = std::string(QMXTRAP_SOURCE_DIR) + "/examples";

std::string expected(const std::string& name) {
    std::ifstream in(EXAMPLES + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Local times one hour east of UTC, with no summer time, whatever the date.
const std::string SAMPLE_ZONE = "CET-1";

ToolOptions sample_options() {
    ToolOptions options;
    options.working_directory = EXAMPLES;
    options.environment["TZ"] = SAMPLE_ZONE;
    return options;
}

TEST(GoldenSample, ReportAndStandardOutputAreTheCheckedInOnes) {
    QMX_REQUIRE_TIME_ZONE(SAMPLE_ZONE);
    ScratchDirectory dir;
    const ToolRun result = testing::run_tool({"-p", "symbols", "sample.trp", dir.file("report.txt")}, sample_options());
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.standard_output, expected("sample.out"));
    EXPECT_EQ(dir.read_text("report.txt"), expected("sample.txt"));
}

TEST(GoldenSample, VersionReportIsTheCheckedInOne) {
    QMX_REQUIRE_TIME_ZONE(SAMPLE_ZONE);
    const ToolRun result = testing::run_tool({"-p", "symbols", "/v", "sample.trp"}, sample_options());
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.standard_output, expected("sample-version.txt"));
}

}  // namespace
}  // namespace qmx
