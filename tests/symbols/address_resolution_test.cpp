#include "symbols/address_resolution.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "symbols/relocation.h"
#include "symbols/symbol_loader.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::build_symbol_file;
using testing::Bytes;
using testing::SymbolFields;

// An empty location means that no symbol was named. The alternative is nullopt when
// alternative_location returned false, which keeps "none offered" apart from an empty text.
struct Resolved {
    std::string location;
    std::optional<std::string> alternative;
};

// The order matters: locate_address fills result.location, and alternative_location then reads
// that text to decide whether the next symbol's group differs.
Resolved resolve(const ModuleTable& table, std::uint32_t address) {
    Resolved result;
    locate_address(table, address, result.location);
    std::string alternative;
    if (alternative_location(table, address, result.location, alternative)) result.alternative = alternative;
    return result;
}

// Leaves the slot unrelocated, so until relocate_module is called its symbols answer at their bare
// offsets, as if the base were 0.
void load(ModuleTable& table, std::size_t slot, const std::vector<SymbolFields>& symbols) {
    adopt_image(table.slots[slot], build_symbol_file(0, symbols));
}

// Slot 1 relocated to 0x10000000 by its anchor, slot 2 loaded and never
// relocated, the executable at its fixed base.
ModuleTable small_table() {
    ModuleTable table;
    // The two symbols at 0x200 tell the search directions apart: looking down from 0x200 finds
    // dupLate, the later record, while looking up from 0x190 finds dupEarly, the first one.
    load(table, 1,
         {{0x100, "first", "alpha"},
          {0x180, "anchor", "alpha"},
          {0x200, "dupEarly", "beta"},
          {0x200, "dupLate", "betamax"},
          {0x300, "pre", "beta"},
          {0x340, "last", "omega"}});
    // The base is the anchor's address less its offset: 0x10000180 - 0x180 = 0x10000000.
    relocate_module(table.slots[1], "anchor", 0x10000180);
    load(table, 2, {{0x10, "low", "lowgrp"}, {0x20, "low2", "other"}});
    load(table, EXE_SLOT, {{0x1000, "main", "exe"}, {0x2000, "exit", "exe2"}});
    // The executable is relocated without an anchor. Its symbols then count from 0x400000, so main
    // at offset 0x1000 answers at 0x401000.
    relocate_module(table.slots[EXE_SLOT], std::nullopt, 0);
    return table;
}

