// The failing-instruction section in-process: its heading line, the
// look-ahead for the first stack word, the reading of the code dump.
#include "report/failing_instruction_section.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "section_harness.h"

namespace qmx {
namespace {

using testing::Bytes;
using testing::FrameFields;
using testing::RecordFields;
using testing::SectionHarness;

constexpr std::uint32_t CODE_ADDRESS = 0x10001230;
// nop; nop; push ebp; mov ebp, esp; mov eax, [ebp+8]; ret; nop
const Bytes CODE = {0x90, 0x90, 0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0xC3, 0x90};

const std::string LISTING =
    "++++++++++++++++++++++++++++++++++++++++++++\n"
    "\n"
    "0x10001230 nop                                                             \n"
    "0x10001231 nop                                                             \n"
    "0x10001232 push         ebp                                                \n"
    "0x10001233 mov          ebp, esp                                           \n"
    "0x10001235 mov          eax, dword ptr [ebp+0x08]                           <<<<\n"
    "0x10001238 ret                                                             \n"
    "0x10001239 nop                                                             \n"
    "\n"
    "++++++++++++++++++++++++++++++++++++++++++++\n";

// A record of header, code dump, frames and stack words alone, so that the
// code dump follows the header directly.
RecordFields record_with_code() {
    RecordFields record;
    record.header.code_address = CODE_ADDRESS;
    record.code = CODE;
    record.frames = {{0x0012FF80, 0x10002000, 1, 2, 3}, {0x0012FFA0, 0x10003000, 4, 5, 6}};
    record.stack_words = {0x10004000, 0x64636261};
    return record;
}

Bytes without_last(Bytes bytes, std::size_t count) {
    bytes.resize(bytes.size() - count);
    return bytes;
}

// --- the look-ahead -------------------------------------------------------

struct LookAheadCase {
    const char* name;
    Bytes trap_file;  // one record whose code dump follows its header
    std::uint32_t first_word;
};

// The first stack word seen from the first byte of the code dump; the trap
// file must be back at that byte afterwards.
std::uint32_t peek_and_check_position(const Bytes& trap_file) {
    SectionHarness harness(trap_file);
    EXPECT_TRUE(harness.next_record());
    TrapReader& reader = harness.reader();
    const std::optional<long long> before = reader.note_position();
    const std::uint32_t word = peek_first_stack_word(reader, harness.state().header.code_size);
    EXPECT_EQ(reader.note_position(), before);
    return word;
}

class LookAhead : public ::testing::TestWithParam<LookAheadCase> {};

TEST_P(LookAhead, FindsTheFirstStackWordOrZero) {
    EXPECT_EQ(peek_and_check_position(GetParam().trap_file), GetParam().first_word);
}

std::vector<LookAheadCase> look_ahead_cases() {
    std::vector<LookAheadCase> cases;
    const RecordFields plain = record_with_code();
    cases.push_back({"ValidFrames", testing::build_record(plain), 0x10004000});

    RecordFields invalid = plain;
    // Misaligned, falling and repeated frame pointers, and 0xFFFFFFFF in
    // every place but a frame pointer: only the terminator ends the list.
    invalid.frames = {{0x0012FF81, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
                      {0x00000010, 0x10002000, 0, 0, 0},
                      {0x00000010, 0x10002000, 0, 0, 0},
                      {0x00000008, 0, 0, 0, 0xFFFFFFFF}};
    cases.push_back({"InvalidFrames", testing::build_record(invalid), 0x10004000});

    RecordFields no_frames = plain;
    no_frames.frames.clear();
    cases.push_back({"TerminatorOnly", testing::build_record(no_frames), 0x10004000});

    RecordFields zero_word = plain;
    zero_word.stack_words = {0, 0x10004000};
    cases.push_back({"FirstWordZero", testing::build_record(zero_word), 0});

    // With no stack words the look-ahead takes the four bytes after the
    // StackDump: here the pid of the next record.
    RecordFields no_words = plain;
    no_words.stack_words.clear();
    RecordFields next = plain;
    next.header.pid = 0x00C0FFEE;
    cases.push_back({"WordCountZero", testing::build_trap_file({no_words, next}), 0x00C0FFEE});

    RecordFields empty_dump = plain;
    empty_dump.code = Bytes{};
    cases.push_back({"CodeSizeZero", testing::build_record(empty_dump), 0});

    const Bytes whole = testing::build_record(plain);
    const std::size_t after_code = TRAP_HEADER_SIZE + CODE.size();
    cases.push_back({"EndsInsideTheCodeDump", Bytes(whole.begin(), whole.begin() + after_code - 1), 0});
    cases.push_back({"EndsInsideAFrameEntry", Bytes(whole.begin(), whole.begin() + after_code + 30), 0});
    cases.push_back({"EndsBeforeTheTerminator", Bytes(whole.begin(), whole.begin() + after_code + 40), 0});
    cases.push_back({"EndsInsideTheWordCount", Bytes(whole.begin(), whole.begin() + after_code + 46), 0});
    cases.push_back({"EndsInsideTheFirstWord", without_last(whole, 7), 0});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Records, LookAhead, ::testing::ValuesIn(look_ahead_cases()),
                         [](const ::testing::TestParamInfo<LookAheadCase>& info) { return info.param.name; });

TEST(LookAheadTest, LeavesTheReaderAbleToReadTheCodeDumpAndTheRest) {
    for (const Bytes& trap_file : {testing::build_record(record_with_code()),
                                   without_last(testing::build_record(record_with_code()), 20)}) {
        SectionHarness harness(trap_file);
        ASSERT_TRUE(harness.next_record());
        TrapReader& reader = harness.reader();
        peek_first_stack_word(reader, harness.state().header.code_size);
        std::vector<std::uint8_t> code;
        ASSERT_TRUE(reader.read_code_dump(harness.state().header.code_size, code));
        EXPECT_EQ(code, CODE);
        FrameEntry entry;
        ASSERT_EQ(reader.read_frame_entry(entry), FrameRead::entry);
        EXPECT_EQ(entry.return_address, 0x10002000u);
    }
}

// --- the section ----------------------------------------------------------

struct SectionRun {
    SectionFailure failure;
    std::string report;
    std::uint32_t extra_frame_address;
};

SectionRun run_section(const Bytes& trap_file, std::uint32_t failing_address, std::uint32_t eip) {
    SectionHarness harness(trap_file);
    EXPECT_TRUE(harness.next_record());
    RunState& state = harness.state();
    state.failing_address = failing_address;
    state.context.Eip = eip;
    SectionRun run;
    run.failure = write_failing_instruction(state);
    run.report = harness.report();
    run.extra_frame_address = state.extra_frame_address;
    EXPECT_EQ(harness.standard_output(), "");
    return run;
}

TEST(FailingInstructionSection, AddressThatNoModuleAnswersForLeavesABlankBeforeTheLineEnd) {
    const SectionRun run = run_section(testing::build_record(record_with_code()), 0x10001235, 0x10001235);
    EXPECT_EQ(run.failure, SectionFailure::none);
    EXPECT_EQ(run.report, "Failing instruction at 10001235 \n" + LISTING);
    EXPECT_EQ(run.extra_frame_address, 0u);
}

TEST(FailingInstructionSection, HeadingNamesTheFailingAddressAndTheListingMarksEip) {
    const SectionRun run = run_section(testing::build_record(record_with_code()), 0xABCDEF01, 0x10001235);
    EXPECT_EQ(run.report, "Failing instruction at abcdef01 \n" + LISTING);
}

TEST(FailingInstructionSection, CodeSizeZeroIsACodeDumpFailureAfterTheHeadingLine) {
    RecordFields record = record_with_code();
    record.code = Bytes{};
    const SectionRun run = run_section(testing::build_record(record), 0x10001235, 0x10001235);
    EXPECT_EQ(run.failure, SectionFailure::code_dump);
    EXPECT_EQ(run.report, "Failing instruction at 10001235 \n");
}

TEST(FailingInstructionSection, CodeDumpCutShortIsACodeDumpFailureAfterTheHeadingLine) {
    const Bytes whole = testing::build_record(record_with_code());
    const Bytes cut(whole.begin(), whole.begin() + TRAP_HEADER_SIZE + 4);
    const SectionRun run = run_section(cut, 0x10001235, 0x10001235);
    EXPECT_EQ(run.failure, SectionFailure::code_dump);
    EXPECT_EQ(run.report, "Failing instruction at 10001235 \n");
}

}  // namespace
}  // namespace qmx
