#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "driver/symbol_directory.h"
#include "environment_variable.h"

namespace qmx {
namespace {

struct ScanCase {
    std::vector<std::string> arguments;
    bool version_mode;
    std::string symbol_path;
    std::optional<std::string> input_path;
    std::optional<std::string> output_path;
};

class CommandLineScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(CommandLineScan, FindsOptionsInfileAndOutfile) {
    const ScanCase& c = GetParam();
    const CommandLine line = scan_command_line(c.arguments);
    EXPECT_EQ(line.version_mode, c.version_mode);
    EXPECT_EQ(line.symbol_path, c.symbol_path);
    EXPECT_EQ(line.input_path, c.input_path);
    EXPECT_EQ(line.output_path, c.output_path);
}

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineScan,
    ::testing::Values(
        ScanCase{{}, false, "", std::nullopt, std::nullopt},
        ScanCase{{"-v"}, true, "", std::nullopt, std::nullopt},
        ScanCase{{"/V", "/p", "C:\\sym", "crash.TRP", "out.txt"}, true, "C:\\sym", "crash.TRP", "out.txt"},
        ScanCase{{"crash.trp", "-v"}, false, "", "crash.trp", "-v"},  // an option after the infile is the outfile
        ScanCase{{"-P", "a", "-V", "-F", "/f", "in", "out", "ignored"}, true, "a", "in", "out"},
        ScanCase{{"/v", "/V", "-v", "x"}, true, "", "x", std::nullopt},
        ScanCase{{"-p", "first", "-p", "second", "in"}, false, "second", "in", std::nullopt},
        ScanCase{{"-p", "-v", "in"}, false, "-v", "in", std::nullopt},  // the path is taken whatever it reads
        ScanCase{{"-p"}, false, "", std::nullopt, std::nullopt},        // "-p" last takes no path
        ScanCase{{"in", "-p"}, false, "", "in", "-p"},
        ScanCase{{"-p", "", "in"}, false, "", "in", std::nullopt},
        ScanCase{{"-pC:\\sym", "x"}, false, "", "-pC:\\sym", "x"},  // glued text is no option
        ScanCase{{"-version", "x"}, false, "", "-version", "x"},
        ScanCase{{"\\p", "x"}, false, "", "\\p", "x"},
        ScanCase{{"-f", "in"}, false, "", "in", std::nullopt}));

TEST(SymbolDirectory, PathGetsOneBackslashAppendedUnlessItEndsInOne) {
    EXPECT_EQ(set_up_symbol_directory("C:\\sym"), "C:\\sym\\");
    EXPECT_EQ(set_up_symbol_directory("C:\\sym\\"), "C:\\sym\\");
    EXPECT_EQ(set_up_symbol_directory("C:/sym/"), "C:/sym/\\");
    EXPECT_EQ(set_up_symbol_directory("x"), "x\\");
}

TEST(SymbolDirectory, LongPathIsHeldWhole) {
    const std::string path(5000, 'd');
    EXPECT_EQ(set_up_symbol_directory(path), path + "\\");
}

TEST(SymbolDirectory, WithoutPathComesFromTheInstallationDirectory) {
    testing::set_environment_variable("QMX_INSTALL_DIR", "/opt/qmx");
    EXPECT_EQ(set_up_symbol_directory(""), "/opt/qmx\\BIN\\");
    testing::set_environment_variable("QMX_INSTALL_DIR", "");
    EXPECT_EQ(set_up_symbol_directory(""), "\\BIN\\");
    testing::remove_environment_variable("QMX_INSTALL_DIR");
    EXPECT_EQ(set_up_symbol_directory(""), "\\BIN\\");
}

}  // namespace
}  // namespace qmx
