// An SQLite store's files: an empty file, a device or a FIFO is no store
// and is left as it is, with no log files made beside it; a damaged file is
// said to be damaged; a read of a read-only store leaves the store writable
// once its mode allows; an add keeps its log a fraction of the store's size
// and leaves it empty at its end, whoever else has the store open.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "store_world.h"

namespace qmx {
namespace {

using namespace store_testing;

class StoreFiles : public StoreTest {
protected:
    static std::uintmax_t size_of(const std::string& path) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        return error ? 0 : size;
    }
};

const std::vector<std::vector<std::string>> EVERY_COMMAND_BUT_ADD{
    {"top"},
    {"new", "--release", "001a"},
    {"regressed"},
    {"signature", "0123456789abcdef"},
    {"show", "0123456789abcdef"},
    {"search", "x"},
    {"delete", "0123456789abcdef"},
    {"resign"},
    {"export", "x.export"},
    {"mark-fixed", "0123456789abcdef", "--release", "1a"}};

// No command but add writes a database's header into an empty file (nor
// makes its log files); add makes the store in it.
TEST_F(StoreFiles, AnEmptyFileIsNoStoreButForAdd) {
    dir.write("store.sqlite", std::string());
    dir.write("a.dmp", small_trap(0x1a, 0x10001000, 3));
    for (const std::vector<std::string>& command : EVERY_COMMAND_BUT_ADD) {
        SCOPED_TRACE(command[0]);
        const ToolRun result = on_store(sqlite_store(), command);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.standard_output, "");
        EXPECT_EQ(result.standard_error,
                  "qmxtrap: " + sqlite_store() + ": an empty file, no store (the first add makes it one)\n");
        EXPECT_EQ(made(), (std::vector<std::string>{"a.dmp", "store.sqlite"}));
        EXPECT_EQ(size_of(sqlite_store()), 0u);
    }
    const ToolRun added = on_store(sqlite_store(), {"add", "a.dmp"});
    EXPECT_EQ(added.status, 0) << added.standard_error;
    EXPECT_EQ(on_store(sqlite_store(), {"top"}).status, 0);
}

// A device or a FIFO is not a store: nothing is written to it, and no log
// files are made beside it (in /dev for /dev/null).
TEST_F(StoreFiles, ADeviceOrAFifoIsNoStoreAndGetsNoLogFiles) {
    ASSERT_EQ(mkfifo(dir.file("fifo.sqlite").c_str(), 0600), 0);
    dir.write("a.dmp", small_trap(0x1a, 0x10001000, 3));
    const std::vector<std::string> beside_null{"/dev/null-journal", "/dev/null-wal", "/dev/null-shm"};
    std::vector<bool> there_before;
    for (const std::string& name : beside_null) there_before.push_back(std::filesystem::exists(name));
    for (const std::string& store : {std::string("/dev/null"), dir.file("fifo.sqlite")}) {
        SCOPED_TRACE(store);
        std::vector<std::vector<std::string>> commands = EVERY_COMMAND_BUT_ADD;
        commands.push_back({"add", "a.dmp"});
        for (const std::vector<std::string>& command : commands) {
            const ToolRun result = on_store(store, command);
            EXPECT_EQ(result.status, 2) << command[0];
            EXPECT_EQ(result.standard_error, "qmxtrap: " + store + ": is not a regular file, not a store\n");
        }
    }
    for (std::size_t i = 0; i < beside_null.size(); ++i) {
        EXPECT_EQ(std::filesystem::exists(beside_null[i]), there_before[i]) << beside_null[i];
    }
    EXPECT_EQ(made(), (std::vector<std::string>{"a.dmp", "fifo.sqlite"}));
}

