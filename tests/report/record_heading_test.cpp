// The record heading, the exception section and the register dump, over
// built records.
#include "report/record_heading_section.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "report_texts.h"
#include "section_harness.h"

namespace qmx {
namespace {

using namespace testing;  // the report texts
using testing::Bytes;
using testing::ContextFields;
using testing::ExceptionFields;
using testing::RecordFields;
using testing::SectionHarness;

const std::string SEGMENT_LINE = "GS  : 0000     FS  : 003B     ES  : 0023     DS  : 0023     \n";
const std::string INTEGER_LINES = "EDI : 00000011 ESI : 00000022 EAX : 00000066 EBX : 00000033\n"
                                  "ECX : 00000055 EDX : 00000044\n";
const std::string CONTROL_LINES = "EBP : 0012FF80 EIP : 10001234 EFLG: 00000246 ESP : 0012FF00\n"
                                  "CS  : 001B     SS  : 0023\n";

// Writes the three sections of the first record and returns the report.
std::string sections_of(const RecordFields& record, SectionFailure expected = SectionFailure::none) {
    SectionHarness harness(testing::build_record(record));
    EXPECT_TRUE(harness.next_record());
    RunState& state = harness.state();
    write_record_heading(state);
    SectionFailure failure = write_exception_section(state);
    if (failure == SectionFailure::none) failure = write_register_section(state);
    EXPECT_EQ(failure, expected);
    EXPECT_EQ(harness.standard_output(), "");
    return harness.report();
}

TEST(RecordHeading, DateTimeAndIdsAsStored) {
    RecordFields record;
    record.header.dump_time = {2025, 5, 4, 22, 9, 5, 7, 42};
    record.header.pid = 0xFFFFFFFE;
    record.header.tid = 0x80000000;
    EXPECT_EQ(sections_of(record),
              "\n\nDate - 2025:5:22    Time - 9:5:7:42\n"
              "The following information is for pid <-2> tid <-2147483648>\n" +
                  NO_EXCEPTION + NO_CONTEXT);
}

TEST(RecordHeading, FieldsAreUnsignedSixteenBitValues) {
    RecordFields record;
    record.header.dump_time = {65535, 0, 9, 65535, 0, 0, 0, 65535};
    const std::string report = sections_of(record);
    EXPECT_EQ(report.substr(0, report.find('\n', 2) + 1), "\n\nDate - 65535:0:65535    Time - 0:0:0:65535\n");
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
    const std::string report = sections_of(record);
    EXPECT_EQ(report.substr(report.find("Exception ")),
              std::string(code_line) + "Exception Address =  10001234\n" + GetParam().lines_after_address + NO_CONTEXT);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ExceptionSection,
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

TEST_P(RegisterSection, GroupsFollowTheBitsSharedWithTheirMasks) {
    RecordFields record;
    record.exception = ExceptionFields{};
    ContextFields context;
    context.flags = GetParam().flags;
    record.context = context;

    SectionHarness harness(testing::build_record(record));
    ASSERT_TRUE(harness.next_record());
    RunState& state = harness.state();
    state.failing_address = 0xAAAA;
    write_record_heading(state);
    ASSERT_EQ(write_exception_section(state), SectionFailure::none);
    ASSERT_EQ(write_register_section(state), SectionFailure::none);
    const std::string& report = harness.report();
    EXPECT_EQ(report.substr(report.find("\nRegister")), REGISTER_HEADING + GetParam().groups);
    EXPECT_EQ(state.failing_address, GetParam().sets_failing_address ? 0x10001234u : 0xAAAAu);
    EXPECT_EQ(state.context.Esp, 0x0012FF00u);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, RegisterSection,
    ::testing::Values(ContextCase{0x10000, SEGMENT_LINE + INTEGER_LINES + CONTROL_LINES, true},
                      ContextCase{0x1003F, SEGMENT_LINE + INTEGER_LINES + CONTROL_LINES, true},
                      ContextCase{0x10001, SEGMENT_LINE + INTEGER_LINES + CONTROL_LINES, true},
                      ContextCase{0x4, SEGMENT_LINE, false}, ContextCase{0x3, INTEGER_LINES + CONTROL_LINES, true},
                      ContextCase{0x2, INTEGER_LINES, false}, ContextCase{0x1, CONTROL_LINES, true},
                      ContextCase{0x0, "", false}, ContextCase{0xFFFE0000, "", false}),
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
    const std::string report = sections_of(record);
    EXPECT_EQ(report.substr(report.find("GS")), "GS  : FFFFFFFF     FS  : 12345     ES  : 0023     DS  : 0023     \n");
}

TEST(RegisterSection, RecordWithoutContextKeepsTheEarlierContextAndFailingAddress) {
    RecordFields first;
    first.context = ContextFields{};
    RecordFields second;  // no context record
    SectionHarness harness(testing::build_trap_file({first, second}));
    RunState& state = harness.state();

    ASSERT_TRUE(harness.next_record());
    ASSERT_EQ(write_register_section(state), SectionFailure::none);
    // the first record's terminator and empty StackDump, passed over
    ASSERT_TRUE(harness.reader().skip(4 + 4));
    ASSERT_TRUE(harness.next_record());
    ASSERT_EQ(write_register_section(state), SectionFailure::none);
    EXPECT_EQ(harness.report(), REGISTER_HEADING + SEGMENT_LINE + INTEGER_LINES + CONTROL_LINES + NO_CONTEXT);
    EXPECT_EQ(state.failing_address, 0x10001234u);
    EXPECT_EQ(state.context.Ecx, 0x55u);
}

TEST(ExceptionSection, CutRecordWritesNothingOfItsSection) {
    RecordFields record;
    record.exception = ExceptionFields{};
    Bytes bytes = testing::build_record(record);
    bytes.resize(300 + 79);
    SectionHarness harness(bytes);
    ASSERT_TRUE(harness.next_record());
    write_record_heading(harness.state());
    const std::size_t heading_size = harness.report().size();
    EXPECT_EQ(write_exception_section(harness.state()), SectionFailure::exception_record);
    EXPECT_EQ(harness.report().size(), heading_size);
}

TEST(RegisterSection, CutContextWritesNothingOfItsSection) {
    RecordFields record;
    record.context = ContextFields{};
    Bytes bytes = testing::build_record(record);
    bytes.resize(300 + 203);
    SectionHarness harness(bytes);
    ASSERT_TRUE(harness.next_record());
    harness.state().failing_address = 7;
    EXPECT_EQ(write_register_section(harness.state()), SectionFailure::context_record);
    EXPECT_EQ(harness.report(), "");
    EXPECT_EQ(harness.state().failing_address, 7u);
}

}  // namespace
}  // namespace qmx
