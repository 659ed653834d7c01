/*
 * Turns the bytes at one address into either listing text or a description of the memory the
 * instruction touches, with Zydis doing the decoding. Both entry points, rtk_decode_instruction
 * and decode_memory_operands, go through decode_full, which caps the input and uses one decoder
 * and formatter pair built on first use and only read afterwards. The text path then splits the
 * formatter's tokens into two columns, while the analysis path translates Zydis operands and
 * mnemonics into the module's own enums. Bytes that don't decode are reported as a one-byte data
 * item by the first and as undecodable by the second.
 */
#include "decoder/instruction_decoder.h"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace qmx {

namespace {

// The longest x86 instruction.
constexpr std::size_t MAX_INSTRUCTION_LENGTH = ZYDIS_MAX_INSTRUCTION_LENGTH;

// Room for the tokens of any formatted instruction.
constexpr std::size_t TOKEN_BUFFER_SIZE = 1024;

// ready covers the decoder and the formatter together, so neither may be used while it is false.
struct Disassembler {
    ZydisDecoder decoder;
    ZydisFormatter formatter;
    bool ready = false;
};

// 32-bit protected-mode code, Intel syntax, lower-case hex numbers with a
// "0x" prefix.
Disassembler make_disassembler() {
    Disassembler d{};
    // The chain stops at the first failure, and the properties can only be set once
    // ZydisFormatterInit has filled the formatter. FORCE_SIZE makes memory operands carry their
    // size, as in "dword ptr [ecx]", even where a register operand already implies it.
    d.ready = ZYAN_SUCCESS(ZydisDecoderInit(&d.decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32)) &&
              ZYAN_SUCCESS(ZydisFormatterInit(&d.formatter, ZYDIS_FORMATTER_STYLE_INTEL)) &&
              ZYAN_SUCCESS(ZydisFormatterSetProperty(&d.formatter, ZYDIS_FORMATTER_PROP_HEX_UPPERCASE, ZYAN_FALSE)) &&
              ZYAN_SUCCESS(ZydisFormatterSetProperty(&d.formatter, ZYDIS_FORMATTER_PROP_FORCE_SIZE, ZYAN_TRUE));
    return d;
}

// The static local is built once, on the first call, and C++ makes that initialisation safe
// between threads. Callers get a const reference to the same object.
const Disassembler& disassembler() {
    static const Disassembler d = make_disassembler();
    return d;
}

// Appends `piece` to `text`, cutting it at `limit` characters.
void append_cut(std::string& text, std::size_t limit, std::string_view piece) {
    // Without this test, limit - text.size() could wrap round for a text already past the limit.
    // With limit 15 and 12 characters present, a piece of 5 gives its first 3.
    if (text.size() >= limit) return;
    text.append(piece.substr(0, limit - text.size()));
}

// Splits the formatted instruction into its two columns: the prefixes and
// the mnemonic, then everything after the blank that follows the mnemonic.
bool write_instruction_text(DecodedInstruction& result, std::uint32_t address,
                            const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand* operands) {
    // The tokens are laid out inside this buffer and token points into it, so their text has to be
    // copied out before the function returns.
    std::array<std::uint8_t, TOKEN_BUFFER_SIZE> token_buffer;
    const ZydisFormatterToken* token = nullptr;
    // Only the visible operands are passed, so implied ones such as the stack of a push stay out
    // of the text. The address lets relative branches print as absolute targets: EB 05 at 0x1000
    // is 2 bytes long and shows 0x1007.
    if (!ZYAN_SUCCESS(ZydisFormatterTokenizeInstruction(&disassembler().formatter, &instruction, operands,
                                                        instruction.operand_count_visible, token_buffer.data(),
                                                        token_buffer.size(), address, &token, nullptr))) {
        return false;
    }
    bool past_mnemonic = false;
    bool operands_started = false;
    // The tokenize call already delivers the first token, so the loop starts with a success status
    // and advances only after handling it. Running out of tokens gives a failing status, which
    // ends the loop.
    for (ZyanStatus status = ZYAN_STATUS_SUCCESS; ZYAN_SUCCESS(status); status = ZydisFormatterTokenNext(&token)) {
        ZydisTokenType type = ZYDIS_TOKEN_INVALID;
        ZyanConstCharPointer value = nullptr;
        if (!ZYAN_SUCCESS(ZydisFormatterTokenGetValue(token, &type, &value)) || !value) break;
        if (!past_mnemonic) {
            // Prefix tokens and the blanks between them come before the mnemonic token and are
            // collected too, which is how "rep movsd" ends up in one column.
            append_cut(result.mnemonic, MNEMONIC_TEXT_LIMIT, value);
            past_mnemonic = type == ZYDIS_TOKEN_MNEMONIC;
            continue;
        }
        // Drops only the blanks ahead of the first operand token; later ones, as after the comma
        // in "eax, ebx", are kept.
        if (!operands_started && type == ZYDIS_TOKEN_WHITESPACE) continue;
        operands_started = true;
        append_cut(result.operands, OPERAND_TEXT_LIMIT, value);
    }
    return true;
}

// The bytes the decoder may look at: at most one instruction's worth.
std::span<const std::uint8_t> readable_bytes(std::span<const std::uint8_t> code) {
    return code.first(std::min(code.size(), MAX_INSTRUCTION_LENGTH));
}

// Fills instruction and operands only when it returns true, so callers must not read them
// otherwise. The operands array needs room for ZYDIS_MAX_OPERAND_COUNT entries.
bool decode_full(std::span<const std::uint8_t> code, ZydisDecodedInstruction& instruction,
                 ZydisDecodedOperand* operands) {
    const std::span<const std::uint8_t> readable = readable_bytes(code);
    const Disassembler& d = disassembler();
    return d.ready && !readable.empty() &&
           ZYAN_SUCCESS(ZydisDecoderDecodeFull(&d.decoder, readable.data(), readable.size(), &instruction, operands));
}

}  // namespace

