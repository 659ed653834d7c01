// Relocating a loaded slot from its anchor symbol.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "symbols/module_table.h"

namespace qmx {

// Sets dbg_time, base and last_symbol_address from the slot's image. With an
// anchor name, base = anchor_address - the offset of the last record of that
// exact name (0 when none matches); without one (EXE_SLOT) base = EXE_IMAGE_BASE.
// An image without any whole record counts as one whose last offset is 0.
void relocate_module(ModuleRecord& record, std::optional<std::string_view> anchor_name, std::uint32_t anchor_address);

}  // namespace qmx
