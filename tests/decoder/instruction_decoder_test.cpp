/*
 * Checks how one x86 instruction is turned into a status, a length and two texts, mnemonic and
 * operands. The tests hand their bytes to decode(), which puts them in a buffer of their own,
 * builds the request and calls rtk_decode_instruction(). Most inputs go through padded() first, so
 * that only the tests about missing bytes meet the end of the readable code. Common encodings are
 * a table run by one parameterised test; the single tests cover bytes that form no instruction,
 * text limits, decoding without text and the base address.
 */
#include "decoder/instruction_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qmx {
namespace {

// Relative targets count from the end of the instruction, so this base shows in the expected
// texts: the five-byte call with displacement 0x10 goes to 0x10001000 + 5 + 0x10 = 0x10001015, and
// the two-byte jump by -2 goes back to 0x10001000.
constexpr std::uint32_t ADDRESS = 0x10001000;

// The bytes in hex, for the cases' names.
std::string hex_of(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        // Room for two hex digits and the terminating zero that snprintf() writes.
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// Decodes the first instruction of a copy of exactly `bytes`, so that a read
// past them shows under the sanitizers.
DecodedInstruction decode(const std::vector<std::uint8_t>& bytes, DecodeMode mode = DECODE_WITH_TEXT,
                          std::uint32_t address = ADDRESS) {
    const std::unique_ptr<std::uint8_t[]> code(new std::uint8_t[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), code.get());
    DecodeRequest request;
    // The length of the span is what tells the decoder where the readable code ends, so it has to
    // be the count of bytes given and nothing more.
    request.code = std::span<const std::uint8_t>(code.get(), bytes.size());
    request.address = address;
    return rtk_decode_instruction(request, mode);
}

// The instruction followed by the 15 zero bytes that follow every dump.
std::vector<std::uint8_t> padded(std::vector<std::uint8_t> bytes) {
    // An x86 instruction has at most 15 bytes, so with this padding even one that starts at the
    // last given byte is not cut by the end.
    bytes.resize(bytes.size() + 15, 0);
    return bytes;
}

// The length is that of the instruction alone; the test adds the padding, and a decoder that
// counted zeros in would fail.
struct KnownEncoding {
    std::vector<std::uint8_t> bytes;
    unsigned length;
    std::string mnemonic;
    std::string operands;
};

class KnownEncodingTest : public ::testing::TestWithParam<KnownEncoding> {};

TEST_P(KnownEncodingTest, GivesLengthAndTexts) {
    const KnownEncoding& e = GetParam();
    const DecodedInstruction d = decode(padded(e.bytes));
    EXPECT_EQ(d.status, DecodeStatus::instruction);
    EXPECT_EQ(d.length, e.length);
    EXPECT_EQ(d.mnemonic, e.mnemonic);
    EXPECT_EQ(d.operands, e.operands);
}

INSTANTIATE_TEST_SUITE_P(
    Instructions, KnownEncodingTest,
    ::testing::Values(
        KnownEncoding{{0x55}, 1, "push", "ebp"}, KnownEncoding{{0x8B, 0xEC}, 2, "mov", "ebp, esp"},
        KnownEncoding{{0x83, 0xEC, 0x10}, 3, "sub", "esp, 0x10"},
        KnownEncoding{{0x8B, 0x45, 0x08}, 3, "mov", "eax, dword ptr [ebp+0x08]"},
        // The repeat prefix belongs to the mnemonic column.
        KnownEncoding{{0xF3, 0xA5}, 2, "rep movsd", ""},
        KnownEncoding{{0xF0, 0x0F, 0xC7, 0x0E}, 4, "lock cmpxchg8b", "qword ptr [esi]"},
        // Call and branch targets are absolute addresses.
        KnownEncoding{{0xE8, 0x10, 0x00, 0x00, 0x00}, 5, "call", "0x10001015"},
        KnownEncoding{{0x74, 0xFE}, 2, "jz", "0x10001000"}, KnownEncoding{{0x0F, 0x0B}, 2, "ud2", ""},
        KnownEncoding{{0x64, 0xA1, 0x18, 0x00, 0x00, 0x00}, 6, "mov", "eax, dword ptr fs:[0x00000018]"},
        KnownEncoding{{0xC7, 0x44, 0x24, 0x10, 0x78, 0x56, 0x34, 0x12}, 8, "mov", "dword ptr [esp+0x10], 0x12345678"}),
    // The mnemonic and the bytes: "push_55".
    [](const ::testing::TestParamInfo<KnownEncoding>& info) {
        // Several rows share the mnemonic "mov", and test names must be unique, so the bytes are
        // added. GoogleTest takes no spaces in names, hence "rep movsd" becomes "rep_movsd_f3a5".
        std::string name = info.param.mnemonic + "_" + hex_of(info.param.bytes);
        for (char& c : name) {
            if (c == ' ') c = '_';
        }
        return name;
    });

// Only the first byte is consumed, although both are 0xff. A caller that steps by the length
// therefore moves on by one byte and can try again at the next.
TEST(InstructionDecoderTest, UndecodableByteIsOneDataByte) {
    const DecodedInstruction d = decode(padded({0xFF, 0xFF}));
    EXPECT_EQ(d.status, DecodeStatus::data_byte);
    EXPECT_EQ(d.length, 1u);
    EXPECT_EQ(d.mnemonic, "db");
    EXPECT_EQ(d.operands, "0xff");
}

TEST(InstructionDecoderTest, MoreThanFifteenBytesAreNoInstruction) {
    std::vector<std::uint8_t> bytes(15, 0x3E);  // fifteen segment prefixes, then nop
    // The nop is the sixteenth byte, one past the longest instruction allowed, so the result is
    // the first prefix as data and not a prefixed nop.
    bytes.push_back(0x90);
    const DecodedInstruction d = decode(padded(bytes));
    EXPECT_EQ(d.status, DecodeStatus::data_byte);
    EXPECT_EQ(d.length, 1u);
    EXPECT_EQ(d.mnemonic, "db");
    EXPECT_EQ(d.operands, "0x3e");
}

// The bytes are not padded on purpose: zeros behind them would complete the displacement and make
// this a valid call.
TEST(InstructionDecoderTest, InstructionCutByTheEndOfTheReadableBytesIsOneDataByte) {
    // A call whose displacement lies beyond the last readable byte.
    const DecodedInstruction d = decode({0xE8, 0x10, 0x00});
    EXPECT_EQ(d.status, DecodeStatus::data_byte);
    EXPECT_EQ(d.length, 1u);
    EXPECT_EQ(d.mnemonic, "db");
    EXPECT_EQ(d.operands, "0xe8");
}

// The length is 1 and the text "0x00" even though there is nothing to read, so the result never
// has length 0.
TEST(InstructionDecoderTest, NoReadableByteIsOneZeroDataByte) {
    const DecodedInstruction d = decode({});
    EXPECT_EQ(d.status, DecodeStatus::data_byte);
    EXPECT_EQ(d.length, 1u);
    EXPECT_EQ(d.mnemonic, "db");
    EXPECT_EQ(d.operands, "0x00");
}

TEST(InstructionDecoderTest, LongTextsAreCutToTheirLimits) {
    // The full text would be "xacquire lock cmpxchg8b"; 15 characters are kept. The operands have
    // their own limit and are not affected.
    const DecodedInstruction mnemonic = decode(padded({0xF2, 0xF0, 0x0F, 0xC7, 0x0E}));
    EXPECT_EQ(mnemonic.mnemonic, "xacquire lock c");
    EXPECT_EQ(mnemonic.mnemonic.size(), MNEMONIC_TEXT_LIMIT);
    EXPECT_EQ(mnemonic.operands, "qword ptr [esi]");

    // The displacement 0x12345678 loses its last digit, and the closing bracket and what follows
    // are gone, but the length still covers all 12 bytes.
    const DecodedInstruction operands =
        decode(padded({0x62, 0xF3, 0x75, 0xD9, 0x25, 0x84, 0xC8, 0x78, 0x56, 0x34, 0x12, 0xFF}));
    EXPECT_EQ(operands.length, 12u);
    EXPECT_EQ(operands.mnemonic, "vpternlogd");
    EXPECT_EQ(operands.operands, "zmm0 {k1} {z}, zmm1, dword ptr [eax+ecx*8+0x1234567");
    EXPECT_EQ(operands.operands.size(), OPERAND_TEXT_LIMIT);
}

// Status and length must be the same as with text, for data bytes too; just the texts stay empty.
TEST(InstructionDecoderTest, LengthOnlyGivesNoText) {
    const DecodedInstruction d = decode(padded({0x8B, 0x45, 0x08}), DECODE_LENGTH_ONLY);
    EXPECT_EQ(d.status, DecodeStatus::instruction);
    EXPECT_EQ(d.length, 3u);
    EXPECT_EQ(d.mnemonic, "");
    EXPECT_EQ(d.operands, "");

    const DecodedInstruction data = decode(padded({0xFF, 0xFF}), DECODE_LENGTH_ONLY);
    EXPECT_EQ(data.status, DecodeStatus::data_byte);
    EXPECT_EQ(data.length, 1u);
    EXPECT_EQ(data.mnemonic, "");
}

// The same call as in the table from another base: 0x00401000 + 5 + 0x10 = 0x00401015.
TEST(InstructionDecoderTest, TargetsFollowTheRequestsAddress) {
    const DecodedInstruction d = decode(padded({0xE8, 0x10, 0x00, 0x00, 0x00}), DECODE_WITH_TEXT, 0x00401000);
    EXPECT_EQ(d.operands, "0x00401015");
}

}  // namespace
}  // namespace qmx
