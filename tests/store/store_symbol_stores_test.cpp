// The crash store's add with stores of symbol files: each trap file is
// analysed with its own release's symbol files, and show gives the single
// run of those files again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../symbol_store/symbol_store_world.h"
#include "store/sha256.h"
#include "tool_runner.h"

namespace qmx {
namespace {

using testing::Bytes;
using testing::run_tool;
using testing::ScratchDirectory;
using testing::ToolRun;
using namespace testing::stores;

TEST(CrashStoreWithSymbolStores, AddNamesEveryTrapByItsOwnReleaseAndShowGivesThatRunAgain) {
    ScratchDirectory dir;
    testing::ToolOptions options;
    options.working_directory = dir.path();
    options.environment["TZ"] = "UTC0";
    const auto run = [&](const std::vector<std::string>& arguments) { return run_tool(arguments, options); };
    write_symbol_directory(dir, "a", RELEASE_A);
    write_symbol_directory(dir, "b", RELEASE_B);
    std::filesystem::create_directories(dir.file("empty"));
    dir.write("a.trp", trap_file(RELEASE_A));
    dir.write("b.trp", trap_file(RELEASE_B));
    ASSERT_EQ(run({"--symbol-store-add", "symbols", "--release", "001a", "a"}).status, 0);
    ASSERT_EQ(run({"--symbol-store-add", "symbols", "--release", "001b", "b"}).status, 0);

    const ToolRun added =
        run({"--store", "crashes.sqlite", "add", "--symbol-store", "symbols", "-p", "empty", "a.trp", "b.trp"});
    ASSERT_EQ(added.status, 0) << added.standard_error;
    EXPECT_EQ(added.standard_error, "");

    const ToolRun top = run({"--store", "crashes.sqlite", "top"});
    ASSERT_EQ(top.status, 0) << top.standard_error;
    for (const char* release : {"a", "b"}) {
        // Each release's own name for the failing address, not the other's.
        EXPECT_NE(top.standard_output.find(std::string("QMXSYS!open_") + release), std::string::npos)
            << top.standard_output;
        const std::string trap = std::string(release) + ".trp";
        const ToolRun single = run({"-p", release, trap});
        ASSERT_EQ(single.standard_output.find("WARNING"), std::string::npos);
        // show: the single run of that name with the files the store kept.
        const Bytes bytes = trap_file(*release == 'a' ? RELEASE_A : RELEASE_B);
        const ToolRun shown = run({"--store", "crashes.sqlite", "show", store::sha256_hex(bytes)});
        EXPECT_EQ(shown.status, 0) << shown.standard_error;
        EXPECT_EQ(shown.standard_output, single.standard_output) << trap;
    }
}

}  // namespace
}  // namespace qmx
