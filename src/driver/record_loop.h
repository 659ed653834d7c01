// The walk over the trap records of a run.
#pragma once

#include "driver/exit_status.h"
#include "driver/run_state.h"

namespace qmx {

// Reports every record (or, in version mode, the first) and returns the end
// it came to.
RunEnd run_record_loop(RunState& state);

}  // namespace qmx
