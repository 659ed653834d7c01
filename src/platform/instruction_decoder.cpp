/*
 * Turns raw x86 bytes into listing text, or into a description of the memory an instruction
 * touches, with Zydis doing the decoding for both. The two entry points share one decoder and
 * formatter, built on first use, and both limit their reads with readable_bytes before decoding.
 * rtk_decode_instruction writes its text first and then moves the request on, so repeated calls on
 * one request walk through the code, and a failed decode uses up a single byte.
 * rtk_decode_memory_operands leaves its request untouched, filters the decoded operands and
 * converts those that remain to register names of its own.
 */
#include "platform/instruction_decoder.h"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace qmx {

namespace {

// The longest x86 instruction.
constexpr std::size_t MAX_INSTRUCTION_LENGTH = ZYDIS_MAX_INSTRUCTION_LENGTH;

// Room for the tokens of any formatted instruction.
constexpr std::size_t TOKEN_BUFFER_SIZE = 1024;

struct Disassembler {
    ZydisDecoder decoder;
    ZydisFormatter formatter;
    // Stays false when any setup step fails; both entry points then treat their input as
    // undecodable instead of using a half-initialised decoder.
    bool ready = false;
};

// 32-bit protected-mode code, Intel syntax, lower-case hex numbers with a
// "0x" prefix.
Disassembler make_disassembler() {
    Disassembler d{};
    // The chain stops at the first failure. FORCE_SIZE makes the formatter spell out the size of
    // memory operands, as in "dword ptr", even where a register already implies it.
    d.ready = ZYAN_SUCCESS(ZydisDecoderInit(&d.decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32)) &&
              ZYAN_SUCCESS(ZydisFormatterInit(&d.formatter, ZYDIS_FORMATTER_STYLE_INTEL)) &&
              ZYAN_SUCCESS(ZydisFormatterSetProperty(&d.formatter, ZYDIS_FORMATTER_PROP_HEX_UPPERCASE, ZYAN_FALSE)) &&
              ZYAN_SUCCESS(ZydisFormatterSetProperty(&d.formatter, ZYDIS_FORMATTER_PROP_FORCE_SIZE, ZYAN_TRUE));
    return d;
}

const Disassembler& disassembler() {
    // Built once, on the first call, which the language makes thread-safe; afterwards it is only
    // read.
    static const Disassembler d = make_disassembler();
    return d;
}

// Appends `piece` to the NUL-terminated text in `buffer` of `size` bytes,
// cutting it where the buffer ends.
void append_cut(char* buffer, std::size_t size, std::size_t& used, std::string_view piece) {
    // One byte is kept back for the NUL. With size 16 and used 12, room is 3: a six-character
    // piece loses its last three, used becomes 15 and the NUL lands in the last byte. Later pieces
    // are then dropped here.
    if (used + 1 >= size) return;
    const std::size_t room = size - 1 - used;
    const std::size_t count = std::min(room, piece.size());
    std::memcpy(buffer + used, piece.data(), count);
    used += count;
    buffer[used] = '\0';
}

void clear_text(char* buffer, std::size_t size) {
    if (buffer && size > 0) buffer[0] = '\0';
}

// The instruction's bytes in hex, two digits a byte, cut to the buffer.
void write_byte_text(char* buffer, const std::uint8_t* code, std::size_t length) {
    if (!buffer) return;
    std::size_t used = 0;
    // Terminated before the loop, so that a length of 0 still leaves a valid empty text.
    buffer[0] = '\0';
    for (std::size_t k = 0; k < length; ++k) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", code[k]);
        append_cut(buffer, AUX_TEXT_SIZE, used, digits);
    }
}

