// Where export writes and import reads: the rules of the single run's
// outfile. A plain file is replaced once whole, a symbolic link is written
// through to the regular file it leads to, a FIFO is written to and never
// replaced, and the store's own file is refused; import reads a FIFO as a
// stream.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "store_world.h"

namespace qmx {
namespace {

using namespace store_testing;

// What a writer puts into the FIFO at `path` until it closes it, or what
// came within 30 s: a FIFO that no one opens (replaced by another file)
// holds up no test.
std::string read_fifo(const std::string& path) {
    std::string received;
    // With O_NONBLOCK the open for reading returns at once even when no writer has come. A
    // blocking open would wait for one without end, and the 30 s limit below would never be
    // reached.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (descriptor < 0) return received;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Set once bytes have come. From then on a read of 0 means that the writer has closed the
    // FIFO, not that it has yet to open it.
    bool had_writer = false;
    while (std::chrono::steady_clock::now() < until) {
        pollfd wanted{descriptor, POLLIN, 0};
        // A wait of at most 100 ms makes the loop look at its deadline about ten times a second.
        // Both a timeout (0) and an error such as an interrupted call (-1) just lead to another
        // round.
        if (::poll(&wanted, 1, 100) <= 0) continue;
        char buffer[1 << 16];
        // A read of 0 alone does not end the loop, since a FIFO without a writer reads as 0 too.
        // It ends after earlier bytes, or on POLLHUP, which covers a writer that came and went
        // without a byte. A failed read (-1) is tried again until the deadline.
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
            had_writer = true;
            received.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 && (had_writer || (wanted.revents & POLLHUP) != 0)) {
            break;
        }
    }
    ::close(descriptor);
    // After a timeout this is what came so far, perhaps nothing, so the caller's comparison fails
    // instead of the test hanging.
    return received;
}

// Each test calls filled_store first, since it sets expected_, the bytes that the targets are
// compared with. The tool takes names relative to the scratch directory, so "store.export" and
// dir.file("store.export") are the same file.
class ExportTargets : public EitherStore {
protected:
    // A store of two small traps, and its export as `export -` writes it.
    std::string filled_store() {
        const std::string store = new_store();
        dir.write("a.dmp", small_trap(0x1a, 0x10001000, 3));
        dir.write("b.dmp", small_trap(0x1b, 0x10002000, 4));
        const ToolRun added = on_store(store, {"add", "a.dmp", "b.dmp"});
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do
        // not compile in a function that returns a string.
        EXPECT_EQ(added.status, 0) << added.standard_error;
        const ToolRun exported = on_store(store, {"export", "-"});
        EXPECT_EQ(exported.status, 0) << exported.standard_error;
        expected_ = exported.written_standard_output;
        // The 21 characters are the 20 of the word and its tab. Without this check an empty export
        // would be equal to an empty target, and the tests would pass on nothing.
        EXPECT_EQ(expected_.substr(0, 21), "qmxtrap-store-export\t");
        return store;
    }
    // is_symlink looks at the link itself and does not follow it, so it tells a link that was kept
    // from a plain file put in its place.
    static bool is_link(const std::string& path) { return std::filesystem::is_symlink(path); }
    static bool is_fifo(const std::string& path) {
        // lstat and not stat: a link that leads to a FIFO must not count as one.
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
    }
    // The scratch directory holds these names alone (no temporary file left).
    void expect_names(std::vector<std::string> names) const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            // Leaves out the SQLite database with files named after it, such as
            // "x.sqlite-journal", and the dumps that filled_store wrote. What remains is the
            // targets and anything an export left behind.
            if (name.find(".sqlite") == std::string::npos && name.find(".dmp") == std::string::npos) {
                found.push_back(name);
            }
        }
        // A directory is listed in no fixed order, so both lists are sorted before they are
        // compared.
        std::sort(found.begin(), found.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(found, names);
    }

    // Empty until filled_store has run.
    std::string expected_;
};

TEST_P(ExportTargets, APlainFileIsReplacedWhole) {
    const std::string store = filled_store();
    dir.write("store.export", "older");
    const ToolRun exported = on_store(store, {"export", "store.export"});
    EXPECT_EQ(exported.status, 0) << exported.standard_error;
    // With a file named, the bytes go there and nothing is printed, not even on success.
    EXPECT_EQ(exported.standard_output, "");
    EXPECT_EQ(exported.standard_error, "");
    EXPECT_EQ(dir.read("store.export"), expected_);
    expect_names({"store.export"});
}

TEST_P(ExportTargets, ASymbolicLinkIsWrittenThroughToItsRegularFile) {
    const std::string store = filled_store();
    dir.write("target.export", "older");
    // The link holds a bare name, which is resolved from the link's own directory, so it works
    // wherever the scratch directory lies.
    std::filesystem::create_symlink("target.export", dir.file("link.export"));
    const ToolRun exported = on_store(store, {"export", "link.export"});
    EXPECT_EQ(exported.status, 0) << exported.standard_error;
    EXPECT_EQ(exported.standard_error, "");
    EXPECT_TRUE(is_link(dir.file("link.export")));
    EXPECT_EQ(dir.read("target.export"), expected_);
    expect_names({"link.export", "target.export"});
    // A link to a link: the file at the end gets the bytes.
    std::filesystem::create_symlink("link.export", dir.file("second.export"));
    // Put back to the old text, as the bytes of the first export would otherwise still be there
    // and the check below would pass without a second write.
    dir.write("target.export", "older");
    EXPECT_EQ(on_store(store, {"export", "second.export"}).status, 0);
    EXPECT_TRUE(is_link(dir.file("second.export")));
    EXPECT_EQ(dir.read("target.export"), expected_);
}

