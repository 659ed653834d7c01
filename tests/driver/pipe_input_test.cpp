// A trap file read from a pipe (cat crash.trp | qmxtrap /dev/stdin) gives
// the same report, standard output and exit status as the same file read
// from disk (qmxtrap /dev/stdin < crash.trp), also where the report looks
// ahead in the file. Windows reads standard input under the same name.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "handler_world.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::Bytes;
using testing::RecordFields;
using testing::ScratchDirectory;
using testing::ToolOptions;
using testing::ToolRun;

// A record failing in the exception handler, with one frame into main.
RecordFields record_in_handler(std::vector<std::uint32_t> stack_words) {
    return testing::record_in_handler({{0x0012FF80, 0x00401100, 1, 2, 3}}, std::move(stack_words));
}

struct PipeCase {
    std::string name;
    Bytes trap;
    std::string expected_line;  // a line the report must hold
};

std::vector<PipeCase> pipe_cases() {
    std::vector<PipeCase> cases;
    const std::string extra_line = "00000000 00401005 0BADF00D 00000000 offset: 00000005 in <main>  <app> \n";
    cases.push_back(
        {"LookAheadToTheFirstStackWord", testing::build_trap_file({record_in_handler({0x00401005, 0})}), extra_line});
    // With a word_count of 0 the look-ahead takes the four bytes after it:
    // the pid of the next record.
    RecordFields next = record_in_handler({1});
    next.header.pid = 0x00401005;
    cases.push_back({"LookAheadPastAnEmptyStackDumpIntoTheNextRecord",
                     testing::build_trap_file({record_in_handler({}), next}), extra_line});
    Bytes cut = testing::build_trap_file({record_in_handler({0x00401005, 0})});
    cut.resize(cut.size() - 14);  // inside the terminator, after one whole entry
    cases.push_back(
        {"CutInsideTheFrameList", cut, "Invalid input file detected when reading code call chain ebp = 0012ff80\n"});
    RecordFields without_context;
    without_context.stack_words = {0x31313131};
    cases.push_back({"TwoRecordsTheSecondWithoutContext",
                     testing::build_trap_file({record_in_handler({0x00401005, 7}), without_context}),
                     "  \n 0012FF08 :31313131 1111"});
    Bytes trailing = testing::build_trap_file({without_context});
    trailing.resize(trailing.size() + 120, 0xAB);
    cases.push_back({"BytesAfterTheLastRecord", trailing, "end of processing for file /dev/stdin\n"});
    return cases;
}

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

class PipeInput : public ::testing::TestWithParam<PipeCase> {};

TEST_P(PipeInput, GivesWhatTheFileOnDiskGives) {
    ScratchDirectory dir;
    dir.write("crash.trp", GetParam().trap);
    std::filesystem::create_directory(dir.file("syms"));
    dir.write("syms/QMXSRV.dbg", testing::handler_executable_symbols());
    ToolOptions options;
    options.working_directory = dir.path();
    options.standard_input_file = "crash.trp";
    const std::vector<std::string> arguments = {"-p", "syms", "/dev/stdin"};
    options.standard_input = ToolOptions::StandardInput::file;
    const ToolRun from_disk = testing::run_tool(arguments, options);
    options.standard_input = ToolOptions::StandardInput::pipe;
    const ToolRun from_pipe = testing::run_tool(arguments, options);
    EXPECT_EQ(from_pipe.standard_output, from_disk.standard_output);
    EXPECT_EQ(from_pipe.status, from_disk.status);
    EXPECT_EQ(from_pipe.standard_error, "");
    EXPECT_NE(from_pipe.standard_output.find(GetParam().expected_line), std::string::npos) << from_pipe.standard_output;
}

INSTANTIATE_TEST_SUITE_P(Files, PipeInput, ::testing::ValuesIn(pipe_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(PipeInputSample, TheSampleFromAPipe) {
    const std::string source = QMXTRAP_SOURCE_DIR;
    ToolOptions options;
    options.working_directory = source;
    options.standard_input_file = "examples/sample.trp";
    const std::vector<std::string> arguments = {"-p", "examples/symbols", "/dev/stdin"};
    options.standard_input = ToolOptions::StandardInput::file;
    const ToolRun from_disk = testing::run_tool(arguments, options);
    options.standard_input = ToolOptions::StandardInput::pipe;
    const ToolRun from_pipe = testing::run_tool(arguments, options);
    EXPECT_EQ(from_disk.status, 4);
    EXPECT_EQ(from_pipe.status, 4);
    EXPECT_EQ(from_pipe.standard_output, from_disk.standard_output);
}

}  // namespace
}  // namespace qmx
