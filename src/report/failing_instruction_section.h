// The failing instruction, named by symbol, and the listing of the code dump.
#pragma once

#include "model/record.h"
#include "platform/output_stream.h"

namespace qmx {

// "Failing instruction at ..." with its alternative line.
void write_failing_location_text(OutputStream& report, const ResolvedAddress& failing);
// The heading lines and, when the code dump was read, its listing.
void write_failing_instruction_text(OutputStream& report, const FailingInstruction& failing);

}  // namespace qmx
