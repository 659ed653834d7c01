// The pair of messages that ends a run whose record is cut short.
#pragma once

#include "driver/run_state.h"

namespace qmx {

// Writes the plain line on standard output, then the ">>> " line on the
// report sink, and returns the exit status of that end.
int write_failure_pair(RunState& state, SectionFailure failure);

}  // namespace qmx
