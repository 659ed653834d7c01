// The module list as the report writes it: the executable and the product
// modules of a record with their relocation, NOT FOUND lines and date
// warnings, then the closing line of plus signs.
#pragma once

#include "model/record.h"
#include "platform/output_stream.h"

namespace qmx {

// Writes the lines of a listed module list (the executable, every entry)
// and, when `complete` (no entry cut short), the closing line, which every
// record gets. Date warnings go to standard output first, then to the
// report.
void write_module_list_text(OutputStream& standard_output, OutputStream& report, const ModuleList& list, bool complete);

}  // namespace qmx