// One address in small_table() with the texts expected for it. An empty location stands for an
// address that gets no name.
struct ResolutionCase {
    const char* what;
    std::uint32_t address;
    const char* location;
    const char* alternative;  // null: none
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type. Without it a failing case would be printed as raw bytes.
void PrintTo(const ResolutionCase& c, std::ostream* os) { *os << c.what; }

class SmallTable : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(SmallTable, ResolvesTheAddress) {
    const ResolutionCase& c = GetParam();
    const Resolved resolved = resolve(small_table(), c.address);
    EXPECT_EQ(resolved.location, c.location);
    // Null has to be handled apart, because building a std::string from a null pointer is
    // undefined behaviour.
    if (c.alternative == nullptr) {
        EXPECT_EQ(resolved.alternative, std::nullopt);
    } else {
        EXPECT_EQ(resolved.alternative, std::optional<std::string>(c.alternative));
    }
}

// Distances are hexadecimal, with a minus sign for a symbol that lies ahead: 0x10000190 is 0x10
// past anchor (0x10000180) and 0x70 short of dupEarly (0x10000200). A slot's range ends at the 64
// KiB boundary above its last symbol and excludes that boundary. With the last symbol at
// 0x10000340, 0x1000FFFF still resolves, at distance 0xfcbf, and 0x10010000 does not. The `what`
// strings become test name suffixes, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmallTable,
    ::testing::Values(
        ResolutionCase{"address_zero", 0, "", nullptr},
        ResolutionCase{"exactly_at_a_symbol", 0x10000100, "offset: 00000000 in <first>  <alpha>", nullptr},
        ResolutionCase{"inside_a_symbol_next_in_same_group", 0x1000010c, "offset: 0000000c in <first>  <alpha>",
                       nullptr},
        ResolutionCase{"next_in_other_group_first_of_equal_offsets", 0x10000190,
                       "offset: 00000010 in <anchor>  <alpha>", "offset:-00000070 in <dupEarly>  <beta>"},
        ResolutionCase{"equal_offsets_at_or_below_the_later_wins", 0x10000200,
                       "offset: 00000000 in <dupLate>  <betamax>", nullptr},
        ResolutionCase{"next_group_is_a_prefix_of_this_group", 0x10000204, "offset: 00000004 in <dupLate>  <betamax>",
                       nullptr},
        ResolutionCase{"next_group_differs", 0x10000310, "offset: 00000010 in <pre>  <beta>",
                       "offset:-00000030 in <last>  <omega>"},
        ResolutionCase{"at_the_last_symbol", 0x10000340, "offset: 00000000 in <last>  <omega>", nullptr},
        ResolutionCase{"one_below_the_range_end", 0x1000FFFF, "offset: 0000fcbf in <last>  <omega>", nullptr},
        ResolutionCase{"at_the_range_end", 0x10010000, "", nullptr},
        ResolutionCase{"below_the_base", 0x0FFFFFFF, "", nullptr},
        ResolutionCase{"in_range_below_the_first_symbol", 0x10000050, "", nullptr},
        ResolutionCase{"unrelocated_slot_answers_low_addresses", 0x15, "offset: 00000005 in <low>  <lowgrp>",
                       "offset:-0000000b in <low2>  <other>"},
        ResolutionCase{"unrelocated_slot_below_its_first_symbol", 0x1, "", nullptr},
        ResolutionCase{"unrelocated_slot_top", 0xFFFF, "offset: 0000ffdf in <low2>  <other>", nullptr},
        ResolutionCase{"unrelocated_slot_range_end", 0x10000, "", nullptr},
        ResolutionCase{"exe_slot", 0x401000, "offset: 00000000 in <main>  <exe>", "offset:-00001000 in <exit>  <exe2>"},
        ResolutionCase{"exe_slot_top", 0x40FFFF, "offset: 0000dfff in <exit>  <exe2>", nullptr},
        ResolutionCase{"exe_slot_range_end", 0x410000, "", nullptr},
        ResolutionCase{"below_exe_base", 0x3FFFFF, "", nullptr},
        ResolutionCase{"top_of_address_space", 0xFFFFFFFF, "", nullptr}),
    [](const ::testing::TestParamInfo<ResolutionCase>& info) { return std::string(info.param.what); });

// The group of the next symbol against the group of the LocationText: the
// next group's bytes against the text after the last '<'.
struct GroupCase {
    const char* what;
    // The groups are std::string rather than const char* because some cases hold a zero byte that
    // has to count towards the length.
    std::string location_group;
    std::string next_group;
    bool alternative;
};

void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.what; }

class GroupComparison : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupComparison, DecidesWhetherAnAlternativeIsOffered) {
    const GroupCase& c = GetParam();
    ModuleTable table;
    // The address looked up below, 0x180, lies midway between the two symbols, so both distances
    // are 0x80 and only the groups vary from case to case.
    load(table, 1, {{0x100, "here", c.location_group}, {0x200, "next", c.next_group}});
    const Resolved resolved = resolve(table, 0x180);
    EXPECT_EQ(resolved.location, "offset: 00000080 in <here>  <" + c.location_group + ">");
    if (c.alternative) {
        EXPECT_EQ(resolved.alternative, "offset:-00000080 in <next>  <" + c.next_group + ">");
    } else {
        EXPECT_EQ(resolved.alternative, std::nullopt);
    }
}

