// The record heading, the exception section and the register dump.
#pragma once

#include "driver/run_state.h"

namespace qmx {

void write_record_heading(RunState& state);
// Reads the exception record when the header announces one.
SectionFailure write_exception_section(RunState& state);
// Reads the context record when the header announces one; sets
// failing_address when the control registers are written.
SectionFailure write_register_section(RunState& state);

}  // namespace qmx