// Splits the formatted instruction into its two columns: the prefixes and
// the mnemonic, then everything after the blank that follows the mnemonic.
bool write_instruction_text(const DecodeRequest& request, const ZydisDecodedInstruction& instruction,
                            const ZydisDecodedOperand* operands) {
    // The tokens live inside this buffer, so it has to outlast the whole walk below.
    std::array<std::uint8_t, TOKEN_BUFFER_SIZE> token_buffer;
    const ZydisFormatterToken* token = nullptr;
    // Passing the instruction's address lets relative targets come out absolute: e8 05 00 00 00 at
    // 0x401000 is a call to 0x40100a, the address after its five bytes plus 5. Hidden operands are
    // left out of the text by the visible count.
    if (!ZYAN_SUCCESS(ZydisFormatterTokenizeInstruction(&disassembler().formatter, &instruction, operands,
                                                        instruction.operand_count_visible, token_buffer.data(),
                                                        token_buffer.size(), request.address, &token, nullptr))) {
        return false;
    }
    clear_text(request.mnemonic_text, MNEMONIC_TEXT_SIZE);
    clear_text(request.operand_text, OPERAND_TEXT_SIZE);
    std::size_t mnemonic_used = 0;
    std::size_t operand_used = 0;
    bool past_mnemonic = false;
    bool operands_started = false;
    // Tokenizing already yields the first token, so the loop body runs before the first step;
    // stepping past the last token fails and ends the loop.
    for (ZyanStatus status = ZYAN_STATUS_SUCCESS; ZYAN_SUCCESS(status); status = ZydisFormatterTokenNext(&token)) {
        ZydisTokenType type = ZYDIS_TOKEN_INVALID;
        ZyanConstCharPointer value = nullptr;
        if (!ZYAN_SUCCESS(ZydisFormatterTokenGetValue(token, &type, &value)) || !value) break;
        if (!past_mnemonic) {
            if (request.mnemonic_text) append_cut(request.mnemonic_text, MNEMONIC_TEXT_SIZE, mnemonic_used, value);
            // The mnemonic token itself still belongs to the first column, so the switch comes
            // after it is appended. "rep movsd" therefore stays together.
            past_mnemonic = type == ZYDIS_TOKEN_MNEMONIC;
            continue;
        }
        // Only blanks ahead of the first operand token are dropped; those inside the operands are
        // kept, so "mov eax, dword ptr [ecx]" splits into "mov" and "eax, dword ptr [ecx]".
        if (!operands_started && type == ZYDIS_TOKEN_WHITESPACE) continue;
        operands_started = true;
        if (request.operand_text) append_cut(request.operand_text, OPERAND_TEXT_SIZE, operand_used, value);
    }
    return true;
}

// A byte that starts no instruction: one data byte.
void write_data_text(const DecodeRequest& request, std::uint8_t byte) {
    if (request.mnemonic_text) std::snprintf(request.mnemonic_text, MNEMONIC_TEXT_SIZE, "db");
    if (request.operand_text) std::snprintf(request.operand_text, OPERAND_TEXT_SIZE, "0x%02x", byte);
}

// The length is at most 15, so it fits the byte field, while the address wraps modulo 2^32. Code
// and address must move together, or later branch targets would be wrong.
void advance(DecodeRequest& request, std::size_t length) {
    request.length = static_cast<std::uint8_t>(length);
    request.code += length;
    request.address += static_cast<std::uint32_t>(length);
}

// Gives 0 for a null or exhausted range, otherwise the bytes left, capped at one instruction: 3
// left gives 3, 4096 left gives 15.
std::size_t readable_bytes(const DecodeRequest& request) {
    if (!request.code || request.code >= request.code_end) return 0;
    return std::min(static_cast<std::size_t>(request.code_end - request.code), MAX_INSTRUCTION_LENGTH);
}

}  // namespace

int rtk_decode_instruction(DecodeRequest& request, DecodeMode mode) {
    const std::size_t readable = readable_bytes(request);
    const Disassembler& d = disassembler();
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    // The order of the tests matters: with nothing readable, the decoder is never handed the
    // pointer. `instruction` and `operands` hold meaningful values only when this is true.
    const bool decoded =
        d.ready && readable > 0 &&
        ZYAN_SUCCESS(ZydisDecoderDecodeFull(&d.decoder, request.code, readable, &instruction, operands));

    if (decoded) {
        if (mode == DECODE_WITH_TEXT) {
            write_byte_text(request.aux_text, request.code, instruction.length);
            // A formatting failure blanks both columns, since they may be partly filled or still
            // hold an earlier instruction's text. The hex bytes and the length stay valid, so the
            // call still counts as decoded.
            if (!write_instruction_text(request, instruction, operands)) {
                clear_text(request.mnemonic_text, MNEMONIC_TEXT_SIZE);
                clear_text(request.operand_text, OPERAND_TEXT_SIZE);
            }
        }
        // Must come after the text is written, which uses the instruction's own start and address.
        advance(request, instruction.length);
        return 0;
    }

    // Nothing readable is listed as a zero byte, so that the caller still
    // moves on.
    const std::uint8_t byte = readable > 0 ? *request.code : 0;
    if (mode == DECODE_WITH_TEXT) {
        // The local copy is passed because request.code may not be readable here.
        write_byte_text(request.aux_text, &byte, 1);
        write_data_text(request, byte);
    }
    advance(request, 1);
    return 1;
}

