/*
 * Runs the instruction decoder over hand-written byte sequences and compares its texts, lengths
 * and results with known answers. Most tests go through decode_with_text, which builds one
 * request, decodes once and copies what came back into a Decoded. The decoder advances the request
 * it is given, so the tests check how far the code pointer and the address moved as well as the
 * reported length. The length-only tests build their own requests, because they leave text buffers
 * unset or reuse one request for several calls.
 */
#include "platform/instruction_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace qmx {
namespace {

// Relative targets are computed from this address. The call with displacement 0x10 is 5 bytes
// long, so its target is 0x10001000 + 5 + 0x10 = 0x10001015.
constexpr std::uint32_t ADDRESS = 0x10001000;

// Everything one call leaves behind, copied out so that it outlives the local text buffers. The
// result is 0 for a decoded instruction and 1 when a single data byte was given instead.
struct Decoded {
    int result = -1;
    unsigned length = 0;
    std::string aux;
    std::string mnemonic;
    std::string operands;
    std::ptrdiff_t code_moved = 0;
    std::uint32_t address_after = 0;
};

// Decodes the first instruction of `bytes`; the decoder may read the bytes
// and nothing past them.
Decoded decode_with_text(const std::vector<std::uint8_t>& bytes, std::uint32_t address = ADDRESS) {
    // Filled with a non-zero character before the call, so that a terminator found later was
    // written by the decoder and was not there by chance.
    std::array<char, AUX_TEXT_SIZE> aux;
    std::array<char, MNEMONIC_TEXT_SIZE> mnemonic;
    std::array<char, OPERAND_TEXT_SIZE> operands;
    aux.fill('?');
    mnemonic.fill('?');
    operands.fill('?');
    DecodeRequest request;
    request.code = bytes.data();
    request.code_end = bytes.data() + bytes.size();
    request.aux_text = aux.data();
    request.mnemonic_text = mnemonic.data();
    request.operand_text = operands.data();
    request.address = address;
    request.option = 1;

    // The request carries both input and output: its length, code and address are read back after
    // the call.
    Decoded d;
    d.result = rtk_decode_instruction(request, DECODE_WITH_TEXT);
    d.length = request.length;
    // Each text ends within its buffer.
    EXPECT_NE(std::memchr(aux.data(), '\0', aux.size()), nullptr);
    EXPECT_NE(std::memchr(mnemonic.data(), '\0', mnemonic.size()), nullptr);
    EXPECT_NE(std::memchr(operands.data(), '\0', operands.size()), nullptr);
    d.aux = aux.data();
    d.mnemonic = mnemonic.data();
    d.operands = operands.data();
    // The decoder moves request.code itself, so the distance from the start of the bytes is how
    // far it stepped.
    d.code_moved = request.code - bytes.data();
    d.address_after = request.address;
    return d;
}

// The instruction followed by the 15 zero bytes that follow every dump.
std::vector<std::uint8_t> padded(std::vector<std::uint8_t> bytes) {
    bytes.resize(bytes.size() + 15, 0);
    return bytes;
}

// The bytes are given without padding, which the test adds. The length serves three checks: the
// reported length, the distance the code pointer moved and the advance of the address.
struct KnownEncoding {
    std::vector<std::uint8_t> bytes;
    unsigned length;
    std::string aux;
    std::string mnemonic;
    std::string operands;
};

class KnownEncodingTest : public ::testing::TestWithParam<KnownEncoding> {};

TEST_P(KnownEncodingTest, GivesLengthAndTexts) {
    const KnownEncoding& e = GetParam();
    const Decoded d = decode_with_text(padded(e.bytes));
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.length, e.length);
    EXPECT_EQ(d.aux, e.aux);
    EXPECT_EQ(d.mnemonic, e.mnemonic);
    EXPECT_EQ(d.operands, e.operands);
    EXPECT_EQ(d.code_moved, static_cast<std::ptrdiff_t>(e.length));
    EXPECT_EQ(d.address_after, ADDRESS + e.length);
}

// Multi-byte values are little-endian in the bytes and appear as numbers in the operands: 78 56 34
// 12 becomes 0x12345678. The short jump 74 FE goes back 2 from its own end, so its target is its
// own start, 0x10001000.
INSTANTIATE_TEST_SUITE_P(
    Instructions, KnownEncodingTest,
    ::testing::Values(KnownEncoding{{0x55}, 1, "55", "push", "ebp"},
                      KnownEncoding{{0x8B, 0xEC}, 2, "8bec", "mov", "ebp, esp"},
                      KnownEncoding{{0x83, 0xEC, 0x10}, 3, "83ec10", "sub", "esp, 0x10"},
                      KnownEncoding{{0x8B, 0x45, 0x08}, 3, "8b4508", "mov", "eax, dword ptr [ebp+0x08]"},
                      // The repeat prefix belongs to the mnemonic column.
                      KnownEncoding{{0xF3, 0xA5}, 2, "f3a5", "rep movsd", ""},
                      KnownEncoding{{0xF0, 0x0F, 0xC7, 0x0E}, 4, "f00fc70e", "lock cmpxchg8b", "qword ptr [esi]"},
                      // Call and branch targets are absolute addresses.
                      KnownEncoding{{0xE8, 0x10, 0x00, 0x00, 0x00}, 5, "e810000000", "call", "0x10001015"},
                      KnownEncoding{{0x74, 0xFE}, 2, "74fe", "jz", "0x10001000"},
                      KnownEncoding{{0x0F, 0x0B}, 2, "0f0b", "ud2", ""},
                      KnownEncoding{{0x64, 0xA1, 0x18, 0x00, 0x00, 0x00}, 6, "64a118000000", "mov",
                                    "eax, dword ptr fs:[0x00000018]"},
                      KnownEncoding{{0xC7, 0x44, 0x24, 0x10, 0x78, 0x56, 0x34, 0x12}, 8, "c744241078563412", "mov",
                                    "dword ptr [esp+0x10], 0x12345678"}),
    // The mnemonic and the bytes: "push_55".
    [](const ::testing::TestParamInfo<KnownEncoding>& info) {
        // Test names must be unique and may hold no spaces. The hex bytes keep the several mov
        // cases apart, and "rep movsd" becomes "rep_movsd_f3a5".
        std::string name = info.param.mnemonic + "_" + info.param.aux;
        for (char& c : name) {
            if (c == ' ') c = '_';
        }
        return name;
    });

