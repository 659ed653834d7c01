// The record heading, the exception section and the register dump.
#pragma once

#include <optional>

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

}  // namespace qmx
