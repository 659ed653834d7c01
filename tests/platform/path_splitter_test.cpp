/*
 * Runs split_path over a table of paths and compares drive, directory, file name and extension
 * with the expected parts. Joined in that order, the expected parts give back the path, so
 * separators, the colon and the dot each stay with a part.
 */
#include "platform/path_splitter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qmx {
namespace {

// A part that the path lacks is expected as an empty string.
struct SplitCase {
    const char* path;
    const char* drive;
    const char* directory;
    const char* file_name;
    const char* extension;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class PathSplitter : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PathSplitter, SplitsLikeTheWindowsRuntime) {
    const SplitCase& c = GetParam();
    const PathParts parts = split_path(c.path);
    EXPECT_EQ(parts.drive, c.drive);
    EXPECT_EQ(parts.directory, c.directory);
    EXPECT_EQ(parts.file_name, c.file_name);
    EXPECT_EQ(parts.extension, c.extension);
}

// The extension starts at the last dot after the last separator: "srv.tar.gz" splits into
// "srv.tar" and ".gz", while the dot in "dir.d\srv" belongs to the directory. A network path has
// no drive, so its server and share go to the directory.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathSplitter,
    ::testing::Values(SplitCase{"C:\\QMX\\BIN\\QMXSRV.EXE", "C:", "\\QMX\\BIN\\", "QMXSRV", ".EXE"},
                      SplitCase{"C:/qmx/bin/srv.exe", "C:", "/qmx/bin/", "srv", ".exe"},
                      SplitCase{"a\\b/c.x", "", "a\\b/", "c", ".x"}, SplitCase{"a/b\\c.x", "", "a/b\\", "c", ".x"},
                      SplitCase{"C:srv.exe", "C:", "", "srv", ".exe"}, SplitCase{"srv", "", "", "srv", ""},
                      SplitCase{"dir\\srv.tar.gz", "", "dir\\", "srv.tar", ".gz"},
                      SplitCase{"dir.d\\srv", "", "dir.d\\", "srv", ""},
                      SplitCase{"dir/.profile", "", "dir/", "", ".profile"}, SplitCase{"srv.", "", "", "srv", "."},
                      SplitCase{"C:\\dir\\", "C:", "\\dir\\", "", ""},
                      SplitCase{"\\\\server\\share\\x.exe", "", "\\\\server\\share\\", "x", ".exe"},
                      SplitCase{"C:", "C:", "", "", ""}, SplitCase{"", "", "", "", ""}));

}  // namespace
}  // namespace qmx
