// Whole runs of the tool over records with a code dump: the failing
// instruction named by the executable's symbols, the look-ahead that gives
// the call chain its extra first line, and the listing in the report.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "report_texts.h"
#include "tool_runner.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using namespace testing;  // the report texts
using testing::Bytes;
using testing::ContextFields;
using testing::FrameFields;
using testing::RecordFields;
using testing::ScratchDirectory;
using testing::SymbolFields;
using testing::ToolRun;

// Valid for the first record of a file only; a later record has PLUS_LINE alone.
const std::string MODULE_LIST = EXECUTABLE_LINES + PLUS_LINE;
// Written when the run gets through the whole file, so the tests of a failing section expect no
// such line. The name must match the one run() passes.
const std::string END = "end of processing for file a.trp\n";
// The AlternativeText line when the symbol after the handler lies in "lib".
const std::string LIB_ALTERNATIVE = "                               or offset:-0000000b in <after_handler>  <lib>\n";

// Changes Eip alone, so a record under test must leave the other registers at their defaults for
// the dump to match.
std::string registers(std::uint32_t eip) {
    ContextFields context;
    context.eip = eip;
    return register_dump(context);
}

// The stack dump of a record's two words, the second "abcd".
std::string stack_dump(const std::string& first_word_and_chars) {
    // The row starts at 0012FF00, the Esp of the default context. The argument carries both words
    // and their eight characters.
    return "\n/*----- Stack Bottom ---*/  \n 0012FF00 :" + first_word_and_chars + "\n/*----- Stack Top -----*/\n";
}
// The bytes of 0x00402010 are 10 20 40 00 in memory: a dot for the unprintable 10, a blank, "@"
// and a dot for zero.
const std::string STACK_WITH_CALLER = stack_dump("00402010 64636261 . @.abcd");

// The executable's symbols; the executable lies at 0x400000.
std::vector<SymbolFields> exe_symbols(const std::string& group_after_handler = "handler") {
    // The group of after_handler decides whether an alternative is offered. At 0x401235 the tool
    // is 5 bytes into rtkxhndl and 0xb before after_handler; with both in "handler" one line is
    // enough, while "lib" adds the second. The last symbol, "other", has none after it, so
    // 0x402010 resolves to it without an alternative.
    return {{0x1000, "start", "app"},
            {0x1230, "rtkxhndl", "handler"},
            {0x1240, "after_handler", group_after_handler},
            {0x2000, "other", "app2"}};
}

// nop; nop; push ebp; mov ebp, esp; mov eax, [ebp+8]; ret; nop
const Bytes HANDLER_CODE = {0x90, 0x90, 0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0xC3, 0x90};
const std::string HANDLER_LOCATION = "Failing instruction at 00401235 offset: 00000005 in <rtkxhndl>  <handler>\n";
// The mark stands at 0x401235 because the two nops, the push and the two-byte mov take up the
// first 5 bytes of the dump.
const std::string HANDLER_LISTING =
    "++++++++++++++++++++++++++++++++++++++++++++\n"
    "\n"
    "0x00401230 nop                                                             \n"
    "0x00401231 nop                                                             \n"
    "0x00401232 push         ebp                                                \n"
    "0x00401233 mov          ebp, esp                                           \n"
    "0x00401235 mov          eax, dword ptr [ebp+0x08]                           <<<<\n"
    "0x00401238 ret                                                             \n"
    "0x00401239 nop                                                             \n"
    "\n"
    "++++++++++++++++++++++++++++++++++++++++++++\n";
// The first stack word 0x00402010 named, with the context's Ecx.
const std::string EXTRA_CHAIN_LINE = "00000000 00402010 00000055 00000000 offset: 00000010 in <other>  <app2> \n";

