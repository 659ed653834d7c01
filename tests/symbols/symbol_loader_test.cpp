/*
 * Loads symbol files from a scratch directory into slots of a module table and checks both the
 * slot and the exact text reported. A successful load is silent; a failed one writes a line at
 * each attempt and leaves the slot open to another try. The table and the captured text last for a
 * whole test, so messages of several loads add up in order, while each test starts with fresh
 * ones.
 */
#include "symbols/symbol_loader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform_texts.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::build_symbol_file;
using testing::Bytes;
using testing::ScratchDirectory;

class SymbolLoader : public ::testing::Test {
protected:
    // The stream is flushed before returning so that a test can compare the captured text straight
    // after the call.
    void load(std::string_view module_name, std::size_t slot) {
        OutputStream report(captured);
        load_symbol_file(table, directory, module_name, slot, report);
        report.flush();
    }

    ScratchDirectory scratch;
    // Members are initialised in declaration order, so scratch must stay above this line. The
    // separator is part of the directory, because the expected messages put the module name
    // directly behind it.
    std::string directory = scratch.path() + "\\";
    ModuleTable table;
    std::string captured;
};

TEST_F(SymbolLoader, ReadsTheWholeFileSilently) {
    const Bytes image = build_symbol_file(42, {{0x10, "name", "group"}});
    scratch.write("QMXKRN.dbg", image);
    load("QMXKRN", 1);
    EXPECT_EQ(captured, "");
    EXPECT_TRUE(table.slots[1].loaded);
    EXPECT_EQ(table.slots[1].image, image);
    EXPECT_EQ(table.slots[1].image_size, image.size());
    // Loading alone does not place the module: both addresses stay 0 until a relocation.
    EXPECT_EQ(table.slots[1].base, 0u);
    EXPECT_EQ(table.slots[1].last_symbol_address, 0u);
}

// On a file system that distinguishes case, the requested QMXKRN.dbg does not exist under that
// spelling.
TEST_F(SymbolLoader, FindsTheFileWhateverTheLetterCaseOfItsName) {
    scratch.write("qmxkrn.DBG", build_symbol_file(1, {}));
    load("QMXKRN", 1);
    EXPECT_EQ(captured, "");
    EXPECT_TRUE(table.slots[1].loaded);
}

// Success shows in the loaded flag, not in the size, which is 0 here.
TEST_F(SymbolLoader, AnEmptyFileIsLoaded) {
    scratch.write("QMXKRN.dbg", Bytes{});
    load("QMXKRN", 1);
    EXPECT_EQ(captured, "");
    EXPECT_TRUE(table.slots[1].loaded);
    EXPECT_EQ(table.slots[1].image_size, 0u);
}

TEST_F(SymbolLoader, ALoadedSlotIsNeverReadAgainWhateverTheName) {
    const Bytes image = build_symbol_file(42, {{0x10, "name", "group"}});
    scratch.write("QMXSRV.dbg", image);
    load("QMXSRV", EXE_SLOT);
    // With the file gone, a second read would report a failure, and reading OTHER.dbg would
    // replace the image. An empty report and the old image rule out both.
    std::filesystem::remove(scratch.file("QMXSRV.dbg"));
    scratch.write("OTHER.dbg", build_symbol_file(7, {}));
    load("QMXSRV", EXE_SLOT);
    load("OTHER", EXE_SLOT);
    EXPECT_EQ(captured, "");
    EXPECT_EQ(table.slots[EXE_SLOT].image, image);
}

TEST_F(SymbolLoader, AFailedOpenIsReportedAndTriedAgainWithItsMessageAgain) {
    load("QMXKRN", 1);
    load("QMXKRN", 1);
    const std::string line =
        "Can't open " + directory + "QMXKRN.dbg rc = " + std::to_string(testing::NO_SUCH_FILE) + "\n";
    EXPECT_EQ(captured, line + line);
    EXPECT_FALSE(table.slots[1].loaded);

    scratch.write("QMXKRN.dbg", build_symbol_file(1, {}));
    load("QMXKRN", 1);
    // The text still holds just the two earlier lines, so the successful third attempt added
    // nothing.
    EXPECT_EQ(captured, line + line);
    EXPECT_TRUE(table.slots[1].loaded);
}

// The missing subdirectory gives another code than a missing file, and the message keeps the
// name's letter case and backslash.
TEST_F(SymbolLoader, TheNameIsUsedAsGivenBetweenDirectoryAndExtension) {
    load("sub\\Mixed.Name", 3);
    EXPECT_EQ(captured, "Can't open " + directory +
                            "sub\\Mixed.Name.dbg rc = " + std::to_string(testing::NO_SUCH_DIRECTORY) + "\n");
}

TEST_F(SymbolLoader, ADirectoryIsNoSymbolFile) {
    // The name exists, so this fails with the code for opening a directory as a file, not the one
    // for a missing file.
    std::filesystem::create_directory(scratch.file("QMXKRN.dbg"));
    load("QMXKRN", 1);
    EXPECT_EQ(captured,
              "Can't open " + directory + "QMXKRN.dbg rc = " + std::to_string(testing::DIRECTORY_AS_FILE) + "\n");
    EXPECT_FALSE(table.slots[1].loaded);
}

// A file that delivers fewer bytes than its reported size: the read counts as
// failed, with whatever code the platform gives after the read (none here).
TEST_F(SymbolLoader, AShortReadIsReportedAndLeavesTheSlotUnloaded) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs a symbolic link to a file of Linux's /sys, which reads shorter than its size";
#endif
    const std::filesystem::path short_file = "/sys/kernel/mm/transparent_hugepage/enabled";
    // The overloads that take an error code do not throw, so a system without this file skips the
    // test instead of failing it.
    std::error_code error;
    if (!std::filesystem::exists(short_file, error) || std::filesystem::file_size(short_file, error) != 4096) {
        GTEST_SKIP() << "no file here that is shorter than its reported size";
    }
    std::filesystem::create_symlink(short_file, scratch.file("QMXKRN.dbg"));
    load("QMXKRN", 1);
    load("QMXKRN", 1);
    // Unlike the message for a failed open, this one has a space before the newline.
    const std::string line = "Can't read " + directory + "QMXKRN.dbg rc = 0 \n";
    EXPECT_EQ(captured, line + line);
    EXPECT_FALSE(table.slots[1].loaded);
    EXPECT_TRUE(table.slots[1].image.empty());
    // The reported size stays in the record although the image is empty, so image_size tells the
    // image's length only when the slot is loaded.
    EXPECT_EQ(table.slots[1].image_size, 4096u);
}

}  // namespace
}  // namespace qmx
