// The symbolic stack calling chain.
#pragma once

#include "model/record.h"
#include "platform/output_stream.h"

namespace qmx {

// The heading of the chain.
void write_call_chain_heading(OutputStream& report);
// The lines of one frame; an invalid entry is reported on standard output,
// then in the report.
void write_frame_text(OutputStream& standard_output, OutputStream& report, const Frame& frame);
// After the last frame: the report of a cut list.
void write_call_chain_end(OutputStream& standard_output, OutputStream& report, const CallChain& chain);

}  // namespace qmx
