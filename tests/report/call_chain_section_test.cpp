/*
 * Builds trap files with chosen frame lists, runs the tool on them and compares the whole of
 * standard output, the report and the exit status. The case tables hold just the chain's own
 * lines; the test bodies put the fixed lead, heading and stack dump round them, so a stray blank
 * anywhere fails the test. Whole files end in the closing line and status 4. Files cut inside the
 * frame list lose their stack dump too, which ends the run with status 0 and no closing line.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "chain_and_dump_texts.h"

namespace qmx::testing {
namespace {

// One stack word at Esp 0, written after every chain of these tests.
const std::string SHORT_DUMP = STACK_BOTTOM + "  \n 00000000 :41424344 DCBA" + STACK_TOP;

// Sets neither a context nor code, so the text before the chain is record_lead() with its default
// arguments. The stack word is needed because a stack dump without words would end the run as a
// failure.
RecordFields record_with_frames(const std::vector<FrameFields>& frames) {
    RecordFields record;
    record.frames = frames;
    // Shown as DCBA, since the bytes lie in memory lowest first: 44 43 42 41.
    record.stack_words = {0x41424344};
    return record;
}

// Without an outfile both messages land on standard output, the plain one first. Their wording
// differs ("code call chain" against "call chain"), and `ebp` must be given as eight lower-case
// digits, unlike the upper case of valid chain lines.
std::string invalid_entry_pair(const std::string& ebp) {
    return "Invalid input file detected when reading code call chain ebp = " + ebp + "\n" +
           ">>> Invalid input file detected when reading call chain ebp = " + ebp + "\n";
}

// `name` becomes part of the test's name, so it must be unique in its list and hold only letters
// and digits.
struct ChainCase {
    const char* name;
    std::vector<FrameFields> frames;
    std::string chain_lines;  // everything between the heading and the stack dump
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing case
// instead of the bytes of the struct.
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class CallChainTest : public ::testing::TestWithParam<ChainCase> {};

// The run gets no outfile, so the report and the messages arrive interleaved in one stream, which
// also checks their order.
TEST_P(CallChainTest, WritesTheChainOfTheFrameList) {
    const ChainCase& c = GetParam();
    ScratchDirectory scratch;
    const ToolRun run = run_on_trap_file(scratch, build_trap_file({record_with_frames(c.frames)}));
    EXPECT_EQ(run.standard_output, record_lead() + CHAIN_HEADING + c.chain_lines + SHORT_DUMP + END_OF_PROCESSING);
    EXPECT_EQ(run.status, 4);
}

// 0x401010 lies 0x10 past main, which starts at 0x401000.
const std::string MAIN_PLUS_10 = "offset: 00000010 in <main>  <app>";
// The next symbol, helper at 0x401800, lies in another group, so it is offered as well: 0x401010 -
// 0x401800 = -0x7f0.
const std::string HELPER_ALTERNATIVE = "                                 or offset:-000007f0 in <helper>  <lib>\n";

// A frame pointer passes when it is zero, or a multiple of 4 above the one before. After a bad
// entry the next ones fail too, until a zero: 0x20 and 0x30 are refused after the repeated 0x10,
// then 0 passes and 0x40 after it. A chain line shows the first two arguments; the third appears,
// as the address of a line of its own, when the return address lies in the handler. That is why
// 0x401010 as third argument adds nothing to the frame in main.
INSTANTIATE_TEST_SUITE_P(
    FrameLists, CallChainTest,
    ::testing::Values(ChainCase{"OnlyTheTerminator", {}, ""},
                      ChainCase{"UnresolvedReturnAddressEndsInTwoBlanks",
                                {{0x0012FF80, 0x00001234, 0x11, 0x22, 0x33}},
                                "0012FF80 00001234 00000011 00000022  \n"},
                      ChainCase{"ZeroFramePointerIsValidAndComparedWithNext",
                                {{0, 0x10, 1, 2, 3}, {4, 0x20, 5, 6, 7}},
                                "00000000 00000010 00000001 00000002  \n"
                                "00000004 00000020 00000005 00000006  \n"},
                      ChainCase{"EqualFramePointerIsInvalid",
                                {{0x100, 0x10, 1, 2, 3}, {0x100, 0x20, 4, 5, 6}},
                                "00000100 00000010 00000001 00000002  \n" + invalid_entry_pair("00000100")},
                      ChainCase{"UnalignedFramePointerShownInLowerCase",
                                {{0x0012FFA0, 0x00ABCDEF, 0xFACE, 0xBEEF, 0}, {0x0012FFAE, 0x00ABCDEF, 0, 0, 0}},
                                "0012FFA0 00ABCDEF 0000FACE 0000BEEF  \n" + invalid_entry_pair("0012ffae")},
                      ChainCase{"UnalignedFirstEntry", {{0x1001, 0x10, 1, 2, 3}}, invalid_entry_pair("00001001")},
                      ChainCase{"InvalidUntilAZeroFramePointer",
                                {{0x10, 0x10, 1, 1, 1},
                                 {0x10, 0x20, 2, 2, 2},
                                 {0x20, 0x30, 3, 3, 3},
                                 {0x30, 0x40, 4, 4, 4},
                                 {0, 0x50, 5, 5, 5},
                                 {0x40, 0x60, 6, 6, 6},
                                 {0x42, 0x70, 7, 7, 7}},
                                "00000010 00000010 00000001 00000001  \n" + invalid_entry_pair("00000010") +
                                    invalid_entry_pair("00000020") + invalid_entry_pair("00000030") +
                                    "00000000 00000050 00000005 00000005  \n"
                                    "00000040 00000060 00000006 00000006  \n" +
                                    invalid_entry_pair("00000042")},
                      ChainCase{"ResolvedReturnAddressWithItsAlternative",
                                {{0x100, 0x401010, 1, 2, 0x401010}},
                                "00000100 00401010 00000001 00000002 " + MAIN_PLUS_10 + " \n" + HELPER_ALTERNATIVE},
                      ChainCase{"HandlerFrameWithoutAlternativeResolvesArg3",
                                {{0x100, 0x402010, 1, 2, 0x401010}},
                                "00000100 00402010 00000001 00000002 offset: 00000010 in <rtkxhndl>  <rtk> \n"
                                "00000000 00401010 00000000 00000000 " +
                                    MAIN_PLUS_10 + " \n" + HELPER_ALTERNATIVE},
                      ChainCase{"HandlerFrameWithAlternativeThenUnresolvedArg3",
                                {{0x100, 0x402110, 1, 2, 0x07000000}},
                                "00000100 00402110 00000001 00000002 offset: 00000010 in <rtkxhndl_tail>  <rtk> \n"
                                "                                 or offset:-000000f0 in <report>  <io>\n"
                                "00000000 07000000 00000000 00000000  \n"},
                      ChainCase{"InvalidEntryIntoTheHandlerIsNotResolved",
                                {{0x100, 0x401010, 1, 2, 3}, {0x100, 0x402010, 4, 5, 0x401010}},
                                "00000100 00401010 00000001 00000002 " + MAIN_PLUS_10 + " \n" + HELPER_ALTERNATIVE +
                                    invalid_entry_pair("00000100")}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

// With an outfile the two messages part: the plain one stays on standard output and the one marked
// ">>> " goes into the report. 0x102 is above 0x100 but no multiple of 4.
TEST(CallChainMessages, PlainLineOnStandardOutputAndMarkedLineInTheReport) {
    ScratchDirectory scratch;
    const Bytes trap = build_trap_file({record_with_frames({{0x100, 0x10, 1, 2, 3}, {0x102, 0x20, 4, 5, 6}})});
    const ToolRun run = run_on_trap_file(scratch, trap, {"out.txt"});
    EXPECT_EQ(run.standard_output,
              "Invalid input file detected when reading code call chain ebp = 00000102\n" + END_OF_PROCESSING);
    EXPECT_EQ(scratch.read_text("out.txt"),
              record_lead() + CHAIN_HEADING + "00000100 00000010 00000001 00000002  \n" +
                  ">>> Invalid input file detected when reading call chain ebp = 00000102\n" + SHORT_DUMP);
    EXPECT_EQ(run.status, 4);
}

// The list is cut `kept` bytes after the record's 300-byte header.
struct CutCase {
    const char* name;
    // An entry takes 20 bytes, five 32-bit words, so 2 * 20 + 10 keeps two entries and half of the
    // third.
    std::size_t kept;
    std::string chain_lines;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutCallChainTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutCallChainTest, NamesTheLastWholeEntryThenTheStackDumpFails) {
    const CutCase& c = GetParam();
    const RecordFields record =
        record_with_frames({{0x100, 0x10, 1, 2, 3}, {0x200, 0x20, 4, 5, 6}, {0x300, 0x30, 7, 8, 9}});
    Bytes trap = build_trap_file({record});
    // The frame list starts at byte 300 because this record has no sections before it; adding one
    // to record_with_frames would shift every cut.
    trap.resize(300 + c.kept);
    ScratchDirectory scratch;
    const ToolRun run = run_on_trap_file(scratch, trap);
    EXPECT_EQ(run.standard_output, record_lead() + CHAIN_HEADING + c.chain_lines + STACK_DUMP_FAILURE);
    EXPECT_EQ(run.status, 0);
}

// The third arguments, 3 and 6, are not shown.
const std::string TWO_ENTRIES =
    "00000100 00000010 00000001 00000002  \n"
    "00000200 00000020 00000004 00000005  \n";

// A cut after whole entries names the last of them, 0x200, whether or not part of the next is
// there. With no whole entry there is no pointer to name, so the chain stays empty and just the
// stack dump failure follows.
INSTANTIATE_TEST_SUITE_P(
    CutLists, CutCallChainTest,
    ::testing::Values(CutCase{"InsideTheThirdEntry", 2 * 20 + 10, TWO_ENTRIES + invalid_entry_pair("00000200")},
                      CutCase{"AtTheThirdFramePointer", 2 * 20, TWO_ENTRIES + invalid_entry_pair("00000200")},
                      CutCase{"InsideTheFirstFramePointer", 2, ""}, CutCase{"InsideTheFirstEntry", 12, ""}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qmx::testing
