// The x86 instruction decoder (32-bit code, Intel syntax) that the code
// listing calls one instruction at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qmx {

enum DecodeMode : int {
    DECODE_LENGTH_ONLY = 0,
    DECODE_WITH_TEXT = 1,
};

inline constexpr std::size_t AUX_TEXT_SIZE = 36;       // the instruction's bytes in hex
inline constexpr std::size_t MNEMONIC_TEXT_SIZE = 16;  // first text column
inline constexpr std::size_t OPERAND_TEXT_SIZE = 52;   // second text column

struct DecodeRequest {
    // Next byte to decode; moved past every instruction decoded.
    const std::uint8_t* code = nullptr;
    // One past the last byte the decoder may read; decoding never reads at or
    // beyond it.
    const std::uint8_t* code_end = nullptr;
    char* aux_text = nullptr;       // AUX_TEXT_SIZE bytes, or null
    char* mnemonic_text = nullptr;  // MNEMONIC_TEXT_SIZE bytes, or null
    char* operand_text = nullptr;   // OPERAND_TEXT_SIZE bytes, or null
    // Address, in the failing process, of the byte `code` points to; kept in
    // step with `code`.
    std::uint32_t address = 0;
    // Set to 1 by the listing; the decoder reads nothing from it.
    std::uint32_t option = 0;
    // Length of the instruction just decoded; at least 1 for any bytes.
    std::uint8_t length = 0;
};

// Decodes one instruction at request.code, sets length, moves code and address
// on by it, and with DECODE_WITH_TEXT fills the three text buffers (each
// NUL-terminated within its size, a longer text cut): aux_text the
// instruction's bytes in hex, mnemonic_text the prefixes and the mnemonic
// ("rep movsd"), operand_text the operands, with branch and call targets as
// absolute addresses. Numbers are lower-case hex with a "0x" prefix. Bytes that
// start no instruction are one data byte: "db" and "0xNN". Returns 0 when the
// bytes decoded as an instruction, 1 when they were taken as a data byte.
int rtk_decode_instruction(DecodeRequest& request, DecodeMode mode);

// The decoder library and its version, for --version ("Zydis 4.0.0").
std::string decoder_version_text();

}  // namespace qmx
