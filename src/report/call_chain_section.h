// The symbolic stack calling chain.
#pragma once

#include "driver/run_state.h"

namespace qmx {

// Reads the FrameEntry list up to its terminator or a short read.
void write_call_chain(RunState& state);

}  // namespace qmx
