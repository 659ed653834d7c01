// The failing-instruction section of analysed records: its heading line, the
// look-ahead for the first stack word, the reading of the code dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "chain_and_dump_texts.h"
#include "trapfile/layouts.h"

namespace qmx::testing {
namespace {

constexpr std::uint32_t CODE_ADDRESS = 0x10001230;
constexpr std::uint32_t FAILING_ADDRESS = 0x10001235;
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

// The executable's symbols with the exception handler where the code dump
// lies: 0x10001230 rtkxhndl <rtk>, 0x10001300 rtk_tables <rtk>, which
// answers for the frames' return addresses.
std::map<std::string, Bytes> handler_symbols() {
    return {{"QMXSRV.dbg",
             build_symbol_file(
                 0, {{0x1000, "main", "app"}, {0x0FC01230, "rtkxhndl", "rtk"}, {0x0FC01300, "rtk_tables", "rtk"}})}};
}
const std::string HANDLER_LOCATION = "Failing instruction at 10001235 offset: 00000005 in <rtkxhndl>  <rtk>\n";

// A record of header, context, code dump, frames and stack words, failing
// at FAILING_ADDRESS.
RecordFields record_with_code() {
    RecordFields record;
    record.context = ContextFields{};
    record.context->eip = FAILING_ADDRESS;
    record.header.code_address = CODE_ADDRESS;
    record.code = CODE;
    record.frames = {{0x0012FF80, 0x10002000, 1, 2, 3}, {0x0012FFA0, 0x10003000, 4, 5, 6}};
    record.stack_words = {0x10004000, 0x64636261};
    return record;
}

// The report of the record up to its failing-instruction section.
std::string lead_of(const RecordFields& record) {
    return DEFAULT_HEADING + NO_EXCEPTION + register_dump(*record.context) + EXECUTABLE_LINES + PLUS_LINE;
}

Bytes without_last(Bytes bytes, std::size_t count) {
    bytes.resize(bytes.size() - count);
    return bytes;
}

// --- the look-ahead -------------------------------------------------------

struct LookAheadCase {
    const char* name;
    Bytes trap_file;  // the first record fails in the exception handler
    std::uint32_t first_word;
};

class LookAhead : public ::testing::TestWithParam<LookAheadCase> {};

// The word the look-ahead found is the chain's first line, with the
// context's Ecx; 0 gives no such line.
TEST_P(LookAhead, FindsTheFirstStackWordOrZero) {
    const AnalysedTrap trap(GetParam().trap_file, handler_symbols());
    ASSERT_FALSE(trap.records.empty());
    const RecordModel& record = trap.records[0];
    ASSERT_TRUE(record.failing_instruction);
    EXPECT_EQ(record.failing_instruction->lookahead.value_or(0), GetParam().first_word);
    const std::string report = trap.texts()[0].report;
    char extra_line[64];
    std::snprintf(extra_line, sizeof extra_line, "00000000 %8.8X 00000055 00000000 ", GetParam().first_word);
    if (GetParam().first_word != 0) {
        EXPECT_NE(report.find(CHAIN_HEADING + extra_line), std::string::npos) << report;
    } else {
        EXPECT_EQ(report.find(CHAIN_HEADING + "00000000 "), std::string::npos) << report;
    }
}

std::vector<LookAheadCase> look_ahead_cases() {
    std::vector<LookAheadCase> cases;
    const RecordFields plain = record_with_code();
    cases.push_back({"ValidFrames", build_record(plain), 0x10004000});

    RecordFields invalid = plain;
    // Misaligned, falling and repeated frame pointers, and 0xFFFFFFFF in
    // every place but a frame pointer: only the terminator ends the list.
    invalid.frames = {{0x0012FF81, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
                      {0x00000010, 0x10002000, 0, 0, 0},
                      {0x00000010, 0x10002000, 0, 0, 0},
                      {0x00000008, 0, 0, 0, 0xFFFFFFFF}};
    cases.push_back({"InvalidFrames", build_record(invalid), 0x10004000});

    RecordFields no_frames = plain;
    no_frames.frames.clear();
    cases.push_back({"TerminatorOnly", build_record(no_frames), 0x10004000});

    RecordFields zero_word = plain;
    zero_word.stack_words = {0, 0x10004000};
    cases.push_back({"FirstWordZero", build_record(zero_word), 0});

    // With no stack words the look-ahead takes the four bytes after the
    // StackDump: here the pid of the next record.
    RecordFields no_words = plain;
    no_words.stack_words.clear();
    RecordFields next = plain;
    next.header.pid = 0x00C0FFEE;
    cases.push_back({"WordCountZero", build_trap_file({no_words, next}), 0x00C0FFEE});

    RecordFields empty_dump = plain;
    empty_dump.code = Bytes{};
    cases.push_back({"CodeSizeZero", build_record(empty_dump), 0});

    const Bytes whole = build_record(plain);
    const std::size_t after_code = TRAP_HEADER_SIZE + CONTEXT_RECORD_SIZE + CODE.size();
    cases.push_back({"EndsInsideTheCodeDump", Bytes(whole.begin(), whole.begin() + after_code - 1), 0});
    cases.push_back({"EndsInsideAFrameEntry", Bytes(whole.begin(), whole.begin() + after_code + 30), 0});
    cases.push_back({"EndsBeforeTheTerminator", Bytes(whole.begin(), whole.begin() + after_code + 40), 0});
    cases.push_back({"EndsInsideTheWordCount", Bytes(whole.begin(), whole.begin() + after_code + 46), 0});
    cases.push_back({"EndsInsideTheFirstWord", without_last(whole, 7), 0});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Records, LookAhead, ::testing::ValuesIn(look_ahead_cases()),
                         [](const ::testing::TestParamInfo<LookAheadCase>& info) { return info.param.name; });

// After the look-ahead the code dump is listed and the frames are read from
// the first, in a whole record and in one whose frame list is cut short.
TEST(LookAheadTest, LeavesTheReaderAbleToReadTheCodeDumpAndTheRest) {
    const RecordFields record = record_with_code();
    const std::string until_chain = lead_of(record) + HANDLER_LOCATION + LISTING + CHAIN_HEADING;
    const std::string extra_line = "00000000 10004000 00000055 00000000 offset: 00002d00 in <rtk_tables>  <rtk> \n";
    const std::string first_frame = "0012FF80 10002000 00000001 00000002 offset: 00000d00 in <rtk_tables>  <rtk> \n";

    const std::vector<RecordText> whole = AnalysedTrap(build_record(record), handler_symbols()).texts();
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].report, until_chain + extra_line + first_frame +
                                   "0012FFA0 10003000 00000004 00000005 offset: 00001d00 in <rtk_tables>  <rtk> \n" +
                                   STACK_BOTTOM + "  \n 0012FF00 :10004000 64636261 .@..abcd" + STACK_TOP);
    EXPECT_EQ(whole[0].standard_output, "");

