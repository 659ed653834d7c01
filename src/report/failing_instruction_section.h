// The failing instruction, named by symbol, and the listing of the code dump.
#pragma once

#include <cstdint>

#include "driver/run_state.h"

namespace qmx {

// For records with TRAP_HAS_CODE. May set extra_frame_address.
SectionFailure write_failing_instruction(RunState& state);

// With the trap file at the first byte of the code dump: the first stack word
// of the record, or 0 when it cannot be reached. The trap file is left where
// it was.
std::uint32_t peek_first_stack_word(TrapReader& trap, std::uint16_t code_size);

}  // namespace qmx
