// The listing of a code dump: one line per instruction from the first byte of
// the dump at which decoding falls in step with the failing instruction.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "model/record.h"
#include "decoder/instruction_decoder.h"

namespace qmx {

// Decodes one instruction, with the duties of rtk_decode_instruction.
using InstructionDecoder = std::function<DecodedInstruction(const DecodeRequest&, DecodeMode)>;

// The listing of `code`, whose first byte lies at `code_address`; the
// instruction at `failing_address` is marked.
CodeListing build_code_listing(std::uint32_t failing_address, std::uint32_t code_address,
                               std::span<const std::uint8_t> code,
                               const InstructionDecoder& decode = rtk_decode_instruction);

}  // namespace qmx
