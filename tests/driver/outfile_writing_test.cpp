// How the built tool writes its outfile: through a temporary file beside it
// that is renamed over it at the end (keeping the mode), or in place where a
// rename would change what the user has; never a half-written report under
// the final name, whether the run fails to write or is stopped by a signal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(_WIN32)
#include "platform/windows/win32.h"
#endif

#include "platform_texts.h"
#include "report_texts.h"
#include "temporary_files.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::Bytes;
using testing::RecordFields;
using testing::RunningTool;
using testing::ScratchDirectory;
using testing::temporary_files;
using testing::ToolOptions;
using testing::ToolRun;

const std::string OLD_REPORT = "an older report\n";
const char* const NO_SPACE_TEXT = "No space left on device";

RecordFields record_of_words(std::size_t word_count) {
    RecordFields record;
    record.stack_words.assign(word_count, 0x64636261);
    return record;
}

std::string small_report() {
    return "\n\nDate - 2026:12:22    Time - 15:4:5:6\nThe following information is for pid <1234> tid <42>\n" +
           testing::NO_EXCEPTION + testing::NO_CONTEXT +
           "\nThe EXE is <C:\\QMX\\BIN\\QMXSRV.EXE>\nCan't open syms\\QMXSRV.dbg rc = " +
           std::to_string(testing::NO_SUCH_DIRECTORY) + "\n\n\nDLL Addresses:\n--------------\n\n" +
           testing::PLUS_LINE + testing::CHAIN_HEADING + testing::STACK_BOTTOM + "  \n 00000000 :64636261 abcd" +
           testing::STACK_TOP;
}

struct FileFacts {
    std::uint64_t node = 0;
    unsigned mode = 0;
    bool symbolic_link = false;
};

#if defined(_WIN32)