DecodedInstruction rtk_decode_instruction(const DecodeRequest& request, DecodeMode mode) {
    DecodedInstruction result;
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    if (decode_full(request.code, instruction, operands)) {
        result.status = DecodeStatus::instruction;
        result.length = instruction.length;
        if (mode == DECODE_WITH_TEXT && !write_instruction_text(result, request.address, instruction, operands)) {
            // A formatting failure may leave half a text behind. Both columns are emptied, but the
            // status and length from the successful decode still stand.
            result.mnemonic.clear();
            result.operands.clear();
        }
        return result;
    }

    result.status = DecodeStatus::data_byte;
    // The length is 1 even for empty input, so a caller stepping by length can't get stuck.
    result.length = 1;
    if (mode == DECODE_WITH_TEXT) {
        const std::uint8_t byte = request.code.empty() ? 0 : request.code[0];
        char digits[8];
        std::snprintf(digits, sizeof digits, "0x%02x", byte);
        result.mnemonic = "db";
        result.operands = digits;
    }
    return result;
}

namespace {

// none means the address has no such part, while other means it has one whose value can't be
// looked up. 16-bit registers such as BX fall into other.
X86Register general_register(ZydisRegister reg) {
    switch (reg) {
        case ZYDIS_REGISTER_NONE:
            return X86Register::none;
        case ZYDIS_REGISTER_EAX:
            return X86Register::eax;
        case ZYDIS_REGISTER_ECX:
            return X86Register::ecx;
        case ZYDIS_REGISTER_EDX:
            return X86Register::edx;
        case ZYDIS_REGISTER_EBX:
            return X86Register::ebx;
        case ZYDIS_REGISTER_ESP:
            return X86Register::esp;
        case ZYDIS_REGISTER_EBP:
            return X86Register::ebp;
        case ZYDIS_REGISTER_ESI:
            return X86Register::esi;
        case ZYDIS_REGISTER_EDI:
            return X86Register::edi;
        default:
            return X86Register::other;
    }
}

X86Segment segment_register(ZydisRegister reg) {
    switch (reg) {
        case ZYDIS_REGISTER_ES:
            return X86Segment::es;
        case ZYDIS_REGISTER_CS:
            return X86Segment::cs;
        case ZYDIS_REGISTER_SS:
            return X86Segment::ss;
        case ZYDIS_REGISTER_DS:
            return X86Segment::ds;
        case ZYDIS_REGISTER_FS:
            return X86Segment::fs;
        case ZYDIS_REGISTER_GS:
            return X86Segment::gs;
        default:
            return X86Segment::none;
    }
}

// An operand through which the instruction reads or writes memory: not the
// address that lea or a multi-byte nop only computes.
bool accesses_memory(const ZydisDecodedOperand& operand) {
    // An address that is only computed has a different memory operand type in Zydis, so lea eax,
    // [ecx+4] fails here. The action masks also include conditional reads and writes.
    return operand.type == ZYDIS_OPERAND_TYPE_MEMORY &&
           (operand.mem.type == ZYDIS_MEMOP_TYPE_MEM || operand.mem.type == ZYDIS_MEMOP_TYPE_VSIB) &&
           (operand.actions & (ZYDIS_OPERAND_ACTION_MASK_READ | ZYDIS_OPERAND_ACTION_MASK_WRITE)) != 0;
}

// Instructions whose memory operand never faults: the multi-byte nop and
// the prefetch hints.
bool never_faults(ZydisMnemonic mnemonic) {
    switch (mnemonic) {
        case ZYDIS_MNEMONIC_NOP:
        case ZYDIS_MNEMONIC_PREFETCH:
        case ZYDIS_MNEMONIC_PREFETCHNTA:
        case ZYDIS_MNEMONIC_PREFETCHT0:
        case ZYDIS_MNEMONIC_PREFETCHT1:
        case ZYDIS_MNEMONIC_PREFETCHT2:
        case ZYDIS_MNEMONIC_PREFETCHW:
            return true;
        default:
            return false;
    }
}

MemoryOperand memory_operand(const ZydisDecodedOperand& operand) {
    MemoryOperand result;
    result.explicit_operand = operand.visibility == ZYDIS_OPERAND_VISIBILITY_EXPLICIT;
    result.segment = segment_register(operand.mem.segment);
    result.base = general_register(operand.mem.base);
    // A VSIB index is a vector register holding several indexes, so no single general register can
    // stand for it.
    result.index = operand.mem.type == ZYDIS_MEMOP_TYPE_VSIB ? X86Register::other : general_register(operand.mem.index);
    result.scale = result.index == X86Register::none ? 0 : operand.mem.scale;
    if (operand.mem.disp.has_displacement) {
        // The signed 64-bit value is cut to its low 32 bits: -4 becomes 0xFFFFFFFC, and added to
        // 0x1000 modulo 2^32 it gives 0xFFC.
        result.displacement = static_cast<std::uint32_t>(static_cast<std::uint64_t>(operand.mem.disp.value));
    }
    // Zydis gives operand sizes in bits, so a dword's 32 becomes 4.
    result.access_size = static_cast<std::uint16_t>(operand.size / 8);
    // The two flags are independent: add dword ptr [ecx], eax reads and writes, giving 1 | 2 = 3.
    if ((operand.actions & ZYDIS_OPERAND_ACTION_MASK_READ) != 0) result.access |= MEMORY_READ;
    if ((operand.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) != 0) result.access |= MEMORY_WRITE;
    return result;
}

// The string instructions, by their one-byte opcodes: ins, outs, movs,
// cmps, stos, lods, scas. (The mnemonic alone would not do: movsd is also a
// vector move.)
bool is_string_instruction(const ZydisDecodedInstruction& instruction) {
    // The same byte means something else in other opcode maps: 0F AF is imul, whereas AF alone is
    // scas.
    if (instruction.opcode_map != ZYDIS_OPCODE_MAP_DEFAULT) return false;
    const std::uint8_t opcode = instruction.opcode;
    // The gap between the last two ranges leaves out A8 and A9, which are test instructions.
    return (opcode >= 0x6C && opcode <= 0x6F) || (opcode >= 0xA4 && opcode <= 0xA7) ||
           (opcode >= 0xAA && opcode <= 0xAF);
}

// The branch's target operand lies in memory: call and jmp through a
// pointer, not through a register or to an immediate address.
bool target_in_memory(const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand* operands) {
    // Explicit operands precede the hidden ones, so the stack slot a call writes is not mistaken
    // for its target.
    return instruction.operand_count_visible > 0 && operands[0].type == ZYDIS_OPERAND_TYPE_MEMORY;
}

InstructionClass instruction_class(const ZydisDecodedInstruction& instruction, const ZydisDecodedOperand* operands) {
    constexpr ZyanU64 REPEATED = ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE;
    switch (instruction.mnemonic) {
        case ZYDIS_MNEMONIC_CALL:
            return target_in_memory(instruction, operands) ? InstructionClass::call_through_memory
                                                           : InstructionClass::other;
        case ZYDIS_MNEMONIC_JMP:
            return target_in_memory(instruction, operands) ? InstructionClass::jmp_through_memory
                                                           : InstructionClass::other;
        case ZYDIS_MNEMONIC_RET:
            return InstructionClass::ret;
        case ZYDIS_MNEMONIC_PUSH:
        case ZYDIS_MNEMONIC_PUSHA:
        case ZYDIS_MNEMONIC_PUSHAD:
        case ZYDIS_MNEMONIC_PUSHF:
        case ZYDIS_MNEMONIC_PUSHFD:
            return InstructionClass::push;
        default:
            break;
    }
    // A string instruction without a repeat prefix, such as a lone movsd, is classed as other.
    if (is_string_instruction(instruction) && (instruction.attributes & REPEATED) != 0) {
        return InstructionClass::rep_string;
    }
    return InstructionClass::other;
}

}  // namespace

