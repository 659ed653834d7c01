// The pair of messages that ends a run whose record is cut short.
#pragma once

#include "driver/exit_status.h"
#include "driver/run_state.h"

namespace qmx {

// Writes the plain line on standard output, then the ">>> " line on the
// report sink, and returns the end of the run it makes.
RunEnd write_failure_pair(RunState& state, SectionFailure failure);

}  // namespace qmx