// A file whose pages are damaged is said to be damaged, not "no store".
TEST_F(StoreFiles, ADamagedFileIsSaidToBeDamaged) {
    dir.write("a.dmp", small_trap(0x1a, 0x10001000, 3));
    ASSERT_EQ(on_store(sqlite_store(), {"add", "a.dmp"}).status, 0);
    {
        // Every page but the first (the schema's) overwritten.
        std::fstream file(sqlite_store(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(16384);
        const std::string garbage(size_of(sqlite_store()) - 16384, '\x55');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    const ToolRun result = on_store(sqlite_store(), {"top"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standard_error,
              "qmxtrap: " + sqlite_store() + ": the store is damaged (database disk image is malformed)\n");
}

// A read of a store its user may not write makes the log files SQLite
// needs with the store's modes (0444); once the store may be written
// again, so may they, and add stores.
TEST_F(StoreFiles, AReadOfAReadOnlyStoreLeavesItWritableOnceItsModeAllows) {
    dir.write("a.dmp", small_trap(0x1a, 0x10001000, 3));
    dir.write("b.dmp", small_trap(0x1a, 0x10002000, 4, 2));
    ASSERT_EQ(on_store(sqlite_store(), {"add", "a.dmp"}).status, 0);
    // Root writes whatever the modes say: the tool runs as nobody then, and
    // the store and the directory are nobody's to write.
    std::vector<std::string> wrapper;
    if (geteuid() == 0) {
        wrapper = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        ASSERT_EQ(chown(sqlite_store().c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        ASSERT_EQ(chmod(dir.file("b.dmp").c_str(), 0644), 0);
    }
    ASSERT_EQ(chmod(sqlite_store().c_str(), 0444), 0);
    const ToolRun top = tool({"--store", sqlite_store(), "top"}, {}, wrapper);
    EXPECT_EQ(top.status, 0) << top.standard_error;
    ASSERT_EQ(chmod(sqlite_store().c_str(), 0644), 0);
    const ToolRun added = tool({"--store", sqlite_store(), "add", "b.dmp"}, {}, wrapper);
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(added.status, 0) << added.standard_error;
    EXPECT_EQ(added.standard_output, "Stored 1 trap in " + sqlite_store() + ".\n");
}

// Traps whose bytes do not pack: a stack of random words.
Bytes unpackable_trap(std::uint32_t pid, std::size_t stack_bytes) {
    RecordFields record = read_fault_record(0x1a, 0x10001000 + 0x100 * (pid % 7));
    record.header.pid = pid;
    std::uint64_t state = pid * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < stack_bytes / 4; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        record.stack_words.push_back(static_cast<std::uint32_t>(state >> 32));
    }
    return build_trap_file({record});
}

// While an add writes, its log stays a fraction of the store (not 128 MiB
// whatever the store's size); at its end the log is copied back and
// emptied though another connection has the store open.
TEST_F(StoreFiles, AnAddKeepsItsLogAFractionOfTheStoreAndEmptiesItAtItsEnd) {
    std::vector<std::string> arguments{"--store", sqlite_store(), "add", "-j", "4"};
    constexpr std::uint32_t TRAPS = 3072;  // twelve groups
    for (std::uint32_t pid = 1; pid <= TRAPS; ++pid) {
        const std::string name = "t" + std::to_string(pid) + ".dmp";
        dir.write(name, unpackable_trap(pid, 12288));
        arguments.push_back(name);
    }
    dir.write("first.dmp", small_trap(0x1a, 0x10001000, 3));
    ASSERT_EQ(on_store(sqlite_store(), {"add", "first.dmp"}).status, 0);
    // Another connection, as a server's, open all along.
    store::CrashStore other = store::CrashStore::open(sqlite_store(), false);
    EXPECT_EQ(count(other, "SELECT count(*) FROM traps"), 1);

    const std::string log = sqlite_store() + "-wal";
    std::atomic<bool> done{false};
    std::atomic<std::uintmax_t> largest_log{0};
    std::thread watcher([&] {
        while (!done) {
            largest_log = std::max<std::uintmax_t>(largest_log, size_of(log));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const ToolRun added = tool(arguments);
    done = true;
    watcher.join();
    EXPECT_EQ(added.status, 0) << added.standard_error;
    EXPECT_EQ(count(other, "SELECT count(*) FROM traps"), TRAPS + 1);
    const std::uintmax_t store_size = size_of(sqlite_store());
    EXPECT_GT(store_size, std::uintmax_t{TRAPS} * 12288);
    EXPECT_LE(largest_log.load(), store_size * 6 / 10) << "store " << store_size;
    EXPECT_EQ(size_of(log), 0u);
}

}  // namespace
}  // namespace qmx