// A record failing inside the exception handler, whose first stack word
// lies in "other".
RecordFields handler_record() {
    // There are no frames, so a line in the chain of this record can only come from the
    // look-ahead. Ecx keeps its default, the 00000055 of the extra line.
    RecordFields record;
    record.header.code_address = 0x00401230;
    record.code = HANDLER_CODE;
    ContextFields context;
    context.eip = 0x00401235;
    record.context = context;
    record.stack_words = {0x00402010, 0x64636261};
    return record;
}

// Ends with the chain heading; each test appends the chain, the stack dump and the closing line it
// expects. `location_lines` takes the alternative's line too, since that stands before the
// listing.
std::string first_record_until_chain(const std::string& location_lines) {
    return DEFAULT_HEADING + NO_EXCEPTION + registers(0x00401235) + MODULE_LIST + location_lines + HANDLER_LISTING +
           CHAIN_HEADING;
}

// GoogleTest makes a new fixture object for each test, so each one works in its own scratch
// directory.
class FailingInstructionOutput : public ::testing::Test {
protected:
    // The symbol file goes into a subdirectory, away from the trap file, so it has to be found
    // through "-p syms". Both paths are relative and depend on the working directory set here.
    ToolRun run(const Bytes& trap_file, const std::vector<SymbolFields>& symbols = exe_symbols()) {
        std::filesystem::create_directory(dir.file("syms"));
        dir.write("syms/QMXSRV.dbg", testing::build_symbol_file(0, symbols));
        dir.write("a.trp", trap_file);
        testing::ToolOptions options;
        options.working_directory = dir.path();
        return testing::run_tool({"-p", "syms", "a.trp"}, options);
    }
    ScratchDirectory dir;
};

// The extra line has a zero in place of the frame pointer, then the first stack word as its
// address, Ecx and another zero. The word is read ahead of its turn and still appears in the stack
// dump afterwards.
TEST_F(FailingInstructionOutput, HandlerLocationLooksAheadForTheExtraFirstChainLine) {
    const ToolRun result = run(testing::build_record(handler_record()));
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_output,
              first_record_until_chain(HANDLER_LOCATION) + EXTRA_CHAIN_LINE + STACK_WITH_CALLER + END);
}

// A zero word counts as no address. The dump shows it all the same, as four dots.
TEST_F(FailingInstructionOutput, FirstStackWordZeroGivesNoExtraLine) {
    RecordFields record = handler_record();
    record.stack_words = {0, 0x64636261};
    const ToolRun result = run(testing::build_record(record));
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_output,
              first_record_until_chain(HANDLER_LOCATION) + stack_dump("00000000 64636261 ....abcd") + END);
}

// The stack word is still 0x00402010, which would resolve, so the missing chain line is due to the
// alternative alone.
TEST_F(FailingInstructionOutput, AlternativeTextGetsItsLineAndStopsTheLookAhead) {
    const ToolRun result = run(testing::build_record(handler_record()), exe_symbols("lib"));
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_output,
              first_record_until_chain(HANDLER_LOCATION + LIB_ALTERNATIVE) + STACK_WITH_CALLER + END);
}

// Both return addresses lie in the handler, and 0x00402010 as third argument would resolve, yet
// neither entry gets more than its two messages. The extra line still comes first, because the
// look-ahead reaches the stack word behind the bad entries.
TEST_F(FailingInstructionOutput, LookAheadPassesOverInvalidFrameEntries) {
    RecordFields record = handler_record();
    // Misaligned, then not above the one before; neither is resolved.
    record.frames = {{0x0012FF81, 0x00401235, 1, 2, 0x00402010}, {0x0012FF90, 0x00401235, 4, 5, 6}};
    const ToolRun result = run(testing::build_record(record));
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.standard_output, first_record_until_chain(HANDLER_LOCATION) + EXTRA_CHAIN_LINE +
                                          "Invalid input file detected when reading code call chain ebp = 0012ff81\n"
                                          ">>> Invalid input file detected when reading call chain ebp = 0012ff81\n"
                                          "Invalid input file detected when reading code call chain ebp = 0012ff90\n"
                                          ">>> Invalid input file detected when reading call chain ebp = 0012ff90\n" +
                                          STACK_WITH_CALLER + END);
}

