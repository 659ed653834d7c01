// The indexed resolution and relocation against the plain walk, on images
// of random records: ascending, in no order, with many equal offsets.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "linear_resolution.h"
#include "symbols/address_resolution.h"
#include "symbols/relocation.h"
#include "symbols/symbol_loader.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::Bytes;
using testing::SymbolFields;

// How the offsets of one image follow each other: never falling, each drawn on its own, or only 0,
// 0x40, 0x80 and 0xC0.
enum class Order { ascending, any, few_offsets };

// Every draw comes from the one generator, so each depends on all draws before it. Adding,
// removing or reordering a draw changes all the images and addresses that follow for that seed.
class RandomImages {
public:
    // most_records is an exclusive bound and must be at least 1: the default gives 0 to 39
    // records.
    explicit RandomImages(unsigned seed, std::uint32_t most_records = 40)
        : random_(seed), most_records_(most_records) {}

    // The distribution includes both its ends, hence bound - 1. A bound of 0 would wrap to the
    // full range, so callers pass at least 1.
    std::uint32_t below(std::uint32_t bound) {
        return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random_);
    }
    bool one_in(std::uint32_t n) { return below(n) == 0; }

    std::vector<SymbolFields> symbols(Order order) {
        const std::uint32_t count = below(most_records_);
        std::vector<SymbolFields> result;
        std::uint32_t offset = below(0x100);
        for (std::uint32_t i = 0; i < count; ++i) {
            switch (order) {
                case Order::ascending:
                    if (!one_in(3)) offset += below(0x80);  // runs of equal offsets
                    break;
                case Order::any:
                    // Most offsets crowd below 0x3000, so that later records often lie lower than
                    // earlier ones; about one in ten lies anywhere in the 32-bit range, which also
                    // lets base plus offset wrap.
                    offset = one_in(10) ? below(0xFFFFFFFFu) : below(0x3000);
                    break;
                case Order::few_offsets:
                    offset = 0x40 * below(4);
                    break;
            }
            // A braced list is evaluated from left to right, so the name is always drawn before
            // the group.
            result.push_back({offset, NAMES[below(std::size(NAMES))], GROUPS[below(std::size(GROUPS))]});
        }
        return result;
    }

    Bytes image(Order order) {
        Bytes bytes = testing::build_symbol_file(below(0xFFFFFFFFu), symbols(order));
        // About one image in five is resized to between 1 byte and its full length, which can end
        // it inside the header or inside a record.
        if (one_in(5) && !bytes.empty()) bytes.resize(below(static_cast<std::uint32_t>(bytes.size())) + 1);
        return bytes;
    }

    // Addresses around the symbols, bases and range ends of the table's slots,
    // and anywhere.
    std::vector<std::uint32_t> addresses(const ModuleTable& table) {
        std::vector<std::uint32_t> result = {0, 1, 0xFFFFFFFFu};
        for (const ModuleRecord& record : table.slots) {
            if (!record.loaded) continue;
            const std::uint32_t end = (record.last_symbol_address + 0x10000u) & 0xFFFF0000u;
            // Adding 0xFFFFFFFF is subtracting 1 in 32 bits, so each edge is tried exactly, one
            // above and one below.
            for (std::uint32_t near : {record.base, end, record.last_symbol_address}) {
                for (std::uint32_t delta : {0u, 1u, 0xFFFFFFFFu}) result.push_back(near + delta);
            }
            SymbolWalk walk(record.image);
            SymbolEntry entry;
            while (walk.next(entry)) {
                // With few_offsets the extra 0x20 falls halfway between two neighbouring offsets.
                for (std::uint32_t delta : {0u, 1u, 0xFFFFFFFFu, 0x20u})
                    result.push_back(record.base + entry.offset + delta);
            }
        }
        for (int i = 0; i < 20; ++i) result.push_back(below(0xFFFFFFFFu));
        return result;
    }

    // random_table draws its anchors from the first three names, so their position matters:
    // "Anchor" and "anchorX" are near misses of "anchor" by case and by length.
    static constexpr const char* NAMES[] = {"anchor", "Anchor", "anchorX", "f", "g", ""};
    // Groups that are prefixes of one another, or hold brackets or zero characters, reach the edge
    // cases of comparing a group with the text after the last '<'. The two with zeros need the
    // explicit length, since a plain literal would end at the first zero.
    inline static const std::string GROUPS[] = {
        "", "a", "ab", "abc", "abd", "b", "a<b", "ab>", std::string("ab>\0", 4), std::string("ab>\0z", 5), "<", ">"};

private:
    std::mt19937 random_;
    std::uint32_t most_records_;
};

// EXE_SLOT is among them because it is relocated without an anchor, unlike the others.
constexpr std::size_t SLOTS_USED[] = {0, 1, 2, EXE_SLOT};