// No alternative is offered when the next group's bytes are a prefix of what follows the last '<',
// with the closing '>' and the terminating zero counted in. For location group "abc" that is
// "abc>" and a zero, five bytes: "abc>" matches, while a sixth byte makes a difference. For "a<b"
// only "b>" is left to compare, so "b" matches and the identical group "a<b" does not. The
// explicit lengths 5 and 6 keep the zero byte, at which a plain literal would be cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupComparison,
    ::testing::Values(GroupCase{"equal", "abc", "abc", false}, GroupCase{"next_is_prefix", "abcd", "abc", false},
                      GroupCase{"next_is_longer", "abc", "abcd", true},
                      GroupCase{"next_differs_in_last_byte", "abc", "abd", true},
                      GroupCase{"next_takes_the_closing_bracket", "abc", "abc>", false},
                      GroupCase{"next_takes_the_terminating_zero", "abc", std::string("abc>\0", 5), false},
                      GroupCase{"next_needs_bytes_beyond_the_zero", "abc", std::string("abc>\0x", 6), true},
                      GroupCase{"next_empty", "abc", "", false}, GroupCase{"both_empty", "", "", false},
                      GroupCase{"empty_against_closing_bracket", "", ">", false},
                      GroupCase{"empty_against_text", "", "x", true},
                      GroupCase{"last_bracket_inside_the_group", "a<b", "b", false},
                      GroupCase{"whole_group_against_its_tail", "a<b", "a<b", true},
                      GroupCase{"differs_in_case", "abc", "ABC", true}),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.what); });

// How the relocation of a slot decides which addresses it answers for.
struct AnchorCase {
    // The symbols go into a slot whose "anchor" is asked to lie at 0x30000100. The address looked
    // up then shows which base came out of that.
    const char* what;
    std::vector<SymbolFields> symbols;
    std::uint32_t address;
    const char* location;
    const char* alternative;
};

void PrintTo(const AnchorCase& c, std::ostream* os) { *os << c.what; }

class AnchorRelocation : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(AnchorRelocation, ResolvesByTheRelocatedBase) {
    const AnchorCase& c = GetParam();
    ModuleTable table;
    load(table, 5, c.symbols);
    // If no symbol bears exactly this name the base is 0, and the slot answers at bare offsets
    // instead of around 0x30000000.
    relocate_module(table.slots[5], "anchor", 0x30000100);
    const Resolved resolved = resolve(table, c.address);
    EXPECT_EQ(resolved.location, c.location);
    if (c.alternative == nullptr) {
        EXPECT_EQ(resolved.alternative, std::nullopt);
    } else {
        EXPECT_EQ(resolved.alternative, std::optional<std::string>(c.alternative));
    }
}

// In the three sets without a symbol named exactly "anchor", the far symbol at 0x20000 puts the
// range end at 0x30000 for base 0. Addresses near 0x30000000 are therefore clearly out of range.
const std::vector<SymbolFields> PREFIX_NAMED = {{0x100, "anchorX", "a"}, {0x20000, "far", "b"}};
const std::vector<SymbolFields> CASE_DIFFERENT = {{0x100, "Anchor", "a"}, {0x20000, "far", "b"}};
const std::vector<SymbolFields> MISSING = {{0x100, "first", "a"}, {0x20000, "far", "b"}};
// The anchor at 0x200 decides: the base is 0x30000100 - 0x200 = 0x2FFFFF00, which puts mid at
// 0x30000000. Were the one at 0x80 taken, mid would lie at 0x30000180 and neither address tried
// with this set would fall in it.
const std::vector<SymbolFields> TWICE = {{0x80, "anchor", "a"}, {0x100, "mid", "b"}, {0x200, "anchor", "c"}};

// The missing-anchor cases show the base of 0 in their distances: 0x150 is 0x50 past first at
// 0x100 and 0x1feb0 short of far at 0x20000.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnchorRelocation,
    ::testing::Values(AnchorCase{"found",
                                 {{0x100, "anchor", "a"}, {0x200, "z", "b"}},
                                 0x30000110,
                                 "offset: 00000010 in <anchor>  <a>",
                                 "offset:-000000f0 in <z>  <b>"},
                      AnchorCase{"twice_the_later_decides", TWICE, 0x30000010, "offset: 00000010 in <mid>  <b>",
                                 "offset:-000000f0 in <anchor>  <c>"},
                      AnchorCase{"twice_the_earlier_does_not", TWICE, 0x30000090, "offset: 00000090 in <mid>  <b>",
                                 "offset:-00000070 in <anchor>  <c>"},
                      AnchorCase{"missing_answers_from_the_offsets", MISSING, 0x150, "offset: 00000050 in <first>  <a>",
                                 "offset:-0001feb0 in <far>  <b>"},
                      AnchorCase{"missing_range_ends_above_the_last_offset", MISSING, 0x2FFFF,
                                 "offset: 0000ffff in <far>  <b>", nullptr},
                      AnchorCase{"missing_range_end", MISSING, 0x30000, "", nullptr},
                      AnchorCase{"missing_anchor_address_not_held", MISSING, 0x30000150, "", nullptr},
                      AnchorCase{"prefix_named_is_no_anchor", PREFIX_NAMED, 0x150, "offset: 00000050 in <anchorX>  <a>",
                                 "offset:-0001feb0 in <far>  <b>"},
                      AnchorCase{"case_different_is_no_anchor", CASE_DIFFERENT, 0x150,
                                 "offset: 00000050 in <Anchor>  <a>", "offset:-0001feb0 in <far>  <b>"}),
    [](const ::testing::TestParamInfo<AnchorCase>& info) { return std::string(info.param.what); });

