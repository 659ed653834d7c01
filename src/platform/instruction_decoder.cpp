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
    bool ready = false;
};

// 32-bit protected-mode code, Intel syntax, lower-case hex numbers with a
// "0x" prefix.
Disassembler make_disassembler() {
    Disassembler d{};
    d.ready = ZYAN_SUCCESS(ZydisDecoderInit(&d.decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32)) &&
              ZYAN_SUCCESS(ZydisFormatterInit(&d.formatter, ZYDIS_FORMATTER_STYLE_INTEL)) &&
              ZYAN_SUCCESS(ZydisFormatterSetProperty(&d.formatter, ZYDIS_FORMATTER_PROP_HEX_UPPERCASE, ZYAN_FALSE)) &&
              ZYAN_SUCCESS(ZydisFormatterSetProperty(&d.formatter, ZYDIS_FORMATTER_PROP_FORCE_SIZE, ZYAN_TRUE));
    return d;
}

const Disassembler& disassembler() {
    static const Disassembler d = make_disassembler();
    return d;
}

// Appends `piece` to the NUL-terminated text in `buffer` of `size` bytes,
// cutting it where the buffer ends.
void append_cut(char* buffer, std::size_t size, std::size_t& used, std::string_view piece) {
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
    std::array<std::uint8_t, TOKEN_BUFFER_SIZE> token_buffer;
    const ZydisFormatterToken* token = nullptr;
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
    for (ZyanStatus status = ZYAN_STATUS_SUCCESS; ZYAN_SUCCESS(status); status = ZydisFormatterTokenNext(&token)) {
        ZydisTokenType type = ZYDIS_TOKEN_INVALID;
        ZyanConstCharPointer value = nullptr;
        if (!ZYAN_SUCCESS(ZydisFormatterTokenGetValue(token, &type, &value)) || !value) break;
        if (!past_mnemonic) {
            if (request.mnemonic_text) append_cut(request.mnemonic_text, MNEMONIC_TEXT_SIZE, mnemonic_used, value);
            past_mnemonic = type == ZYDIS_TOKEN_MNEMONIC;
            continue;
        }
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

void advance(DecodeRequest& request, std::size_t length) {
    request.length = static_cast<std::uint8_t>(length);
    request.code += length;
    request.address += static_cast<std::uint32_t>(length);
}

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
    const bool decoded =
        d.ready && readable > 0 &&
        ZYAN_SUCCESS(ZydisDecoderDecodeFull(&d.decoder, request.code, readable, &instruction, operands));

    if (decoded) {
        if (mode == DECODE_WITH_TEXT) {
            write_byte_text(request.aux_text, request.code, instruction.length);
            if (!write_instruction_text(request, instruction, operands)) {
                clear_text(request.mnemonic_text, MNEMONIC_TEXT_SIZE);
                clear_text(request.operand_text, OPERAND_TEXT_SIZE);
            }
        }
        advance(request, instruction.length);
        return 0;
    }

    // Nothing readable is listed as a zero byte, so that the caller still
    // moves on.
    const std::uint8_t byte = readable > 0 ? *request.code : 0;
    if (mode == DECODE_WITH_TEXT) {
        write_byte_text(request.aux_text, &byte, 1);
        write_data_text(request, byte);
    }
    advance(request, 1);
    return 1;
}

std::string decoder_version_text() {
    const ZyanU64 version = ZydisGetVersion();
    char text[64];
    std::snprintf(text, sizeof text, "Zydis %u.%u.%u", static_cast<unsigned>((version >> 48) & 0xFFFF),
                  static_cast<unsigned>((version >> 32) & 0xFFFF), static_cast<unsigned>((version >> 16) & 0xFFFF));
    return text;
}

}  // namespace qmx
