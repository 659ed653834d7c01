#include <gtest/gtest.h>

#include <filesystem>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "chain_and_dump_texts.h"

namespace qmx::testing {
namespace {

RecordFields record_with_stack(std::optional<std::uint32_t> esp, const std::vector<std::uint32_t>& words) {
    RecordFields record;
    if (esp) {
        record.context = ContextFields{};
        record.context->esp = *esp;
    }
    record.stack_words = words;
    return record;
}

std::string report_of(std::optional<std::uint32_t> esp, const std::string& dump, bool first_record = true) {
    return record_lead(esp, first_record) + CHAIN_HEADING + dump;
}

TEST(StackDump, FiveWordsInAFullRowAndAnUnfinishedOne) {
    ScratchDirectory scratch;
    // File bytes 61 62 63 64, 00 00 00 00, 48 65 6C 6C, 6F 21 0A 7E, 10 20 30 41.
    const RecordFields record =
        record_with_stack(0x0012FF00, {0x64636261, 0x00000000, 0x6C6C6548, 0x7E0A216F, 0x41302010});
    const ToolRun run = run_on_trap_file(scratch, build_trap_file({record}));
    EXPECT_EQ(run.standard_output, report_of(0x0012FF00,
                                             "\n/*----- Stack Bottom ---*/  \n"
                                             " 0012FF00 :64636261 00000000 6C6C6548 7E0A216F abcd....Hello!.~  \n"
                                             " 0012FF10 :41302010 . 0A\n"
                                             "/*----- Stack Top -----*/\n") +
                                       END_OF_PROCESSING);
    EXPECT_EQ(run.status, 4);
}

struct RowCase {
    const char* name;
    std::uint32_t esp;
    std::vector<std::uint32_t> words;
    std::string rows;  // between the bottom and the top line
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class StackDumpRowsTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(StackDumpRowsTest, WritesTheRows) {
    const RowCase& c = GetParam();
    ScratchDirectory scratch;
    const ToolRun run = run_on_trap_file(scratch, build_trap_file({record_with_stack(c.esp, c.words)}));
    EXPECT_EQ(run.standard_output, report_of(c.esp, STACK_BOTTOM + c.rows + STACK_TOP) + END_OF_PROCESSING);
    EXPECT_EQ(run.status, 4);
}

INSTANTIATE_TEST_SUITE_P(
    WordCounts, StackDumpRowsTest,
    ::testing::Values(
        RowCase{"OneWord", 0x0012FF00, {0x64636261}, "  \n 0012FF00 :64636261 abcd"},
        RowCase{"FourWords",
                0x0012FF00,
                {0x30303030, 0x31313131, 0x32323232, 0x33333333},
                "  \n 0012FF00 :30303030 31313131 32323232 33333333 0000111122223333"},
        RowCase{"EightWordsWrapPastTheTopOfTheAddressSpace",
                0xFFFFFFF0,
                {0x41414141, 0x42424242, 0x43434343, 0x44444444, 0x45454545, 0x46464646, 0x47474747, 0x48484848},
                "  \n FFFFFFF0 :41414141 42424242 43434343 44444444 AAAABBBBCCCCDDDD"
                "  \n 00000000 :45454545 46464646 47474747 48484848 EEEEFFFFGGGGHHHH"},
        // Bytes 1F 20 7F 80 and FF 41 20 7E: 0x20 to 0x7F stand for themselves.
        RowCase{"CharactersOfBoundaryBytes",
                0x0012FF00,
                {0x807F201F, 0x7E2041FF},
                "  \n 0012FF00 :807F201F 7E2041FF . \x7F..A ~"}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

TEST(StackDump, ASecondRecordWithoutContextStartsWhereTheFirstEnded) {
    ScratchDirectory scratch;
    const RecordFields first = record_with_stack(0x0012FF00, {0x31313131, 0x32323232, 0x33333333});
    const RecordFields second = record_with_stack(std::nullopt, {0x34343434, 0x35353535});
    const ToolRun run = run_on_trap_file(scratch, build_trap_file({first, second}));
    EXPECT_EQ(run.standard_output,
              report_of(0x0012FF00, STACK_BOTTOM + "  \n 0012FF00 :31313131 32323232 33333333 111122223333" +
                                        STACK_TOP) +
                  report_of(std::nullopt, STACK_BOTTOM + "  \n 0012FF0C :34343434 35353535 44445555" + STACK_TOP,
                            false) +
                  END_OF_PROCESSING);
    EXPECT_EQ(run.status, 4);
}

TEST(StackDump, ZeroWordsIsAStackDumpFailureAfterTheCallChain) {
    ScratchDirectory scratch;
    const ToolRun run = run_on_trap_file(scratch, build_trap_file({record_with_stack(0x0012FF00, {})}));
    EXPECT_EQ(run.standard_output, report_of(0x0012FF00, "") + STACK_DUMP_FAILURE);
    EXPECT_EQ(run.status, 0);
}

TEST(StackDump, MissingWordsAreAStackDumpFailureWithNothingOfTheDumpWritten) {
    ScratchDirectory scratch;
    RecordFields record = record_with_stack(0x0012FF00, {0x31313131, 0x32323232});
    record.word_count = 3;
    const ToolRun run = run_on_trap_file(scratch, build_trap_file({record}));
    EXPECT_EQ(run.standard_output, report_of(0x0012FF00, "") + STACK_DUMP_FAILURE);
    EXPECT_EQ(run.status, 0);
}

// Any allocation for the missing words would exceed the limit and end the tool.
// Windows has no limit to set (see unbounded_memory_reason): there the tool's
// 2 GiB of address space are its only bound.
void limit_memory_to_one_gib(ToolOptions& options) {
#if defined(_WIN32)
    (void)options;
#elif defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory needs more address space than any limit
    // on it allows; its own allocator enforces the limit instead.
    const char* inherited = std::getenv("ASAN_OPTIONS");
    options.environment["ASAN_OPTIONS"] =
        std::string(inherited != nullptr ? inherited : "") + ":max_allocation_size_mb=1024";
#else
    options.wrapper = {"prlimit", "--as=1073741824"};
#endif
}

TEST(StackDump, AWordCountBeyondTheFileIsRefusedWithoutAllocatingForIt) {
    if (const std::optional<std::string> reason = unbounded_memory_reason()) GTEST_SKIP() << *reason;
    ScratchDirectory scratch;
    RecordFields record = record_with_stack(0x0012FF00, {0x31313131, 0x32323232});
    record.word_count = 0xFFFFFFFF;  // 16 GiB of words, far above the memory allowed
    scratch.write("in.trp", build_trap_file({record}));
    scratch.write("QMXSRV.dbg", executable_symbols());
    ToolOptions options;
    options.working_directory = scratch.path();
    limit_memory_to_one_gib(options);
    const ToolRun run = run_tool({"-p", ".", "in.trp"}, options);
    EXPECT_EQ(run.standard_output, report_of(0x0012FF00, "") + STACK_DUMP_FAILURE);
    EXPECT_EQ(run.status, 0);
}

// Runs the tool, under the memory limit, on a record whose stack dump of
// `word_count` words the file holds whole (as a hole after the first word).
ToolRun run_on_sparse_stack(std::uint32_t word_count) {
    ScratchDirectory scratch;
    RecordFields record = record_with_stack(0x0012FF00, {0x31313131});
    record.word_count = word_count;
    Bytes trap = build_trap_file({record});
    trap.resize(trap.size() - 4);  // the one word given; the rest of the file is a hole
    scratch.write("in.trp", trap);
    std::filesystem::resize_file(scratch.file("in.trp"), trap.size() + 4ull * word_count);
    scratch.write("QMXSRV.dbg", executable_symbols());
    ToolOptions options;
    options.working_directory = scratch.path();
    limit_memory_to_one_gib(options);
    return run_tool({"-p", ".", "in.trp"}, options);
}

TEST(StackDump, WordsTheFileHoldsButMemoryCannotAreAStackDumpFailure) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator ends the process instead of failing an allocation";
#endif
    if (const std::optional<std::string> reason = unbounded_memory_reason()) GTEST_SKIP() << *reason;
    const ToolRun run = run_on_sparse_stack(0x60000000);  // 1.5 Gi words, 6 GiB
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.standard_output, report_of(0x0012FF00, "") + STACK_DUMP_FAILURE);
    EXPECT_EQ(run.status, 0);
}

// Between 2 and 4 GiB: a size that a 32-bit process can count but no buffer
// of it can hold, whatever memory is free.
TEST(StackDump, WordsBeyondWhatABufferCanHoldAreAStackDumpFailure) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator ends the process instead of failing an allocation";
#endif
    if (const std::optional<std::string> reason = unbounded_memory_reason()) GTEST_SKIP() << *reason;
    const ToolRun run = run_on_sparse_stack(0x28000000);  // 2.5 GiB
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.standard_output, report_of(0x0012FF00, "") + STACK_DUMP_FAILURE);
    EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace qmx::testing
