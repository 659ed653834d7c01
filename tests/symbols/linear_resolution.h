// The reference for address resolution and relocation: a plain walk of the
// raw records from the start of the image for every question, as simple as
// it can be written. The index-based operations must give exactly its answers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "symbols/module_table.h"
#include "symbols/symbol_walk.h"

namespace qmx::testing {

// The expected outcome of one relocation. Both fields are 32-bit and wrap, like the fields of the
// record they are compared with.
struct LinearRelocation {
    std::uint32_t base = 0;
    std::uint32_t last_symbol_address = 0;
};

// An absent anchor name selects the fixed EXE_IMAGE_BASE. A name that no record carries in full,
// letter case included, leaves the base at 0.
inline LinearRelocation linear_relocation(const ModuleRecord& record, std::optional<std::string_view> anchor_name,
                                          std::uint32_t anchor_address) {
    LinearRelocation result;
    std::uint32_t last_offset = 0;
    SymbolWalk walk(record.image);
    SymbolEntry entry;
    while (walk.next(entry)) {
        last_offset = entry.offset;
        // There is no break here, so the last of several records with the anchor's name sets the
        // base.
        if (anchor_name && entry.name == *anchor_name) result.base = anchor_address - entry.offset;
    }
    if (!anchor_name) result.base = EXE_IMAGE_BASE;
    // This is the offset of the last record in file order, not the highest one. Without records it
    // is 0 and the sum is just the base.
    result.last_symbol_address = last_offset + result.base;
    return result;
}

// Ranges of slots may overlap; the first loaded slot in table order that holds the address wins.
inline const ModuleRecord* linear_slot(const ModuleTable& table, std::uint32_t address) {
    if (address == 0) return nullptr;
    for (const ModuleRecord& record : table.slots) {
        // The end is the next 64 KiB boundary strictly above the last symbol: 0x10000900 gives
        // 0x10010000, and 0x10010000 gives 0x10020000.
        const std::uint32_t end = (record.last_symbol_address + 0x10000u) & 0xFFFF0000u;
        if (record.loaded && record.base <= address && address < end) return &record;
    }
    return nullptr;
}

inline std::string linear_text(const char* lead, std::uint32_t value, const SymbolEntry& symbol) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%8.8lx", static_cast<unsigned long>(value));
    return std::string(lead) + digits + " in <" + std::string(symbol.name) + ">  <" + std::string(symbol.group) + ">";
}

inline std::string linear_locate(const ModuleTable& table, std::uint32_t address) {
    const ModuleRecord* record = linear_slot(table, address);
    if (record == nullptr) return "";
    const std::uint32_t rel = address - record->base;
    // The walk ends at the first record above rel, and of several equal offsets the last one
    // passed stays the candidate. If the very first record lies above rel there is none, and the
    // result is empty.
    std::optional<SymbolEntry> candidate;
    SymbolWalk walk(record->image);
    SymbolEntry entry;
    while (walk.next(entry) && entry.offset <= rel) candidate = entry;
    return candidate ? linear_text("offset: ", rel - candidate->offset, *candidate) : "";
}

// `location` is handled as the C text it stands for: up to its first zero.
inline std::optional<std::string> linear_alternative(const ModuleTable& table, std::uint32_t address,
                                                     const std::string& location) {
    const ModuleRecord* record = linear_slot(table, address);
    if (record == nullptr) return std::nullopt;
    const std::uint32_t rel = address - record->base;
    std::optional<SymbolEntry> next;
    SymbolWalk walk(record->image);
    SymbolEntry entry;
    while (walk.next(entry)) {
        // Strictly above: a record exactly at the address belongs to the location, not to the
        // alternative.
        if (entry.offset > rel) {
            next = entry;
            break;
        }
    }
    if (!next) return std::nullopt;
    const char* last_open = std::strrchr(location.c_str(), '<');
    if (last_open == nullptr) return std::nullopt;
    const char* compared = last_open + 1;
    // Only as many characters as the group has are compared, so group "a" counts as the same as a
    // location ending in "<abc>", and an empty group as the same as any.
    bool same = true;
    for (std::size_t i = 0; i < next->group.size(); ++i) {
        if (next->group[i] != compared[i]) {
            same = false;
            break;
        }
        // Example with a location ending in "<ab>": the four-character group "ab>\0" meets the
        // terminator at its own last character and is the same, while "ab>\0z" has one more and
        // differs.
        if (compared[i] == '\0') {  // nothing may be compared beyond the terminator
            same = i + 1 == next->group.size();
            break;
        }
    }
    if (same) return std::nullopt;
    return linear_text("offset:-", next->offset - rel, *next);
}

}  // namespace qmx::testing
