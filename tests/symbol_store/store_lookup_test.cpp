// Runs and batches with --symbol-store: each module's file by its time
// stamp, the executable's by the release, stores in the order given before
// the directory; a store that cannot give a file says why on standard error
// and the lookup goes on, the report being the one the fallback gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "symbol_store_world.h"
#include "tool_runner.h"

namespace qmx {
namespace {

using testing::Bytes;
using testing::run_tool;
using testing::ScratchDirectory;
using testing::ToolRun;
using namespace testing::stores;

// Runs the tool on trap files of two releases and holds the report made through a symbol store
// against the one made from the right symbol directory. SetUp lays out both releases' symbols and
// traps and an empty directory; fill turns the symbols into a store through the tool itself. A
// test then takes a reference run with -p, a second run with --symbol-store, and compares report,
// status and standard error. StoreFaults adds damaged stores, where the fallback has to give the
// unchanged report and one line that says why.
class StoreLookup : public ::testing::Test {
protected:
    // The directory "empty" is the control: with -p empty no fallback can supply a symbol, so a
    // function name in the report has to come from a store. The scratch directory is the tool's
    // working directory, which lets tests pass short names and expect them unchanged in messages.
    void SetUp() override {
        write_symbol_directory(dir, "a", RELEASE_A);
        write_symbol_directory(dir, "b", RELEASE_B);
        std::filesystem::create_directories(dir.file("empty"));
        dir.write("a.trp", trap_file(RELEASE_A));
        dir.write("b.trp", trap_file(RELEASE_B));
        options.working_directory = dir.path();
    }
    ToolRun run(const std::vector<std::string>& arguments) { return run_tool(arguments, options); }
    // Leaves two folders per module and release, one named by the time stamp and one by the
    // release, as QMXSYS.dbg/20261001T0900Z and QMXSYS.dbg/release-001a. ASSERT_EQ returns from
    // this function alone and needs it to be void.
    void fill(const std::string& store) {
        ASSERT_EQ(run({"--symbol-store-add", store, "--release", "001a", "a"}).status, 0);
        ASSERT_EQ(run({"--symbol-store-add", store, "--release", "001b", "b"}).status, 0);
    }