// Three ranges overlap here: slot 7 covers 0 up to 0x410000, while slot 8 and the executable both
// start at 0x400000 and end at 0x420000. The first slot whose range holds the address gives the
// answer, even if a later slot has a nearer symbol or the first has none to name.
TEST(SlotChoice, TheFirstSlotInIndexOrderWinsWhereRangesOverlap) {
    ModuleTable table;
    load(table, 7, {{0x400100, "wide", "w"}});  // anchor missing: answers from 0 to 0x410000
    relocate_module(table.slots[7], "anchor", 0x1234);
    load(table, 8, {{0, "anchor", "n"}, {0x10000, "narrow", "n"}});
    relocate_module(table.slots[8], "anchor", 0x400000);
    load(table, EXE_SLOT, {{0x1000, "main", "exe"}, {0x10000, "exit", "exe"}});
    relocate_module(table.slots[EXE_SLOT], std::nullopt, 0);

    // Slot 8 and the executable hold this address too, and main lies exactly on it, yet the
    // distance is counted from wide: 0x401000 - 0x400100 = 0xf00.
    EXPECT_EQ(resolve(table, 0x401000).location, "offset: 00000f00 in <wide>  <w>");
    EXPECT_EQ(resolve(table, 0x402000).location, "offset: 00001f00 in <wide>  <w>");
    // Below slot 7's first symbol: it answers, with nothing to name.
    EXPECT_EQ(resolve(table, 0x300000).location, "");
    // Beyond slot 7's range end slot 8 answers before the executable.
    EXPECT_EQ(resolve(table, 0x410000).location, "offset: 00000000 in <narrow>  <n>");
    // Clearing the flag alone takes the slot out of the search. Its image and base stay as they
    // are, and the executable's exit, also at 0x410000, is named next.
    table.slots[8].loaded = false;
    EXPECT_EQ(resolve(table, 0x410000).location, "offset: 00000000 in <exit>  <exe>");
}

// The range end is exclusive, so an address equal to it is passed on instead of being refused.
// Slots 0 and 1 share the end 0x20020000, where slot 2 begins, so the look-up has to pass over
// both of them.
TEST(SlotChoice, AnAddressAtARangeEndGoesOnToTheFollowingSlots) {
    ModuleTable table;
    load(table, 0, {{0, "anchor", "g"}, {0x10000, "top", "g"}});
    relocate_module(table.slots[0], "anchor", 0x20000000);  // last symbol 0x20010000, range end 0x20020000
    load(table, 1, {{0, "anchor", "h"}, {0xFFFF, "top1", "h"}});
    relocate_module(table.slots[1], "anchor", 0x20010000);  // last symbol 0x2001FFFF, range end 0x20020000
    load(table, 2, {{0, "anchor", "i"}});
    relocate_module(table.slots[2], "anchor", 0x20020000);

    // Slot 1 has a symbol exactly here, but slot 0 comes first and still holds the address, 0xffff
    // past its top at 0x20010000.
    EXPECT_EQ(resolve(table, 0x2001FFFF).location, "offset: 0000ffff in <top>  <g>");
    EXPECT_EQ(resolve(table, 0x20020000).location, "offset: 00000000 in <anchor>  <i>");
    table.slots[0].loaded = false;
    EXPECT_EQ(resolve(table, 0x2001FFFF).location, "offset: 00000000 in <top1>  <h>");
    EXPECT_EQ(resolve(table, 0x20020000).location, "offset: 00000000 in <anchor>  <i>");
}

