// The hex and character dump of the stack words.
#pragma once

#include "driver/run_state.h"

namespace qmx {

// Writes the stack words in rows of four from the context's Esp, which it
// advances by 4 per word. A StackDump that is short or empty is a stack_dump
// failure, found before anything of the section is written.
SectionFailure write_stack_dump(RunState& state);

}  // namespace qmx
