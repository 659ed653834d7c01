// The module list: the executable and the product modules of a record, with
// their symbol files loaded and relocated.
#pragma once

#include "driver/run_state.h"

namespace qmx {

// Reads all module_count entries of the record; writes the module lines while
// module_list_done is false and the closing line of plus signs always.
// Returns SectionFailure::module_entry when an entry is cut short.
SectionFailure write_module_list(RunState& state);

}  // namespace qmx