    // Cut inside the second entry: the look-ahead found no word.
    const std::vector<RecordText> cut = AnalysedTrap(without_last(build_record(record), 20), handler_symbols()).texts();
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].report, until_chain + first_frame +
                                 ">>> Invalid input file detected when reading call chain ebp = 0012ff80\n"
                                 ">>> Invalid input file detected when reading stack dump section\n");
    EXPECT_EQ(cut[0].standard_output,
              "Invalid input file detected when reading code call chain ebp = 0012ff80\n"
              "Invalid input file detected when reading stack dump section\n");
}

// --- the section ----------------------------------------------------------

// The frames and the stack words of record_with_code() when no symbol
// answers for their addresses.
const std::string FRAME_LINES =
    "0012FF80 10002000 00000001 00000002  \n"
    "0012FFA0 10003000 00000004 00000005  \n";
const std::string STACK_DUMP = STACK_BOTTOM + "  \n 0012FF00 :10004000 64636261 .@..abcd" + STACK_TOP;

// The report of the only record, analysed with the executable's symbols of
// the other tests, none of which answers for the code dump.
RecordText text_of(const Bytes& trap_file) {
    const std::vector<RecordText> texts = texts_of(trap_file);
    EXPECT_EQ(texts.size(), 1u);
    return texts.empty() ? RecordText{} : texts[0];
}

TEST(FailingInstructionSection, AddressThatNoModuleAnswersForLeavesABlankBeforeTheLineEnd) {
    const RecordFields record = record_with_code();
    const RecordText text = text_of(build_record(record));
    EXPECT_EQ(text.report, lead_of(record) + "Failing instruction at 10001235 \n" + LISTING + CHAIN_HEADING +
                               FRAME_LINES + STACK_DUMP);
    EXPECT_EQ(text.standard_output, "");
}

// The failing address is the Eip of the last context record whose control
// registers were written, here the first record's; the listing marks the Eip
// of the second record's context, which holds the other groups only.
TEST(FailingInstructionSection, HeadingNamesTheFailingAddressAndTheListingMarksEip) {
    RecordFields first;
    first.context = ContextFields{};
    first.context->eip = 0xABCDEF01;
    first.stack_words = {0};
    RecordFields second = record_with_code();
    second.context->flags = 0x6;
    const std::vector<RecordText> texts = texts_of(build_trap_file({first, second}));
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1].report, DEFAULT_HEADING + NO_EXCEPTION + REGISTER_HEADING +
                                   "GS  : 0000     FS  : 003B     ES  : 0023     DS  : 0023     \n"
                                   "EDI : 00000011 ESI : 00000022 EAX : 00000066 EBX : 00000033\n"
                                   "ECX : 00000055 EDX : 00000044\n" +
                                   PLUS_LINE + "Failing instruction at abcdef01 \n" + LISTING + CHAIN_HEADING +
                                   FRAME_LINES + STACK_DUMP);
    EXPECT_EQ(texts[1].standard_output, "");
}

const std::string CODE_DUMP_FAILURE = "Invalid input file detected when reading code dump section\n";

TEST(FailingInstructionSection, CodeSizeZeroIsACodeDumpFailureAfterTheHeadingLine) {
    RecordFields record = record_with_code();
    record.code = Bytes{};
    const RecordText text = text_of(build_record(record));
    EXPECT_EQ(text.report, lead_of(record) + "Failing instruction at 10001235 \n>>> " + CODE_DUMP_FAILURE);
    EXPECT_EQ(text.standard_output, CODE_DUMP_FAILURE);
}

TEST(FailingInstructionSection, CodeDumpCutShortIsACodeDumpFailureAfterTheHeadingLine) {
    const RecordFields record = record_with_code();
    const Bytes whole = build_record(record);
    const Bytes cut(whole.begin(), whole.begin() + TRAP_HEADER_SIZE + CONTEXT_RECORD_SIZE + 4);
    const RecordText text = text_of(cut);
    EXPECT_EQ(text.report, lead_of(record) + "Failing instruction at 10001235 \n>>> " + CODE_DUMP_FAILURE);
    EXPECT_EQ(text.standard_output, CODE_DUMP_FAILURE);
}

}  // namespace
}  // namespace qmx::testing
