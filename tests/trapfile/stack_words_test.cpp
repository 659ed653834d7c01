// The stack words as a view: every byte in file order, or only the first
// bytes up to a limit, with nothing past the limit read.
#include "trapfile/stack_words.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <vector>

namespace qmx {
namespace {

// `head` bytes in memory, then `tail_in_file` bytes from a temporary file
// that claims `tail_claimed` (more than it holds when larger).
StackWords stack_of(std::size_t head, std::size_t tail_in_file, std::size_t tail_claimed) {
    std::vector<std::uint8_t> bytes(head + tail_in_file);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    std::FILE* file = std::tmpfile();
    std::fwrite(bytes.data() + head, 1, tail_in_file, file);
    std::fflush(file);
    return StackWords(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head)), file,
                      true, 0, tail_claimed);
}

std::vector<std::uint8_t> first_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    return bytes;
}

TEST(StackWords, HandOnTheFirstBytesUpToALimit) {
    const StackWords stack = stack_of(12, 20, 20);
    for (const std::uint64_t limit : {0, 1, 8, 12, 13, 30, 32, 33, 1000}) {
        std::vector<std::uint8_t> seen;
        EXPECT_TRUE(stack.for_each_piece(
            [&](std::span<const std::uint8_t> piece) { seen.insert(seen.end(), piece.begin(), piece.end()); }, limit));
        EXPECT_EQ(seen, first_bytes(std::min<std::uint64_t>(limit, 32))) << limit;
    }
}

TEST(StackWords, ReadNothingPastTheLimit) {
    // The file holds 4 of the 20 bytes claimed: only a read past them fails.
    const StackWords stack = stack_of(8, 4, 20);
    const auto ignore = [](std::span<const std::uint8_t>) {};
    EXPECT_TRUE(stack.for_each_piece(ignore, 12));
    EXPECT_FALSE(stack.for_each_piece(ignore, 13));
    EXPECT_FALSE(stack.for_each_piece(ignore));
}

}  // namespace
}  // namespace qmx
