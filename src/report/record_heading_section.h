// The record heading, the exception section and the register dump.
#pragma once

#include <optional>

#include "report/section_state.h"
#include "platform/output_stream.h"
#include "trapfile/layouts.h"

namespace qmx {

// The text of the three sections. `exception` and `context` are the records
// read for this header; a section that the header announces but that is
// missing (cut short) writes nothing.
void write_heading_text(OutputStream& report, const TrapHeader& header);
void write_exception_text(OutputStream& report, const TrapHeader& header,
                          const std::optional<EXCEPTION_RECORD>& exception);
void write_register_text(OutputStream& report, const TrapHeader& header, const std::optional<CONTEXT>& context);

// The same sections one at a time over a RunState, reading their elements
// from its trap file as they go.
void write_record_heading(RunState& state);
// Reads the exception record when the header announces one.
SectionFailure write_exception_section(RunState& state);
// Reads the context record when the header announces one; sets
// failing_address when the control registers are written.
SectionFailure write_register_section(RunState& state);

}  // namespace qmx