    ScratchDirectory dir;
    testing::ToolOptions options;
};

TEST_F(StoreLookup, ASingleRunNamesItsFileByItsOwnRelease) {
    fill("store");
    for (const char* release : {"a", "b"}) {
        const std::string trap = std::string(release) + ".trp";
        const ToolRun expected = run({"-p", release, trap});
        ASSERT_EQ(expected.standard_output.find("WARNING"), std::string::npos);
        ASSERT_NE(expected.standard_output.find(std::string("in <close_") + release + ">"), std::string::npos);
        const ToolRun stored = run({"--symbol-store", "store", "-p", "empty", trap});
        EXPECT_EQ(stored.standard_output, expected.standard_output) << trap;
        EXPECT_EQ(stored.standard_error, "");
        EXPECT_EQ(stored.status, expected.status);
    }
    // Without the store, release A's files name B's addresses wrongly and warn.
    EXPECT_NE(run({"-p", "a", "b.trp"}).standard_output.find("WARNING .date mismatch for QMXSYS"), std::string::npos);
}

TEST_F(StoreLookup, ABatchNamesEveryFileByItsOwnRelease) {
    fill("store");
    ASSERT_EQ(run({"-p", "a", "a.trp", "a-expected.txt"}).status, 4);
    ASSERT_EQ(run({"-p", "b", "b.trp", "b-expected.txt"}).status, 4);
    const ToolRun batch =
        run({"--batch", "-o", "out", "-j", "2", "--json", "--symbol-store", "store", "-p", "empty", "a.trp", "b.trp"});
    EXPECT_EQ(batch.status, 0);
    EXPECT_EQ(batch.standard_error, "");
    for (const char* name : {"a", "b"}) {
        const std::optional<std::string> report = dir.read_text(std::string("out/") + name + ".txt");
        ASSERT_TRUE(report);
        EXPECT_EQ(*report, *dir.read_text(std::string(name) + "-expected.txt")) << name;
        EXPECT_EQ(report->find("WARNING"), std::string::npos);
    }
    const nlohmann::json document = nlohmann::json::parse(*dir.read("out/b.json"));
    const nlohmann::json& modules = document["records"][0]["modules"];
    // Compared as parsed JSON, so the order of members does not matter. The executable is found by
    // release 001b and has no key; the module entry below is the reverse, found by its stamp.
    EXPECT_EQ(modules["exe"]["symbols"]["source"],
              nlohmann::json::parse(R"({"from": "release", "store": "store", "key": null, "release": "001b"})"));
    EXPECT_EQ(modules["exe"]["symbols"]["file"], "store/QMXSRV.dbg/release-001b/QMXSRV.dbg");
    EXPECT_EQ(
        modules["entries"][0]["symbols"]["source"],
        nlohmann::json::parse(R"({"from": "store", "store": "store", "key": "20261102T1030Z", "release": null})"));
    EXPECT_EQ(modules["entries"][0]["time_stamp"]["match"], true);
}

TEST_F(StoreLookup, TheKeyComesBeforeTheReleaseAndStoresBeforeTheDirectory) {
    // Release 001a's name stands for B's files in the first store; A's own
    // files are in the second under their key alone.
    ASSERT_EQ(run({"--symbol-store-add", "first", "--release", "001a", "b"}).status, 0);
    ASSERT_EQ(run({"--symbol-store-add", "second", "a"}).status, 0);
    // For a.trp the key is 20261001T0900Z. The first store has QMXSYS only under B's key
    // 20261102T1030Z and under release-001a; the second has it under the wanted key. Were each
    // store finished before the next was asked, B's file would be taken from the first.
    const ToolRun mixed = run({"--symbol-store", "first", "--symbol-store", "second", "-p", "a", "a.trp"});
    // QMXSYS by its key from the second store, before the first store's
    // release; the executable by the release from the first.
    EXPECT_NE(mixed.standard_output.find("in <close_a>"), std::string::npos);
    EXPECT_NE(mixed.standard_output.find("in <serve_b>"), std::string::npos);
    EXPECT_EQ(mixed.standard_error, "");
    // A store without the files: the directory.
    const ToolRun fallback = run({"--symbol-store", "second", "-p", "b", "b.trp"});
    EXPECT_EQ(fallback.standard_output, run({"-p", "b", "b.trp"}).standard_output);
    // Merely lacking a file brings no notice. That is kept for a store that is missing, cannot be
    // read or has something unusable in the file's place.
    EXPECT_EQ(fallback.standard_error, "");
}

TEST_F(StoreLookup, TheFirstRecordThatNamesAModuleDecidesItsFile) {
    fill("store");
    // Every record of a .TRP file carries the module list: release A's
    // record first, then B's.
    Bytes mixed = trap_file(RELEASE_A);
    const Bytes second = trap_file(RELEASE_B);
    mixed.insert(mixed.end(), second.begin(), second.end());
    dir.write("MIXED.TRP", mixed);
    const ToolRun ran = run({"--symbol-store", "store", "-p", "empty", "--json", "mixed.json", "MIXED.TRP"});
    EXPECT_EQ(ran.standard_error, "");
    const nlohmann::json document = nlohmann::json::parse(*dir.read("mixed.json"));
    for (int record = 0; record < 2; ++record) {
        const nlohmann::json& entry = document["records"][record]["modules"]["entries"][0];
        // Both records show A's key, since the file chosen at record 0 stays in use. Record 1
        // carries B's stamp 20261102T1030Z against the file's 20261001T0900Z, so match is true for
        // record 0 and false for record 1.
        EXPECT_EQ(entry["symbols"]["source"]["key"], RELEASE_A.key) << record;
        EXPECT_EQ(entry["time_stamp"]["match"], record == 0) << record;
    }
    // The second record's module line warns, as with one directory.
    EXPECT_NE(ran.standard_output.find("WARNING .date mismatch for QMXSYS"), std::string::npos);
}

TEST_F(StoreLookup, TheEnvironmentNamesStoresWhenNoOptionDoes) {
    fill("store");
    const std::string expected = run({"-p", "b", "b.trp"}).standard_output;
    // Stores are separated by a semicolon and tried in turn. The variable stays set for the runs
    // that follow until it is erased near the end of the test.
    options.environment["QMXTRAP_SYMBOL_STORES"] = "nowhere;store";
    const ToolRun stored = run({"-p", "empty", "b.trp"});
    EXPECT_EQ(stored.standard_output, expected);
    EXPECT_EQ(stored.standard_error, "qmxtrap: symbol store nowhere: no directory; looking further\n");
    // The option replaces the variable.
    ASSERT_EQ(run({"--symbol-store-add", "only-a", "a"}).status, 0);
    // The store only-a lacks B's files, so the directory b names them and the report is right
    // either way. The empty standard error is the telling check: had the variable still counted,
    // the store nowhere would have been announced again.
    const ToolRun option = run({"--symbol-store", "only-a", "-p", "b", "b.trp"});
    EXPECT_EQ(option.standard_output, expected);
    EXPECT_EQ(option.standard_error, "");
    // Without either, nothing changes.
    options.environment.erase("QMXTRAP_SYMBOL_STORES");
    EXPECT_EQ(run({"-p", "empty", "b.trp"}).standard_output.find("in <close_b>"), std::string::npos);
}

TEST_F(StoreLookup, ControlBytesOfAStoresNamesReachTheReportAsEscapes) {
    // Release A's QMXSYS with names that would clear a terminal and move its
    // cursor back over the line.
    std::filesystem::create_directories(dir.file("hostile"));
    // Only QMXSYS gets the odd names. A hex escape in a C++ literal swallows every hex digit that
    // follows it, so the next character matters: here a bracket, another escape and the end of the
    // literal stop them.
    dir.write("hostile/QMXSYS.dbg",
              testing::build_symbol_file(RELEASE_A.built, {{0x1000, "qmx_module_anchor", "rtkinit.c"},
                                                           {0x2000, "open_a", "rtkfile.c"},
                                                           {0x2400, "close_\x1b[2J\rgood\x7f", "rtk\x9b\tfile.c"}}));
    dir.write("hostile/QMXSRV.dbg", symbol_files(RELEASE_A).at("QMXSRV.dbg"));
    ASSERT_EQ(run({"--symbol-store-add", "store", "--release", "001a", "hostile"}).status, 0);
    const ToolRun stored = run({"--symbol-store", "store", "-p", "empty", "a.trp", "stored.txt"});
    EXPECT_EQ(stored.standard_error, "");
    const std::string report = *dir.read_text("stored.txt");
    // The backslashes are doubled because the report holds the escapes as text with two lower-case
    // hex digits: the carriage return comes out as \x0d, the tab as \x09. Address 10002410 lies 10
    // hex past the symbol at 2400, which puts the module's start at 10000000.
    const std::string line =
        "\n0012FF30 10002410 00000001 00000002 offset: 00000010 in <close_\\x1b[2J\\x0dgood\\x7f>  "
        "<rtk\\x9b\\x09file.c> \n";
    EXPECT_NE(report.find(line), std::string::npos) << report;
    // A failure prints the byte as a number, since the raw byte would act on the terminal; where
    // char is signed, 0x9b shows as -101. The line feed is not in the list, as the report's lines
    // end with it.
    for (const char raw : {'\x1b', '\r', '\x7f', '\x9b', '\t'}) {
        EXPECT_EQ(report.find(raw), std::string::npos) << static_cast<int>(raw);
    }
    // The same files read from a directory give the same report.
    const ToolRun direct = run({"-p", "hostile", "a.trp", "direct.txt"});
    EXPECT_EQ(direct.status, stored.status);
    EXPECT_EQ(dir.read_text("direct.txt"), report);
}

// A store whose file for QMXSYS's key is wrong in some way; the directory
// holds the right files.
struct FaultCase {
    // Becomes the last part of the test's name, for which GoogleTest accepts letters, digits and
    // underscores. A case that makes a symbolic link needs Link in it, because the Windows skip
    // below looks for that.
    std::string name;
    std::function<void(const ScratchDirectory&)> spoil;
    std::string message;
};

class StoreFaults : public StoreLookup, public ::testing::WithParamInterface<FaultCase> {};

// Has to stand before KEY_FILE, which is built from it: constants like these are initialised in
// the order written. The messages below spell the key out, so a new stamp for RELEASE_A has to be
// carried into them by hand.
const std::string KEY_FOLDER = "store/QMXSYS.dbg/" + RELEASE_A.key;
const std::string KEY_FILE = KEY_FOLDER + "/QMXSYS.dbg";

TEST_P(StoreFaults, SayWhyAndFallBackToTheDirectory) {
#if defined(_WIN32)
    if (GetParam().name.find("Link") != std::string::npos) {
        GTEST_SKIP() << "no symbolic links: the C++ library of mingw-w64 cannot make them";
    }
#endif
    std::filesystem::create_directories(dir.file("store/QMXSYS.dbg"));
    GetParam().spoil(dir);
    const ToolRun expected = run({"-p", "a", "a.trp"});
    const ToolRun stored = run({"--symbol-store", "store", "-p", "a", "a.trp"});
    EXPECT_EQ(stored.standard_output, expected.standard_output);
    EXPECT_EQ(stored.status, expected.status);
    // An exact match, so the fault is told once, and the store's lack of QMXSRV and of a release
    // folder brings no line of its own.
    EXPECT_EQ(stored.standard_error, "qmxtrap: symbol store store: " + GetParam().message + "; looking further\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreFaults,
    ::testing::Values(
        FaultCase{"AFileOfAnotherStamp",
                  [](const ScratchDirectory& dir) {
                      std::filesystem::create_directories(dir.file(KEY_FOLDER));
                      dir.write(KEY_FILE, symbol_files(RELEASE_B).at("QMXSYS.dbg"));
                  },
                  "QMXSYS.dbg/20261001T0900Z/QMXSYS.dbg: its time stamp is 20261102T1030Z, not 20261001T0900Z"},
        FaultCase{"ADirectoryForTheFile",
                  [](const ScratchDirectory& dir) { std::filesystem::create_directories(dir.file(KEY_FILE)); },
                  "QMXSYS.dbg/20261001T0900Z/QMXSYS.dbg: a directory stands where the file should be"},
        FaultCase{"AFileForTheKeyDirectory",
                  [](const ScratchDirectory& dir) { dir.write(KEY_FOLDER, std::string("not a directory")); },
                  "QMXSYS.dbg/20261001T0900Z/QMXSYS.dbg: a file stands where the folder 20261001T0900Z should be"},
        FaultCase{"AFileCutShort",
                  [](const ScratchDirectory& dir) {
                      std::filesystem::create_directories(dir.file(KEY_FOLDER));
                      const Bytes whole = symbol_files(RELEASE_A).at("QMXSYS.dbg");
                      dir.write(KEY_FILE, Bytes(whole.begin(), whole.begin() + 5));
                  },
                  "QMXSYS.dbg/20261001T0900Z/QMXSYS.dbg: cut short: 5 bytes, less than its 8-byte time stamp"},
        FaultCase{"ARecordCutShort",
                  [](const ScratchDirectory& dir) {
                      std::filesystem::create_directories(dir.file(KEY_FOLDER));
                      const Bytes whole = symbol_files(RELEASE_A).at("QMXSYS.dbg");
                      // The whole file is 89 bytes, so taking 3 leaves 86. The stamp is intact,
                      // and the record at byte 65 is the one cut.
                      dir.write(KEY_FILE, Bytes(whole.begin(), whole.end() - 3));
                  },
                  "QMXSYS.dbg/20261001T0900Z/QMXSYS.dbg: no symbol table: its record at byte 65 runs past its end "
                  "(86 bytes)"},
        FaultCase{"ALinkToTheRightFile",
                  [](const ScratchDirectory& dir) {
                      std::filesystem::create_directories(dir.file(KEY_FOLDER));
                      std::filesystem::create_symlink(dir.file("a/QMXSYS.dbg"), dir.file(KEY_FILE));
                  },
                  "QMXSYS.dbg/20261001T0900Z/QMXSYS.dbg: QMXSYS.dbg/20261001T0900Z/QMXSYS.dbg is a symbolic link, "
                  "which is not followed"},
        FaultCase{"AFolderLinkToTheRightFile",
                  [](const ScratchDirectory& dir) {
                      std::filesystem::create_directories(dir.file("elsewhere"));
                      std::filesystem::copy_file(dir.file("a/QMXSYS.dbg"), dir.file("elsewhere/QMXSYS.dbg"));
                      // The link takes the key folder's own name, so KEY_FOLDER must not be
                      // created first. The message names the folder, the part of the path that is
                      // the link.
                      std::filesystem::create_directory_symlink(dir.file("elsewhere"), dir.file(KEY_FOLDER));
                  },
                  "QMXSYS.dbg/20261001T0900Z/QMXSYS.dbg: QMXSYS.dbg/20261001T0900Z is a symbolic link, which is not "
                  "followed"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// gzip's bytes (of "QMXSRV symbols\n", mtime 0): a stamp of 1601, and no
// records.
const Bytes GZIP_BYTES{0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x0b, 0xf4,
                       0x8d, 0x08, 0x0e, 0x0a, 0x53, 0x28, 0xae, 0xcc, 0x4d, 0xca, 0xcf, 0x29,
                       0xe6, 0x02, 0x00, 0x26, 0xea, 0x4f, 0xd2, 0x0f, 0x00, 0x00, 0x00};

TEST_F(StoreLookup, AReleaseFileIsCheckedToBeASymbolTable) {
    fill("store");
    const std::string release_file = "store/QMXSRV.dbg/release-001a/QMXSRV.dbg";
    // Removed first so that the new bytes get a file of their own; written into the shared file
    // they would alter the key's entry as well.
    std::filesystem::remove(dir.file(release_file));  // a further name of the key's file
    dir.write(release_file, GZIP_BYTES);
    // The executable is looked up by release, with no stamp to hold it to, so what is left to
    // check is the content: the stamp takes bytes 0 to 7, and the record at byte 8 does not fit
    // into 35 bytes.
    const ToolRun stored = run({"--symbol-store", "store", "-p", "a", "a.trp"});
    EXPECT_EQ(stored.standard_output, run({"-p", "a", "a.trp"}).standard_output);
    EXPECT_EQ(stored.standard_error,
              "qmxtrap: symbol store store: QMXSRV.dbg/release-001a/QMXSRV.dbg: no symbol table: its record at byte 8 "
              "runs past its end (35 bytes); looking further\n");
}

TEST_F(StoreLookup, ALinkForAModulesFolderIsSaidOnce) {
#if defined(_WIN32)
    GTEST_SKIP() << "no symbolic links: the C++ library of mingw-w64 cannot make them";
#endif
    // Another store's folder of QMXSYS, linked into this one: both the key's
    // and the release's lookup meet the link.
    fill("elsewhere");
    std::filesystem::create_directories(dir.file("store"));
    std::filesystem::create_directory_symlink(dir.file("elsewhere/QMXSYS.dbg"), dir.file("store/QMXSYS.dbg"));
    const ToolRun stored = run({"--symbol-store", "store", "-p", "a", "a.trp"});
    EXPECT_EQ(stored.standard_output, run({"-p", "a", "a.trp"}).standard_output);
    EXPECT_EQ(stored.standard_error,
              "qmxtrap: symbol store store: QMXSYS.dbg/20261001T0900Z/QMXSYS.dbg: QMXSYS.dbg is a symbolic link, which "
              "is not followed; looking further\n");
    const ToolRun listed = run({"--symbol-store-list", "store"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.standard_output, "QMXSYS.dbg: QMXSYS.dbg is a symbolic link, which is not followed\n");
}

TEST_F(StoreLookup, AStoreThatCannotBeReadIsPassedOver) {
#if defined(_WIN32)
    GTEST_SKIP() << "permissions of POSIX";
#else
    fill("store");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(dir.file("store").c_str(), 0);
    // Root reads past permission bits, so the tool is then started through setpriv as nobody. The
    // scratch directory has mode 0755 because nobody has to pass through it to reach the files.
    if (::geteuid() == 0) options.wrapper = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    const ToolRun expected = run({"-p", "a", "a.trp"});
    // 4 is the status of a good single run of these traps, as the batch test asserts. Another
    // status means the tool did not work as nobody, which says nothing about stores.
    if (expected.status != 4) GTEST_SKIP() << "nobody cannot run the tool here";
    const ToolRun stored = run({"--symbol-store", "store", "-p", "a", "a.trp"});
    ::chmod(dir.file("store").c_str(), 0755);
    EXPECT_EQ(stored.standard_output, expected.standard_output);
    EXPECT_EQ(stored.standard_error, "qmxtrap: symbol store store: cannot be read; looking further\n");
#endif
}

}  // namespace
}  // namespace qmx
