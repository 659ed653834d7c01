// Symbol files held in memory under the names of a directory load as the
// files of that directory do: the same outcomes, paths, error codes and
// messages, and the same slots, for a name found exactly, one found in
// another letter case and one that no file has, loaded at each request or
// prepared ahead on one thread or four; a path of another directory is
// opened on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform_texts.h"
#include "symbols/memory_symbol_files.h"
#include "symbols/symbol_loader.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::build_symbol_file;
using testing::Bytes;
using testing::ScratchDirectory;

const std::map<std::string, Bytes> FILES = {
    {"QMXSRV.dbg", build_symbol_file(1, {{0x1000, "main", "srv"}, {0x2340, "srv_end", "srv"}})},
    {"QMXSYS.dbg", build_symbol_file(2, {{0x100, "qmx_module_anchor", "sys"}, {0x180, "rtk_second_anchor", "sys"}})},
    {"qmxkrn.DBG", build_symbol_file(3, {{0x250, "krn_entry_point", "krn"}})},
};

// The executable, QMXSYS in both its rows, QMXKRN (in another letter case)
// and QMXMEM (missing) twice.
const std::vector<SymbolFileRequest> REQUESTS = {{EXE_SLOT, "QMXSRV"}, {0, "QMXSYS"}, {1, "QMXKRN"},
                                                 {2, "QMXMEM"},        {2, "QMXMEM"}, {53, "QMXSYS"}};

std::shared_ptr<const SymbolImage> image_of(const Bytes& bytes) {
    return std::make_shared<const SymbolImage>(FileImage(Bytes(bytes)), std::nullopt);
}

struct SlotState {
    bool loaded;
    Bytes image;
    std::uint32_t image_size;
    bool operator==(const SlotState&) const = default;
};

struct ListLoad {
    std::vector<SymbolLoadResult> results;
    std::string messages;
    std::vector<SlotState> slots;
};

// The requests loaded at their turns through `files`, after the list was
// prepared on `threads` threads (0: not prepared).
ListLoad load_list(const std::string& directory, const SymbolFileProvider& files, unsigned threads) {
    ModuleTable table;
    DirectoryListingCache listings(files);
    const SymbolLoading loading{directory, listings, file_image_source(), threads == 0 ? 1 : threads};
    if (threads > 0) prepare_symbol_files(table, loading, REQUESTS);
    ListLoad list;
    for (const SymbolFileRequest& request : REQUESTS) {
        list.results.push_back(try_load_symbol_file(table, loading, request.module_name, request.slot));
        list.messages += symbol_load_message(list.results.back());
    }
    for (const ModuleRecord& record : table.slots) {
        list.slots.push_back({record.loaded, Bytes(record.image.begin(), record.image.end()), record.image_size});
    }
    return list;
}

TEST(MemorySymbolFiles, LoadAsTheDirectoryHoldingTheSameFiles) {
    ScratchDirectory symbols;
    for (const auto& [name, bytes] : FILES) symbols.write(name, bytes);
    const std::string directory = symbols.path() + "\\";
    const ListLoad from_disk = load_list(directory, directory_symbol_files(), 0);
    EXPECT_EQ(from_disk.messages,
              "Can't open " + directory + "QMXMEM.dbg rc = " + std::to_string(testing::NO_SUCH_FILE) + "\n" +
                  "Can't open " + directory + "QMXMEM.dbg rc = " + std::to_string(testing::NO_SUCH_FILE) + "\n");

    // The same names held in memory; the files on disk are gone, so that
    // only what is held can be found.
    MemorySymbolFiles held(directory);
    for (const auto& [name, bytes] : FILES) held.add(name, image_of(bytes));
    for (const auto& [name, bytes] : FILES) std::filesystem::remove(symbols.file(name));
    for (const unsigned threads : {0u, 1u, 4u}) {
        SCOPED_TRACE(threads);
        const ListLoad from_memory = load_list(directory, held, threads);
        EXPECT_EQ(from_memory.results, from_disk.results);
        EXPECT_EQ(from_memory.messages, from_disk.messages);
        EXPECT_EQ(from_memory.slots, from_disk.slots);
    }
    // The slots share the images held, not copies.
    ModuleTable table;
    DirectoryListingCache listings(held);
    const SymbolLoading loading{directory, listings, file_image_source(), 1};
    ASSERT_TRUE(try_load_symbol_file(table, loading, "QMXSYS", 0).outcome == SymbolLoadResult::Outcome::loaded);
    FileFailure failure;
    const std::optional<FoundSymbolFile> found = held.open(directory + "QMXSYS.dbg", failure);
    ASSERT_TRUE(found);
    EXPECT_EQ(table.slots[0].image.shared(), found->image);
    EXPECT_FALSE(found->file.is_open());
}

