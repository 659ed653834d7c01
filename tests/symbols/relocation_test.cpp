/*
 * Checks the base and the last symbol address that relocate_module derives from a record's symbol
 * image. The table cases build an image, adopt it into a record, relocate it once and compare both
 * fields with the listed values. The remaining tests relocate one record several times, or use
 * images that are cut short, to show that nothing of an earlier state survives.
 */
#include "symbols/relocation.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "symbols/symbol_loader.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::build_symbol_file;
using testing::Bytes;
using testing::SymbolFields;

// The image goes through adopt_image, as relocation needs a record that already holds its symbols.
ModuleRecord loaded_record(const Bytes& image) {
    ModuleRecord record;
    adopt_image(record, image);
    return record;
}

// One image and anchor with the fields expected afterwards. A case without an anchor stands for
// the executable's slot, and its anchor_address is 0.
struct RelocationCase {
    const char* what;
    std::vector<SymbolFields> symbols;
    std::optional<std::string> anchor;
    std::uint32_t anchor_address;
    std::uint32_t base;
    std::uint32_t last_symbol_address;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RelocationCase; a failure then shows the case's name instead of its bytes.
void PrintTo(const RelocationCase& c, std::ostream* os) { *os << c.what; }

class Relocation : public ::testing::TestWithParam<RelocationCase> {};

TEST_P(Relocation, FixesBaseAndLastSymbolAddress) {
    const RelocationCase& c = GetParam();
    ModuleRecord record = loaded_record(build_symbol_file(0x1122334455667788ull, c.symbols));
    // A base of 0 in the cases without a match therefore has to be written by the relocation, not
    // merely left alone.
    record.base = 0xDEAD;  // whatever an earlier relocation left
    // The view points into the parameter's own string, which outlives the call.
    std::optional<std::string_view> anchor;
    if (c.anchor) anchor = *c.anchor;
    relocate_module(record, anchor, c.anchor_address);
    EXPECT_EQ(record.base, c.base);
    EXPECT_EQ(record.last_symbol_address, c.last_symbol_address);
    EXPECT_EQ(record.dbg_time.value(), 0x1122334455667788ull);
}

// The anchor is neither first nor last, so the two results come from different records: 0x10000250
// - 0x250 = 0x10000000 is the base, and adding 0x900 gives 0x10000900.
const std::vector<SymbolFields> THREE = {{0x100, "start", "g"}, {0x250, "anchor", "g"}, {0x900, "end", "g"}};

// In the wrapping case 0x1000 - 0x2000 gives 0xFFFFF000, and adding 0x3000 comes back round to
// 0x2000. With two anchors the first would give base 0x10000200, the later one gives 0x10000000.
// The case names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Relocation,
    ::testing::Values(
        RelocationCase{"anchor_once", THREE, "anchor", 0x10000250, 0x10000000, 0x10000900},
        RelocationCase{"anchor_twice_the_later_wins",
                       {{0x100, "anchor", "g"}, {0x200, "x", "g"}, {0x300, "anchor", "g"}, {0x400, "y", "g"}},
                       "anchor",
                       0x10000300,
                       0x10000000,
                       0x10000400},
        RelocationCase{"longer_name_with_anchor_prefix_does_not_match",
                       {{0x100, "anchorX", "g"}, {0x200, "z", "g"}},
                       "anchor",
                       0x10000100,
                       0,
                       0x200},
        RelocationCase{"name_differing_in_case_does_not_match",
                       {{0x100, "Anchor", "g"}, {0x200, "z", "g"}},
                       "anchor",
                       0x10000100,
                       0,
                       0x200},
        RelocationCase{"anchor_prefix_of_name_does_not_match", {{0x100, "anc", "g"}}, "anchor", 0x5000, 0, 0x100},
        RelocationCase{"anchor_missing_base_zero", THREE, "nothing", 0x10000250, 0, 0x900},
        RelocationCase{"exe_slot_fixed_base_whatever_the_names", THREE, std::nullopt, 0, EXE_IMAGE_BASE,
                       EXE_IMAGE_BASE + 0x900},
        RelocationCase{
            "base_wraps", {{0x2000, "anchor", "g"}, {0x3000, "z", "g"}}, "anchor", 0x1000, 0xFFFFF000, 0x2000},
        RelocationCase{"no_records_last_offset_counts_as_zero", {}, "anchor", 0x1234, 0, 0},
        RelocationCase{"no_records_exe_slot", {}, std::nullopt, 0, EXE_IMAGE_BASE, EXE_IMAGE_BASE}),
    [](const ::testing::TestParamInfo<RelocationCase>& info) { return std::string(info.param.what); });

// The third relocation finds no anchor and must fall back to base 0 rather than keep 0x20000000
// from the second.
TEST(RelocationAgain, RecomputesFromTheNewAnchorAddress) {
    ModuleRecord record = loaded_record(build_symbol_file(0, THREE));
    relocate_module(record, "anchor", 0x10000250);
    relocate_module(record, "anchor", 0x20000250);
    EXPECT_EQ(record.base, 0x20000000u);
    EXPECT_EQ(record.last_symbol_address, 0x20000900u);
    relocate_module(record, "missing", 0x20000250);
    EXPECT_EQ(record.base, 0u);
    EXPECT_EQ(record.last_symbol_address, 0x900u);
}

TEST(RelocationOfDamagedImages, AFileShorterThanItsHeaderHasZeroTimeAndNoSymbols) {
    ModuleRecord record = loaded_record(Bytes{1, 2, 3});
    // A time other than zero beforehand shows that relocating overwrites it even when the image
    // has no header to read.
    record.dbg_time = FILETIME{5, 6};
    relocate_module(record, "anchor", 0x1000);
    EXPECT_EQ(record.dbg_time.value(), 0u);
    EXPECT_EQ(record.base, 0u);
    EXPECT_EQ(record.last_symbol_address, 0u);
}

TEST(RelocationOfDamagedImages, ACutLastRecordIsNeitherAnchorNorLastSymbol) {
    const Bytes whole = build_symbol_file(0, {{0x100, "first", "g"}, {0x800, "anchor", "g"}});
    // One byte less cuts the group of the second record, so the whole record drops out: its name
    // gives no base, and the last offset is 0x100 instead of 0x800.
    ModuleRecord record = loaded_record(Bytes(whole.begin(), whole.end() - 1));
    relocate_module(record, "anchor", 0x10000800);
    EXPECT_EQ(record.base, 0u);
    EXPECT_EQ(record.last_symbol_address, 0x100u);
}

}  // namespace
}  // namespace qmx
