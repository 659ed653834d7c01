// The batch's cache of symbol-file images: one image per path, whichever
// thread asks first; the runs of a batch see a symbol file as it was when
// they first needed it, and look for a missing one again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "batch/shared_symbol_images.h"
#include "batch_world.h"
#include "platform/file_image.h"
#include "symbols/symbol_loader.h"

namespace qmx {
namespace {

using namespace batch_testing;

FoundSymbolFile found(const std::string& path) {
    FileFailure failure;
    std::optional<OpenFile> file = open_symbol_file(path, failure);
    EXPECT_TRUE(file.has_value()) << path;
    return FoundSymbolFile{path, file ? std::move(*file) : OpenFile(), std::nullopt};
}

TEST(SharedSymbolImages, MakeOneImagePerPathForAllThreads) {
    ScratchDirectory dir;
    dir.write("A.dbg", testing::build_symbol_file(BUILD_TIME, {{0x1000, "a_first", "a.c"}}));
    dir.write("B.dbg", testing::build_symbol_file(BUILD_TIME, {{0x1000, "b_first", "b.c"}}));
    const SharedSymbolImages images;
    std::vector<std::shared_ptr<const SymbolImage>> got(16);
    {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < got.size(); ++i) {
            threads.emplace_back([&, i] { got[i] = images.load(found(dir.file(i % 2 ? "B.dbg" : "A.dbg"))).image; });
        }
        for (std::thread& thread : threads) thread.join();
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_NE(got[i], nullptr) << i;
        EXPECT_EQ(got[i], got[i % 2]) << i;
    }
    EXPECT_NE(got[0], got[1]);
    EXPECT_EQ(images.images_made(), 2u);
}

// The batch reads the symbol directory's files into memory, but has a
// store's (which its store replaces by a rename alone) as
// replaced_whole_reading() says: mapped, so that the bytes of every
// release's files are not copied (but on Windows, where a mapping would keep
// the store from renaming over them). So whether the loader prepares a
// module list's files or loads a slot's file at its request.
TEST(SharedSymbolImages, HaveAStoresFilesAsReplacedWholeAndReadTheDirectorysIntoMemory) {
    ScratchDirectory dir;
    for (const char* folder : {"syms", "store/QMXSYS.dbg/KEY", "store/QMXMEM.dbg/KEY"}) {
        std::filesystem::create_directories(dir.file(folder));
    }
    dir.write("syms/QMXSRV.dbg", testing::build_symbol_file(BUILD_TIME, {{0x1000, "main", "srv"}}));
    dir.write("syms/QMXKRN.dbg", testing::build_symbol_file(BUILD_TIME, {{0x250, "krn_entry_point", "krn"}}));
    dir.write("store/QMXSYS.dbg/KEY/QMXSYS.dbg",
              testing::build_symbol_file(BUILD_TIME, {{0x100, "qmx_module_anchor", "sys"}}));
    dir.write("store/QMXMEM.dbg/KEY/QMXMEM.dbg",
              testing::build_symbol_file(BUILD_TIME, {{0x100, "qmx_module_anchor", "mem"}}));
    const std::string directory = dir.file("syms") + "\\";
    const std::string sys = dir.file("store/QMXSYS.dbg/KEY/QMXSYS.dbg");
    const std::string mem = dir.file("store/QMXMEM.dbg/KEY/QMXMEM.dbg");
    const bool mapped = replaced_whole_reading() == ImageReading::map;
#if !defined(_WIN32)
    EXPECT_TRUE(mapped);
#endif
    const SharedSymbolImages images;
    DirectoryListingCache listings;
    const SymbolLoading loading{directory, listings, images, 2};
    ModuleTable table;
    const std::vector<SymbolFileRequest> requests = {{EXE_SLOT, "QMXSRV"}, {0, "QMXSYS", sys}, {1, "QMXKRN"}};
    prepare_symbol_files(table, loading, requests);
    EXPECT_EQ(try_load_symbol_file_at(table, loading, mem, 2).outcome, SymbolLoadResult::Outcome::loaded);
    EXPECT_EQ(try_load_symbol_file(table, loading, "QMXSRV", EXE_SLOT).outcome, SymbolLoadResult::Outcome::loaded);
    for (const std::size_t slot : {EXE_SLOT, std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
        SCOPED_TRACE(slot);
        ASSERT_TRUE(table.slots[slot].loaded);
        ASSERT_NE(table.slots[slot].image.shared(), nullptr);
        EXPECT_EQ(table.slots[slot].image.shared()->is_mapping(), mapped && (slot == 0 || slot == 2));
    }
}

// The batch stops at a FIFO between two files; meanwhile one symbol file is
// replaced by another of other symbols and a missing one appears. The file
// after the pause still names its symbols as the first did, and finds the
// file that appeared; a single run afterwards sees both changes.
#if !defined(_WIN32)
TEST_F(BatchTest, RunsSeeSymbolFilesAsFirstLoadedAndLookForMissingOnesAgain) {
    std::filesystem::remove(dir.file("syms/QMXMEM.dbg"));
    dir.write("a.trp", read_fault_file(1, EARLY));
    dir.write("b.trp", read_fault_file(2, EARLY));
    ASSERT_EQ(::mkfifo(dir.file("pause.trp").c_str(), 0600), 0);
    ToolOptions options;
    options.working_directory = dir.path();
    options.environment["TZ"] = "UTC";
    testing::RunningTool running({"--batch", "-o", "out", "-j", "1", "-p", "syms", "a.trp", "pause.trp", "b.trp"},
                                 options);
    // Opening the FIFO for writing waits for the batch to open it: a.trp is
    // done by then.
    const int pause = ::open(dir.file("pause.trp").c_str(), O_WRONLY);
    ASSERT_GE(pause, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!dir.exists("out/a.txt") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(dir.exists("out/a.txt"));
    dir.write("syms/QMXSQL.new", testing::build_symbol_file(BUILD_TIME, {{0x5000, "sql_dispatch_table", "sqldisp.c"},
                                                                         {0x5400, "sql_renamed", "sqlnew.c"}}));
    std::filesystem::rename(dir.file("syms/QMXSQL.new"), dir.file("syms/QMXSQL.dbg"));
    dir.write("syms/QMXMEM.dbg", symbol_files().at("QMXMEM.dbg"));
    ::close(pause);
    const ToolRun result = running.wait();
    EXPECT_EQ(result.status, 0) << result.standard_error;

    const std::string first = *dir.read("out/a.txt");
    const std::string after = *dir.read("out/b.txt");
    EXPECT_NE(first.find("Can't open syms\\QMXMEM.dbg rc = 2"), std::string::npos) << first;
    EXPECT_EQ(after.find("Can't open"), std::string::npos) << after;
    EXPECT_NE(after.find("DLL <QMXMEM  > is loaded <10100000, 10100a00>"), std::string::npos) << after;
    EXPECT_NE(after.find("in <sql_execute>"), std::string::npos) << after;
    EXPECT_EQ(after.find("sql_renamed"), std::string::npos) << after;
    const ToolRun single = tool({"-p", "syms", "b.trp", "single.txt"});
    EXPECT_NE(dir.read("single.txt")->find("in <sql_renamed>"), std::string::npos);
}
#endif

}  // namespace
}  // namespace qmx
