// The record heading, the exception section and the register dump of built
// records, analysed and presented as the single run presents them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chain_and_dump_texts.h"
#include "trapfile/layouts.h"

namespace qmx::testing {
namespace {

const std::string SEGMENT_LINE = "GS  : 0000     FS  : 003B     ES  : 0023     DS  : 0023     \n";
const std::string INTEGER_LINES =
    "EDI : 00000011 ESI : 00000022 EAX : 00000066 EBX : 00000033\n"
    "ECX : 00000055 EDX : 00000044\n";
const std::string CONTROL_LINES =
    "EBP : 0012FF80 EIP : 10001234 EFLG: 00000246 ESP : 0012FF00\n"
    "CS  : 001B     SS  : 0023\n";
// What follows the three sections in the report of the first record when it
// has no module entries, code dump, frames or stack words: a StackDump of no
// words ends the run.
const std::string REST_OF_FIRST_RECORD =
    EXECUTABLE_LINES + PLUS_LINE + CHAIN_HEADING + ">>> " + STACK_DUMP_FAILURE_LINE;
const std::string EXCEPTION_LINES =
    "Exception C0000005 Occurred\nException Address =  10001234\nInvalid linear address 00000010\n";

// The report of a trap file of one record without stack words, which
// writes only their failure on standard output.
std::string report_of(const RecordFields& record) {
    const std::vector<RecordText> texts = texts_of(build_record(record));
    EXPECT_EQ(texts.size(), 1u);
    if (texts.empty()) return {};
    EXPECT_EQ(texts[0].standard_output, STACK_DUMP_FAILURE_LINE);
    return texts[0].report;
}

TEST(RecordHeading, DateTimeAndIdsAsStored) {
    RecordFields record;
    record.header.dump_time = {2025, 5, 4, 22, 9, 5, 7, 42};
    record.header.pid = 0xFFFFFFFE;
    record.header.tid = 0x80000000;
    EXPECT_EQ(report_of(record),
              "\n\nDate - 2025:5:22    Time - 9:5:7:42\n"
              "The following information is for pid <-2> tid <-2147483648>\n" +
                  NO_EXCEPTION + NO_CONTEXT + REST_OF_FIRST_RECORD);
}

TEST(RecordHeading, FieldsAreUnsignedSixteenBitValues) {
    RecordFields record;
    record.header.dump_time = {65535, 0, 9, 65535, 0, 0, 0, 65535};
    EXPECT_EQ(report_of(record),
              "\n\nDate - 65535:0:65535    Time - 0:0:0:65535\n"
              "The following information is for pid <1234> tid <42>\n" +
                  NO_EXCEPTION + NO_CONTEXT + REST_OF_FIRST_RECORD);
}

struct ExceptionCase {
    std::uint32_t code;
    std::uint32_t word0;
    std::uint32_t word1;
    std::string lines_after_address;
};

class ExceptionSection : public ::testing::TestWithParam<ExceptionCase> {};

TEST_P(ExceptionSection, WritesCodeAddressAndAccessFault) {
    RecordFields record;
    ExceptionFields exception;
    exception.code = GetParam().code;
    exception.parameter_count = 0;  // never consulted
    exception.information[0] = GetParam().word0;
    exception.information[1] = GetParam().word1;
    record.exception = exception;
    char code_line[64];
    std::snprintf(code_line, sizeof code_line, "Exception %8.8X Occurred\n", GetParam().code);
    EXPECT_EQ(report_of(record), DEFAULT_HEADING + code_line + "Exception Address =  10001234\n" +
                                     GetParam().lines_after_address + NO_CONTEXT + REST_OF_FIRST_RECORD);
}

INSTANTIATE_TEST_SUITE_P(Codes, ExceptionSection,
                         ::testing::Values(ExceptionCase{0xC0000005, 1, 0x10, "Invalid linear address 00000010\n"},
                                           ExceptionCase{0xC0000005, 0, 0x10, "Other Unknown access fault\n"},
                                           ExceptionCase{0xC0000005, 8, 0x10, "Other Unknown access fault\n"},
                                           ExceptionCase{0xC0000094, 1, 0x10, ""}, ExceptionCase{0x80000003, 0, 0, ""}),
                         // The code and the first information word: "Code_C0000005_Word0_1".
                         [](const ::testing::TestParamInfo<ExceptionCase>& info) {
                             char name[48];
                             std::snprintf(name, sizeof name, "Code_%08X_Word0_%X", info.param.code, info.param.word0);
                             return std::string(name);
                         });

struct ContextCase {
    std::uint32_t flags;
    std::string groups;
    bool sets_failing_address;
};

class RegisterSection : public ::testing::TestWithParam<ContextCase> {};

// A first record whose control registers make 0000AAAA the failing address;
// the second record has the case's context flags, and a code dump of one
// nop at its Eip: the failing address it names is its own Eip when its
// control group is written, else the first record's.
TEST_P(RegisterSection, GroupsFollowTheBitsSharedWithTheirMasks) {
    RecordFields first;
    first.context = ContextFields{};
    first.context->eip = 0xAAAA;
    first.stack_words = {0};
    RecordFields second;
    second.exception = ExceptionFields{};
    ContextFields context;
    context.flags = GetParam().flags;
    second.context = context;
    second.header.code_address = 0x10001234;
    second.code = Bytes{0x90};
    second.stack_words = {0x41424344};

    const std::vector<RecordText> texts = texts_of(build_trap_file({first, second}));
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1].standard_output, "");
    const std::string failing_address = GetParam().sets_failing_address ? "10001234" : "0000aaaa";
    // The listing marks the Eip of the record's context, whatever its flags;
    // the stack dump starts at its Esp.
    EXPECT_EQ(texts[1].report, DEFAULT_HEADING + EXCEPTION_LINES + REGISTER_HEADING + GetParam().groups + PLUS_LINE +
                                   "Failing instruction at " + failing_address + " \n" + nop_listing(0x10001234) +
                                   CHAIN_HEADING + STACK_BOTTOM + "  \n 0012FF00 :41424344 DCBA" + STACK_TOP);
}

