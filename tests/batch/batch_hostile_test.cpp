// A batch against what others may do to its directories while it runs or
// before: links planted in OUTDIR, a second batch into the same OUTDIR, a
// symbol file replaced in place, a FIFO that no one writes, names that leave
// no room for a temporary suffix.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "batch_world.h"
#include "platform/file_lock.h"
#include "temporary_files.h"

namespace qmx {
namespace {

using namespace batch_testing;
using testing::RunningTool;

const std::string VICTIM = "a file of someone else's\n";

class BatchHostile : public BatchTest {
protected:
    BatchHostile() {
        dir.write("a.trp", read_fault_file(2168, EARLY));
        std::filesystem::create_directories(dir.file("out"));
    }
    // The report and standard output of a single run of `input`.
    std::pair<std::string, std::string> single(const std::string& input) {
        std::filesystem::create_directories(dir.file("single"));
        const ToolRun run = tool({"-p", "syms", input, "single/report.txt"});
        return {*dir.read("single/report.txt"), run.written_standard_output};
    }
};

#if !defined(_WIN32)
// Links in OUTDIR that lead to files the batch must not write: with --force
// each is replaced by the new output, and what it led to is left alone.
TEST_F(BatchHostile, ReplacesLinksPlantedInTheOutputDirectory) {
    dir.write("victim", VICTIM);
    dir.write("other.trp", VICTIM);
    dir.write("hard-victim", VICTIM);
    const std::string symbols = *dir.read("syms/QMXSYS.dbg");
    std::filesystem::create_symlink("../victim", dir.file("out/summary.txt"));
    std::filesystem::create_symlink("../syms/QMXSYS.dbg", dir.file("out/signatures.jsonl"));
    std::filesystem::create_symlink("../other.trp", dir.file("out/index.html"));
    std::filesystem::create_symlink("../victim", dir.file("out/a.txt"));
    std::filesystem::create_hard_link(dir.file("hard-victim"), dir.file("out/a.out"));
    const ToolRun result = batch("out", {"--force"}, {"a.trp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(dir.read("victim"), VICTIM);
    EXPECT_EQ(dir.read("other.trp"), VICTIM);
    EXPECT_EQ(dir.read("hard-victim"), VICTIM);
    EXPECT_EQ(dir.read("syms/QMXSYS.dbg"), symbols);
    for (const char* name : {"summary.txt", "signatures.jsonl", "index.html", "a.txt", "a.out"}) {
        EXPECT_FALSE(std::filesystem::is_symlink(dir.file("out/") + name)) << name;
    }
    const auto [report, output] = single("a.trp");
    EXPECT_EQ(dir.read("out/a.txt"), report);
    EXPECT_EQ(dir.read("out/a.out"), output);
    EXPECT_TRUE(dir.read_text("out/summary.txt")->starts_with("qmxtrap batch: 1 trap file in out, exit status 0\n"));
    EXPECT_EQ(testing::temporary_files(dir.file("out")), std::vector<std::string>{});
}

// Without --force a planted link is an existing output: kept, and its
// input skipped.
TEST_F(BatchHostile, KeepsALinkPlantedInTheOutputDirectoryWithoutForce) {
    dir.write("victim", VICTIM);
    std::filesystem::create_symlink("../victim", dir.file("out/a.txt"));
    const ToolRun result = batch("out", {}, {"a.trp"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standard_error, "qmxtrap: a.trp: skipped: out/a.txt exists and is kept (--force replaces it)\n");
    EXPECT_EQ(dir.read("victim"), VICTIM);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("out/a.txt")));
}
#endif

// Names in summary.txt show their control bytes as \xNN, C1 ones (0x80-0x9F,
// which a terminal may take as escapes) too.
TEST_F(BatchHostile, EscapesC1ControlBytesOfNamesInTheSummary) {
    const std::string name =
        "x\x9b"
        "2Jy.trp";
    dir.write(name, read_fault_file(2168, EARLY));
    const ToolRun result = batch("out", {}, {name});
    EXPECT_EQ(result.status, 0);
    const std::string summary = *dir.read_text("out/summary.txt");
    EXPECT_EQ(summary.find('\x9b'), std::string::npos) << summary;
    EXPECT_NE(summary.find("\n       x\\x9b2Jy.trp\n"), std::string::npos) << summary;
}

// A batch holds a lock on a file of OUTDIR while it runs: a second batch
// into the same OUTDIR stops at once and writes nothing.
TEST_F(BatchHostile, SecondBatchIntoTheSameOutputDirectoryStopsAtOnce) {
    {
        const LockAttempt held = lock_file(dir.file("out/.qmxtrap.lock"));
        ASSERT_NE(held.lock, nullptr);
        const ToolRun result = batch("out", {}, {"a.trp"});
        EXPECT_EQ(result.status, 12);
        EXPECT_EQ(result.standard_output, "");
        EXPECT_EQ(result.standard_error,
                  "qmxtrap: out/.qmxtrap.lock: another batch is writing into out (it holds the lock on this file); "
                  "wait for it to end or name another output directory\n");
        EXPECT_FALSE(dir.exists("out/a.txt"));
        EXPECT_FALSE(dir.exists("out/summary.txt"));
    }
    // Once the lock is let go, a batch runs, and leaves no lock file behind.
    const ToolRun result = batch("out", {}, {"a.trp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(dir.exists("out/a.txt"));
    EXPECT_FALSE(dir.exists("out/.qmxtrap.lock"));
}

#if !defined(_WIN32)
// Names of up to 255 bytes: the outputs of a 241-byte name (245 and 246
// bytes with their extensions) leave no room for the temporary suffix
// beside them. The JSON report of a 251-byte name would pass 255 bytes and
// cannot be written (its report can); the summary says so, and does not
// take it for a file without records.
TEST_F(BatchHostile, WritesTheOutputsOfLongNames) {
    const std::string fits(241, 'x');
    const std::string too_long(251, 'y');
    dir.write(fits + ".trp", read_fault_file(2168, EARLY));
    dir.write(too_long + ".trp", read_fault_file(2168, EARLY));
    const ToolRun result = batch("out", {"--json"}, {fits + ".trp", too_long + ".trp"});
    EXPECT_EQ(result.status, 12);
    const auto [report, output] = single(fits + ".trp");
    EXPECT_EQ(dir.read("out/" + fits + ".txt"), report);
    EXPECT_EQ(dir.read("out/" + fits + ".out"), output);
    EXPECT_TRUE(dir.exists("out/" + fits + ".json"));
    EXPECT_EQ(dir.read("out/" + too_long + ".txt"), report);
    EXPECT_EQ(testing::temporary_files(dir.file("out")), std::vector<std::string>{});
    const std::string summary = *dir.read_text("out/summary.txt");
    EXPECT_EQ(summary.find("Files without records"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\nNot written whole:\n  " + too_long + ".trp: "), std::string::npos) << summary;
    EXPECT_TRUE(
        summary.starts_with("qmxtrap batch: 2 trap files in out, exit status 12\n"
                            "1 complete, 0 cut short, 1 not written whole, 0 unreadable, 0 skipped, 0 refused\n"))
        << summary;
}

// A FIFO that no one writes is an empty input, not a batch that hangs.
TEST_F(BatchHostile, TakesAFifoWithoutAWriterForAnEmptyFile) {
    ASSERT_EQ(::mkfifo(dir.file("feed.trp").c_str(), 0600), 0);
    ToolOptions options;
    options.wrapper = {"timeout", "30"};
    const ToolRun result = batch("out", {}, {"a.trp", "feed.trp"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(dir.read_text("out/summary.txt")->find("\nFiles without records:\n  feed.trp: no records (status 4)\n"),
              std::string::npos)
        << *dir.read_text("out/summary.txt");
}

// A symbol file cut and rewritten in place while the batch runs: the batch
// goes on with the file as it was first read (a mapping of it would end the
// process with SIGBUS).
TEST_F(BatchHostile, GoesOnWhenASymbolFileIsReplacedInPlace) {
    dir.write("b.trp", read_fault_file(3300, LATE));
    const auto [expected_report, expected_output] = single("b.trp");
    ASSERT_EQ(::mkfifo(dir.file("feed.trp").c_str(), 0600), 0);
    const int feed = ::open(dir.file("feed.trp").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    ToolOptions options;
    options.working_directory = dir.path();
    options.environment["TZ"] = "UTC";
    RunningTool running({"--batch", "-o", "out", "-j", "1", "-p", "syms", "a.trp", "feed.trp"}, options);
    // The first file's run has read the symbol files once its report is in place.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!dir.exists("out/a.out") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(dir.exists("out/a.out"));
    for (const auto& [name, bytes] : symbol_files()) {
        const int symbols = ::open(dir.file("syms/" + name).c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(symbols, 0);
        ASSERT_EQ(::write(symbols, "cut", 3), 3);
        ::close(symbols);
    }
    testing::write_whole(feed, read_fault_file(3300, LATE));
    // A FIFO that no process holds open loses what it holds: the end is
    // closed only once the batch has opened it and taken every byte.
    int unread = 1;
    while (::ioctl(feed, FIONREAD, &unread) == 0 && unread > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(unread, 0);
    ::close(feed);
    const ToolRun result = running.wait();
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.read("out/feed.txt"), expected_report);
    EXPECT_TRUE(dir.exists("out/summary.txt"));
    EXPECT_EQ(testing::temporary_files(dir.file("out")), std::vector<std::string>{});
}
#endif

}  // namespace
}  // namespace qmx