// Windows has no inode numbers: the file index stands for them. Its mode is
// the C runtime's, where only read-only tells files apart.
FileFacts facts_of(const std::string& path) {
    const HANDLE file =
        ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = ::GetFileInformationByHandle(file, &information) != 0;
    ::CloseHandle(file);
    struct _stat64 status {};
    if (!known || ::_stat64(path.c_str(), &status) != 0) return {};
    return {(static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow,
            static_cast<unsigned>(status.st_mode & 0777),
            (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
}

unsigned mode_of_a_new_file() { return 0666; }  // readable and writable

#else

FileFacts facts_of(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return {};
    return {status.st_ino, static_cast<unsigned>(status.st_mode & 07777), S_ISLNK(status.st_mode)};
}

unsigned mode_of_a_new_file() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

#endif

// The temporary files the tool left in a directory.
#if !defined(_WIN32)  // for the FIFO, which Windows lacks
std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
#endif

class OutfileWriting : public ::testing::Test {
protected:
    OutfileWriting() { dir.write("crash.trp", testing::build_trap_file({record_of_words(1)})); }

    ToolRun run(std::vector<std::string> arguments, ToolOptions options = {}) {
        options.working_directory = dir.path();
        arguments.insert(arguments.begin(), {"-p", "syms", "crash.trp"});
        return testing::run_tool(arguments, options);
    }

    void expect_normal_end(const ToolRun& result) {
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 4);
        EXPECT_EQ(result.standard_output, "end of processing for file crash.trp\n");
        EXPECT_EQ(result.standard_error, "");
        EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
    }

    ScratchDirectory dir;
};

TEST_F(OutfileWriting, NewFileGetsTheModeOfANewFile) {
    expect_normal_end(run({"out.txt"}));
    EXPECT_EQ(dir.read_text("out.txt"), small_report());
    EXPECT_EQ(facts_of(dir.file("out.txt")).mode, mode_of_a_new_file());
}

// Windows files have no mode bits to keep but read-only, and a read-only
// file is not written at all: there only the replacement is checked.
TEST_F(OutfileWriting, ExistingFileIsReplacedAndKeepsItsMode) {
    dir.write("out.txt", OLD_REPORT);
#if !defined(_WIN32)
    ::chmod(dir.file("out.txt").c_str(), 0640);
#endif
    const FileFacts before = facts_of(dir.file("out.txt"));
    expect_normal_end(run({"out.txt"}));
    EXPECT_EQ(dir.read_text("out.txt"), small_report());
    const FileFacts after = facts_of(dir.file("out.txt"));
    EXPECT_NE(after.node, before.node);  // a new file, renamed over the old one
#if !defined(_WIN32)
    EXPECT_EQ(after.mode, 0640u);
#endif
}

TEST_F(OutfileWriting, SymbolicLinkIsWrittenThrough) {
#if defined(_WIN32)
    GTEST_SKIP() << "no symbolic links: the C++ library of mingw-w64 cannot make them";
#endif
    dir.write("target.txt", OLD_REPORT);
    std::filesystem::create_symlink("target.txt", dir.file("link.txt"));
    const FileFacts target_before = facts_of(dir.file("target.txt"));
    expect_normal_end(run({"link.txt"}));
    EXPECT_TRUE(facts_of(dir.file("link.txt")).symbolic_link);
    EXPECT_EQ(facts_of(dir.file("target.txt")).node, target_before.node);
    EXPECT_EQ(dir.read_text("target.txt"), small_report());
}

// Written in place, a file's other names would get the report too (a trap
// file among them would be lost): the outfile's name gets a new file.
TEST_F(OutfileWriting, FileOfSeveralHardLinksIsReplacedByANewFile) {
    dir.write("out.txt", OLD_REPORT);
    std::filesystem::create_hard_link(dir.file("out.txt"), dir.file("other.txt"));
    const FileFacts before = facts_of(dir.file("out.txt"));
    expect_normal_end(run({"out.txt"}));
    EXPECT_NE(facts_of(dir.file("out.txt")).node, before.node);
    EXPECT_EQ(facts_of(dir.file("out.txt")).mode, before.mode);
    EXPECT_EQ(dir.read_text("out.txt"), small_report());
    EXPECT_EQ(dir.read("other.txt"), OLD_REPORT);
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
}

TEST_F(OutfileWriting, FailedRenameCopiesTheReportInPlace) {
#if defined(_WIN32)
    GTEST_SKIP() << "makes the rename fail with a library preloaded into the tool (LD_PRELOAD)";
#else
    dir.write("out.txt", OLD_REPORT);
    const FileFacts before = facts_of(dir.file("out.txt"));
    ToolOptions options;
    options.environment["LD_PRELOAD"] = QMXTRAP_FAILING_RENAME;
    // The preloaded library stands before a sanitizer's run-time.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.environment["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    expect_normal_end(run({"out.txt"}, options));
    EXPECT_EQ(facts_of(dir.file("out.txt")).node, before.node);
    EXPECT_EQ(dir.read("out.txt"), small_report());
    expect_normal_end(run({"new.txt"}, options));
    EXPECT_EQ(dir.read("new.txt"), small_report());
#endif
}

// The rename fails and the file system is full: the report cannot be copied
// in place whole, and the older report is kept (no room could be reserved)
// or put back (the copy failed half way), never left cut.
struct FullCopyCase {
    const char* name;
    const char* mode;  // QMXTRAP_TEST_FULL_AFTER_RENAME
    const char* what_became_of_it;
};

class FullAfterFailedRename : public OutfileWriting, public ::testing::WithParamInterface<FullCopyCase> {};

TEST_P(FullAfterFailedRename, KeepsOrRestoresTheOlderReport) {
#if defined(_WIN32)
    GTEST_SKIP() << "makes the rename fail with a library preloaded into the tool (LD_PRELOAD)";
#else
    dir.write("out.txt", OLD_REPORT);
    ToolOptions options;
    options.environment["LD_PRELOAD"] = QMXTRAP_FAILING_RENAME;
    options.environment["QMXTRAP_TEST_FULL_AFTER_RENAME"] = GetParam().mode;
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.environment["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    const ToolRun result = run({"out.txt"}, options);
    EXPECT_EQ(result.status, 12);
    EXPECT_EQ(result.standard_output, "end of processing for file crash.trp\n");
    EXPECT_EQ(result.standard_error, std::string("qmxtrap: the report could not be written whole to out.txt: ") +
                                         NO_SPACE_TEXT + "; the older content of out.txt " +
                                         GetParam().what_became_of_it + "\n");
    EXPECT_EQ(dir.read("out.txt"), OLD_REPORT);
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
#endif
}

INSTANTIATE_TEST_SUITE_P(Ways, FullAfterFailedRename,
                         ::testing::Values(FullCopyCase{"NoRoomToReserve", "reserve", "is kept as it was"},
                                           FullCopyCase{"FullHalfWay", "no_reservation", "was put back"}),
                         [](const ::testing::TestParamInfo<FullCopyCase>& info) { return info.param.name; });

// A stack beyond 64 MiB from a pipe goes to a spool file in TMPDIR; when
// none can be made there, that is a write failure (status 12, the reason on
// standard error, no report under the outfile's name), not a damaged trap
// file.
TEST_F(OutfileWriting, SpoolFileThatCannotBeMadeIsAWriteFailure) {
#if defined(_WIN32)
    GTEST_SKIP() << "feeds 65 MiB through a pipe; the spool's directory is the same code on Windows";
#else
    dir.write("big.trp", testing::build_trap_file({record_of_words((65u << 20) / 4)}));
    ToolOptions options;
    options.working_directory = dir.path();
    options.environment["TMPDIR"] = dir.file("missing");
    options.standard_input = ToolOptions::StandardInput::pipe;
    options.standard_input_file = "big.trp";
    const ToolRun result = testing::run_tool({"-p", "syms", "/dev/stdin", "out.txt"}, options);
    EXPECT_EQ(result.status, 12);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "qmxtrap: the stack dump could not be spooled to a temporary file in " +
                                         dir.file("missing") +
                                         ": No such file or directory (set TMPDIR to a directory with room)\n");
    EXPECT_FALSE(dir.exists("out.txt"));
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
#endif
}

TEST_F(OutfileWriting, FifoOutfileIsWrittenInPlace) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no FIFOs (named pipes are no files of a directory)";
#else
    ASSERT_EQ(::mkfifo(dir.file("out.fifo").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = read_whole(dir.file("out.fifo")); });
    const ToolRun result = run({"out.fifo"});
    reader.join();
    expect_normal_end(result);
    EXPECT_EQ(received, small_report());
#endif
}

TEST_F(OutfileWriting, FifoTrapFileWithAWriterIsReported) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no FIFOs (named pipes are no files of a directory)";
#else
    const Bytes trap = testing::build_trap_file({record_of_words(1)});
    ASSERT_EQ(::mkfifo(dir.file("feed.trp").c_str(), 0600), 0);
    std::thread writer([&] {
        std::ofstream out(dir.file("feed.trp"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(trap.data()), static_cast<std::streamsize>(trap.size()));
    });
    ToolOptions options;
    options.working_directory = dir.path();
    const ToolRun result = testing::run_tool({"-p", "syms", "feed.trp", "out.txt"}, options);
    writer.join();
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_output, "end of processing for file feed.trp\n");
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(dir.read("out.txt"), small_report());
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
#endif
}

