// The stack scan: the words among the first bytes of a stack dump that name
// a symbol, with their stack addresses, and no more bytes than the bound.
#include "analysis/stack_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysed_trap.h"
#include "triage_world.h"

namespace qmx {
namespace {

using namespace testing::world;

// Runs the stack scan over built records and compares what it lists, reduced to a stack address, a
// word and a symbol text. record_with_stack() supplies a dump that mixes words naming symbols with
// words that do not, and hits_of() flattens a scan for comparison. The tests vary the byte bound,
// leave the scan off, cut the dump short and overfill the list.
struct Hit {
    std::uint32_t stack_address;
    std::uint32_t word;
    std::string location;
    friend bool operator==(const Hit&, const Hit&) = default;
};

// GoogleTest prints through this when two lists differ; hexadecimal makes the output readable
// against the addresses in the test.
std::ostream& operator<<(std::ostream& out, const Hit& hit) {
    return out << std::hex << hit.stack_address << " " << hit.word << " " << hit.location;
}

testing::RecordFields record_with_stack() {
    testing::RecordFields record = thread_at(SQL_EXECUTE + 0x25);
    // Fixes where the dump starts, so word i lies at 0012FF00 + 4 * i, as the notes beside the
    // words assume.
    record.context->esp = 0x0012FF00;
    record.stack_words = {
        0x0012FF30,          // 0012FF00: a frame pointer
        SQL_EXECUTE + 0x2A,  // 0012FF04
        SQL_BASE + 0x10,     // 0012FF08: in QMXSQL's range, below its first symbol
        0x7C901234,          // 0012FF0C: in no module
        RTK_ALLOC + 0x10,    // 0012FF10
        0x00000000,          // 0012FF14
        SERVER_LOOP + 0x10,  // 0012FF18
    };
    return record;
}

std::vector<Hit> hits_of(const StackScan& scan) {
    std::vector<Hit> hits;
    for (const ScannedWord& word : scan.words) {
        // Dereferences the location unchecked, relying on the scan to list only words that
        // resolved to a symbol.
        hits.push_back({word.stack_address, word.resolved.address, word.resolved.location->text});
    }
    return hits;
}

TEST(StackScan, ListsTheWordsThatNameASymbolWithinTheBound) {
    const Hit execute{0x0012FF04, SQL_EXECUTE + 0x2A, "offset: 0000002a in <sql_execute>  <sqlexec.c>"};
    const Hit alloc{0x0012FF10, RTK_ALLOC + 0x10, "offset: 00000010 in <rtk_alloc>  <rtkmem.c>"};
    const Hit loop{0x0012FF18, SERVER_LOOP + 0x10, "offset: 00000010 in <server_loop>  <qmxsrv.c>"};
    const struct {
        std::uint64_t bound;
        std::uint64_t scanned;
        std::vector<Hit> hits;
    } cases[] = {
        {DEFAULT_SCAN_BYTES, 28, {execute, alloc, loop}},
        {28, 28, {execute, alloc, loop}},
        {27, 24, {execute, alloc}},  // whole words only
        {8, 8, {execute}},
        {7, 4, {}},
        {1, 0, {}},
    };
    for (const auto& c : cases) {
        // The bound is rounded down to whole words: 27 gives 6 words, or 24 bytes, and so misses
        // server_loop in the seventh. 7 gives one word, the frame pointer, which names nothing.
        AnalysisSettings settings;
        settings.scan_bytes = c.bound;
        const testing::AnalysedTrap trap(testing::build_trap_file({record_with_stack()}), symbol_files(), settings);
        ASSERT_EQ(trap.records.size(), 1u);
        ASSERT_TRUE(trap.records[0].scan);
        const StackScan& scan = *trap.records[0].scan;
        // Reports the bound as asked for, not the rounded number of bytes.
        EXPECT_EQ(scan.bound, c.bound);
        EXPECT_EQ(scan.address, 0x0012FF00u);
        EXPECT_EQ(scan.bytes_scanned, c.scanned) << c.bound;
        // Holds even where the bound stops before the end of the dump, so it must not be read as
        // saying the whole dump was scanned.
        EXPECT_TRUE(scan.read_whole);
        EXPECT_EQ(hits_of(scan), c.hits) << c.bound;
    }
}

TEST(StackScan, OnlyWhenAskedForAndWithAStackDump) {
    const testing::AnalysedTrap plain(testing::build_trap_file({record_with_stack()}), symbol_files());
    EXPECT_FALSE(plain.records.at(0).scan);
    testing::RecordFields cut = record_with_stack();
    // Overrides the count written to the file while only seven words follow.
    cut.word_count = 1000;  // more than the file holds: the stack dump is cut short
    AnalysisSettings settings;
    settings.scan_bytes = DEFAULT_SCAN_BYTES;
    const testing::AnalysedTrap trap(testing::build_trap_file({cut}), symbol_files(), settings);
    ASSERT_EQ(trap.records.size(), 1u);
    EXPECT_EQ(trap.records[0].cut_short, RecordElement::stack_dump);
    // A cut dump gives no scan at all, not a partial one from the words that are there.
    EXPECT_FALSE(trap.records[0].scan);
}

}  // namespace
}  // namespace qmx

namespace qmx {
namespace {

TEST(StackScan, ListsAtMostItsLimitAndCountsTheRest) {
    testing::RecordFields record = thread_at(SQL_EXECUTE + 0x25);
    // Every word resolves, so the list's limit is the only thing that can leave some out.
    record.stack_words.assign(MAX_SCANNED_WORDS + 3, SQL_EXECUTE + 0x2A);
    AnalysisSettings settings;
    // Needs 64 bits: narrowed to 32 it would become 0 and ask for no scan.
    settings.scan_bytes = 1ull << 32;
    const testing::AnalysedTrap trap(testing::build_trap_file({record}), symbol_files(), settings);
    ASSERT_TRUE(trap.records.at(0).scan);
    const StackScan& scan = *trap.records[0].scan;
    // The limit caps the list, not the reading: all the words are scanned, and the three beyond it
    // are only counted.
    EXPECT_EQ(scan.bytes_scanned, 4 * record.stack_words.size());
    EXPECT_EQ(scan.words.size(), MAX_SCANNED_WORDS);
    EXPECT_EQ(scan.words_left_out, 3u);
    // The last entry is word MAX_SCANNED_WORDS - 1 counted from esp, so the words kept are those
    // at the lowest addresses.
    EXPECT_EQ(scan.words.back().stack_address, record.context->esp + 4 * (MAX_SCANNED_WORDS - 1));
}

}  // namespace
}  // namespace qmx
