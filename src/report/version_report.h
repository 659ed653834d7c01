// The version information report of "/v": from the first record only.
#pragma once

#include "driver/run_state.h"

namespace qmx {

// Writes the input path, the release, the dump time, the failing program and
// one line per ModuleEntry with its time stamp in UTC and in local time. The
// exception and context records are read only to pass over them; nothing after
// the module entries is read. Local time uses the bias in force at state.now.
// Returns none when every module line is written (the run then ends with
// status 4), or the element that was cut short (module_entry for a ModuleEntry).
SectionFailure write_version_report(RunState& state);

}  // namespace qmx
