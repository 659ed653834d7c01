// Memory follows the shape of the input, not its length: a call chain of any
// number of frames is reported, as text, JSON and brief summary, under an
// address-space limit that a chain held whole would exceed (also through a
// pipe, with the look-ahead past the list); and a run that does run out of
// memory says so and ends with the write-failure status, leaving no half
// report and no temporary file.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json_documents.h"
#include "temporary_files.h"
#include "tool_runner.h"
#include "trap_builder.h"
#include "triage_world.h"

namespace qmx {
namespace {

using namespace testing::world;
using testing::RecordFields;
using testing::ToolOptions;
using testing::ToolRun;

// Far more frames than 64 MiB could hold as frames of the model (each took
// some 700 bytes), few enough for a quick test.
constexpr std::size_t FRAME_COUNT = 150000;
constexpr int MEMORY_LIMIT_MB = 64;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// A fault in the exception handler, whose first stack word is the look-ahead
// frame, then `count` valid frames in sql_execute.
RecordFields fault_with_frames(std::size_t count) {
    RecordFields record = thread_at(RTKXHNDL + 0x10);
    record.exception = access_violation(RTKXHNDL + 0x10, 0, 0);
    record.header.code_address = RTKXHNDL + 0x10;
    record.code = testing::Bytes{0x8B, 0x11, 0xC3};
    record.stack_words = {SQL_FETCH_ROW + 0x12, 0};
    record.frames.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        record.frames.push_back({0x00100000 + 4 * static_cast<std::uint32_t>(i), SQL_EXECUTE + 0x2A, 1, 2, 0});
    }
    return record;
}

class MemoryBound : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "an address-space limit is set with prlimit, on POSIX builds without the address and thread "
                        "sanitizers, whose shadow memory takes terabytes of it";
#else
        if (const std::optional<std::string> reason = testing::unbounded_memory_reason()) GTEST_SKIP() << *reason;
        for (const auto& [name, bytes] : symbol_files()) dir.write(name, bytes);
#endif
    }
    ToolRun run(const std::vector<std::string>& arguments, int limit_mb, ToolOptions options = {}) {
        options.working_directory = dir.path();
        options.environment["TZ"] = "UTC";
        options.wrapper = {"prlimit", "--as=" + std::to_string(limit_mb << 20), "--"};
        return testing::run_tool(arguments, options);
    }
    testing::ScratchDirectory dir;
};

TEST_F(MemoryBound, AChainOfAnyLengthIsReportedInEveryViewWithinALimit) {
    dir.write("many.trp", testing::build_trap_file({fault_with_frames(FRAME_COUNT)}));
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "through a pipe" : "from the file");
        ToolOptions options;
        std::vector<std::string> arguments{"--brief", "--json", "many.json", "-p", "."};
        if (piped) {
            options.standard_input = ToolOptions::StandardInput::pipe;
            options.standard_input_file = "many.trp";
            arguments.push_back("/dev/stdin");
        } else {
            arguments.push_back("many.trp");
        }
        arguments.push_back("many.txt");
        const ToolRun result = run(arguments, MEMORY_LIMIT_MB, options);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 4);
        EXPECT_EQ(result.standard_error, "");
        // The brief summary: the look-ahead frame, then the chain cut to fit.
        EXPECT_NE(result.standard_output.find("Chain      0 QMXSQL!sql_fetch_row+0x12  (look-ahead)\n"),
                  std::string::npos)
            << result.standard_output;
        EXPECT_NE(result.standard_output.find(" more\n"), std::string::npos) << result.standard_output;
        EXPECT_NE(result.standard_output.find("Signature  ACCESS_VIOLATION_READ | QMXSQL!sql_fetch_row  ["),
                  std::string::npos)
            << result.standard_output;
        const std::string text = dir.read("many.txt").value_or("");
        EXPECT_EQ(count_of(text, " in <sql_execute>  <"), FRAME_COUNT);
        EXPECT_EQ(count_of(text, "00000000 10400812 "), 1u);  // the look-ahead line, first
        EXPECT_LT(text.find("00000000 10400812 "), text.find(" in <sql_execute>  <"));
        const std::string json = dir.read("many.json").value_or("");
        EXPECT_EQ(count_of(json, "\"kind\": \"entry\""), FRAME_COUNT);
        EXPECT_EQ(count_of(json, "\"kind\": \"lookahead\""), 1u);
        EXPECT_NE(json.find("\"reason\": \"end_of_file\""), std::string::npos);
        EXPECT_TRUE(testing::temporary_files(dir.path()).empty());
    }
}

// From a pipe, the look-ahead past a frame list of more than 1 MiB keeps it
// in a spool file; one that cannot be made is no fault of the trap file.
TEST_F(MemoryBound, ALookAheadThatCannotBeSpooledIsAWriteFailure) {
    dir.write("many.trp", testing::build_trap_file({fault_with_frames(FRAME_COUNT)}));
    ToolOptions options;
    options.standard_input = ToolOptions::StandardInput::pipe;
    options.standard_input_file = "many.trp";
    options.environment["TMPDIR"] = dir.file("missing");
    const ToolRun result = run({"-p", ".", "/dev/stdin", "many.txt"}, MEMORY_LIMIT_MB, options);
    EXPECT_EQ(result.status, 12);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "qmxtrap: the call chain could not be spooled to a temporary file in " +
                                         dir.file("missing") +
                                         ": No such file or directory (set TMPDIR to a directory with room)\n");
    EXPECT_FALSE(dir.read("many.txt"));
    EXPECT_TRUE(testing::temporary_files(dir.path()).empty());
}

