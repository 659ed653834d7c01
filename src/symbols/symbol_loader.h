// Loading a module's symbol file whole into its slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/output_stream.h"
#include "symbols/module_table.h"

namespace qmx {

// Makes sure the slot's image is loaded from symbol_directory + module_name +
// ".dbg". A loaded slot is never read again. Failures are written to `report`
// and leave the slot unloaded, to be tried again at the next request.
void load_symbol_file(ModuleTable& table, std::string_view symbol_directory, std::string_view module_name,
                      std::size_t slot, OutputStream& report);

// Makes `image`, a whole symbol file, the slot's image for the rest of the run.
// The anchor that the slot's relocation will ask for, when it is known, is
// looked up in the same walk that builds the index.
void adopt_image(ModuleRecord& record, std::vector<std::uint8_t> image,
                 std::optional<std::string_view> expected_anchor = std::nullopt);

}  // namespace qmx
