// A run lists its symbol directory once, however its files are named: the
// listing that keeps every symbol file from being replaced by an output is
// the one the loads look a name up in when it is in another letter case or
// missing. Counted by a library preloaded into the tool that logs every
// directory listed (LD_PRELOAD, which Windows lacks).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tool_runner.h"
#include "triage_world.h"

namespace qmx {
namespace {

using namespace testing::world;
using testing::ScratchDirectory;
using testing::ToolOptions;
using testing::ToolRun;

struct ListingCase {
    const char* name;
    // The name QMXSQL.dbg has in the directory; empty: it has none.
    const char* sql_file;
    // How many unrelated files the directory holds besides.
    int crowd;
    // The tool's arguments after -p syms.
    std::vector<std::string> arguments;
};

const ListingCase CASES[] = {
    {"ExactNames", "QMXSQL.dbg", 0, {"a.trp", "out.txt"}},
    {"ALowerCaseName", "qmxsql.dbg", 0, {"a.trp", "out.txt"}},
    {"AMissingFile", "", 0, {"a.trp", "out.txt"}},
    {"ACrowdedDirectory", "qmxsql.dbg", 300, {"a.trp", "out.txt"}},
    {"ToStandardOutputWithJson", "qmxsql.dbg", 0, {"--json", "out.json", "a.trp"}},
};

class SymbolDirectoryListing : public ::testing::TestWithParam<ListingCase> {
protected:
    ScratchDirectory dir;
};

#if !defined(_WIN32)
// The lines of the log that name the symbol directory.
int listings_of(const std::string& log, const std::string& directory) {
    int count = 0;
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && line.back() == '/') line.pop_back();
        if (line == directory) ++count;
    }
    return count;
}
#endif

TEST_P(SymbolDirectoryListing, TheDirectoryIsListedOnce) {
#if defined(_WIN32)
    GTEST_SKIP() << "counts the listings with a library preloaded into the tool (LD_PRELOAD)";
#else
    const ListingCase& test = GetParam();
    std::filesystem::create_directories(dir.file("syms"));
    for (const auto& [name, bytes] : symbol_files()) {
        if (name != "QMXSQL.dbg") {
            dir.write("syms/" + name, bytes);
        } else if (*test.sql_file != '\0') {
            dir.write(std::string("syms/") + test.sql_file, bytes);
        }
    }
    for (int i = 0; i < test.crowd; ++i) dir.write("syms/unrelated-" + std::to_string(i) + ".txt", std::string("x"));
    dir.write("a.trp", testing::build_trap_file({sql_read_fault()}));
    // Changed an hour ago, as a symbol directory is: a look-up that finds no
    // name has no cause to list it again.
    std::filesystem::last_write_time(dir.file("syms"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));

    ToolOptions options;
    options.working_directory = dir.path();
    options.environment["LD_PRELOAD"] = QMXTRAP_LISTING_LOG;
    options.environment["QMXTRAP_TEST_LISTING_LOG"] = dir.file("listings.log");
    // The preloaded library stands before a sanitizer's run-time.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.environment["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    std::vector<std::string> arguments{"-p", "syms"};
    arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
    const ToolRun run = testing::run_tool(arguments, options);
    EXPECT_EQ(run.status, 4) << run.standard_error;
    EXPECT_EQ(listings_of(dir.file("listings.log"), "syms"), 1) << dir.read("listings.log").value_or("(no log)");
    // The file in another letter case was found in that listing.
    if (std::string(test.sql_file) == "qmxsql.dbg") {
        const std::string report =
            test.arguments.back() == "out.txt" ? dir.read_text("out.txt").value_or("") : run.standard_output;
        EXPECT_NE(report.find("sql_execute"), std::string::npos) << report;
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Runs, SymbolDirectoryListing, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<ListingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qmx