// The last symbol at 0xFFFF0010 puts the range end at 0x100000000, which is 0 in 32 bits. No
// address is below 0, so the slot answers for none, not even for the address of its own anchor.
TEST(SlotChoice, ARangeEndThatWrapsToZeroAnswersForNoAddress) {
    ModuleTable table;
    load(table, 0, {{0, "anchor", "g"}, {0x10, "top", "g"}});
    relocate_module(table.slots[0], "anchor", 0xFFFF0000);
    EXPECT_EQ(resolve(table, 0xFFFF0000).location, "");
    EXPECT_EQ(resolve(table, 0xFFFF0010).location, "");
    EXPECT_EQ(resolve(table, 0xFFFFFFFF).location, "");
}

TEST(SlotChoice, SlotsWithoutAnImageAreSkipped) {
    ModuleTable table;
    // These values would make slot 0 cover 0x1010 if the search went by addresses alone. As the
    // slot has no image, slot 1 answers instead, with 0x1010 - 0x10 = 0x1000.
    table.slots[0].base = 0x1000;  // left by nothing but a test: no image
    table.slots[0].last_symbol_address = 0x2000;
    load(table, 1, {{0x10, "one", "g"}});
    EXPECT_EQ(resolve(table, 0x1010).location, "offset: 00001000 in <one>  <g>");
    EXPECT_EQ(resolve(ModuleTable{}, 0x1010).location, "");
}

// Zero gives no name although a symbol lies at offset 0 of a slot with base 0. Address 1 in the
// same slot does resolve, so it is the address and not the range that is refused.
TEST(SlotChoice, AddressZeroIsNeverResolvedEvenWhereARangeBeginsAtZero) {
    ModuleTable table;
    load(table, 0, {{0, "zero", "g"}, {0x10, "ten", "h"}});
    EXPECT_EQ(resolve(table, 0).location, "");
    EXPECT_EQ(resolve(table, 0).alternative, std::nullopt);
    EXPECT_EQ(resolve(table, 1).location, "offset: 00000001 in <zero>  <g>");
}

// The output string is written only on success, so a caller that reuses it must go by the return
// value: after a false it still holds the earlier text. On success the old content is replaced,
// not appended to.
TEST(AlternativeText, IsReplacedByTheNextOneAndLeftUntouchedWhenThereIsNone) {
    const ModuleTable table = small_table();
    std::string location;
    std::string alternative = "earlier";
    locate_address(table, 0x10000100, location);
    EXPECT_FALSE(alternative_location(table, 0x10000100, location, alternative));
    EXPECT_EQ(alternative, "earlier");
    locate_address(table, 0x10000190, location);
    EXPECT_TRUE(alternative_location(table, 0x10000190, location, alternative));
    EXPECT_EQ(alternative, "offset:-00000070 in <dupEarly>  <beta>");
    locate_address(table, 0x10000310, location);
    EXPECT_TRUE(alternative_location(table, 0x10000310, location, alternative));
    EXPECT_EQ(alternative, "offset:-00000030 in <last>  <omega>");
}

// The group is taken from the text passed in, not from the symbol found at the address. The next
// symbol's group here is "beta". Up to the zero byte the text ends in "alp>", which differs, so an
// alternative is offered. Reading on to the "<beta>" behind the zero would have given a match and
// no alternative.
TEST(AlternativeText, ComparesOnlyUpToTheFirstZeroByteOfTheLocationText) {
    const ModuleTable table = small_table();
    // The text ends at its zero byte: its last '<' opens "alp".
    const std::string location("offset: 00000010 in <anchor>  <alp>\0<beta>", 42);
    std::string alternative;
    EXPECT_TRUE(alternative_location(table, 0x10000190, location, alternative));
    // The symbol at this address has group "alpha", but the text says "beta", and the text
    // decides.
    EXPECT_FALSE(alternative_location(table, 0x10000190, "offset: 00000010 in <anchor>  <beta>", alternative));
}

