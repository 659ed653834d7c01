#include "symbols/symbol_index.h"

#include <algorithm>

namespace qmx {

SymbolIndex::SymbolIndex(std::span<const std::uint8_t> image) {
    SymbolWalk walk(image);
    std::uint32_t maximum = 0;
    for (;;) {
        const std::size_t position = walk.position();
        SymbolEntry entry;
        if (!walk.next(entry)) break;
        maximum = positions_.empty() ? entry.offset : std::max(maximum, entry.offset);
        // Positions fit in 32 bits: an image is at most 2^32 - 1 bytes long.
        positions_.push_back(static_cast<std::uint32_t>(position));
        running_maximum_.push_back(maximum);
        last_offset_ = entry.offset;
    }
    positions_.shrink_to_fit();
    running_maximum_.shrink_to_fit();
}

std::optional<std::uint32_t> SymbolIndex::last_offset() const { return last_offset_; }

// A binary search without branches on the data: the first record whose
// running maximum exceeds rel lies in [first, first + length] throughout.
std::size_t SymbolIndex::first_record_above(std::uint32_t rel) const {
    std::size_t length = running_maximum_.size();
    if (length == 0) return 0;
    const std::uint32_t* maximum = running_maximum_.data();
    std::size_t first = 0;
    while (length > 1) {
        const std::size_t half = length / 2;
        first += maximum[first + half - 1] <= rel ? half : 0;
        length -= half;
    }
    return first + (maximum[first] <= rel ? 1 : 0);
}

SymbolEntry SymbolIndex::record(std::span<const std::uint8_t> image, std::size_t number) const {
    SymbolEntry entry;
    std::size_t next_position = 0;
    // Every indexed record was whole when the index was built from this image.
    decode_symbol_entry(image, positions_[number], entry, next_position);
    return entry;
}

std::optional<std::uint32_t> SymbolIndex::anchor_offset(std::span<const std::uint8_t> image,
                                                        std::string_view anchor_name) {
    if (anchor_answer_ && anchor_answer_->name == anchor_name) return anchor_answer_->offset;
    std::optional<std::uint32_t> offset;
    SymbolWalk walk(image);
    SymbolEntry entry;
    // Exact name and length, case counts; a later match replaces an earlier one.
    while (walk.next(entry)) {
        if (entry.name == anchor_name) offset = entry.offset;
    }
    anchor_answer_ = AnchorAnswer{std::string(anchor_name), offset};
    return offset;
}

}  // namespace qmx