// The JSON report states the message of every invalid frame after the
// frames, in order, more of them than it keeps in memory.
TEST_F(MemoryBound, TheJsonReportKeepsTheMessagesOfEveryInvalidFrameInOrder) {
    constexpr std::uint32_t INVALID = 20000;
    RecordFields record = thread_at(MAIN);
    for (std::uint32_t i = 0; i < INVALID; ++i) record.frames.push_back({0x00100001 + 4 * i, MAIN, 0, 0, 0});
    dir.write("invalid.trp", testing::build_trap_file({record}));
    const ToolRun result = run({"--json", "invalid.json", "-p", ".", "invalid.trp", "invalid.txt"}, MEMORY_LIMIT_MB);
    EXPECT_EQ(result.status, 4);
    const nlohmann::json document = testing::parse_and_keep_json(dir.read("invalid.json").value_or(""));
    ASSERT_TRUE(document.is_object());
    const nlohmann::json& messages = document["records"][0]["messages"];
    ASSERT_EQ(messages.size(), INVALID);
    EXPECT_EQ(messages[0], "Invalid input file detected when reading code call chain ebp = 00100001");
    EXPECT_EQ(messages[INVALID - 1], "Invalid input file detected when reading code call chain ebp = 0011387d");
    EXPECT_EQ(count_of(result.standard_output, "Invalid input file detected when reading code call chain"), INVALID);
}

#if !defined(_WIN32)
// /dev/zero is a record of endless frames of zeros (all valid, none
// resolved): it runs until it is stopped, within the limit, as long as its
// report can be written, and stops at once when it cannot.
TEST_F(MemoryBound, AnEndlessChainRunsUntilStoppedAndEndsWhenItsReportCannotBeWritten) {
    ToolOptions options;
    options.working_directory = dir.path();
    options.wrapper = {"prlimit", "--as=" + std::to_string(MEMORY_LIMIT_MB << 20), "--"};
    {
        // The JSON report of zeros grows by some 300 MB a second: into the
        // null device.
        testing::RunningTool endless({"--json", "/dev/null", "/dev/zero", "endless.txt"}, options);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        endless.send_signal(SIGTERM);
        const ToolRun result = endless.wait();
        // Ended by the signal, not by running out of memory on the way.
        EXPECT_EQ(result.signal, SIGTERM) << result.status << " " << result.standard_error;
        EXPECT_EQ(result.standard_error, "");
        EXPECT_FALSE(dir.read("endless.txt"));
        EXPECT_TRUE(testing::temporary_files(dir.path()).empty());
    }
    const ToolRun full = run({"/dev/zero", "/dev/full"}, MEMORY_LIMIT_MB);
    EXPECT_EQ(full.signal, 0);
    EXPECT_EQ(full.status, 12);
    EXPECT_EQ(full.standard_error,
              "qmxtrap: the report could not be written whole to /dev/full: No space left on device\n");
}

#endif

// A module list of 65535 entries is held whole while it is worked out (its
// symbol files are loaded together), some 40 MB: under a limit below that
// the run runs out of memory. The limit leaves room for the tool's shared
// libraries (the HTTP client's and the crash store's take some 28 MB of
// address space before main).
constexpr int HUGE_LIST_LIMIT_MB = 32;

TEST_F(MemoryBound, RunningOutOfMemoryEndsWithItsMessageAndTheWriteFailureStatus) {
    RecordFields record = thread_at(MAIN);
    record.exception = access_violation(MAIN, 0, 0);
    record.modules.assign(65535, {0, 60, 0x10001000, BUILD_TIME, "C:\\QMX\\BIN\\UNKNOWN.DLL"});
    dir.write("huge.trp", testing::build_trap_file({record}));
    dir.write("old.txt", "the old report\n");
    for (const std::vector<std::string>& outputs :
         {std::vector<std::string>{"old.txt"}, std::vector<std::string>{"--json", "new.json"}}) {
        std::vector<std::string> arguments{"-p", "."};
        if (outputs[0] == "--json") arguments.insert(arguments.begin(), outputs.begin(), outputs.end());
        arguments.push_back("huge.trp");
        if (outputs[0] != "--json") arguments.push_back(outputs[0]);
        const ToolRun result = run(arguments, HUGE_LIST_LIMIT_MB);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 12);
        EXPECT_EQ(result.standard_error, "qmxtrap: out of memory while reading record 0 of huge.trp\n");
        EXPECT_EQ(dir.read("old.txt"), "the old report\n");
        EXPECT_FALSE(dir.read("new.json"));
        EXPECT_TRUE(testing::temporary_files(dir.path()).empty());
    }
    // The conventional status is the same.
    const ToolRun conventional =
        run({"--exit-status=conventional", "-p", ".", "huge.trp", "new.txt"}, HUGE_LIST_LIMIT_MB);
    EXPECT_EQ(conventional.status, 12);
    EXPECT_FALSE(dir.read("new.txt"));
    // In a batch the file's outputs are not whole: status 12 of its table.
    const ToolRun batch = run({"--batch", "-o", "out", "-j", "1", "-p", ".", "huge.trp"}, HUGE_LIST_LIMIT_MB);
    EXPECT_EQ(batch.signal, 0);
    EXPECT_EQ(batch.status, 12);
    EXPECT_NE(batch.standard_error.find("qmxtrap: out of memory while reading record 0 of huge.trp\n"),
              std::string::npos)
        << batch.standard_error;
    EXPECT_FALSE(dir.read("out/huge.txt"));
    EXPECT_FALSE(dir.read("out/huge.json"));
    EXPECT_TRUE(testing::temporary_files(dir.file("out")).empty());
}

}  // namespace
}  // namespace qmx
