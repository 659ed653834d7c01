// The streaming JSON writer: layout, values, and strings of every byte value,
// checked by parsing what it wrote with a real JSON parser.
#include "json/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qmx {
namespace {

// The inner block ends json and out while text still lives, because out was made on text. The
// flush comes before the return, so the result holds what the callback wrote. Nothing here closes
// containers or ends the document: the text is just what the callback's own calls produce.
template <typename Write>
std::string written(Write write) {
    std::string text;
    {
        OutputStream out(text);
        JsonWriter json(out);
        write(json);
        out.flush();
    }
    return text;
}

// The UTF-8 of a Latin-1 byte: the code point U+00nn.
std::string utf8_of_latin1(unsigned char byte) {
    // Code points below 0x80 are one byte in UTF-8 and those up to 0xFF are two: the top two bits
    // go into the first byte and the low six into the second. For 0xE9 that is 0xC0 | 3 = 0xC3 and
    // 0x80 | 0x29 = 0xA9.
    if (byte < 0x80) return std::string(1, static_cast<char>(byte));
    return {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
}

TEST(JsonWriter, EveryByteValueIsOneLatin1CharacterAndNoControlCharacterStaysRaw) {
    for (int value = 0; value < 256; ++value) {
        SCOPED_TRACE(value);
        const auto byte = static_cast<unsigned char>(value);
        // The letters on both sides show that an escape neither swallows nor changes its
        // neighbours, and they fix the place where the byte's own output begins.
        const std::string bytes = {'a', static_cast<char>(byte), 'z'};
        const std::string text = written([&](JsonWriter& json) { json.string(bytes); });
        const nlohmann::json parsed = nlohmann::json::parse(text);
        EXPECT_EQ(parsed.get<std::string>(), "a" + utf8_of_latin1(byte) + "z");
        for (const char c : text) {
            // char may be signed. Without the cast, bytes from 0x80 up would be negative, count as
            // below 0x20 and fail for correct UTF-8.
            const auto u = static_cast<unsigned char>(c);
            EXPECT_FALSE(u < 0x20 || u == 0x7F) << "raw control byte in " << text;
        }
        // U+0080 to U+009F are controls as well: escaped, never raw UTF-8.
        if (byte >= 0x7F && byte <= 0x9F) {
            // Offset 0 is the opening quote and offset 1 the letter a, so an escape of the byte
            // has its backslash at offset 2.
            EXPECT_EQ(text.find('\\'), 2u) << text;
        }
    }
}

TEST(JsonWriter, AllByteValuesInOneStringSurviveTheRoundTrip) {
    std::string bytes;
    std::string expected;
    for (int value = 0; value < 256; ++value) {
        // Here each byte's output touches that of the next, so an escape that ran into the
        // following character would show.
        bytes.push_back(static_cast<char>(value));
        expected += utf8_of_latin1(static_cast<unsigned char>(value));
    }
    const std::string text = written([&](JsonWriter& json) { json.string(bytes); });
    EXPECT_EQ(nlohmann::json::parse(text).get<std::string>(), expected);
}

TEST(JsonWriter, QuoteAndBackslashAreEscapedAndControlsUseTheUnicodeForm) {
    EXPECT_EQ(written([](JsonWriter& json) { json.string(std::string("\"\\\n\t\x01\x7f\x9f\xa0\xff", 9)); }),
              "\"\\\"\\\\\\u000a\\u0009\\u0001\\u007f\\u009f\xc2\xa0\xc3\xbf\"");
}

TEST(JsonWriter, LongStringsAreWrittenWhole) {
    // Each 0xE9 becomes two bytes, so the 200,000 bytes grow to 400,000 between the quotes.
    const std::string bytes(200'000, '\xe9');
    const std::string text = written([&](JsonWriter& json) { json.string(bytes); });
    std::string expected;
    for (std::size_t i = 0; i < bytes.size(); ++i) expected += "\xc3\xa9";
    EXPECT_EQ(nlohmann::json::parse(text).get<std::string>(), expected);
}

TEST(JsonWriter, BlocksIndentLinesStayOnOneLineAndEmptyContainersAreClosedAtOnce) {
    const std::string text = written([](JsonWriter& json) {
        json.begin_object();
        // A value may be chained to key or written by the next call on json; the containers below
        // use the second way.
        json.key("a").number(1);
        json.key("empty_object");
        json.begin_object();
        json.end_object();
        json.key("empty_array");
        json.begin_array();
        json.end_array();
        json.key("line");
        json.begin_object(JsonWriter::Layout::line);
        json.key("x").null();
        json.key("y");
        json.begin_array();  // inside a line: on the line too
        json.boolean(true);
        json.boolean(false);
        json.end_array();
        json.end_object();
        json.key("list");
        json.begin_array();
        json.hex32(0xDEADBEEF);
        json.string("s");
        json.end_array();
        json.end_object();
        // The expected text ends in a newline after the last brace. The number test, which leaves
        // this call out, expects none.
        json.end_document();
    });
    EXPECT_EQ(text,
              "{\n"
              "  \"a\": 1,\n"
              "  \"empty_object\": {},\n"
              "  \"empty_array\": [],\n"
              "  \"line\": {\"x\": null, \"y\": [true, false]},\n"
              "  \"list\": [\n"
              "    \"0xdeadbeef\",\n"
              "    \"s\"\n"
              "  ]\n"
              "}\n");
}

TEST(JsonWriter, NumbersOverTheirWholeRange) {
    const std::string text = written([](JsonWriter& json) {
        json.begin_array(JsonWriter::Layout::line);
        json.number(0);
        // No single 64-bit type holds both this value and the one below, hence the separate calls
        // for unsigned and signed numbers. The result is compared as text, so every digit counts.
        json.number(std::numeric_limits<std::uint64_t>::max());
        json.signed_number(std::numeric_limits<std::int64_t>::min());
        json.signed_number(-3600);
        json.hex32(0);
        json.hex32(0xFFFFFFFF);
        json.end_array();
    });
    EXPECT_EQ(text, "[0, 18446744073709551615, -9223372036854775808, -3600, \"0x00000000\", \"0xffffffff\"]");
}

TEST(JsonWriter, HexStringInPiecesEqualsTheWholeOne) {
    std::vector<std::uint8_t> bytes(700'001);
    // The cast keeps the low eight bits, so the values start 3, 10, 17, 24, which gives the digits
    // 030a1118 looked for below, and they wrap round later.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::string whole = written([&](JsonWriter& json) { json.hex_string(bytes); });
    const std::string pieces = written([&](JsonWriter& json) {
        json.begin_hex_string();
        const std::span<const std::uint8_t> all(bytes);
        // The three pieces are 1, 300,000 and 400,000 bytes long and together cover all 700,001.
        // The quotes come from the begin and end calls, so a piece adds digits alone.
        json.hex_bytes(all.subspan(0, 1));
        json.hex_bytes(all.subspan(1, 300'000));
        json.hex_bytes(all.subspan(300'001));
        json.end_hex_string();
    });
    EXPECT_EQ(pieces, whole);
    ASSERT_EQ(whole.size(), 2 * bytes.size() + 2);
    EXPECT_EQ(whole.substr(0, 9), "\"030a1118");
    EXPECT_EQ(nlohmann::json::parse(whole).get<std::string>().size(), 2 * bytes.size());
}

}  // namespace
}  // namespace qmx
