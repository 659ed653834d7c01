// Turning an address of the failing process into the text that names the
// symbol holding it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "symbols/module_table.h"
#include "symbols/symbol_walk.h"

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

// Both texts of an address at once, with the symbols they name: what
// locate_address and then alternative_location give, from one search.
struct AddressResolution {
    std::optional<std::size_t> slot;         // the slot that answers for the address
    std::string location;                    // LocationText; empty when nothing answers
    std::optional<SymbolEntry> symbol;       // the symbol LocationText names
    std::uint32_t symbol_distance = 0;       // address - that symbol
    std::optional<std::string> alternative;  // AlternativeText, when there is one
    std::optional<SymbolEntry> next_symbol;  // the symbol AlternativeText names
    std::uint32_t next_distance = 0;         // that symbol - address
};
// The names and groups of the symbols point into the slot's image.
AddressResolution resolve_address(const ModuleTable& table, std::uint32_t address);

// The addresses some loaded slot answers for, as [begin, end) ranges sorted
// by begin and merged: every address that resolves to a symbol lies in one.
// For callers that test many addresses against one table.
struct AnsweringRange {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;  // one past the range
};
std::vector<AnsweringRange> answering_ranges(const ModuleTable& table);

}  // namespace qmx
