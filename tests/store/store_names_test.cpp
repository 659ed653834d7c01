// What a store's name means: the path of an SQLite file, as a file name
// (never an SQLite URI), or a PostgreSQL URI; names SQLite would keep in
// memory are refused, since a store there keeps nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store_world.h"

namespace qmx {
namespace {

using namespace store_testing;

class StoreNames : public StoreTest {
protected:
    std::vector<std::string> made() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(StoreNames, ANameSqliteKeepsInMemoryIsAUsageError) {
    dir.write("a.dmp", small_trap(0x1a, 0x10001000, 3));
    for (const std::string name :
         {":memory:", "file::memory:", "file:y.sqlite?mode=memory", "file:y.sqlite?cache=shared&mode=memory",
          "file::memory:?cache=shared", "file:/y.sqlite?vfs=memdb"}) {
        SCOPED_TRACE(name);
        for (const std::vector<std::string>& command : {std::vector<std::string>{"add", "a.dmp"}, {"top"}}) {
            const ToolRun result = on_store(name, command);
            EXPECT_EQ(result.status, 64);
            EXPECT_EQ(result.standard_output, "");
            EXPECT_EQ(result.standard_error,
                      "qmxtrap: " + name +
                          " is a database in memory, which keeps nothing: a store is the path of an SQLite file or a "
                          "postgresql:// (or postgres://) URI\n");
        }
        EXPECT_EQ(made(), std::vector<std::string>{"a.dmp"});
    }
}

// "file:y.sqlite" is the file of that name, for every command and for the
// second connection an add copies the log back through.
TEST_F(StoreNames, ANameThatLooksLikeAUriIsTheFileOfThatName) {
    for (int pid = 1; pid <= 3; ++pid)
        dir.write("t" + std::to_string(pid) + ".dmp", small_trap(0x1a, 0x10001000, 3, pid));
    const ToolRun added = on_store("file:y.sqlite", {"add", "-j", "2", "t1.dmp", "t2.dmp", "t3.dmp"});
    EXPECT_EQ(added.status, 0) << added.standard_error;
    EXPECT_EQ(added.standard_output, "Stored 3 traps in file:y.sqlite.\n");
    EXPECT_EQ(made(), (std::vector<std::string>{"file:y.sqlite", "t1.dmp", "t2.dmp", "t3.dmp"}));
    const ToolRun top = on_store("file:y.sqlite", {"top"});
    EXPECT_EQ(top.status, 0) << top.standard_error;
    EXPECT_NE(top.standard_output.find("       3  "), std::string::npos) << top.standard_output;
    EXPECT_EQ(top.standard_output, on_store(dir.file("file:y.sqlite"), {"top"}).standard_output);
    store::CrashStore crash_store = store::CrashStore::open(dir.file("file:y.sqlite"), false);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM traps"), 3);
}

}  // namespace
}  // namespace qmx
