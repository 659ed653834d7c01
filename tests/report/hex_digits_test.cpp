/*
 * Checks the hexadecimal writers against text that snprintf formats from the same values, and the
 * character column against a plain range test on the byte. The eight-character and sixteen-byte
 * writers are held to the same text built one byte at a time, so a mistake in handling several
 * bytes together shows as a difference. Each writer must return the position just past its last
 * character and adds no terminating NUL, so the tests give the length when they turn a buffer into
 * a string.
 */
#include "report/hex_digits.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace qmx {
namespace {

TEST(HexDigits, WritesEightUpperCaseDigitsLikeTheFormat) {
    for (const std::uint32_t value : {0x0u, 0x1u, 0xAu, 0x0A1B2C3Du, 0x80000000u, 0xFFFFFFFFu, 0x0012FF00u}) {
        char expected[9];
        std::snprintf(expected, sizeof expected, "%8.8X", value);
        // Exactly eight bytes, while expected needs a ninth for the NUL that snprintf appends.
        char written[8];
        EXPECT_EQ(put_hex8_upper(written, value), written + 8);
        EXPECT_EQ(std::string(written, 8), expected) << value;
    }
}

TEST(HexDigits, DumpCharactersKeepOnly0x20To0x7F) {
    for (int byte = 0; byte < 256; ++byte) {
        // 0x7F is kept although it is a control character; the first byte replaced above the range
        // is 0x80.
        const char expected = byte >= 0x20 && byte <= 0x7F ? static_cast<char>(byte) : '.';
        EXPECT_EQ(dump_character(static_cast<std::uint8_t>(byte)), expected) << byte;
    }
}

TEST(HexDigits, EightDumpCharactersAtOnceAgreeWithOneAtATime) {
    for (int first = 0; first < 256; first += 8) {
        std::uint8_t bytes[8];
        std::string expected;
        for (int i = 0; i < 8; ++i) {
            bytes[i] = static_cast<std::uint8_t>(first + i);
            expected += dump_character(bytes[i]);
        }
        char written[8];
        EXPECT_EQ(put_dump_characters8(written, bytes), written + 8);
        EXPECT_EQ(std::string(written, 8), expected) << first;
    }
}

// "%8.8lX " four times, then the sixteen characters.
std::string row_text(const std::array<std::uint8_t, 16>& bytes) {
    std::string text;
    for (int w = 0; w < 4; ++w) {
        // The words are read little-endian: bytes 01 02 03 04 print as 04030201, while the
        // character column keeps memory order.
        const auto* b = bytes.data() + 4 * w;
        char digits[10];
        // The top byte is widened to unsigned before the shift, because 0x80 or more shifted by 24
        // does not fit a signed int.
        std::snprintf(
            digits, sizeof digits, "%8.8lX ",
            static_cast<unsigned long>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24));
        text += digits;
    }
    for (std::uint8_t byte : bytes) text += dump_character(byte);
    return text;
}

TEST(HexDigits, FourWordsAndTheirCharactersLikeTheFormat) {
    // A fixed seed gives the same thousand rows in every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::array<std::uint8_t, 16>> cases;
    for (int first = 0; first < 256; first += 16) {
        std::array<std::uint8_t, 16> bytes;
        for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
        cases.push_back(bytes);
    }
    for (int n = 0; n < 1000; ++n) {
        std::array<std::uint8_t, 16> bytes;
        for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
        cases.push_back(bytes);
    }
    for (const auto& bytes : cases) {
        // Four words of eight digits and a space take 36 characters, the sixteen dump characters
        // the other 16.
        char written[52];
        EXPECT_EQ(put_four_words_and_characters(written, bytes.data()), written + 52);
        ASSERT_EQ(std::string(written, 52), row_text(bytes));
        // The portable variant must give the same row whatever the other function does on this
        // machine.
        char portable[52];
        EXPECT_EQ(put_four_words_and_characters_portably(portable, bytes.data()), portable + 52);
        ASSERT_EQ(std::string(portable, 52), row_text(bytes));
    }
}

TEST(HexDigits, LowerCaseWordsAreWhatPrintfWrites) {
    for (std::uint32_t value : {0u, 1u, 9u, 10u, 15u, 0x10u, 0x9ABCDEFu, 0xA0000000u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
        char written[8];
        EXPECT_EQ(put_hex8_lower(written, value), written + 8);
        char expected[9];
        std::snprintf(expected, sizeof expected, "%8.8x", value);
        EXPECT_EQ(std::string(written, 8), expected) << value;
    }
}

TEST(HexDigits, SixteenBytesGiveTwoLowerCaseDigitsEachInMemoryOrder) {
    // Every byte value once, sixteen at a time.
    for (int first = 0; first < 256; first += 16) {
        std::uint8_t bytes[16];
        std::string expected;
        for (int i = 0; i < 16; ++i) {
            bytes[i] = static_cast<std::uint8_t>(first + i);
            char digits[3];
            // Bytes are written singly with no word swap: 00 01 02 03 gives 00010203.
            std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
            expected += digits;
        }
        char written[32];
        EXPECT_EQ(put_hex_bytes16_lower(written, bytes), written + 32);
        EXPECT_EQ(std::string(written, 32), expected);
    }
}

}  // namespace
}  // namespace qmx
