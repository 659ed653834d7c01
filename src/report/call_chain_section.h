// The symbolic stack calling chain.
#pragma once

#include "driver/run_state.h"

namespace qmx {

// Writes the stack calling chain from the FrameEntry list, up to its
// terminator or a short read. Invalid entries are reported where they stand;
// nothing here stops the run.
void write_call_chain(RunState& state);

}  // namespace qmx