namespace {

// `none` means that the address has no such part, while `other` means that a register takes part
// whose value cannot be looked up, such as bx in 16-bit addressing. Merging the two would make an
// incomplete address look complete.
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
    // Each mask covers conditional accesses as well as certain ones.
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

// For a 32-bit load from [ecx+edx*4-8] this gives base ecx, index edx, scale 4, displacement
// 0xfffffff8, access size 4 and MEMORY_READ.
MemoryOperand memory_operand(const ZydisDecodedOperand& operand) {
    MemoryOperand result;
    result.explicit_operand = operand.visibility == ZYDIS_OPERAND_VISIBILITY_EXPLICIT;
    result.segment = segment_register(operand.mem.segment);
    result.base = general_register(operand.mem.base);
    // A vector index holds a separate offset for each element, so no single register value could
    // stand for it.
    result.index = operand.mem.type == ZYDIS_MEMOP_TYPE_VSIB ? X86Register::other : general_register(operand.mem.index);
    result.scale = result.index == X86Register::none ? 0 : operand.mem.scale;
    if (operand.mem.disp.has_displacement) {
        result.displacement = static_cast<std::uint32_t>(static_cast<std::uint64_t>(operand.mem.disp.value));
    }
    // Zydis gives operand sizes in bits.
    result.access_size = static_cast<std::uint16_t>(operand.size / 8);
    // Tested separately because an instruction such as add [ecx], eax both reads and writes its
    // operand and needs both flags.
    if ((operand.actions & ZYDIS_OPERAND_ACTION_MASK_READ) != 0) result.access |= MEMORY_READ;
    if ((operand.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) != 0) result.access |= MEMORY_WRITE;
    return result;
}

}  // namespace

MemoryOperandStatus rtk_decode_memory_operands(const MemoryOperandRequest& request, MemoryOperandResult& result) {
    // Clears whatever an earlier call left, so that a failed decode returns with length 0 and
    // count 0.
    result = MemoryOperandResult{};
    // Serves only to apply the same range check as the listing; the caller's request is not
    // advanced.
    DecodeRequest bounds;
    bounds.code = request.code;
    bounds.code_end = request.code_end;
    const std::size_t readable = readable_bytes(bounds);
    const Disassembler& d = disassembler();
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    if (!d.ready || readable == 0 ||
        !ZYAN_SUCCESS(ZydisDecoderDecodeFull(&d.decoder, request.code, readable, &instruction, operands))) {
        return result.status = MemoryOperandStatus::undecodable;
    }
    result.length = instruction.length;
    // Comes after the length is stored, so the caller can still step over such an instruction.
    if (never_faults(instruction.mnemonic)) return result.status = MemoryOperandStatus::none;
    // Two passes put explicit operands first whatever the decoder's order, and keep that order
    // within each group. For push dword ptr [ecx], the read through ecx precedes the implied stack
    // write. The full operand count is used because the stack operand is hidden, and the limit on
    // result.count keeps the array from overflowing.
    for (const bool explicit_pass : {true, false}) {
        for (std::size_t i = 0; i < instruction.operand_count && result.count < MAX_MEMORY_OPERANDS; ++i) {
            const ZydisDecodedOperand& operand = operands[i];
            if (!accesses_memory(operand)) continue;
            if ((operand.visibility == ZYDIS_OPERAND_VISIBILITY_EXPLICIT) != explicit_pass) continue;
            result.operands[result.count++] = memory_operand(operand);
        }
    }
    return result.status = result.count > 0 ? MemoryOperandStatus::found : MemoryOperandStatus::none;
}

std::string decoder_version_text() {
    const ZyanU64 version = ZydisGetVersion();
    char text[64];
    // The version packs 16-bit fields from the top down: 0x0004000100020000 prints as 4.1.2, and
    // the lowest field is left out.
    std::snprintf(text, sizeof text, "Zydis %u.%u.%u", static_cast<unsigned>((version >> 48) & 0xFFFF),
                  static_cast<unsigned>((version >> 32) & 0xFFFF), static_cast<unsigned>((version >> 16) & 0xFFFF));
    return text;
}

}  // namespace qmx