// Loads random images into a few slots and relocates them the ways the
// module list does, checking each relocation against the plain walk.
ModuleTable random_table(RandomImages& random, Order order) {
    ModuleTable table;
    for (std::size_t slot : SLOTS_USED) {
        // About a quarter of the slots stay unloaded, so the lookup has to pass over gaps.
        if (random.one_in(4)) continue;
        adopt_image(table.slots[slot], random.image(order));
        ModuleRecord& record = table.slots[slot];
        const int relocations = static_cast<int>(random.below(3));  // 0: loaded, never relocated
        for (int i = 0; i < relocations; ++i) {
            std::optional<std::string_view> anchor;
            if (slot != EXE_SLOT) anchor = RandomImages::NAMES[random.below(3)];
            const std::uint32_t anchor_address = slot == EXE_SLOT ? 0 : random.below(0xFFFFFFFFu);
            // The plain walk reads only the image, so a second relocation is checked without
            // regard to what the first one left in the record.
            const testing::LinearRelocation expected = testing::linear_relocation(record, anchor, anchor_address);
            relocate_module(record, anchor, anchor_address);
            // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
            // function returns a table.
            EXPECT_EQ(record.base, expected.base);
            EXPECT_EQ(record.last_symbol_address, expected.last_symbol_address);
        }
    }
    return table;
}

// Each round builds a new table and asks both implementations about every address chosen for it.
// The location is checked first because it is then the input of the alternative.
void compare_with_the_walk(Order order, unsigned seed, std::uint32_t most_records = 40, int rounds = 300) {
    RandomImages random(seed, most_records);
    std::string location;
    // Kept across all rounds: when no alternative is produced the text must stay as the last
    // success left it, or "untouched" before the first.
    std::string alternative = "untouched";
    for (int round = 0; round < rounds; ++round) {
        const ModuleTable table = random_table(random, order);
        for (std::uint32_t address : random.addresses(table)) {
            locate_address(table, address, location);
            const std::string expected_location = testing::linear_locate(table, address);
            ASSERT_EQ(location, expected_location) << "round " << round << " address " << address;

            const std::string before = alternative;
            const bool produced = alternative_location(table, address, location, alternative);
            const std::optional<std::string> expected = testing::linear_alternative(table, address, location);
            ASSERT_EQ(produced, expected.has_value()) << "round " << round << " address " << address;
            ASSERT_EQ(alternative, expected.value_or(before)) << "round " << round << " address " << address;
        }
    }
}

TEST(IndexedResolution, AgreesWithTheWalkOnAscendingImages) { compare_with_the_walk(Order::ascending, 1); }

TEST(IndexedResolution, AgreesWithTheWalkOnImagesInNoOrder) { compare_with_the_walk(Order::any, 2); }

TEST(IndexedResolution, AgreesWithTheWalkOnManyEqualOffsets) { compare_with_the_walk(Order::few_offsets, 3); }

// Images of thousands of records, so that the search crosses many blocks and
// groups of blocks of the index.
TEST(IndexedResolution, AgreesWithTheWalkOnLargeImages) {
    // Up to 1999 records an image but only 4 rounds, since the addresses grow with the records and
    // the plain walk starts from the beginning for each of them.
    compare_with_the_walk(Order::ascending, 4, 2000, 4);
    compare_with_the_walk(Order::any, 5, 2000, 4);
}

// Unordered records: the walk stops at the first record above the address,
// even where later records lie nearer to it.
TEST(IndexedResolution, StopsWhereTheWalkStopsInAnUnorderedImage) {
    // The slot is never relocated, so its base is 0 and addresses equal offsets. For 0x290 the
    // walk passes 0x100 and stops at 0x300, giving distances 0x190 and 0x70, although 0x280 lies
    // nearer.
    ModuleTable table;
    adopt_image(table.slots[1],
                testing::build_symbol_file(
                    0, {{0x100, "a", "g1"}, {0x300, "c", "g3"}, {0x200, "b", "g2"}, {0x280, "d", "g4"}}));
    std::string location;
    std::string alternative;
    locate_address(table, 0x290, location);
    EXPECT_EQ(location, "offset: 00000190 in <a>  <g1>");
    EXPECT_TRUE(alternative_location(table, 0x290, location, alternative));
    EXPECT_EQ(alternative, "offset:-00000070 in <c>  <g3>");
    // Nothing lies above 0x300, so the walk runs to the end and keeps the last record, at 0x280,
    // although an earlier one matches exactly. For the same reason there is no alternative.
    locate_address(table, 0x300, location);
    EXPECT_EQ(location, "offset: 00000080 in <d>  <g4>");
    EXPECT_FALSE(alternative_location(table, 0x300, location, alternative));
}

// The anchors give 0x1100 - 0x100 = 0x1000 and 0x1100 - 0x200 = 0xF00. The last step returns to
// the first name after a miss, so a remembered result must not be used for a different name.
TEST(IndexedRelocation, AnotherAnchorNameIsLookedUpAfresh) {
    ModuleRecord record;
    adopt_image(record, testing::build_symbol_file(0, {{0x100, "one", "g"}, {0x200, "two", "g"}}));
    relocate_module(record, "one", 0x1100);
    EXPECT_EQ(record.base, 0x1000u);
    relocate_module(record, "two", 0x1100);
    EXPECT_EQ(record.base, 0xF00u);
    relocate_module(record, "three", 0x1100);
    EXPECT_EQ(record.base, 0u);
    relocate_module(record, "one", 0x2100);
    EXPECT_EQ(record.base, 0x2000u);
}

}  // namespace
}  // namespace qmx
