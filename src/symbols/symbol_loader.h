// Loading a module's symbol file whole into its slot.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/output_stream.h"
#include "symbols/module_table.h"

namespace qmx {

// Makes sure the slot's image is loaded from symbol_directory + module_name +
// ".dbg". A loaded slot is never read again. Failures are written to `report`
// and leave the slot unloaded, to be tried again at the next request.
void load_symbol_file(ModuleTable& table, std::string_view symbol_directory, std::string_view module_name,
                      std::size_t slot, OutputStream& report);

}  // namespace qmx
