// The index's blocks of 32 records and the run starts they keep, against the
// plain walk: blocks whose offsets never fall (run starts kept), blocks with a
// fall somewhere (none kept), blocks too long for 16-bit run starts, and
// every relocation by the anchor the image was built for and by others.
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

enum class Shape { ascending, one_fall_in_some_blocks, long_records, equal_runs };

struct ShapeCase {
    const char* name;
    Shape shape;
};

std::vector<SymbolFields> symbols_of(Shape shape, std::mt19937& random, std::size_t count) {
    const auto below = [&random](std::uint32_t bound) {
        return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random);
    };
    std::vector<SymbolFields> symbols;
    std::uint32_t offset = below(0x40);
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = "s" + std::to_string(i);
        std::string group = "g" + std::to_string(i / (1 + below(12)));
        switch (shape) {
            case Shape::ascending:
                offset += below(0x30);
                break;
            case Shape::one_fall_in_some_blocks:
                offset += below(0x30);
                if (below(40) == 0) offset -= std::min<std::uint32_t>(offset, below(0x200));
                break;
            case Shape::long_records:
                // Eight records of about 3 KiB span more than 16 bits.
                offset += below(0x30);
                name.append(2000 + below(2000), 'n');
                break;
            case Shape::equal_runs:
                if (below(6) == 0) offset += 1 + below(4);
                break;
        }
        if (i % 97 == 5) name = "anchor";
        symbols.push_back({offset, name, group});
    }
    return symbols;
}

class IndexBlocks : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(IndexBlocks, ResolutionAgreesWithTheWalk) {
    std::mt19937 random(static_cast<unsigned>(GetParam().shape) + 11);
    for (const std::size_t count : {31, 32, 33, 63, 64, 65, 200, 1500}) {
        SCOPED_TRACE(count);
        const Bytes image = testing::build_symbol_file(7, symbols_of(GetParam().shape, random, count));
        ModuleTable table;
        adopt_image(table.slots[1], image, "anchor");
        relocate_module(table.slots[1], "anchor", 0x10000000);
        std::vector<std::uint32_t> addresses = {0, 1, 0xFFFFFFFFu};
        SymbolWalk walk(table.slots[1].image);
        SymbolEntry entry;
        while (walk.next(entry)) {
            for (std::uint32_t delta : {0u, 1u, 0xFFFFFFFFu, 0x11u}) {
                addresses.push_back(table.slots[1].base + entry.offset + delta);
            }
        }
        std::string location;
        std::string alternative;
        for (const std::uint32_t address : addresses) {
            locate_address(table, address, location);
            ASSERT_EQ(location, testing::linear_locate(table, address)) << address;
            const bool produced = alternative_location(table, address, location, alternative);
            const std::optional<std::string> expected = testing::linear_alternative(table, address, location);
            ASSERT_EQ(produced, expected.has_value()) << address;
            if (produced) {
                ASSERT_EQ(alternative, *expected) << address;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, IndexBlocks,
                         ::testing::Values(ShapeCase{"ascending", Shape::ascending},
                                           ShapeCase{"one_fall_in_some_blocks", Shape::one_fall_in_some_blocks},
                                           ShapeCase{"long_records", Shape::long_records},
                                           ShapeCase{"equal_runs", Shape::equal_runs}),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// The anchor an image was built for is answered by the image; any other is
// walked for once and kept in the slot; either way as the plain walk finds it.
TEST(IndexBlocksRelocation, EveryAnchorNameAgreesWithTheWalk) {
    std::mt19937 random(5);
    const Bytes image = testing::build_symbol_file(7, symbols_of(Shape::one_fall_in_some_blocks, random, 700));
    for (const std::optional<std::string_view> built_for :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{"anchor"},
          std::optional<std::string_view>{"s3"}}) {
        ModuleRecord record;
        adopt_image(record, image, built_for);
        for (const std::optional<std::string_view> anchor :
             {std::optional<std::string_view>{"anchor"}, std::optional<std::string_view>{"s3"},
              std::optional<std::string_view>{"anchor"}, std::optional<std::string_view>{"none"},
              std::optional<std::string_view>{}, std::optional<std::string_view>{"s699"}}) {
            const testing::LinearRelocation expected = testing::linear_relocation(record, anchor, 0x20000000);
            relocate_module(record, anchor, 0x20000000);
            EXPECT_EQ(record.base, expected.base) << anchor.value_or("(none)");
            EXPECT_EQ(record.last_symbol_address, expected.last_symbol_address) << anchor.value_or("(none)");
        }
    }
}

// Two slots share one image: each keeps its own relocation and its own
// answer for the anchor it asked for.
TEST(IndexBlocksRelocation, SlotsSharingAnImageKeepTheirOwnRelocations) {
    const Bytes image = testing::build_symbol_file(7, {{0x100, "first", "g"}, {0x300, "second", "g"}});
    ModuleTable table;
    adopt_image(table.slots[0], image, "first");
    adopt_image(table.slots[53], table.slots[0].image.shared());
    relocate_module(table.slots[0], "first", 0x10000100);
    relocate_module(table.slots[53], "second", 0x20000300);
    EXPECT_EQ(table.slots[0].base, 0x10000000u);
    EXPECT_EQ(table.slots[53].base, 0x20000000u);
    std::string location;
    locate_address(table, 0x20000310, location);
    EXPECT_EQ(location, "offset: 00000010 in <second>  <g>");
    locate_address(table, 0x10000110, location);
    EXPECT_EQ(location, "offset: 00000010 in <first>  <g>");
}

}  // namespace
}  // namespace qmx
