/*
 * Walks symbol images in memory and checks which records come out and where the walk ends.
 * Well-formed images come from build_symbol_file; the damaged ones are made by cutting such an
 * image or by appending raw fields to it. walk_all gathers the entries for comparison. The rule
 * throughout is that a record counts only if all its bytes are present, and that the first
 * incomplete one ends the walk without affecting those before it.
 */
#include "symbols/symbol_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trap_builder.h"

namespace qmx {
namespace {

using testing::build_symbol_file;
using testing::Bytes;

// Holds its own strings, so a result can be compared after the image it came from is gone.
struct Walked {
    std::uint32_t offset;
    std::string name;
    std::string group;
    bool operator==(const Walked&) const = default;
};

std::vector<Walked> walk_all(const Bytes& image) {
    std::vector<Walked> walked;
    SymbolWalk walk(image);
    SymbolEntry entry;
    while (walk.next(entry)) walked.push_back({entry.offset, std::string(entry.name), std::string(entry.group)});
    return walked;
}

// A copy of the first `size` bytes in a buffer of exactly that size, so that
// the sanitizers see any read beyond it.
Bytes cut(const Bytes& image, std::size_t size) { return Bytes(image.begin(), image.begin() + size); }

TEST(SymbolWalk, VisitsEveryRecordInFileOrderToTheLastByte) {
    // The second record goes back to a lower offset and has neither name nor group: it must keep
    // its place and must not be taken for the end.
    const Bytes image =
        build_symbol_file(0x0123456789ABCDEFull, {{0x10, "alpha", "grp"}, {0x8, "", ""}, {0x30, "c", "g<x"}});
    EXPECT_EQ(walk_all(image), (std::vector<Walked>{{0x10, "alpha", "grp"}, {0x8, "", ""}, {0x30, "c", "g<x"}}));

    // walk_all keeps its walk to itself, so a second one is run here to read the final position.
    SymbolWalk walk(image);
    SymbolEntry entry;
    while (walk.next(entry)) {
    }
    EXPECT_EQ(walk.position(), image.size());
}

TEST(SymbolWalk, ReadsTheHeaderTime) {
    // The 64-bit value is split with its low half in dwLowDateTime.
    const FILETIME time = symbol_file_time(build_symbol_file(0x0123456789ABCDEFull, {}));
    EXPECT_EQ(time.dwLowDateTime, 0x89ABCDEFu);
    EXPECT_EQ(time.dwHighDateTime, 0x01234567u);
}

TEST(SymbolWalk, AnImageShorterThanItsHeaderHasAZeroTimeAndNoRecords) {
    const Bytes whole = build_symbol_file(0x0123456789ABCDEFull, {});
    for (std::size_t size = 0; size < SYMBOL_FILE_HEADER_SIZE; ++size) {
        const Bytes image = cut(whole, size);
        EXPECT_EQ(symbol_file_time(image).value(), 0u) << size;
        EXPECT_TRUE(walk_all(image).empty()) << size;
    }
}

TEST(SymbolWalk, AHeaderAloneHasNoRecords) { EXPECT_TRUE(walk_all(build_symbol_file(7, {})).empty()); }

TEST(SymbolWalk, ALastRecordCutShortAnywhereDoesNotCount) {
    const Bytes whole = build_symbol_file(0, {{0x10, "first", "g1"}, {0x20, "second", "group2"}});
    // Header 8, fixed fields 8 (a 4-byte offset and two 2-byte lengths), name 5 and group 2, so
    // the first record ends at byte 23. The loop starts there, with nothing of the second record
    // left, and stops one byte short of the whole.
    const std::size_t first_end = 8 + 8 + 5 + 2;
    for (std::size_t size = first_end; size < whole.size(); ++size) {
        EXPECT_EQ(walk_all(cut(whole, size)), (std::vector<Walked>{{0x10, "first", "g1"}})) << size;
    }
}

TEST(SymbolWalk, LengthsPointingFarBeyondTheImageEndTheWalk) {
    Bytes image = build_symbol_file(0, {{0x10, "a", "b"}});
    testing::put_u32(image, 0x20);
    testing::put_u16(image, 0xFFFF);  // name_length beyond the image
    testing::put_u16(image, 0);
    EXPECT_EQ(walk_all(image), (std::vector<Walked>{{0x10, "a", "b"}}));

    // Here the name is complete and only the group runs over, so the group length has to be
    // checked on its own.
    Bytes group_too_long = build_symbol_file(0, {{0x10, "a", "b"}});
    testing::put_u32(group_too_long, 0x20);
    testing::put_u16(group_too_long, 1);
    group_too_long.push_back('n');
    testing::put_u16(group_too_long, 0xFFFF);  // group_length beyond the image
    group_too_long.push_back('g');
    EXPECT_EQ(walk_all(group_too_long), (std::vector<Walked>{{0x10, "a", "b"}}));
}

TEST(SymbolWalk, LongestNameAndGroupAreTakenWhole) {
    // 0xFFFF is the largest length a 16-bit field can hold. With both at that size the record is
    // longer than 16 bits can count.
    const std::string name(0xFFFF, 'n');
    const std::string group(0xFFFF, 'g');
    EXPECT_EQ(walk_all(build_symbol_file(0, {{1, name, group}})), (std::vector<Walked>{{1, name, group}}));
}

}  // namespace
}  // namespace qmx
