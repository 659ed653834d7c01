// The extra first line of the call chain: a record failing inside the
// exception handler, whose first stack word the look-ahead shows with the
// context's Ecx before the frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chain_and_dump_texts.h"

namespace qmx::testing {
namespace {

// Fails at rtkxhndl + 4 (a nop) with `ecx`, the frames given and one stack
// word, `first_stack_word`.
RecordFields record_in_the_handler(const std::vector<FrameFields>& frames, std::uint32_t first_stack_word,
                                   std::uint32_t ecx) {
    RecordFields record;
    record.context = ContextFields{};
    record.context->eip = 0x00402004;
    record.context->ecx = ecx;
    record.header.code_address = 0x00402004;
    record.code = Bytes{0x90};
    record.frames = frames;
    record.stack_words = {first_stack_word};
    return record;
}

// The report of the record with the lines of its chain below the heading;
// its one stack word is shown with its characters.
std::string report_with_chain(const RecordFields& record, const std::string& chain_lines,
                              const std::string& word_characters) {
    char stack_row[40];
    std::snprintf(stack_row, sizeof stack_row, "  \n 0012FF00 :%8.8X ", record.stack_words[0]);
    return DEFAULT_HEADING + NO_EXCEPTION + register_dump(*record.context) + EXECUTABLE_LINES + PLUS_LINE +
           "Failing instruction at 00402004 offset: 00000004 in <rtkxhndl>  <rtk>\n" + nop_listing(0x00402004) +
           CHAIN_HEADING + chain_lines + STACK_BOTTOM + stack_row + word_characters + STACK_TOP;
}

std::string report_of(const RecordFields& record) {
    const std::vector<RecordText> texts = texts_of(build_record(record));
    EXPECT_EQ(texts.size(), 1u);
    if (texts.empty()) return {};
    EXPECT_EQ(texts[0].standard_output, "");
    return texts[0].report;
}

TEST(ExtraLineTest, ShowsTheAddressAndTheContextsEcxBeforeTheFrames) {
    const RecordFields record = record_in_the_handler({{0x100, 0x20, 1, 2, 3}}, 0x00001234, 0x0BADF00D);
    EXPECT_EQ(report_of(record), report_with_chain(record,
                                                   "00000000 00001234 0BADF00D 00000000  \n"
                                                   "00000100 00000020 00000001 00000002  \n",
                                                   "4..."));
}

TEST(ExtraLineTest, NoExtraLineWhenTheAddressIsZero) {
    const RecordFields record = record_in_the_handler({}, 0, 0x0BADF00D);
    EXPECT_EQ(report_of(record), report_with_chain(record, "", "...."));
}

TEST(ExtraLineTest, AnExtraLineIntoTheHandlerGetsNoLineForAThirdArgument) {
    const RecordFields record = record_in_the_handler({{0x100, 0x20, 1, 2, 3}}, 0x00402110, 0x55);
    EXPECT_EQ(report_of(record),
              report_with_chain(record,
                                "00000000 00402110 00000055 00000000 offset: 00000010 in <rtkxhndl_tail>  <rtk> \n"
                                "                                 or offset:-000000f0 in <report>  <io>\n"
                                "00000100 00000020 00000001 00000002  \n",
                                ".!@."));
}

}  // namespace
}  // namespace qmx::testing
