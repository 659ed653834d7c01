#include "symbols/address_resolution.h"

#include <algorithm>
#include <optional>
#include <span>

#include "symbols/symbol_walk.h"

namespace qmx {

namespace {

// The first multiple of 0x10000 strictly above the last symbol; wraps to 0
// in the top 64 KiB, where the slot then answers for no address.
std::uint32_t range_end(const ModuleRecord& record) { return (record.last_symbol_address + 0x10000u) & 0xFFFF0000u; }

bool answers_for(const ModuleRecord& record, std::uint32_t address) {
    return record.loaded && record.base <= address && address < range_end(record);
}

// The first loaded slot, in index order, whose module range holds the address.
const ModuleRecord* slot_for(const ModuleTable& table, std::uint32_t address) {
    if (address == 0) return nullptr;
    for (const ModuleRecord& record : table.slots) {
        if (answers_for(record, address)) return &record;
    }
    return nullptr;
}

// The records around `rel` as a walk from the start meets them: the last
// record before the first one whose offset lies above rel (the candidate),
// and that first one above (the next symbol). Among equal offsets at or below
// rel the later record is the candidate; among equal offsets above, the
// earlier is the next symbol. Each operation decodes the one it needs.
std::optional<SymbolEntry> candidate_of(const ModuleRecord& record, std::uint32_t rel) {
    const std::span<const std::uint8_t> image = record.image;
    const std::size_t position = record.image.index().neighbours(image, rel).candidate;
    if (position == 0) return std::nullopt;
    return SymbolIndex::record_at(image, position);
}

std::optional<SymbolEntry> next_of(const ModuleRecord& record, std::uint32_t rel) {
    const std::span<const std::uint8_t> image = record.image;
    const std::size_t position = record.image.index().neighbours(image, rel).next;
    if (position == 0) return std::nullopt;
    return SymbolIndex::record_at(image, position);
}

// "offset: " or "offset:-", eight lower-case hex digits, " in <", name,
// ">  <", group, ">"; name and group in full.
void write_symbol_text(std::string& text, const char* lead, std::uint32_t value, const SymbolEntry& symbol) {
    // "%8.8lx": eight lower-case hexadecimal digits, zero-filled.
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    char digits[8];
    for (int i = 7; i >= 0; --i, value >>= 4) digits[i] = HEX_DIGITS[value & 0xF];
    text.clear();
    text.reserve(26 + symbol.name.size() + symbol.group.size());
    text.append(lead).append(digits, 8).append(" in <");
    text.append(symbol.name).append(">  <").append(symbol.group).append(">");
}

// The LocationText as the text it is: up to its first zero byte.
std::string_view as_text(std::string_view location) { return location.substr(0, location.find('\0')); }

// True when the next symbol's group counts as the group of the LocationText:
// its group_length bytes equal the bytes after the text's last '<' (its
// group, its closing '>', then the terminating zero byte). A group that would
// need bytes beyond that zero byte counts as different; a group of length 0
// is always the same.
bool same_group(std::string_view location_group_onwards, std::string_view next_group) {
    for (std::size_t i = 0; i < next_group.size(); ++i) {
        if (i == location_group_onwards.size()) {
            return next_group[i] == '\0' && i + 1 == next_group.size();
        }
        if (next_group[i] != location_group_onwards[i]) return false;
    }
    return true;
}

}  // namespace

AddressResolution resolve_address(const ModuleTable& table, std::uint32_t address) {
    AddressResolution resolution;
    const ModuleRecord* record = slot_for(table, address);
    if (record == nullptr) return resolution;
    resolution.slot = static_cast<std::size_t>(record - table.slots.data());
    const std::uint32_t rel = address - record->base;
    // One search gives both records; each is decoded when it is needed.
    const std::span<const std::uint8_t> image = record->image;
    const SymbolIndex::Neighbours around = record->image.index().neighbours(image, rel);
    if (around.candidate == 0) return resolution;
    const SymbolEntry candidate = SymbolIndex::record_at(image, around.candidate);
    resolution.symbol = candidate;
    resolution.symbol_distance = rel - candidate.offset;
    write_symbol_text(resolution.location, "offset: ", resolution.symbol_distance, candidate);
    if (around.next == 0) return resolution;
    const SymbolEntry next = SymbolIndex::record_at(image, around.next);
    const std::string_view text = as_text(resolution.location);
    if (same_group(text.substr(text.rfind('<') + 1), next.group)) return resolution;
    resolution.next_symbol = next;
    resolution.next_distance = next.offset - rel;
    write_symbol_text(resolution.alternative.emplace(), "offset:-", resolution.next_distance, next);
    return resolution;
}

std::vector<AnsweringRange> answering_ranges(const ModuleTable& table) {
    std::vector<AnsweringRange> ranges;
    for (const ModuleRecord& record : table.slots) {
        // A range that would wrap past the top answers for no address.
        if (record.loaded && record.base < range_end(record)) ranges.push_back({record.base, range_end(record)});
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const AnsweringRange& a, const AnsweringRange& b) { return a.begin < b.begin; });
    std::vector<AnsweringRange> merged;
    for (const AnsweringRange& range : ranges) {
        if (!merged.empty() && range.begin <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, range.end);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

void locate_address(const ModuleTable& table, std::uint32_t address, std::string& location) {
    location.clear();
    const ModuleRecord* record = slot_for(table, address);
    if (record == nullptr) return;
    const std::uint32_t rel = address - record->base;
    const std::optional<SymbolEntry> candidate = candidate_of(*record, rel);
    if (!candidate) return;
    write_symbol_text(location, "offset: ", rel - candidate->offset, *candidate);
}

bool alternative_location(const ModuleTable& table, std::uint32_t address, std::string_view location,
                          std::string& alternative) {
    const ModuleRecord* record = slot_for(table, address);
    if (record == nullptr) return false;
    const std::uint32_t rel = address - record->base;
    const std::optional<SymbolEntry> next = next_of(*record, rel);
    if (!next) return false;

    // An empty LocationText (the address lies below the module's first
    // symbol) holds no '<' and gets no AlternativeText.
    const std::string_view text = as_text(location);
    const std::size_t last_open = text.rfind('<');
    if (last_open == std::string_view::npos) return false;
    if (same_group(text.substr(last_open + 1), next->group)) return false;

    write_symbol_text(alternative, "offset:-", next->offset - rel, *next);
    return true;
}

}  // namespace qmx
