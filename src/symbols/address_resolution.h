// Turning an address of the failing process into the text that names the
// symbol holding it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "symbols/module_table.h"

namespace qmx {

// LocationText: "offset: %8.8lx in <name>  <group>" for the nearest symbol at
// or below the address, written into `location`; empty when no loaded module
// answers for the address or no symbol lies at or below it.
void locate_address(const ModuleTable& table, std::uint32_t address, std::string& location);

// AlternativeText: "offset:-%8.8lx in <name>  <group>" for the nearest symbol
// above the address, when its group differs from the group of `location` (the
// LocationText just produced for the same address). Returns false, leaving
// `alternative` untouched, when there is none; an address below its module's
// first symbol (an empty LocationText, which holds no '<') gets none either.
// Both texts hold the whole name and group, however long.
bool alternative_location(const ModuleTable& table, std::uint32_t address, std::string_view location,
                          std::string& alternative);

}  // namespace qmx
