// qmxtrap --symbol-store-add and --symbol-store-list: what a store is filled
// with, what is refused, and what the list says.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "symbol_store_world.h"
#include "temporary_files.h"
#include "tool_runner.h"

namespace qmx {
namespace {

using testing::build_symbol_file;
using testing::Bytes;
using testing::run_tool;
using testing::ScratchDirectory;
using namespace testing::stores;

// Drives the two store commands as a user would and checks exit status, the wording of both output
// streams and the files left on disk. Tests start from the two releases' symbol directories and no
// store; the first add creates it, and later adds, planted files or links build on that state, so
// the order of runs inside a test matters. StoreAddPlantedLinks repeats one test body for a link
// at three levels of a store path. Messages show the relative names passed in, because the tool
// runs inside the scratch directory.
class StoreAdd : public ::testing::Test {
protected:
    void SetUp() override {
        dir_a = write_symbol_directory(dir, "a", RELEASE_A);
        dir_b = write_symbol_directory(dir, "b", RELEASE_B);
        options.working_directory = dir.path();
    }
    testing::ToolRun run(const std::vector<std::string>& arguments) { return run_tool(arguments, options); }

    ScratchDirectory dir;
    std::string dir_a;
    std::string dir_b;
    testing::ToolOptions options;
};

TEST_F(StoreAdd, CopiesEachFileUnderItsKeyAndRelease) {
    // The release is given as 1A and comes out as release-001a: lower case, padded to four digits.
    // The directory's files are handled in name order, the key's entry before the release's.
    const testing::ToolRun added = run({"--symbol-store-add", "store", "--release", "1A", "a"});
    EXPECT_EQ(added.status, 0);
    EXPECT_EQ(added.standard_error, "");
    EXPECT_EQ(added.standard_output,
              "added QMXSRV.dbg/20261001T0900Z/QMXSRV.dbg, added QMXSRV.dbg/release-001a/QMXSRV.dbg (a/QMXSRV.dbg)\n"
              "added QMXSYS.dbg/20261001T0900Z/QMXSYS.dbg, added QMXSYS.dbg/release-001a/QMXSYS.dbg (a/QMXSYS.dbg)\n");
    const Bytes sys = symbol_files(RELEASE_A).at("QMXSYS.dbg");
    EXPECT_EQ(dir.read("store/QMXSYS.dbg/20261001T0900Z/QMXSYS.dbg"), std::string(sys.begin(), sys.end()));
    EXPECT_EQ(dir.read("store/QMXSYS.dbg/release-001a/QMXSYS.dbg"), std::string(sys.begin(), sys.end()));
#if !defined(_WIN32)
    // The release is a further name of the key's file.
    struct stat key_file {};
    struct stat release_file {};
    ASSERT_EQ(::stat(dir.file("store/QMXSYS.dbg/20261001T0900Z/QMXSYS.dbg").c_str(), &key_file), 0);
    ASSERT_EQ(::stat(dir.file("store/QMXSYS.dbg/release-001a/QMXSYS.dbg").c_str(), &release_file), 0);
    // Two paths with one inode are hard links to one file, and the count of 2 is the key's name
    // plus release-001a.
    EXPECT_EQ(key_file.st_ino, release_file.st_ino);
    EXPECT_EQ(key_file.st_nlink, 2u);
#endif
    EXPECT_TRUE(testing::temporary_files(dir.file("store/QMXSYS.dbg/20261001T0900Z")).empty());

    // The same bytes again: nothing to do.
    const testing::ToolRun again = run({"--symbol-store-add", "store", "--release=001a", "a/QMXSYS.dbg"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.standard_output,
              "already there: QMXSYS.dbg/20261001T0900Z/QMXSYS.dbg, already there: "
              "QMXSYS.dbg/release-001a/QMXSYS.dbg (a/QMXSYS.dbg)\n");
}

TEST_F(StoreAdd, AnotherFileUnderTheSameKeyOrReleaseIsRefusedUnlessForced) {
    ASSERT_EQ(run({"--symbol-store-add", "store", "--release", "001a", "a"}).status, 0);
    // The same stamp, other symbols.
    std::filesystem::create_directories(dir.file("other"));
    // The stamp decides the key, so this one-symbol file aims at the folder that already holds A's
    // QMXSYS with different bytes.
    dir.write("other/QMXSYS.dbg", build_symbol_file(RELEASE_A.built, {{0x1000, "qmx_module_anchor", "x.c"}}));
    const testing::ToolRun refused = run({"--symbol-store-add", "store", "other/QMXSYS.dbg"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.standard_output, "");
    EXPECT_EQ(refused.standard_error,
              "qmxtrap: other/QMXSYS.dbg: refused: a different file is already there as "
              "QMXSYS.dbg/20261001T0900Z/QMXSYS.dbg (--force replaces it)\n");
    // Release B's file under release 001a.
    const testing::ToolRun release = run({"--symbol-store-add", "store", "--release", "001a", "b/QMXSYS.dbg"});
    EXPECT_EQ(release.status, 1);
    EXPECT_EQ(release.standard_output, "added QMXSYS.dbg/20261102T1030Z/QMXSYS.dbg (b/QMXSYS.dbg)\n");
    EXPECT_EQ(release.standard_error,
              "qmxtrap: b/QMXSYS.dbg: refused: QMXSYS.dbg/release-001a/QMXSYS.dbg: a different file is already "
              "there (--force replaces it)\n");
    const testing::ToolRun forced =
        run({"--symbol-store-add", "store", "--force", "--release", "001a", "b/QMXSYS.dbg"});
    EXPECT_EQ(forced.status, 0);
    // The key's entry is there from the refused run above. The release named on the command line
    // counts as added although it takes the place of A's file; the next test has "replaced" for
    // releases that were not named.
    EXPECT_EQ(forced.standard_output,
              "already there: QMXSYS.dbg/20261102T1030Z/QMXSYS.dbg, added QMXSYS.dbg/release-001a/QMXSYS.dbg "
              "(b/QMXSYS.dbg)\n");
    EXPECT_EQ(dir.read("store/QMXSYS.dbg/release-001a/QMXSYS.dbg"), dir.read("b/QMXSYS.dbg"));
}

TEST_F(StoreAdd, ForceReplacesTheReleaseEntriesThatHeldTheKeysFile) {
    ASSERT_EQ(run({"--symbol-store-add", "store", "--release", "001a", "a"}).status, 0);
    // Now three names hold A's QMXSYS: the key, release-001a and release-001c. Replacing the key's
    // file alone would leave both releases with the old symbols, so --force carries the new file
    // to them too.
    ASSERT_EQ(run({"--symbol-store-add", "store", "--release", "001c", "a/QMXSYS.dbg"}).status, 0);
    // The same stamp, other symbols; --force without --release.
    std::filesystem::create_directories(dir.file("other"));
    dir.write("other/QMXSYS.dbg", build_symbol_file(RELEASE_A.built, {{0x1000, "qmx_module_anchor", "x.c"}}));
    const testing::ToolRun forced = run({"--symbol-store-add", "store", "--force", "other/QMXSYS.dbg"});
    EXPECT_EQ(forced.status, 0);
    EXPECT_EQ(forced.standard_error, "");
    EXPECT_EQ(forced.standard_output,
              "added QMXSYS.dbg/20261001T0900Z/QMXSYS.dbg, replaced QMXSYS.dbg/release-001a/QMXSYS.dbg, replaced "
              "QMXSYS.dbg/release-001c/QMXSYS.dbg (other/QMXSYS.dbg)\n");
    for (const char* folder : {"20261001T0900Z", "release-001a", "release-001c"}) {
        EXPECT_EQ(dir.read(std::string("store/QMXSYS.dbg/") + folder + "/QMXSYS.dbg"), dir.read("other/QMXSYS.dbg"))
            << folder;
    }
    // A release entry that holds another file of the key's stamp is named.
    std::filesystem::create_directories(dir.file("store/QMXSYS.dbg/release-001d"));
    // Copied in by hand, since the entry has to disagree with its key. The stamps are equal, so
    // only the content tells this 89-byte file from the 36-byte one under the key.
    std::filesystem::copy_file(dir.file("a/QMXSYS.dbg"), dir.file("store/QMXSYS.dbg/release-001d/QMXSYS.dbg"));
    const testing::ToolRun listed = run({"--symbol-store-list", "store"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.standard_output,
              "QMXSRV.dbg 20261001T0900Z 53 bytes\n"
              "QMXSRV.dbg release-001a 53 bytes (20261001T0900Z)\n"
              "QMXSYS.dbg 20261001T0900Z 36 bytes\n"
              "QMXSYS.dbg release-001a 36 bytes (20261001T0900Z)\n"
              "QMXSYS.dbg release-001c 36 bytes (20261001T0900Z)\n"
              "QMXSYS.dbg release-001d 89 bytes (20261001T0900Z): not the file under its key 20261001T0900Z\n");
}

// A link planted in the store: --symbol-store-add writes nothing through it
// and refuses the file, naming the link.
struct PlantedLink {
    std::string name;
    std::string link;   // in the store
    bool folder;        // a link to the directory "elsewhere", else to a's QMXSYS.dbg
    std::string named;  // the link as the refusal names it
};

class StoreAddPlantedLinks : public StoreAdd, public ::testing::WithParamInterface<PlantedLink> {};

TEST_P(StoreAddPlantedLinks, AreNeverWrittenThrough) {
#if defined(_WIN32)
    GTEST_SKIP() << "no symbolic links: the C++ library of mingw-w64 cannot make them";
#endif
    const PlantedLink& planted = GetParam();
    std::filesystem::create_directories(dir.file("elsewhere"));
    const std::string link = dir.file("store/" + planted.link);
    // Real folders are made down to the link's parent, so that the link is the last part of the
    // path: for KeyFolder the parent is store/QMXSYS.dbg and the link is 20261001T0900Z.
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    if (planted.folder) {
        std::filesystem::create_directory_symlink(dir.file("elsewhere"), link);
    } else {
        // The target has the very bytes about to be added. A comparison that read through the link
        // would find them already there, so the refusal shows that the link itself is noticed.
        std::filesystem::create_symlink(dir.file("a/QMXSYS.dbg"), link);
    }
    const testing::ToolRun added = run({"--symbol-store-add", "store", "--release", "001a", "a"});
    EXPECT_EQ(added.status, 1);
    // QMXSRV comes first and is stored in full, so one refused file does not undo another. For
    // QMXSYS the key's entry is refused and no release entry is reported.
    EXPECT_EQ(added.standard_output,
              "added QMXSRV.dbg/20261001T0900Z/QMXSRV.dbg, added QMXSRV.dbg/release-001a/QMXSRV.dbg (a/QMXSRV.dbg)\n");
    EXPECT_EQ(added.standard_error, "qmxtrap: a/QMXSYS.dbg: refused: QMXSYS.dbg/20261001T0900Z/QMXSYS.dbg: " +
                                        planted.named + " is a symbolic link, which is not followed\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("elsewhere")));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreAddPlantedLinks,
                         ::testing::Values(PlantedLink{"ModuleFolder", "QMXSYS.dbg", true, "QMXSYS.dbg"},
                                           PlantedLink{"KeyFolder", "QMXSYS.dbg/20261001T0900Z", true,
                                                       "QMXSYS.dbg/20261001T0900Z"},
                                           PlantedLink{"KeyFile", "QMXSYS.dbg/20261001T0900Z/QMXSYS.dbg", false,
                                                       "QMXSYS.dbg/20261001T0900Z/QMXSYS.dbg"}),
                         [](const ::testing::TestParamInfo<PlantedLink>& info) { return info.param.name; });

TEST_F(StoreAdd, AReleaseFolderLinkIsNeverWrittenThrough) {
#if defined(_WIN32)
    GTEST_SKIP() << "no symbolic links: the C++ library of mingw-w64 cannot make them";
#endif
    std::filesystem::create_directories(dir.file("elsewhere"));
    std::filesystem::create_directories(dir.file("store/QMXSYS.dbg"));
    std::filesystem::create_directory_symlink(dir.file("elsewhere"), dir.file("store/QMXSYS.dbg/release-001a"));
    // Here the key's path is free of links, so that entry is written first and stays; the refused
    // release entry is what makes the status 1.
    const testing::ToolRun added = run({"--symbol-store-add", "store", "--release", "001a", "a/QMXSYS.dbg"});
    EXPECT_EQ(added.status, 1);
    EXPECT_EQ(added.standard_output, "added QMXSYS.dbg/20261001T0900Z/QMXSYS.dbg (a/QMXSYS.dbg)\n");
    EXPECT_EQ(added.standard_error,
              "qmxtrap: a/QMXSYS.dbg: refused: QMXSYS.dbg/release-001a/QMXSYS.dbg: QMXSYS.dbg/release-001a is a "
              "symbolic link, which is not followed\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("elsewhere")));
}

TEST_F(StoreAdd, RefusesFilesWithoutAUsableStamp) {
    std::filesystem::create_directories(dir.file("short"));
    dir.write("short/QMXCUT.dbg", Bytes{1, 2, 3, 4, 5});
    dir.write("short/QMXZERO.dbg", build_symbol_file(0, {{0x10, "x", "y"}}));
    // Its stamp is a usable one, so the name, with its space, is what gets it refused.
    dir.write("short/bad name.dbg", build_symbol_file(RELEASE_A.built, {}));
    // gzip's bytes (of "QMXSRV symbols\n", mtime 0): stamped in 1601.
    dir.write("short/QMXGZ.dbg", Bytes{0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x0b, 0xf4,
                                       0x8d, 0x08, 0x0e, 0x0a, 0x53, 0x28, 0xae, 0xcc, 0x4d, 0xca, 0xcf, 0x29,
                                       0xe6, 0x02, 0x00, 0x26, 0xea, 0x4f, 0xd2, 0x0f, 0x00, 0x00, 0x00});
    // A directory whose name ends like a symbol file: it is passed over with no line in the output
    // below.
    std::filesystem::create_directories(dir.file("short/SUB.dbg"));
    const testing::ToolRun added = run({"--symbol-store-add", "store", "short"});
    EXPECT_EQ(added.status, 1);
    EXPECT_EQ(added.standard_output, "");
    // One line per refused file, in byte order of the names, so the capitals of QMXZERO come
    // before the small b of "bad name". A refusal does not end the run.
    EXPECT_EQ(added.standard_error,
              "qmxtrap: short/QMXCUT.dbg: refused: shorter than its time stamp (5 bytes)\n"
              "qmxtrap: short/QMXGZ.dbg: refused: no symbol table: its record at byte 8 runs past its end (35 "
              "bytes)\n"
              "qmxtrap: short/QMXZERO.dbg: refused: stamped 0\n"
              "qmxtrap: short/bad name.dbg: refused: its name cannot stand in a store\n");
    // The module's folder is not made either: a refused file leaves no empty folder behind in the
    // store.
    EXPECT_FALSE(dir.exists("store/QMXCUT.dbg"));
    EXPECT_FALSE(dir.exists("store/QMXZERO.dbg"));
    EXPECT_FALSE(dir.exists("store/QMXGZ.dbg"));
}

TEST_F(StoreAdd, UsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const std::vector<Case> cases{
        {{"--symbol-store-add"}, "qmxtrap: no store given\n"},
        {{"--symbol-store-add", "store"}, "qmxtrap: no symbol file given\n"},
        {{"--symbol-store-add", "store", "--release", "12345", "a"},
         "qmxtrap: invalid value \"12345\" for --release (1 to 4 hex digits, as the report prints it)\n"},
        {{"--symbol-store-add", "store", "--release"}, "qmxtrap: option --release needs a value (--release R)\n"},
        {{"--symbol-store-add", "store", "--fast", "a"}, "qmxtrap: unknown option --fast\n"},
        {{"--symbol-store-add", "store", "a", "-x.dbg"}, "qmxtrap: unknown option -x.dbg\n"},
        {{"--symbol-store-add", "http://127.0.0.1:1/s", "a"},
         "qmxtrap: a store is filled as a directory; serve that directory over HTTP\n"},
    };
    for (const Case& c : cases) {
        const testing::ToolRun run_ = run(c.arguments);
        // 64 is EX_USAGE of sysexits.h and stays apart from the 1 of a refused file. The usage
        // line goes to standard output, the error to standard error.
        EXPECT_EQ(run_.status, 64) << c.error;
        EXPECT_EQ(run_.standard_output, "qmxtrap --symbol-store-add STORE [--release R] [--force] FILES-OR-DIRS...\n");
        EXPECT_EQ(run_.standard_error, c.error);
    }
    // The list's, with the same status.
    for (const auto& [arguments, error] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--symbol-store-list"}, "qmxtrap: no store given\n"},
             {{"--symbol-store-list", "a", "b"}, "qmxtrap: one store at a time\n"},
             {{"--symbol-store-list", "--jsn", "a"}, "qmxtrap: unknown option --jsn\n"}}) {
        const testing::ToolRun listed = run(arguments);
        EXPECT_EQ(listed.status, 64) << error;
        EXPECT_EQ(listed.standard_output, "qmxtrap --symbol-store-list STORE [--json]\n");
        EXPECT_EQ(listed.standard_error, error);
    }
    // After "--", an argument that begins with "-" is a file.
    const testing::ToolRun dashed = run({"--symbol-store-add", "dashed", "--", "-x.dbg"});
    // Status 1 and not 64: the arguments are accepted, and it is the file -x.dbg, which was not
    // created, that fails. The store is called dashed so that this run cannot disturb the last
    // check below.
    EXPECT_EQ(dashed.status, 1);
    EXPECT_EQ(dashed.standard_error.rfind("qmxtrap: -x.dbg: refused: ", 0), 0u) << dashed.standard_error;
    // Not as the first argument.
    const testing::ToolRun late = run({"-p", "a", "--symbol-store-add", "store", "a"});
    EXPECT_EQ(late.standard_error,
              "qmxtrap: --symbol-store-add must be the first argument: qmxtrap --symbol-store-add STORE "
              "[--release R] [--force] FILES-OR-DIRS...\n");
    // No rejected command line may have created the store, even where a good store name and file
    // came before the bad argument.
    EXPECT_FALSE(dir.exists("store"));
}

TEST_F(StoreAdd, TheListSaysWhatTheStoreHolds) {
    ASSERT_EQ(run({"--symbol-store-add", "store", "--release", "001a", "a"}).status, 0);
    ASSERT_EQ(run({"--symbol-store-add", "store", "b/QMXSYS.dbg"}).status, 0);
    // A key directory holding a file of another stamp.
    std::filesystem::create_directories(dir.file("store/QMXSYS.dbg/20200101T0000Z"));
    // A's file under a folder name that is not its stamp. It is planted by hand because add takes
    // the folder's name from the stamp.
    dir.write("store/QMXSYS.dbg/20200101T0000Z/QMXSYS.dbg", symbol_files(RELEASE_A).at("QMXSYS.dbg"));
    const testing::ToolRun listed = run({"--symbol-store-list", "store"});
    EXPECT_EQ(listed.status, 0);
    // Modules come in name order, and within a module the keys before the releases, as digits sort
    // before the letter r. The misplaced file is found by comparing its stamp with its folder's
    // name.
    EXPECT_EQ(listed.standard_output,
              "QMXSRV.dbg 20261001T0900Z 53 bytes\n"
              "QMXSRV.dbg release-001a 53 bytes (20261001T0900Z)\n"
              "QMXSYS.dbg 20200101T0000Z 89 bytes: its time stamp is 20261001T0900Z, not 20200101T0000Z\n"
              "QMXSYS.dbg 20261001T0900Z 89 bytes\n"
              "QMXSYS.dbg 20261102T1030Z 89 bytes\n"
              "QMXSYS.dbg release-001a 89 bytes (20261001T0900Z)\n");
    const testing::ToolRun json = run({"--symbol-store-list", "store", "--json"});
    EXPECT_EQ(json.status, 0);
    // LF line ends on every platform, as every JSON document.
    EXPECT_EQ(json.written_standard_output.find('\r'), std::string::npos);
    EXPECT_NE(json.written_standard_output.find('\n'), std::string::npos);
    const nlohmann::json document = nlohmann::json::parse(json.written_standard_output);
    EXPECT_EQ(document["store"], "store");
    ASSERT_EQ(document["files"].size(), 6u);
    // Index 5 is the last of the six lines above, release-001a of QMXSYS. The module is given
    // without .dbg, and problem is null where the plain list adds no remark.
    EXPECT_EQ(document["files"][5], nlohmann::json::parse(R"({"module": "QMXSYS", "folder": "release-001a",
        "size": 89, "key": "20261001T0900Z", "problem": null})"));

    // A store that is not there is an error with status 1, unlike a misplaced file inside a store,
    // which is listed with status 0.
    const testing::ToolRun missing = run({"--symbol-store-list", "nowhere"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.standard_error, "qmxtrap: cannot read the store nowhere\n");
}

}  // namespace
}  // namespace qmx