TEST_P(ExportTargets, AFifoIsWrittenToAndNotReplaced) {
    const std::string store = filled_store();
    ASSERT_EQ(::mkfifo(dir.file("out.fifo").c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO for writing normally waits for a reader, and a pipe holds only a limited
    // number of bytes, so the reader has to run beside the export and not after it. The thread
    // writes to received, which may be looked at only after join.
    std::thread reader([&] { received = read_fifo(dir.file("out.fifo")); });
    const ToolRun exported = on_store(store, {"export", "out.fifo"});
    reader.join();
    EXPECT_EQ(exported.status, 0) << exported.standard_error;
    EXPECT_EQ(exported.standard_error, "");
    EXPECT_EQ(received, expected_);
    EXPECT_TRUE(is_fifo(dir.file("out.fifo")));
    expect_names({"out.fifo"});
}

TEST_P(ExportTargets, ALinkToAFifoWritesTheFifo) {
    const std::string store = filled_store();
    ASSERT_EQ(::mkfifo(dir.file("out.fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("out.fifo", dir.file("link.export"));
    std::string received;
    std::thread reader([&] { received = read_fifo(dir.file("out.fifo")); });
    const ToolRun exported = on_store(store, {"export", "link.export"});
    reader.join();
    EXPECT_EQ(exported.status, 0) << exported.standard_error;
    EXPECT_EQ(received, expected_);
    EXPECT_TRUE(is_link(dir.file("link.export")));
    // Checked apart from the link: replacing the FIFO at the end of the link would leave the link
    // itself as it was.
    EXPECT_TRUE(is_fifo(dir.file("out.fifo")));
    expect_names({"link.export", "out.fifo"});
}

TEST_P(ExportTargets, ATrapFileIsNotReplaced) {
    const std::string store = filled_store();
    // The contents are plain text and no real trap, so the refusal does not depend on the file
    // being readable as one. Compare "older" in store.export, which is replaced.
    dir.write("old.trp", "a trap");
    const ToolRun exported = on_store(store, {"export", "old.trp"});
    EXPECT_EQ(exported.status, 12);
    EXPECT_EQ(exported.standard_output, "");
    EXPECT_NE(exported.standard_error.find("old.trp"), std::string::npos) << exported.standard_error;
    EXPECT_EQ(dir.read("old.trp"), "a trap");
    expect_names({"old.trp"});
}

TEST_P(ExportTargets, ImportReadsAFifoAsAStream) {
    const std::string store = filled_store();
    // A second, empty store, so that the two traps counted below can have come only through the
    // FIFO.
    const std::string copy = new_store();
    ASSERT_EQ(::mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
    // Opening the stream waits until the import has the FIFO open for reading, hence the thread.
    // The stream closes at the end of the lambda, and that gives the import its end of file.
    std::thread writer([&] {
        std::ofstream out(dir.file("in.fifo"), std::ios::binary);
        out << expected_;
    });
    const ToolRun imported = on_store(copy, {"import", "in.fifo"});
    writer.join();
    EXPECT_EQ(imported.status, 0) << imported.standard_error;
    EXPECT_EQ(imported.standard_output, "Imported 2 traps.\n");
    EXPECT_EQ(imported.standard_error, "");
    // The round trip: the copy exports the same bytes as the store it was filled from.
    EXPECT_EQ(on_store(copy, {"export", "-"}).written_standard_output, expected_);
    EXPECT_TRUE(is_fifo(dir.file("in.fifo")));
}

INSTANTIATE_TEST_SUITE_P(Databases, ExportTargets, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         backend_name);

// The SQLite store's own file is never the export's.
TEST_F(StoreTest, ExportRefusesTheStoresOwnFile) {
    dir.write("a.dmp", small_trap(0x1a, 0x10001000, 3));
    const std::string store = sqlite_store();
    ASSERT_EQ(on_store(store, {"add", "a.dmp"}).status, 0);
    // The link has another name than the store, so a comparison of names alone would let the
    // export write over the database.
    std::filesystem::create_symlink(store, dir.file("link.export"));
    for (const std::string& target : {store, dir.file("link.export")}) {
        const ToolRun exported = on_store(store, {"export", target});
        EXPECT_EQ(exported.status, 12) << target;
        // The message names the target as it was given, the link and not the store behind it.
        EXPECT_EQ(exported.standard_error,
                  "qmxtrap: " + target + ": input file is output file; name another file for the output\n");
    }
    // The status alone would not show a damaged database, so the store is opened again and must
    // still hold its one trap.
    store::CrashStore crash_store = store::CrashStore::open(store, false);
    EXPECT_EQ(count(crash_store, "SELECT count(*) FROM traps"), 1);
}

}  // namespace
}  // namespace qmx
