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

// The memory operands of one instruction, for the likely cause of a fault:
// which registers address the memory, how, and how many bytes are accessed.
// The registers are named by what the failing process's context holds; any
// other register (16-bit addressing, vector indexes) is `other`, whose value
// the caller cannot know.
enum class X86Register : std::uint8_t { none, eax, ecx, edx, ebx, esp, ebp, esi, edi, other };
enum class X86Segment : std::uint8_t { none, es, cs, ss, ds, fs, gs };

inline constexpr std::uint8_t MEMORY_READ = 1;
inline constexpr std::uint8_t MEMORY_WRITE = 2;

struct MemoryOperand {
    // Written in the instruction's text ("dword ptr [ecx]"); otherwise implied
    // by it (the stack of push and call, the string operands of movs).
    bool explicit_operand = false;
    X86Segment segment = X86Segment::none;  // as decoded: ds or ss unless overridden
    X86Register base = X86Register::none;
    X86Register index = X86Register::none;
    std::uint8_t scale = 0;          // 1, 2, 4 or 8 with an index; 0 without
    std::uint32_t displacement = 0;  // added modulo 2^32 (a negative one as its two's complement)
    std::uint16_t access_size = 0;   // bytes
    std::uint8_t access = 0;         // MEMORY_READ and/or MEMORY_WRITE
};

inline constexpr std::size_t MAX_MEMORY_OPERANDS = 4;

struct MemoryOperandRequest {
    const std::uint8_t* code = nullptr;      // the instruction's first byte
    const std::uint8_t* code_end = nullptr;  // one past the last byte the decoder may read
    std::uint32_t address = 0;               // of `code` in the failing process
};

enum class MemoryOperandStatus {
    found,      // operands[0 .. count) hold the operands that access memory
    none,       // an instruction that accesses no memory (lea computes an address only)
    undecodable,
};

struct MemoryOperandResult {
    MemoryOperandStatus status = MemoryOperandStatus::undecodable;
    std::uint8_t length = 0;  // of the instruction, when decoded
    std::size_t count = 0;
    // Explicit operands first, then implied ones, each in the decoder's order.
    MemoryOperand operands[MAX_MEMORY_OPERANDS];
};

// Decodes the instruction at request.code (32-bit code) and gives its
// operands that read or write memory. Reads nothing at or beyond code_end.
MemoryOperandStatus rtk_decode_memory_operands(const MemoryOperandRequest& request, MemoryOperandResult& result);

// The decoder library and its version, for --version ("Zydis 4.0.0").
std::string decoder_version_text();

}  // namespace qmx
