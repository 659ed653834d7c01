// Every call of the analysis into symbol loading, relocation and address
// resolution goes through here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/record.h"
#include "symbols/module_table.h"
#include "symbols/symbol_loader.h"

namespace qmx {

// The module table of one run with the symbol directory it loads from.
class SymbolAccess {
public:
    SymbolAccess(ModuleTable& table, std::string symbol_directory)
        : table_(table), symbol_directory_(std::move(symbol_directory)) {}

    // Makes sure the slot's symbol file is loaded (module_name + ".dbg").
    // For a slot loaded before, the path is the one it was loaded from.
    SymbolLoadResult load(std::size_t slot, std::string_view module_name);
    // Relocates a loaded slot: by its anchor, or (none) at the executable's
    // fixed base. False, changing nothing, when the slot holds no image.
    bool relocate(std::size_t slot, std::optional<std::string_view> anchor_name, std::uint32_t anchor_address);

    const ModuleRecord& slot(std::size_t index) const { return table_.slots[index]; }
    const ModuleTable& table() const { return table_; }
    const std::string& symbol_directory() const { return symbol_directory_; }

    // The name of the module in a slot: its row's module_name, or for
    // EXE_SLOT the executable name its symbol file was loaded under.
    std::string_view slot_name(std::size_t slot) const;

private:
    ModuleTable& table_;
    std::string symbol_directory_;
    std::string executable_name_;
    std::array<std::string, SLOT_COUNT> loaded_from_;
};

// The address with the symbols that name it; slot names come from `names`
// when given.
ResolvedAddress resolve(const ModuleTable& table, std::uint32_t address, const SymbolAccess* names = nullptr);

}  // namespace qmx