TEST_F(FailingInstructionOutput, FrameListCutShortGivesNoExtraLineButTheListingStays) {
    RecordFields record = handler_record();
    record.frames = {{0x0012FF80, 0x00500000, 1, 2, 3}, {0x0012FFA0, 0x00500000, 4, 5, 6}};
    // Counted from the end, the file holds 8 bytes of stack words, two 4-byte fields and the
    // second entry of 20 bytes. Taking off 26 bytes leaves 10 of that entry.
    Bytes trap_file = testing::build_record(record);
    // Cut inside the second entry.
    trap_file.resize(trap_file.size() - 4 - 4 - 8 - 10);
    const ToolRun result = run(trap_file);
    EXPECT_EQ(result.status, 0);
    // The stack word is gone, so the look-ahead has nothing to show. The chain then names
    // 0012ff80, the last whole entry, and the missing stack dump ends the run.
    EXPECT_EQ(result.standard_output, first_record_until_chain(HANDLER_LOCATION) +
                                          "0012FF80 00500000 00000001 00000002  \n"
                                          "Invalid input file detected when reading code call chain ebp = 0012ff80\n"
                                          ">>> Invalid input file detected when reading call chain ebp = 0012ff80\n"
                                          "Invalid input file detected when reading stack dump section\n"
                                          ">>> Invalid input file detected when reading stack dump section\n");
}

// The failure comes after the location lines, both the handler's and the alternative's, and ends
// the run before the listing, the chain heading and the stack dump.
TEST_F(FailingInstructionOutput, CodeSizeZeroEndsInTheCodeDumpFailureAfterTheHeadingLine) {
    RecordFields record = handler_record();
    record.code = Bytes{};
    const ToolRun result = run(testing::build_record(record), exe_symbols("lib"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_output, DEFAULT_HEADING + NO_EXCEPTION + registers(0x00401235) + MODULE_LIST +
                                          HANDLER_LOCATION + LIB_ALTERNATIVE +
                                          "Invalid input file detected when reading code dump section\n"
                                          ">>> Invalid input file detected when reading code dump section\n");
}

// Checks that nothing of the first record's look-ahead carries over: the second has the same first
// stack word, but fails in "other" and so gets an empty chain.
TEST_F(FailingInstructionOutput, SecondRecordOutsideTheHandlerGetsNoExtraLine) {
    RecordFields second = handler_record();
    second.header.code_address = 0x00402000;
    // The push, the two-byte mov and the nop take 4 bytes, which puts an instruction start at the
    // failing address 0x00402004.
    second.code = Bytes{0x55, 0x8B, 0xEC, 0x90, 0x8B, 0x45, 0x08};
    second.context->eip = 0x00402004;
    const ToolRun result = run(testing::build_trap_file({handler_record(), second}));
    EXPECT_EQ(result.status, 4);
    // Here PLUS_LINE stands without the executable's lines, which the first record has already
    // given.
    const std::string second_record =
        DEFAULT_HEADING + NO_EXCEPTION + registers(0x00402004) + PLUS_LINE +
        "Failing instruction at 00402004 offset: 00000004 in <other>  <app2>\n"
        "++++++++++++++++++++++++++++++++++++++++++++\n"
        "\n"
        "0x00402000 push         ebp                                                \n"
        "0x00402001 mov          ebp, esp                                           \n"
        "0x00402003 nop                                                             \n"
        "0x00402004 mov          eax, dword ptr [ebp+0x08]                           <<<<\n"
        "\n"
        "++++++++++++++++++++++++++++++++++++++++++++\n" +
        CHAIN_HEADING + STACK_WITH_CALLER;
    EXPECT_EQ(result.standard_output,
              first_record_until_chain(HANDLER_LOCATION) + EXTRA_CHAIN_LINE + STACK_WITH_CALLER + second_record + END);
}

}  // namespace
}  // namespace qmx
