// An index over the records of one loaded symbol image, built once when the
// image is loaded, so that an address is resolved with a binary search
// instead of a walk from the start.
//
// The walk from the start stops at the first record whose offset lies above
// the address; the record before it is the nearest at or below, the record
// it stops at the nearest above. The running maximum of the offsets, in file
// order, rises above the address exactly at that first record, also when the
// records do not stand in ascending order, and never falls: a binary search
// over it finds the walk's stopping point. Two words per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "symbols/symbol_walk.h"

namespace qmx {

class SymbolIndex {
public:
    SymbolIndex() = default;
    explicit SymbolIndex(std::span<const std::uint8_t> image);

    std::size_t record_count() const { return positions_.size(); }
    // The offset of the last whole record in file order, or none.
    std::optional<std::uint32_t> last_offset() const;
    // The number of the first record, in file order, whose offset is greater
    // than `rel`; record_count() when there is none.
    std::size_t first_record_above(std::uint32_t rel) const;
    // Record `number` of the image the index was built from.
    SymbolEntry record(std::span<const std::uint8_t> image, std::size_t number) const;

    // The offset of the last record named exactly `anchor_name`, or none;
    // the answer for the most recent name is kept, so that relocating the
    // same slot again by the same anchor does not walk the records again.
    std::optional<std::uint32_t> anchor_offset(std::span<const std::uint8_t> image, std::string_view anchor_name);

private:
    std::vector<std::uint32_t> positions_;        // byte position of each whole record
    std::vector<std::uint32_t> running_maximum_;  // largest offset of the records up to each one
    std::optional<std::uint32_t> last_offset_;

    struct AnchorAnswer {
        std::string name;
        std::optional<std::uint32_t> offset;
    };
    std::optional<AnchorAnswer> anchor_answer_;
};

}  // namespace qmx