// A report too large for the file-size limit: the write fails (SIGXFSZ is
// ignored, as a shell's trap leaves it across exec).
TEST_F(OutfileWriting, FailedWriteLeavesTheOldReportOrNoneAndNoTemporaryFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "limits the file size with a POSIX shell (bash, ulimit -f)";
#endif
    dir.write("big.trp", testing::build_trap_file({record_of_words(4096)}));
    ToolOptions options;
    options.working_directory = dir.path();
    options.wrapper = {"bash", "-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" \"$@\""};
    for (const bool old_report : {true, false}) {
        if (old_report) dir.write("out.txt", OLD_REPORT);
        const ToolRun result = testing::run_tool({"-p", "syms", "big.trp", "out.txt"}, options);
        EXPECT_EQ(result.status, 12);
        EXPECT_EQ(result.standard_output, "end of processing for file big.trp\n");
        EXPECT_EQ(result.standard_error, "qmxtrap: the report could not be written whole to out.txt: File too large\n");
        EXPECT_EQ(dir.read("out.txt"), old_report ? std::optional<std::string>(OLD_REPORT) : std::nullopt);
        EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
        std::filesystem::remove(dir.file("out.txt"));
    }
}

TEST_F(OutfileWriting, ConcurrentRunsOnOneOutfileLeaveOneWholeReport) {
    dir.write("big.trp", testing::build_trap_file({record_of_words(1 << 18), record_of_words(1 << 18)}));
    ToolOptions options;
    options.working_directory = dir.path();
    const std::string expected = testing::run_tool({"-p", "syms", "big.trp", "expected.txt"}, options).status == 4
                                     ? dir.read("expected.txt").value_or("")
                                     : "";
    ASSERT_GT(expected.size(), 8u << 20);
    std::vector<std::unique_ptr<RunningTool>> runs;
    for (int i = 0; i < 4; ++i) {
        runs.push_back(
            std::make_unique<RunningTool>(std::vector<std::string>{"-p", "syms", "big.trp", "out.txt"}, options));
    }
    for (auto& running : runs) EXPECT_EQ(running->wait().status, 4);
    EXPECT_TRUE(dir.read("out.txt") == expected);
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
}

// --- runs ended by a signal ---------------------------------------------------

struct SignalCase {
    int signal_number;
    bool old_report;
};

class StoppedRun : public ::testing::TestWithParam<SignalCase> {};

// The trap file is a FIFO: the tool reports a large first record into its
// temporary file, then waits for the next record, and the signal comes.
TEST_P(StoppedRun, LeavesTheOldReportOrNoneAndNoTemporaryFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no signals (and no FIFOs)";
#else
    const SignalCase& c = GetParam();
    ScratchDirectory dir;
    if (c.old_report) dir.write("out.txt", OLD_REPORT);
    ASSERT_EQ(::mkfifo(dir.file("feed.trp").c_str(), 0600), 0);
    ToolOptions options;
    options.working_directory = dir.path();
    RunningTool tool({"-p", "syms", "feed.trp", "out.txt"}, options);

    const Bytes first = testing::build_record(record_of_words(1 << 20));  // a report of some 15 MiB
    const int feed = ::open(dir.file("feed.trp").c_str(), O_WRONLY);
    ASSERT_GE(feed, 0);
    testing::write_whole(feed, first);
    // Waits until the temporary file holds part of the report.
    ASSERT_TRUE(testing::temporary_file_reaches(dir.path(), "", 1u << 20));

    tool.send_signal(c.signal_number);
    const ToolRun result = tool.wait();
    ::close(feed);
    EXPECT_EQ(result.signal, c.signal_number);
    EXPECT_EQ(dir.read("out.txt"), c.old_report ? std::optional<std::string>(OLD_REPORT) : std::nullopt);
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
#endif
}