// FF with 7 in the middle field of the second byte is an undefined opcode. Only the first FF is
// consumed, so a caller can go on at the next byte.
TEST(InstructionDecoderTest, UndecodableByteIsOneDataByte) {
    const Decoded d = decode_with_text(padded({0xFF, 0xFF}));
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.length, 1u);
    EXPECT_EQ(d.aux, "ff");
    EXPECT_EQ(d.mnemonic, "db");
    EXPECT_EQ(d.operands, "0xff");
    EXPECT_EQ(d.code_moved, 1);
    EXPECT_EQ(d.address_after, ADDRESS + 1);
}

// With the nop this makes 16 bytes, one over the architecture's limit of 15. The padding keeps the
// end of the readable bytes from being the reason for the refusal.
TEST(InstructionDecoderTest, MoreThanFifteenBytesAreNoInstruction) {
    std::vector<std::uint8_t> bytes(15, 0x3E);  // fifteen segment prefixes, then nop
    bytes.push_back(0x90);
    const Decoded d = decode_with_text(padded(bytes));
    EXPECT_EQ(d.length, 1u);
    EXPECT_EQ(d.mnemonic, "db");
    EXPECT_EQ(d.operands, "0x3e");
}

// Not padded, unlike the other cases: the call needs 5 bytes and code_end comes after 3, so the
// decoder has to stop there and fall back to a data byte.
TEST(InstructionDecoderTest, InstructionCutByTheEndOfTheReadableBytesIsOneDataByte) {
    // A call whose displacement lies beyond the last readable byte.
    const Decoded d = decode_with_text({0xE8, 0x10, 0x00});
    EXPECT_EQ(d.length, 1u);
    EXPECT_EQ(d.mnemonic, "db");
    EXPECT_EQ(d.operands, "0xe8");
}

// The full mnemonic would be "xacquire lock cmpxchg8b"; 15 characters remain before the
// terminator. The operand text loses the last digit of 0x12345678 and all that follows it, while
// the length still counts the whole 12-byte instruction. Cutting one text leaves the other text
// intact.
TEST(InstructionDecoderTest, LongTextsAreCutToTheirBuffers) {
    const Decoded mnemonic = decode_with_text(padded({0xF2, 0xF0, 0x0F, 0xC7, 0x0E}));
    EXPECT_EQ(mnemonic.mnemonic, "xacquire lock c");
    EXPECT_EQ(mnemonic.operands, "qword ptr [esi]");

    const Decoded operands =
        decode_with_text(padded({0x62, 0xF3, 0x75, 0xD9, 0x25, 0x84, 0xC8, 0x78, 0x56, 0x34, 0x12, 0xFF}));
    EXPECT_EQ(operands.length, 12u);
    EXPECT_EQ(operands.mnemonic, "vpternlogd");
    EXPECT_EQ(operands.operands, "zmm0 {k1} {z}, zmm1, dword ptr [eax+ecx*8+0x1234567");
}

// A buffer is supplied on purpose, holding a marker word, to show that this mode ignores it.
// Length, code pointer and address still advance by 3.
TEST(InstructionDecoderTest, LengthOnlyWritesNoText) {
    const std::vector<std::uint8_t> bytes = padded({0x8B, 0x45, 0x08});
    char mnemonic[MNEMONIC_TEXT_SIZE] = "untouched";
    DecodeRequest request;
    request.code = bytes.data();
    request.code_end = bytes.data() + bytes.size();
    request.mnemonic_text = mnemonic;
    request.address = ADDRESS;
    rtk_decode_instruction(request, DECODE_LENGTH_ONLY);
    EXPECT_EQ(request.length, 3u);
    EXPECT_EQ(request.code, bytes.data() + 3);
    EXPECT_EQ(request.address, ADDRESS + 3);
    EXPECT_STREQ(mnemonic, "untouched");
}

// The request is not reset between calls: each one starts where the previous one left code and
// address. The steps of 1, 2 and 3 bytes add up to the final offset of 6.
TEST(InstructionDecoderTest, ConsecutiveCallsWalkThroughTheCode) {
    const std::vector<std::uint8_t> bytes = padded({0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10});
    DecodeRequest request;
    request.code = bytes.data();
    request.code_end = bytes.data() + bytes.size();
    request.address = ADDRESS;
    std::vector<unsigned> lengths;
    for (int k = 0; k < 3; ++k) {
        rtk_decode_instruction(request, DECODE_LENGTH_ONLY);
        lengths.push_back(request.length);
    }
    EXPECT_EQ(lengths, (std::vector<unsigned>{1, 2, 3}));
    EXPECT_EQ(request.address, ADDRESS + 6);
}

}  // namespace
}  // namespace qmx
