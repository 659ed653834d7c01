// The hex and character dump of the stack words.
#pragma once

#include "driver/run_state.h"

namespace qmx {

// Reads the StackDump; advances the context's Esp by 4 per word written.
SectionFailure write_stack_dump(RunState& state);

}  // namespace qmx
