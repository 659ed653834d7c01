// What a batch never replaces: an input (by file identity, whatever name
// reaches it), an existing output without --force (its input is skipped),
// an existing summary without --force; outputs that cannot be written; and a
// batch ended by a signal, which leaves no half-written output.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "batch_world.h"
#include "temporary_files.h"

namespace qmx {
namespace {

using namespace batch_testing;
using testing::RunningTool;

// Runs the batch tool in a scratch directory where some output names are already taken, then
// compares its exit status, its messages and the bytes left on disk. The fixture writes two trap
// files and an empty out directory; a test plants what stands in the way, calls batch() and reads
// the directory back. Where a report should have been written, the expected text comes from
// single(), which runs the tool on that one input alone, so it is not spelled out here. The last
// tests take away permissions or end the batch by a signal, and also look for leftover temporary
// files.
const std::string OLD = "kept as it was\n";

class BatchRefusal : public BatchTest {
protected:
    // The base constructor has already written the symbol directory into dir. Making out here lets
    // a test plant files in it before the batch starts.
    BatchRefusal() {
        dir.write("a.trp", read_fault_file(2168, EARLY));
        dir.write("write.trp", testing::build_trap_file({write_fault(4410, EARLY)}));
        std::filesystem::create_directories(dir.file("out"));
    }
    // The report and standard output of a single run of `input`.
    std::pair<std::string, std::string> single(const std::string& input) {
        std::filesystem::create_directories(dir.file("single"));
        // The relative paths resolve because tool() sets the working directory to the scratch
        // directory. The symbol path is the one batch() passes, so both runs name the same symbols
        // and their reports can be compared.
        const ToolRun run = tool({"-p", "syms", input, "single/report.txt"});
        return {*dir.read("single/report.txt"), run.written_standard_output};
    }
};

TEST_F(BatchRefusal, KeepsExistingOutputsAndSkipsTheirInputs) {
    dir.write("out/a.txt", OLD);
    dir.write("out/write.json", OLD);  // no output without --json
    const ToolRun result = batch("out", {}, {"a.trp", "write.trp"});
    // A skipped input alone raises the status to 2, although write.trp is complete.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standard_error, "qmxtrap: a.trp: skipped: out/a.txt exists and is kept (--force replaces it)\n");
    EXPECT_EQ(dir.read("out/a.txt"), OLD);
    // The skip covers the whole input: out/a.out was free, yet it is not written either.
    EXPECT_FALSE(dir.exists("out/a.out"));
    EXPECT_EQ(dir.read("out/write.json"), OLD);
    EXPECT_EQ(dir.read("out/write.txt"), single("write.trp").first);
    // Skipped inputs still count in the heading: 1 complete and 1 skipped make the 2 trap files.
    // The skipped one adds nothing to the signature table.
    EXPECT_EQ(dir.read_text("out/summary.txt"),
              "qmxtrap batch: 2 trap files in out, exit status 2\n"
              "1 complete, 0 cut short, 0 not written whole, 0 unreadable, 1 skipped, 0 refused\n"
              "\n"
              "Signatures by count:\n"
              "count  severity  first dump               last dump                signature  [id]\n"
              "    1  high      2026-12-01 22:14:03.512  2026-12-01 22:14:03.512  ACCESS_VIOLATION_WRITE | "
              "QMXSYS!rtk_alloc | "
              "QMXSRV!server_loop  [af366652251069ce]\n"
              "       write.trp\n"
              "\n"
              "Skipped files:\n"
              "  a.trp: out/a.txt exists and is kept (--force replaces it)\n");
    const std::string lines = *dir.read("out/summary.jsonl");
    keep_batch_lines(lines);
    // A skipped input keeps its index and its line. Its outputs, exit status and records are null
    // because it was not run, and outputs_whole stays true since no output was begun. The text
    // searched for leaves out the start and the end of the line.
    EXPECT_NE(
        lines.find(R"x("index": 0, "input": "a.trp", "name": "a", "state": "skipped", "end": "skipped", )x"
                   R"x("reason": "out/a.txt exists and is kept (--force replaces it)", "duplicate_of": null, )x"
                   R"x("outputs": {"report": null, "standard_output": null, "json": null}, "outputs_whole": true, )x"
                   R"x("exit_status": null, "records": null, )x"),
        std::string::npos)
        << lines;
}

// With --json the JSON report joins the outputs that must be free, so out/a.json alone holds back
// the text report too. The first test shows the opposite case: out/write.json does not matter
// without --json.
TEST_F(BatchRefusal, SkipsAnInputWhoseJsonReportExistsWithJson) {
    dir.write("out/a.json", OLD);
    const ToolRun result = batch("out", {"--json"}, {"a.trp"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(dir.read("out/a.json"), OLD);
    EXPECT_FALSE(dir.exists("out/a.txt"));
}

TEST_F(BatchRefusal, ReplacesExistingOutputsAndSummariesWithForce) {
    dir.write("out/a.txt", OLD);
    dir.write("out/a.out", OLD);
    dir.write("out/summary.txt", OLD);
    dir.write("out/index.html", OLD);
    const ToolRun result = batch("out", {"--force"}, {"a.trp"});
    // The same leftover out/a.txt gives status 2 without --force; here nothing is skipped.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_error, "");
    const auto [report, output] = single("a.trp");
    EXPECT_EQ(dir.read("out/a.txt"), report);
    EXPECT_EQ(dir.read("out/a.out"), output);
    // The summaries are only required to differ from the old text; their contents are compared
    // elsewhere.
    EXPECT_NE(dir.read("out/summary.txt"), OLD);
    EXPECT_NE(dir.read("out/index.html"), OLD);
}

// An existing summary does not stop the batch. The trap file is still reported, the summaries
// whose names are free are written, and only the taken names are left alone, with status 12.
TEST_F(BatchRefusal, KeepsExistingSummariesWithoutForce) {
    dir.write("out/summary.txt", OLD);
    dir.write("out/index.html", OLD);
    const ToolRun result = batch("out", {}, {"a.trp"});
    EXPECT_EQ(result.status, 12);
    EXPECT_EQ(result.standard_error,
              "qmxtrap: out/summary.txt exists and is kept; --force replaces it\n"
              "qmxtrap: out/index.html exists and is kept; --force replaces it\n");
    EXPECT_EQ(dir.read("out/summary.txt"), OLD);
    EXPECT_EQ(dir.read("out/index.html"), OLD);
    EXPECT_TRUE(dir.exists("out/summary.jsonl"));
    EXPECT_EQ(dir.read("out/a.txt"), single("a.trp").first);
}

// Outputs that name inputs, by their own name, a hard link, a symbolic link
// and the list of inputs: refused with or without --force, the inputs
// untouched.
#if !defined(_WIN32)
TEST_F(BatchRefusal, NeverReplacesAnInputEvenWithForce) {
    const Bytes trap = testing::build_trap_file({write_fault(1, EARLY)});
    dir.write("out/own.txt", trap);  // a trap file whose report would be itself
    dir.write("linked.trp", trap);
    // A hard link is the same file under a second name, so comparing paths would not find it.
    // out/linked.txt is where the report of linked.trp would go.
    ASSERT_EQ(::link(dir.file("linked.trp").c_str(), dir.file("out/linked.txt").c_str()), 0);
    dir.write("pointed.trp", trap);
    // The link stands at the .out name, so this input is refused for its standard output and not
    // for its report.
    std::filesystem::create_symlink(dir.file("pointed.trp"), dir.file("out/pointed.out"));
    // The list is itself a file the batch reads, and the one input it names would put its report
    // over it.
    dir.write("out/listed.txt", std::string("listed.trp\n"));
    dir.write("listed.trp", trap);
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "without --force");
        std::vector<std::string> options{"--files-from", "out/listed.txt"};
        if (force) options.push_back("--force");
        // a.trp has no conflict and shows that the batch carries on past the refusals. The
        // messages put listed.trp last, though its option comes before the files on the command
        // line.
        const ToolRun result = batch("out", options, {"out/own.txt", "linked.trp", "pointed.trp", "a.trp"});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.standard_error,
                  "qmxtrap: out/own.txt: skipped: out/own.txt is a file this batch reads, and is never replaced\n"
                  "qmxtrap: linked.trp: skipped: out/linked.txt is a file this batch reads, and is never replaced\n"
                  "qmxtrap: pointed.trp: skipped: out/pointed.out is a file this batch reads, and is never replaced\n"
                  "qmxtrap: listed.trp: skipped: out/listed.txt is a file this batch reads, and is never replaced\n");
        // Comparing inside EXPECT_TRUE keeps a failure from printing the binary contents.
        EXPECT_TRUE(dir.read("out/own.txt") == std::string(trap.begin(), trap.end()));
        // Read by its own name: a write through the hard link in out would show up here as well.
        EXPECT_TRUE(dir.read("linked.trp") == std::string(trap.begin(), trap.end()));
        EXPECT_TRUE(dir.read("pointed.trp") == std::string(trap.begin(), trap.end()));
        EXPECT_EQ(dir.read("out/listed.txt"), "listed.trp\n");
        const std::string summary = *dir.read_text("out/summary.txt");
        // Refused inputs are counted apart from skipped ones, although standard error says
        // "skipped" for both. The 4 refused and a.trp make 5 inputs.
        EXPECT_NE(summary.find("1 complete, 0 cut short, 0 not written whole, 0 unreadable, 0 skipped, 4 refused\n"),
                  std::string::npos)
            << summary;
        EXPECT_NE(summary.find("Refused files:\n"
                               "  out/own.txt: out/own.txt is a file this batch reads, and is never replaced\n"),
                  std::string::npos)
            << summary;
        // Clears what the first round wrote, so that the second starts from the same directory.
        // The names that belong to inputs stay, and remove() does not mind a name that is absent.
        std::filesystem::remove(dir.file("out/summary.txt"));
        for (const char* name : {"summary.jsonl", "signatures.jsonl", "index.html", "a.txt", "a.out"}) {
            std::filesystem::remove(dir.file(std::string("out/") + name));
        }
    }
}
#endif

// A summary's name that is an input: the summary is refused, the input kept.
TEST_F(BatchRefusal, NeverWritesASummaryOverAnInput) {
    const Bytes trap = testing::build_trap_file({write_fault(1, EARLY)});
    dir.write("out/summary.txt", trap);
    const ToolRun result = batch("out", {"--force"}, {"out/summary.txt"});
    // 12, even with --force: the option gives leave to replace old outputs, not inputs.
    EXPECT_EQ(result.status, 12);
    EXPECT_EQ(result.standard_error,
              "qmxtrap: out/summary.txt: input file is output file; name another file for the output\n");
    EXPECT_TRUE(dir.read("out/summary.txt") == std::string(trap.begin(), trap.end()));
    // Its own outputs do not take the summaries' name.
    EXPECT_TRUE(dir.exists("out/summary.2.txt"));
    // Only the summary whose name is the input is given up; the others are written.
    EXPECT_TRUE(dir.exists("out/summary.jsonl"));
}

// The fixture makes only out, so none of the three directories in this path exists beforehand.
TEST_F(BatchRefusal, MakesTheOutputDirectoryWithItsParents) {
    const ToolRun result = batch("new/deeper/out", {}, {"a.trp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.read("new/deeper/out/a.txt"), single("a.trp").first);
    EXPECT_TRUE(dir.exists("new/deeper/out/summary.txt"));
}

TEST_F(BatchRefusal, EndsWith12WhenTheOutputDirectoryCannotBeMade) {
    dir.write("plain", OLD);
    const ToolRun result = batch("plain", {}, {"a.trp"});
    EXPECT_EQ(result.status, 12);
    // Only the start is compared, because the reason after the colon is the system's own wording.
    // rfind from position 0 returns 0 just when the text begins with the prefix.
    EXPECT_EQ(result.standard_error.rfind("qmxtrap: cannot make the output directory plain: ", 0), 0u)
        << result.standard_error;
    EXPECT_EQ(dir.read("plain"), OLD);
}

// Unreadable inputs and an output directory that cannot be written: run as
// nobody when the tests run as root, whom permissions do not stop.
#if !defined(_WIN32)
class BatchWithoutPermissions : public BatchRefusal {
protected:
    void SetUp() override {
        if (::geteuid() == 0) {
            // setpriv starts the tool under another user and drops the supplementary groups, which
            // could otherwise still grant access.
            options.wrapper = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
            ::chmod(dir.path().c_str(), 0755);
            // A trial run: if it fails, for instance because setpriv is not installed, skipping in
            // SetUp keeps the test body from running.
            if (tool({"--version"}, options).status != 0) GTEST_SKIP() << "nobody cannot run the tool here";
        }
    }
    // Stays at its defaults when the tests do not run as root. Each test must hand it to batch(),
    // or the tool runs without the wrapper.
    ToolOptions options;
};

TEST_F(BatchWithoutPermissions, ReportsUnreadableInputsWith2) {
    ::chmod(dir.file("out").c_str(), 0777);
    ::chmod(dir.file("write.trp").c_str(), 0000);
    const ToolRun result = batch("out", {}, {"a.trp", "write.trp"}, options);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.standard_error, "qmxtrap: cannot open write.trp: Permission denied\n");
    // An unreadable input gets no report but still has its .out file, with a wording that differs
    // from the message on standard error.
    EXPECT_EQ(dir.read("out/write.out"), "could not input file write.trp\n");
    EXPECT_NE(dir.read_text("out/summary.txt")
                  ->find("Unreadable files:\n"
                         "  write.trp: cannot open write.trp: Permission denied\n"),
              std::string::npos);
}

TEST_F(BatchWithoutPermissions, EndsWith12WhenOutputsCannotBeWritten) {
    ::chmod(dir.file("out").c_str(), 0555);
    const ToolRun result = batch("out", {}, {"a.trp"}, options);
    EXPECT_EQ(result.status, 12);
    // A failed output does not end the batch: it goes on to the standard output file and then
    // tries each of the four summaries, with a message for each.
    EXPECT_EQ(result.standard_error,
              "qmxtrap: cannot open out/a.txt for writing: Permission denied\n"
              "qmxtrap: standard output could not be written whole: Permission denied\n"
              "qmxtrap: cannot open out/a.out for writing: Permission denied\n"
              "qmxtrap: cannot open out/summary.txt for writing: Permission denied\n"
              "qmxtrap: cannot open out/summary.jsonl for writing: Permission denied\n"
              "qmxtrap: cannot open out/signatures.jsonl for writing: Permission denied\n"
              "qmxtrap: cannot open out/index.html for writing: Permission denied\n");
    EXPECT_EQ(testing::temporary_files(dir.file("out")), std::vector<std::string>{});
}
#endif

// The second file is a FIFO: the batch has put the first file's outputs in
// place and writes the second's when the signal comes. The first stays
// whole; nothing of the second is left, not even a temporary file.
#if !defined(_WIN32)
TEST_F(BatchRefusal, EndedByASignalLeavesNoHalfWrittenOutput) {
    ASSERT_EQ(::mkfifo(dir.file("feed.trp").c_str(), 0600), 0);
    // The FIFO has its writer before the batch opens it (a batch does not
    // wait for one).
    const int feed = ::open(dir.file("feed.trp").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    ToolOptions options;
    options.working_directory = dir.path();
    // With one job and a.trp given first, its outputs are finished before the FIFO is read.
    RunningTool running({"--batch", "-o", "out", "-j", "1", "-p", "syms", "a.trp", "feed.trp"}, options);
    RecordFields big = write_fault(1, EARLY);
    // 1 << 18 is 262144 words. Four characters of report for each word are enough to reach the 1
    // << 20 bytes waited for below.
    big.stack_words.assign(1 << 18, 0x64636261);
    const Bytes first = testing::build_record(big);
    // A FIFO buffers only a little, 64 KiB by default on Linux, so this write can finish only
    // while the tool is reading. It must therefore come after the tool has started.
    testing::write_whole(feed, first);
    // Waits until the second report's temporary file holds part of it.
    ASSERT_TRUE(testing::temporary_file_reaches(dir.file("out"), "feed.txt.", 1u << 20));
    running.send_signal(SIGTERM);
    // The descriptor stays open until the tool has ended. Closed earlier, it would give the batch
    // an end of file, and the second report could be completed.
    const ToolRun result = running.wait();
    ::close(feed);
    EXPECT_EQ(result.signal, SIGTERM);
    const auto [report, output] = single("a.trp");
    EXPECT_EQ(dir.read("out/a.txt"), report);
    EXPECT_EQ(dir.read("out/a.out"), output);
    EXPECT_FALSE(dir.exists("out/feed.txt"));
    EXPECT_FALSE(dir.exists("out/feed.out"));
    // The summaries cover the whole batch, so one that is ended midway leaves none.
    EXPECT_FALSE(dir.exists("out/summary.txt"));
    EXPECT_EQ(testing::temporary_files(dir.file("out")), std::vector<std::string>{});
}
#endif

}  // namespace
}  // namespace qmx
