// The module list of a record: the executable and every ModuleEntry, with
// their symbol files loaded and relocated and their time stamps checked.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "analysis/symbol_access.h"
#include "model/record.h"

namespace qmx {

// The module list of a record from its entries, as far as they were read.
// A listed list loads the symbol files of the executable and of every entry
// together first (SymbolAccess::prepare), then analyses the executable and
// each entry in order, as below; a list that is not listed takes its
// entries as they stand. Before that a listed list asks the stores (when the
// access has any) for the files of its slots: each entry's by its time stamp,
// the executable's and any other by the trap's `release`.
ModuleList analyse_module_list(SymbolAccess& symbols, std::string_view exe_path, std::span<const ModuleEntry> entries,
                               bool listed, long long utc_bias_seconds, std::uint16_t release = 0);

// Loads the executable's symbol file into EXE_SLOT (named after the base name
// of `exe_path`) and relocates it at the fixed image base.
ExecutableModule analyse_executable(SymbolAccess& symbols, std::string_view exe_path);

// One entry of a record. A listed entry of a known row loads its slot's
// symbol file and, when its module was found, relocates the slot by the
// row's anchor and compares the time stamps to the minute, both shifted by
// `utc_bias_seconds`. An entry that is not listed is taken as it stands.
ModuleLine analyse_module_entry(SymbolAccess& symbols, const ModuleEntry& entry, bool listed,
                                long long utc_bias_seconds);

}  // namespace qmx
