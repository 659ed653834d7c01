// The listing of a code dump: one line per instruction from the first byte of
// the dump at which decoding falls in step with the failing instruction.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "platform/instruction_decoder.h"
#include "platform/output_stream.h"

namespace qmx {

// Decodes one instruction, with the duties of rtk_decode_instruction.
using InstructionDecoder = std::function<int(DecodeRequest&, DecodeMode)>;

// Writes the listing of `code`, whose first byte lies at `code_address`,
// between two framing lines; the instruction at `failing_address` is marked.
void list_code_dump(OutputStream& report, std::uint32_t failing_address, std::uint32_t code_address,
                    std::span<const std::uint8_t> code, const InstructionDecoder& decode = rtk_decode_instruction);

}  // namespace qmx
