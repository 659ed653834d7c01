// The x86 instruction decoder (32-bit code, Intel syntax): the text of one
// instruction for the code listing, and for the analysis of a fault its
// memory operands and its class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qmx {

enum DecodeMode : int {
    DECODE_LENGTH_ONLY = 0,
    DECODE_WITH_TEXT = 1,
};

// The longest texts of the listing's two text columns; a longer text is cut
// to its first characters.
inline constexpr std::size_t MNEMONIC_TEXT_LIMIT = 15;
inline constexpr std::size_t OPERAND_TEXT_LIMIT = 51;

struct DecodeRequest {
    // The bytes the decoder may read, the instruction's first byte first;
    // decoding never reads outside them.
    std::span<const std::uint8_t> code;
    // Address, in the failing process, of code[0].
    std::uint32_t address = 0;
};

enum class DecodeStatus : std::uint8_t {
    instruction,
    // Bytes that start no instruction, or none at all: one data byte.
    data_byte,
};

struct DecodedInstruction {
    DecodeStatus status = DecodeStatus::data_byte;
    // Length in bytes; 1 for a data byte.
    std::uint8_t length = 0;
    // With DECODE_WITH_TEXT: the prefixes and the mnemonic ("rep movsd"), at
    // most MNEMONIC_TEXT_LIMIT characters; "db" for a data byte.
    std::string mnemonic;
    // With DECODE_WITH_TEXT: the operands, at most OPERAND_TEXT_LIMIT
    // characters, branch and call targets as absolute addresses; "0xNN" for
    // a data byte. Numbers are lower-case hex with a "0x" prefix.
    std::string operands;
};

// Decodes one instruction at the start of request.code. With
// DECODE_LENGTH_ONLY both texts stay empty. No readable byte at all is
// taken as one zero data byte, so that a caller still moves on.
DecodedInstruction rtk_decode_instruction(const DecodeRequest& request, DecodeMode mode);

// What a fault's severity may depend on besides the memory operand.
enum class InstructionClass : std::uint8_t {
    other,
    call_through_memory,  // call dword ptr [...]: the target is read from memory
    jmp_through_memory,   // jmp dword ptr [...]
    ret,                  // ret, near or far: the target is read from the stack
    rep_string,           // movs, stos, lods, cmps, scas, ins, outs with a rep, repe or repne prefix
    push,                 // push, pusha, pushad, pushf, pushfd
};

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

enum class MemoryOperandStatus {
    found,  // operands[0 .. count) hold the operands that access memory
    none,   // an instruction that accesses no memory (lea computes an address only)
    undecodable,
};

struct MemoryOperandResult {
    MemoryOperandStatus status = MemoryOperandStatus::undecodable;
    std::uint8_t length = 0;                                       // of the instruction, when decoded
    InstructionClass instruction_class = InstructionClass::other;  // when decoded
    std::size_t count = 0;
    // Explicit operands first, then implied ones, each in the decoder's order.
    MemoryOperand operands[MAX_MEMORY_OPERANDS];
};

// Decodes the instruction at the start of `code` (32-bit code) and gives its
// class and its operands that read or write memory. Reads nothing outside
// `code`.
MemoryOperandResult decode_memory_operands(std::span<const std::uint8_t> code);

// The decoder library and its version, for --version ("Zydis 4.0.0").
std::string decoder_version_text();

}  // namespace qmx
