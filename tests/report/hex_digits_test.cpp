#include "report/hex_digits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qmx {
namespace {

TEST(HexDigits, WritesEightUpperCaseDigitsLikeTheFormat) {
    for (const std::uint32_t value : {0x0u, 0x1u, 0xAu, 0x0A1B2C3Du, 0x80000000u, 0xFFFFFFFFu, 0x0012FF00u}) {
        char expected[9];
        std::snprintf(expected, sizeof expected, "%8.8X", value);
        char written[8];
        EXPECT_EQ(put_hex8_upper(written, value), written + 8);
        EXPECT_EQ(std::string(written, 8), expected) << value;
    }
}

TEST(HexDigits, DumpCharactersKeepOnly0x20To0x7F) {
    for (int byte = 0; byte < 256; ++byte) {
        const char expected = byte >= 0x20 && byte <= 0x7F ? static_cast<char>(byte) : '.';
        EXPECT_EQ(dump_character(static_cast<std::uint8_t>(byte)), expected) << byte;
    }
}

}  // namespace
}  // namespace qmx
