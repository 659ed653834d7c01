// The version information report of "/v": from the first record only.
#pragma once

#include "driver/run_state.h"

namespace qmx {

// Returns none when every module line is written (the run then ends with
// status 4), or the element that was cut short.
SectionFailure write_version_report(RunState& state);

}  // namespace qmx
