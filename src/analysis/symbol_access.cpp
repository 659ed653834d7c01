/*
 * Finds, loads and relocates the symbol files of the module table's slots, then names addresses
 * from them. locate() has to run before prepare() and load() to affect them, because both look up
 * its results by slot and otherwise use the directory. load() also remembers each slot's path and
 * source for repeated requests.
 */
#include "analysis/symbol_access.h"

#include <algorithm>
#include <vector>

#include "symbols/address_resolution.h"
#include "symbols/relocation.h"

namespace qmx {

void SymbolAccess::locate(std::span<const SlotQuery> queries) {
    if (locator_ == nullptr) return;
    std::vector<SymbolFileQuery> asked;
    std::vector<std::size_t> slots;
    for (const SlotQuery& query : queries) {
        // The range test comes first because it guards both array lookups after it.
        if (query.slot >= SLOT_COUNT || table_.slots[query.slot].loaded || located_[query.slot]) continue;
        if (std::find(slots.begin(), slots.end(), query.slot) != slots.end()) continue;  // the first decides
        slots.push_back(query.slot);
        // Grows in step with slots, so answer i belongs to slots[i].
        asked.push_back(query.query);
    }
    if (asked.empty()) return;
    const auto say = [this](const std::string& line) {
        if (say_) say_(line);
    };
    std::vector<std::optional<LocatedSymbolFile>> found = locator_->locate(asked, say);
    // An empty answer leaves the slot unlocated, so a later locate() asks for it again.
    for (std::size_t i = 0; i < slots.size() && i < found.size(); ++i) located_[slots[i]] = std::move(found[i]);
}

void SymbolAccess::prepare(std::span<const SymbolFileRequest> requests) {
    // Copied because a located file replaces the request's path, and the caller's requests are
    // const.
    std::vector<SymbolFileRequest> with_stores(requests.begin(), requests.end());
    for (SymbolFileRequest& request : with_stores) {
        if (request.slot < SLOT_COUNT && located_[request.slot]) request.path = located_[request.slot]->path;
    }
    prepare_symbol_files(table_, loading(), with_stores);
}

SymbolLoadResult SymbolAccess::load(std::size_t slot, std::string_view module_name) {
    // Handled apart, as such a slot has no entry in the per-slot arrays used below.
    if (slot >= SLOT_COUNT) return try_load_symbol_file(table_, loading(), module_name, slot);
    const std::optional<LocatedSymbolFile>& located = located_[slot];
    SymbolLoadResult result = located ? try_load_symbol_file_at(table_, loading(), located->path, slot)
                                      : try_load_symbol_file(table_, loading(), module_name, slot);
    if (result.outcome == SymbolLoadResult::Outcome::loaded) {
        loaded_from_[slot] = result.path;
        loaded_source_[slot] = located ? located->source : SymbolFileSource{};
        if (slot == EXE_SLOT) executable_name_ = module_name;
    } else if (result.outcome == SymbolLoadResult::Outcome::already_loaded) {
        // Empty if the slot was filled by something other than this object's load().
        result.path = loaded_from_[slot];
    }
    if (result.outcome == SymbolLoadResult::Outcome::already_loaded) {
        result.source = loaded_source_[slot];
    } else if (located) {
        // Set for a failed load as well, so the result still tells which store supplied the file.
        result.source = located->source;
    }
    return result;
}

bool SymbolAccess::relocate(std::size_t slot, std::optional<std::string_view> anchor_name,
                            std::uint32_t anchor_address) {
    // The slot is used as an index unchecked, so callers must pass a valid one.
    ModuleRecord& record = table_.slots[slot];
    if (!record.loaded) return false;
    relocate_module(record, anchor_name, anchor_address);
    return true;
}

std::string_view SymbolAccess::slot_name(std::size_t slot) const {
    // Empty until load() succeeds for EXE_SLOT. The view points into executable_name_, so a later
    // successful load of that slot can invalidate it.
    if (slot == EXE_SLOT) return executable_name_;
    const ModuleRow* row = module_row(static_cast<std::uint32_t>(slot));
    return row != nullptr ? row->module_name : std::string_view();
}

namespace {

NamedSymbol named(std::string text, std::size_t slot, const SymbolEntry& symbol, std::uint32_t distance,
                  const SymbolAccess* names) {
    NamedSymbol result;
    result.text = std::move(text);
    result.slot = slot;
    if (names != nullptr) result.module = names->slot_name(slot);
    result.symbol = symbol.name;
    result.group = symbol.group;
    result.distance = distance;
    return result;
}

}  // namespace

ResolvedAddress resolve(const ModuleTable& table, std::uint32_t address, const SymbolAccess* names) {
    AddressResolution found = resolve_address(table, address);
    ResolvedAddress resolved;
    resolved.address = address;
    // Without a symbol the location stays unset, which is how scan_stack() tells that a word names
    // nothing.
    if (found.symbol) {
        resolved.location = named(std::move(found.location), *found.slot, *found.symbol, found.symbol_distance, names);
    }
    if (found.alternative) {
        // The alternative is the next symbol, reported under the same slot as the first but with
        // its own distance.
        resolved.alternative =
            named(std::move(*found.alternative), *found.slot, *found.next_symbol, found.next_distance, names);
    }
    return resolved;
}

}  // namespace qmx