MemoryOperandResult decode_memory_operands(std::span<const std::uint8_t> code) {
    MemoryOperandResult result;
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    if (!decode_full(code, instruction, operands)) {
        result.status = MemoryOperandStatus::undecodable;
        return result;
    }
    // Length and class are set before the early return below, so they are valid for status none as
    // well.
    result.length = instruction.length;
    result.instruction_class = instruction_class(instruction, operands);
    if (never_faults(instruction.mnemonic)) {
        result.status = MemoryOperandStatus::none;
        return result;
    }
    // Two passes put explicit operands first, and when the array fills up it is implied ones that
    // are dropped before them. For push dword ptr [ecx], entry 0 is the read through ecx and entry
    // 1 the write to the stack.
    for (const bool explicit_pass : {true, false}) {
        // Runs over operand_count rather than the visible count, because the second pass needs the
        // hidden operands.
        for (std::size_t i = 0; i < instruction.operand_count && result.count < MAX_MEMORY_OPERANDS; ++i) {
            const ZydisDecodedOperand& operand = operands[i];
            if (!accesses_memory(operand)) continue;
            if ((operand.visibility == ZYDIS_OPERAND_VISIBILITY_EXPLICIT) != explicit_pass) continue;
            result.operands[result.count++] = memory_operand(operand);
        }
    }
    result.status = result.count > 0 ? MemoryOperandStatus::found : MemoryOperandStatus::none;
    return result;
}

std::string decoder_version_text() {
    // The version packs four 16-bit fields, from the top: major, minor, patch and build. The build
    // is left out, so 0x0004000000000000 gives "Zydis 4.0.0".
    const ZyanU64 version = ZydisGetVersion();
    char text[64];
    std::snprintf(text, sizeof text, "Zydis %u.%u.%u", static_cast<unsigned>((version >> 48) & 0xFFFF),
                  static_cast<unsigned>((version >> 32) & 0xFFFF), static_cast<unsigned>((version >> 16) & 0xFFFF));
    return text;
}

}  // namespace qmx
