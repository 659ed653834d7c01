// The listing of a code dump as the report writes it.
#pragma once

#include "model/record.h"
#include "platform/output_stream.h"

namespace qmx {

// Writes the listing between its two framing lines.
void write_code_listing(OutputStream& report, const CodeListing& listing);

}  // namespace qmx
