// The walk over the trap records of a run.
#pragma once

#include "driver/run_state.h"

namespace qmx {

// Reports every record (or, in version mode, the first) and returns the exit
// status of the end it came to.
int run_record_loop(RunState& state);

}  // namespace qmx
