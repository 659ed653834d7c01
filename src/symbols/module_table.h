// The product modules the tool knows, and one ModuleRecord per slot for the
// whole run: slots 0 to 53 belong to the rows of the built-in table, slot 54
// (EXE_SLOT) to the failing executable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/win_types.h"
#include "symbols/symbol_index.h"

namespace qmx {

inline constexpr std::size_t MODULE_ROW_COUNT = 54;
inline constexpr std::size_t EXE_SLOT = 54;
inline constexpr std::size_t SLOT_COUNT = 55;
inline constexpr std::uint32_t EXE_IMAGE_BASE = 0x400000;

struct ModuleRow {
    std::string_view module_name;  // upper case, at most 8 characters
    std::string_view anchor_name;  // a symbol of the module, as its symbol file spells it
};

// The built-in rows, in module_index order.
const std::array<ModuleRow, MODULE_ROW_COUNT>& module_rows();

// The row that a ModuleEntry's module_index names, or null for an index
// outside the table.
const ModuleRow* module_row(std::uint32_t module_index);

// The text written for a module_index outside the table.
inline constexpr std::string_view UNKNOWN_MODULE_NAME = "UNKNOWN";

// The module_name of the row, or UNKNOWN_MODULE_NAME outside the table.
std::string_view module_name_for_index(std::uint32_t module_index);

struct ModuleRecord {
    FILETIME dbg_time;
    std::uint32_t base = 0;
    std::uint32_t last_symbol_address = 0;
    bool loaded = false;             // the image holds the whole symbol file
    std::vector<std::uint8_t> image; // never freed or replaced once loaded
    std::uint32_t image_size = 0;
    SymbolIndex index;               // built from the image when it is loaded
};

struct ModuleTable {
    std::array<ModuleRecord, SLOT_COUNT> slots;
};

}  // namespace qmx