TEST(MemorySymbolFiles, APathOfAnotherDirectoryIsOpenedOnDisk) {
    ScratchDirectory elsewhere;
    elsewhere.write("QMXSQL.dbg", build_symbol_file(5, {{0x10, "sql_dispatch_table", "sql"}}));
    MemorySymbolFiles held("held\\");
    held.add("QMXSQL.dbg", image_of(FILES.at("QMXSYS.dbg")));
    FileFailure failure;
    const std::optional<FoundSymbolFile> found = held.open(elsewhere.file("QMXSQL.dbg"), failure);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->file.is_open());
    EXPECT_EQ(found->image, nullptr);
    const std::optional<DirectoryListing> listing = held.list(elsewhere.path() + "/");
    ASSERT_TRUE(listing);
    EXPECT_NE(listing->names.find(std::string("QMXSQL.dbg", 11)), std::string::npos);
    // The directory's own names, in the order they were added; a name of
    // it that is not held is missing, as a file that does not exist.
    held.add("QMXKRN.dbg", image_of(FILES.at("qmxkrn.DBG")));
    EXPECT_EQ(held.list("held\\")->names, std::string("QMXSQL.dbg\0QMXKRN.dbg\0", 22));
    EXPECT_FALSE(held.open("held\\QMXMEM.dbg", failure));
    EXPECT_EQ(failure.stage, FileFailureStage::open);
    EXPECT_EQ(failure.code, testing::NO_SUCH_FILE);
    EXPECT_TRUE(failure.missing);
    EXPECT_FALSE(held.open("held\\qmxsql.dbg", failure));                // exactly the name, or nothing
    EXPECT_TRUE(held.open("held/QMXSQL.dbg", failure) == std::nullopt);  // another spelling: on disk, missing
}

TEST(MemorySymbolFiles, ANameIsHeldOnceAndNeverWithASeparator) {
    MemorySymbolFiles held("held\\");
    const std::shared_ptr<const SymbolImage> first = image_of(FILES.at("QMXSRV.dbg"));
    held.add("QMXSRV.dbg", first);
    held.add("QMXSRV.dbg", image_of(FILES.at("QMXSYS.dbg")));
    held.add("sub\\QMXSYS.dbg", image_of(FILES.at("QMXSYS.dbg")));
    held.add("sub/QMXSYS.dbg", image_of(FILES.at("QMXSYS.dbg")));
    held.add("", image_of(FILES.at("QMXSYS.dbg")));
    EXPECT_EQ(held.size(), 1u);
    FileFailure failure;
    EXPECT_EQ(held.open("held\\QMXSRV.dbg", failure)->image, first);
}

TEST(AnchorOfSymbolFile, IsTheFirstRowsOfTheModuleTheFileIsNamedFor) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"QMXSQL.dbg", "sql_dispatch_table"}, {"qmxsql.DBG", "sql_dispatch_table"},
        {"QMXSYS.dbg", "qmx_module_anchor"},  {"QMXKRN.dbg", "krn_entry_point"},
        {"QMXSRV.dbg", std::nullopt},         {"QMXSQL", std::nullopt},
        {"QMXSQL.dbgx", std::nullopt},        {".dbg", std::nullopt},
    };
    for (const auto& [name, anchor] : cases) {
        const std::optional<std::string_view> found = anchor_of_symbol_file(name);
        EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, anchor) << name;
    }
}

}  // namespace
}  // namespace qmx