INSTANTIATE_TEST_SUITE_P(Flags, RegisterSection,
                         ::testing::Values(ContextCase{0x10000, SEGMENT_LINE + INTEGER_LINES + CONTROL_LINES, true},
                                           ContextCase{0x1003F, SEGMENT_LINE + INTEGER_LINES + CONTROL_LINES, true},
                                           ContextCase{0x10001, SEGMENT_LINE + INTEGER_LINES + CONTROL_LINES, true},
                                           ContextCase{0x4, SEGMENT_LINE, false},
                                           ContextCase{0x3, INTEGER_LINES + CONTROL_LINES, true},
                                           ContextCase{0x2, INTEGER_LINES, false},
                                           ContextCase{0x1, CONTROL_LINES, true}, ContextCase{0x0, "", false},
                                           ContextCase{0xFFFE0000, "", false}),
                         // The context flags: "Flags_1003F".
                         [](const ::testing::TestParamInfo<ContextCase>& info) {
                             char name[32];
                             std::snprintf(name, sizeof name, "Flags_%X", info.param.flags);
                             return std::string(name);
                         });

TEST(RegisterSection, SegmentAboveFfffShowsAllItsDigits) {
    RecordFields record;
    ContextFields context;
    context.flags = 0x4;
    context.fs = 0x12345;
    context.gs = 0xFFFFFFFF;
    record.context = context;
    EXPECT_EQ(report_of(record), DEFAULT_HEADING + NO_EXCEPTION + REGISTER_HEADING +
                                     "GS  : FFFFFFFF     FS  : 12345     ES  : 0023     DS  : 0023     \n" +
                                     REST_OF_FIRST_RECORD);
}

// The second record has no context record: its failing instruction is the
// first record's Eip, in the exception handler, whose look-ahead line shows
// the first record's Ecx; its stack dump goes on from where the first one
// left the first record's Esp.
TEST(RegisterSection, RecordWithoutContextKeepsTheEarlierContextAndFailingAddress) {
    RecordFields first;
    first.context = ContextFields{};
    first.context->eip = 0x00402004;
    first.stack_words = {0x61616161};
    RecordFields second;  // no context record
    second.header.code_address = 0x00402004;
    second.code = Bytes{0x90};
    second.stack_words = {0x00001234};

    const std::vector<RecordText> texts = texts_of(build_trap_file({first, second}));
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].report, DEFAULT_HEADING + NO_EXCEPTION + register_dump(*first.context) + EXECUTABLE_LINES +
                                   PLUS_LINE + CHAIN_HEADING + STACK_BOTTOM + "  \n 0012FF00 :61616161 aaaa" +
                                   STACK_TOP);
    EXPECT_EQ(texts[1].report, DEFAULT_HEADING + NO_EXCEPTION + NO_CONTEXT + PLUS_LINE +
                                   "Failing instruction at 00402004 offset: 00000004 in <rtkxhndl>  <rtk>\n" +
                                   nop_listing(0x00402004) + CHAIN_HEADING + "00000000 00001234 00000055 00000000  \n" +
                                   STACK_BOTTOM + "  \n 0012FF04 :00001234 4..." + STACK_TOP);
    EXPECT_EQ(texts[1].standard_output, "");
}

// The text of `record` cut one byte short of `kept` bytes: the report up to
// the section cut short, `before_cut`, then the failure pair of `element`.
void expect_cut_text(const RecordFields& record, std::size_t kept, const std::string& before_cut,
                     const std::string& element) {
    Bytes bytes = build_record(record);
    bytes.resize(kept - 1);
    const std::vector<RecordText> texts = texts_of(bytes);
    ASSERT_EQ(texts.size(), 1u);
    const std::string failure = "Invalid input file detected when reading " + element + "\n";
    EXPECT_EQ(texts[0].report, before_cut + ">>> " + failure);
    EXPECT_EQ(texts[0].standard_output, failure);
}

TEST(ExceptionSection, CutRecordWritesNothingOfItsSection) {
    RecordFields record;
    record.exception = ExceptionFields{};
    expect_cut_text(record, TRAP_HEADER_SIZE + EXCEPTION_RECORD_SIZE, DEFAULT_HEADING, "exception record");
}

// A record cut short is the last, so that no later record could show the
// failing address it leaves.
TEST(RegisterSection, CutContextWritesNothingOfItsSection) {
    RecordFields record;
    record.context = ContextFields{};
    expect_cut_text(record, TRAP_HEADER_SIZE + CONTEXT_RECORD_SIZE, DEFAULT_HEADING + NO_EXCEPTION, "context record");
}

}  // namespace
}  // namespace qmx::testing
