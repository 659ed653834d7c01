// Possible return addresses, found by scanning the stack words from Esp up
// to a bound for words that name a symbol, as stack walkers do when the frame
// chain is broken. Low trust: any word that happens to point into a module's
// code (or its data) is listed.
#pragma once

#include <cstdint>
#include <optional>

#include "analysis/symbol_access.h"
#include "model/record.h"
#include "symbols/module_table.h"

namespace qmx {

// The default bound of --scan.
inline constexpr std::uint64_t DEFAULT_SCAN_BYTES = 64 * 1024;
// The most words a scan lists (each holds its location texts); the rest are
// only counted, so that a large bound over a stack full of code addresses
// still takes bounded memory.
inline constexpr std::size_t MAX_SCANNED_WORDS = 65536;

// A stack word as the scan takes it: resolved, when the module table
// resolves it to a symbol (the scan lists it); none otherwise. The one test
// of which words the scan reads, which the redaction of a trap file keeps too.
std::optional<ResolvedAddress> scanned_word(const ModuleTable& table, const SymbolAccess& names, std::uint32_t word);

// Every whole word among the first `bound` bytes of the dump that the module
// table resolves to a symbol (as the call chain resolves its return
// addresses). Only those bytes are read.
StackScan scan_stack(const StackDump& stack, std::uint64_t bound, const ModuleTable& table, const SymbolAccess& names);

}  // namespace qmx