// Guards against cutting or fixed-size buffers: the group has 65535 bytes, the largest length that
// 16 bits can hold, and must come out whole in the alternative.
TEST(LocationText, HoldsLongNamesAndGroupsWhole) {
    const std::string name(300, 'n');
    const std::string group(0xFFFF, 'g');
    ModuleTable table;
    load(table, 1, {{0x10, name, "short"}, {0x20, "next", group}});
    const Resolved resolved = resolve(table, 0x11);
    EXPECT_EQ(resolved.location, "offset: 00000001 in <" + name + ">  <short>");
    EXPECT_EQ(resolved.alternative, "offset:-0000000f in <next>  <" + group + ">");
}

TEST(LocationText, ComesFromWholeRecordsOfACutImage) {
    const Bytes whole = build_symbol_file(0, {{0x10, "one", "g"}, {0x20, "two", "h"}});
    ModuleTable table;
    // Dropping two bytes leaves the record of "two" incomplete, so it must count neither as a
    // symbol at or below the address nor as a next one.
    adopt_image(table.slots[1], Bytes(whole.begin(), whole.end() - 2));
    const Resolved resolved = resolve(table, 0x8000);
    // The distance shows which record was used: 0x8000 - 0x10 = 0x7ff0, where a use of "two" would
    // give 0x7fe0.
    EXPECT_EQ(resolved.location, "offset: 00007ff0 in <one>  <g>");
    EXPECT_EQ(resolved.alternative, std::nullopt);
}

// Covers an image built from no symbols and three bytes that form no usable image. Relocating
// either must cope with finding no anchor and no last symbol, and the look-up then ends with empty
// results.
TEST(LocationText, AnImageWithoutRecordsNamesNothing) {
    ModuleTable table;
    adopt_image(table.slots[1], build_symbol_file(0, {}));
    relocate_module(table.slots[1], "anchor", 0x5000);
    adopt_image(table.slots[2], Bytes{1, 2, 3});
    relocate_module(table.slots[2], "anchor", 0x5000);
    EXPECT_EQ(resolve(table, 0x10).location, "");
    EXPECT_EQ(resolve(table, 0x10).alternative, std::nullopt);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_of(const ModuleTable& table) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    for (const AnsweringRange& range : answering_ranges(table)) ranges.emplace_back(range.begin, range.end);
    return ranges;
}

// The ranges of the slots the tests above resolve through, sorted and merged:
// overlapping and touching ones become one, a range that wraps past the top
// and a slot without an image give none.
TEST(AnsweringRanges, HoldEveryAddressASlotAnswersFor) {
    using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_EQ(ranges_of(small_table()), (Ranges{{0, 0x10000}, {0x400000, 0x410000}, {0x10000000, 0x10010000}}));
    ModuleTable overlapping;
    load(overlapping, 7, {{0x400100, "wide", "w"}});
    relocate_module(overlapping.slots[7], "anchor", 0x1234);
    load(overlapping, 8, {{0, "anchor", "n"}, {0x10000, "narrow", "n"}});
    relocate_module(overlapping.slots[8], "anchor", 0x400000);
    load(overlapping, 0, {{0, "anchor", "g"}, {0x10, "top", "g"}});
    relocate_module(overlapping.slots[0], "anchor", 0xFFFF0000);
    overlapping.slots[1].base = 0x50000000;  // no image
    overlapping.slots[1].last_symbol_address = 0x50001000;
    EXPECT_EQ(ranges_of(overlapping), (Ranges{{0, 0x420000}}));
    ModuleTable touching;
    load(touching, 0, {{0, "anchor", "g"}, {0x10000, "top", "g"}});
    relocate_module(touching.slots[0], "anchor", 0x20000000);
    load(touching, 2, {{0, "anchor", "i"}});
    relocate_module(touching.slots[2], "anchor", 0x20020000);
    EXPECT_EQ(ranges_of(touching), (Ranges{{0x20000000, 0x20030000}}));
    EXPECT_EQ(ranges_of(ModuleTable{}), Ranges{});
}

}  // namespace
}  // namespace qmx
