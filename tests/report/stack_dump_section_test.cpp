#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
    ::testing::Values(RowCase{"OneWord", 0x0012FF00, {0x64636261}, "  \n 0012FF00 :64636261 abcd"},
                      RowCase{"FourWords",
                              0x0012FF00,
                              {0x30303030, 0x31313131, 0x32323232, 0x33333333},
                              "  \n 0012FF00 :30303030 31313131 32323232 33333333 0000111122223333"},
                      RowCase{"EightWordsWrapPastTheTopOfTheAddressSpace",
                              0xFFFFFFF0,
                              {0x41414141, 0x42424242, 0x43434343, 0x44444444, 0x45454545, 0x46464646, 0x47474747,
                               0x48484848},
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
    EXPECT_EQ(
        run.standard_output,
        report_of(0x0012FF00, STACK_BOTTOM + "  \n 0012FF00 :31313131 32323232 33333333 111122223333" + STACK_TOP) +
            report_of(std::nullopt, STACK_BOTTOM + "  \n 0012FF0C :34343434 35353535 44445555" + STACK_TOP, false) +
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

// A stack of 512 MiB, all present in the file, under a limit of 256 MiB of
// address space: the words are written in pieces, never held whole, from the
// file itself and from a pipe (which spools what does not fit in memory).
// Windows has no limit to set (see unbounded_memory_reason): there the same
// ways run, reading the words from the file and from the spool file, with
// the 2 GiB of address space as their only bound.
constexpr std::uint32_t LARGE_STACK_WORDS = 0x08000000;      // 512 MiB
constexpr const char* LARGE_STACK_LIMIT = "--as=268435456";  // 256 MiB

// The trap file: one word 31313131 and then zeros (a hole in the file).
void write_large_stack_trap(const ScratchDirectory& scratch) {
    RecordFields record = record_with_stack(0x0012FF00, {0x31313131});
    record.word_count = LARGE_STACK_WORDS;
    Bytes trap = build_trap_file({record});
    scratch.write("in.trp", trap);
    std::filesystem::resize_file(scratch.file("in.trp"), trap.size() - 4 + 4ull * LARGE_STACK_WORDS);
    scratch.write("QMXSRV.dbg", executable_symbols());
}

std::string stack_row(std::uint32_t address, const std::string& words_and_characters) {
    char lead[16];
    std::snprintf(lead, sizeof lead, "  \n %8.8X :", address);
    return lead + words_and_characters;
}

const std::string ZERO_ROW_TAIL = "00000000 00000000 00000000 00000000 ................";

std::string read_part(const std::string& path, std::uint64_t offset, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string part(size, '\0');
    in.read(part.data(), static_cast<std::streamsize>(size));
    part.resize(static_cast<std::size_t>(in.gcount()));
    return part;
}

// The report, checked by its length, its head, a row in the middle and its
// tail, without reading its 2 GiB; the texts with the platform's line ends.
void expect_large_stack_report(const std::string& path) {
    const auto row = [](std::uint64_t index, const std::string& words_and_characters) {
        return with_platform_line_ends(
            stack_row(static_cast<std::uint32_t>(0x0012FF00 + 16 * index), words_and_characters));
    };
    const std::string lead = with_platform_line_ends(report_of(0x0012FF00, "") + STACK_BOTTOM);
    const std::string top = with_platform_line_ends(STACK_TOP);
    const std::uint64_t row_size = row(0, ZERO_ROW_TAIL).size();
    const std::uint64_t rows = LARGE_STACK_WORDS / 4;
    const std::uint64_t size = lead.size() + rows * row_size + top.size();
    EXPECT_EQ(std::filesystem::file_size(path), size);
    EXPECT_EQ(read_part(path, 0, lead.size() + row_size),
              lead + row(0, "31313131 00000000 00000000 00000000 1111............"));
    const std::uint64_t middle = rows / 2 + 7;
    EXPECT_EQ(read_part(path, lead.size() + middle * row_size, row_size), row(middle, ZERO_ROW_TAIL));
    EXPECT_EQ(read_part(path, size - row_size - top.size(), row_size + top.size()), row(rows - 1, ZERO_ROW_TAIL) + top);
}

TEST(StackDump, AStackLargerThanTheMemoryAllowedIsWrittenInPieces) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than a 256 MiB limit allows";
#endif
    if (const std::optional<std::string> reason = unbounded_memory_reason()) GTEST_SKIP() << *reason;
    ScratchDirectory scratch;
    write_large_stack_trap(scratch);
    const struct {
        const char* what;
        ToolOptions::StandardInput way;  // of the trap file to the tool's /dev/stdin
    } inputs[] = {
        {"a regular file", ToolOptions::StandardInput::file},
        {"a pipe", ToolOptions::StandardInput::pipe},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.what);
        ToolOptions options;
        options.working_directory = scratch.path();
        options.standard_input = input.way;
        options.standard_input_file = "in.trp";
#if !defined(_WIN32)
        options.wrapper = {"prlimit", LARGE_STACK_LIMIT, "--"};
#endif
        const ToolRun run = run_tool({"-p", ".", "/dev/stdin", "report.txt"}, options);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 4);
        EXPECT_EQ(run.standard_output, "end of processing for file /dev/stdin\n");
        EXPECT_EQ(run.standard_error, "");
        expect_large_stack_report(scratch.file("report.txt"));
        std::filesystem::remove(scratch.file("report.txt"));
    }
}

}  // namespace
}  // namespace qmx::testing
