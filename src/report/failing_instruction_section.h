// The failing instruction, named by symbol, and the listing of the code dump.
#pragma once

#include <cstdint>

#include "report/section_state.h"
#include "model/record.h"
#include "platform/output_stream.h"

namespace qmx {

// "Failing instruction at ..." with its alternative line.
void write_failing_location_text(OutputStream& report, const ResolvedAddress& failing);
// The heading lines and, when the code dump was read, its listing.
void write_failing_instruction_text(OutputStream& report, const FailingInstruction& failing);

// The section over a RunState, for records with TRAP_HAS_CODE: reads the code
// dump and writes the section at once. May set extra_frame_address, which it
// finds by looking ahead in the trap file.
SectionFailure write_failing_instruction(RunState& state);

// With the trap file at the first byte of the code dump: the first stack word
// of the record, or 0 when it cannot be reached. The trap file is left where
// it was; a file whose position cannot be noted (a pipe) gives 0.
std::uint32_t peek_first_stack_word(TrapReader& trap, std::uint16_t code_size);

}  // namespace qmx
