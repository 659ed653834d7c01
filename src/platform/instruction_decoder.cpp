#include "platform/instruction_decoder.h"

#include <cstdio>

namespace qmx {

// Placeholder until the real decoder lands: every byte is a data item.
int rtk_decode_instruction(DecodeRequest& request, DecodeMode mode) {
    const std::uint8_t byte = request.code < request.code_end ? *request.code : 0;
    if (mode == DECODE_WITH_TEXT) {
        if (request.aux_text) std::snprintf(request.aux_text, AUX_TEXT_SIZE, "%02X", byte);
        if (request.mnemonic_text) std::snprintf(request.mnemonic_text, MNEMONIC_TEXT_SIZE, "db");
        if (request.operand_text) std::snprintf(request.operand_text, OPERAND_TEXT_SIZE, "0x%02X", byte);
    }
    request.length = 1;
    request.code += 1;
    request.address += 1;
    return 1;
}

}  // namespace qmx