#if defined(_WIN32)
// Windows has neither SIGHUP nor signal names: the cases go by number there.
constexpr int HANGUP_SIGNAL = 1;
constexpr int QUIT_SIGNAL = 3;
std::string signal_name(int signal_number) { return "SIG" + std::to_string(signal_number); }
#else
constexpr int HANGUP_SIGNAL = SIGHUP;
constexpr int QUIT_SIGNAL = SIGQUIT;
std::string signal_name(int signal_number) { return sigabbrev_np(signal_number); }
#endif

INSTANTIATE_TEST_SUITE_P(Signals, StoppedRun,
                         ::testing::Values(SignalCase{SIGTERM, true}, SignalCase{SIGTERM, false},
                                           SignalCase{SIGINT, true}, SignalCase{HANGUP_SIGNAL, false},
                                           SignalCase{QUIT_SIGNAL, true}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return signal_name(info.param.signal_number) +
                                    (info.param.old_report ? "_OldReport" : "_NoReport");
                         });

// --- in place where no temporary file can be had (as another user) -----------

// Runs the tool as nobody; only root can, so other users skip these.
class OutfileWritingAsAnotherUser : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(_WIN32)
        GTEST_SKIP() << "runs the tool as another user with setpriv";
#else
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as nobody";
        ::chmod(dir.path().c_str(), 0755);
        dir.write("crash.trp", testing::build_trap_file({record_of_words(1)}));
        options.working_directory = dir.path();
        options.wrapper = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        if (testing::run_tool({"--version"}, options).status != 0) GTEST_SKIP() << "nobody cannot run the tool here";
#endif
    }

    ScratchDirectory dir;
    ToolOptions options;
};

TEST_F(OutfileWritingAsAnotherUser, DirectoryWithoutWriteAccessIsWrittenInPlace) {
    dir.write("out.txt", OLD_REPORT);
    ::chmod(dir.file("out.txt").c_str(), 0666);
    const FileFacts before = facts_of(dir.file("out.txt"));
    const ToolRun result = testing::run_tool({"-p", "syms", "crash.trp", "out.txt"}, options);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(facts_of(dir.file("out.txt")).node, before.node);
    EXPECT_EQ(dir.read("out.txt"), small_report());
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
}

// The directories of these two are given to nobody (chown), which Windows
// lacks; SetUp skips them there.
#if !defined(_WIN32)
TEST_F(OutfileWritingAsAnotherUser, FileWhoseOwnerCannotBeKeptIsWrittenInPlace) {
    // nobody may make files in "shared", but cannot give them root's ownership.
    std::filesystem::create_directory(dir.file("shared"));
    ASSERT_EQ(::chown(dir.file("shared").c_str(), 65534, 65534), 0);
    dir.write("shared/out.txt", OLD_REPORT);
    ::chmod(dir.file("shared/out.txt").c_str(), 0666);
    const FileFacts before = facts_of(dir.file("shared/out.txt"));
    const ToolRun result = testing::run_tool({"-p", "syms", "crash.trp", "shared/out.txt"}, options);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(facts_of(dir.file("shared/out.txt")).node, before.node);
    EXPECT_EQ(dir.read("shared/out.txt"), small_report());
    EXPECT_EQ(temporary_files(dir.file("shared")), std::vector<std::string>{});
}

TEST_F(OutfileWritingAsAnotherUser, ReadOnlyReportIsNotReplaced) {
    // Writable directory, read-only file: refused as before, though a rename
    // could replace it.
    std::filesystem::create_directory(dir.file("shared"));
    ASSERT_EQ(::chown(dir.file("shared").c_str(), 65534, 65534), 0);
    dir.write("shared/out.txt", OLD_REPORT);
    ::chmod(dir.file("shared/out.txt").c_str(), 0444);
    const ToolRun result = testing::run_tool({"-p", "syms", "crash.trp", "shared/out.txt"}, options);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_output, "could not output file shared/out.txt\n");
    EXPECT_EQ(result.standard_error, "qmxtrap: cannot open shared/out.txt for writing: Permission denied\n");
    EXPECT_EQ(dir.read("shared/out.txt"), OLD_REPORT);
}
#endif

}  // namespace
}  // namespace qmx
