// The listing of a code dump as the report writes it.
#pragma once

#include <cstdint>
#include <span>

#include "analysis/code_listing.h"
#include "platform/output_stream.h"

namespace qmx {

// Writes the listing between its two framing lines.
void write_code_listing(OutputStream& report, const CodeListing& listing);

// Builds the listing of `code`, whose first byte lies at `code_address`, with
// the instruction at `failing_address` marked, and writes it.
void list_code_dump(OutputStream& report, std::uint32_t failing_address, std::uint32_t code_address,
                    std::span<const std::uint8_t> code, const InstructionDecoder& decode = rtk_decode_instruction);

}  // namespace qmx
