#include "symbols/symbol_index.h"

#include <algorithm>
#include <cstring>

#include "trapfile/little_endian.h"

namespace qmx {

namespace {

// True when the whole record at `position` is named exactly `name`: same
// length, same bytes, case counts.
inline bool record_named(std::span<const std::uint8_t> image, std::size_t position, std::string_view name) {
    const std::size_t name_length = load_u16(image.data() + position + SYMBOL_OFFSET_SIZE);
    return name_length == name.size() &&
           (name_length == 0 ||
            std::memcmp(image.data() + position + SYMBOL_OFFSET_SIZE + SYMBOL_LENGTH_SIZE, name.data(), name_length) == 0);
}

}  // namespace

SymbolEntry SymbolIndex::record_at(std::span<const std::uint8_t> image, std::size_t position) {
    SymbolEntry entry;
    std::size_t next_position = 0;
    // Every indexed record was whole when the index was built from this image.
    decode_symbol_entry(image, position, entry, next_position);
    return entry;
}

SymbolIndex::SymbolIndex(std::span<const std::uint8_t> image, std::optional<std::string_view> expected_anchor) {
    std::optional<std::uint32_t> anchor;
    std::size_t position = SYMBOL_FILE_HEADER_SIZE;
    std::uint32_t maximum = 0;
    for (;;) {
        const std::size_t end = symbol_record_end(image, position);
        if (end == 0) break;
        const std::uint32_t offset = load_u32(image.data() + position);
        // A later match replaces an earlier one.
        if (expected_anchor && record_named(image, position, *expected_anchor)) anchor = offset;
        maximum = record_count_ == 0 ? offset : std::max(maximum, offset);
        if (record_count_ % BLOCK_RECORDS == 0) {
            // Positions fit in 32 bits: an image is at most 2^32 - 1 bytes long.
            block_position_.push_back(static_cast<std::uint32_t>(position));
            block_maximum_.push_back(maximum);
        }
        block_maximum_.back() = maximum;
        last_position_ = position;
        last_offset_ = offset;
        ++record_count_;
        position = end;
    }
    block_position_.shrink_to_fit();
    block_maximum_.shrink_to_fit();
    for (std::size_t last = GROUP_BLOCKS - 1; last < block_maximum_.size() + GROUP_BLOCKS - 1; last += GROUP_BLOCKS) {
        group_maximum_.push_back(block_maximum_[std::min(last, block_maximum_.size() - 1)]);
    }
    if (expected_anchor) anchor_answer_ = AnchorAnswer{std::string(*expected_anchor), anchor};
}

std::optional<std::uint32_t> SymbolIndex::last_offset() const { return last_offset_; }

namespace {

// The first of `length` non-decreasing values that exceeds rel, or length
// when none does; a binary search without branches on the data: the answer
// lies in [first, first + length] throughout.
std::size_t first_above(const std::uint32_t* values, std::size_t length, std::uint32_t rel) {
    if (length == 0) return 0;
    std::size_t first = 0;
    while (length > 1) {
        const std::size_t half = length / 2;
        first += values[first + half - 1] <= rel ? half : 0;
        length -= half;
    }
    return first + (values[first] <= rel ? 1 : 0);
}

}  // namespace

// The group first, then the block within it.
std::size_t SymbolIndex::first_block_above(std::uint32_t rel) const {
    const std::size_t group = first_above(group_maximum_.data(), group_maximum_.size(), rel);
    if (group == group_maximum_.size()) return block_maximum_.size();
    const std::size_t first = group * GROUP_BLOCKS;
    const std::size_t length = std::min(GROUP_BLOCKS, block_maximum_.size() - first);
    return first + first_above(block_maximum_.data() + first, length, rel);
}

SymbolIndex::Neighbours SymbolIndex::neighbours(std::span<const std::uint8_t> image, std::uint32_t rel) const {
    Neighbours found;
    if (record_count_ == 0) return found;
    const std::size_t block = first_block_above(rel);
    if (block == block_maximum_.size()) {
        found.candidate = last_position_;
        return found;
    }
    // The running maximum up to the block before lies at or below rel, and
    // up to this block's last record above it: the first record of this block
    // whose own offset lies above rel is where the walk from the start stops.
    std::size_t position = block_position_[block];
    for (std::size_t i = 0; i < BLOCK_RECORDS && position != 0; ++i) {
        if (load_u32(image.data() + position) > rel) {
            found.next = position;
            break;
        }
        found.candidate = position;
        position = symbol_record_end(image, position);
    }
    if (found.candidate == 0 && block > 0) {
        // The candidate is the last record of the block before.
        std::size_t last = block_position_[block - 1];
        for (std::size_t i = 1; i < BLOCK_RECORDS; ++i) last = symbol_record_end(image, last);
        found.candidate = last;
    }
    return found;
}

std::optional<std::uint32_t> SymbolIndex::anchor_offset(std::span<const std::uint8_t> image,
                                                        std::string_view anchor_name) {
    if (anchor_answer_ && anchor_answer_->name == anchor_name) return anchor_answer_->offset;
    std::optional<std::uint32_t> offset;
    // Exact name and length, case counts; a later match replaces an earlier one.
    std::size_t position = SYMBOL_FILE_HEADER_SIZE;
    for (std::size_t i = 0; i < record_count_; ++i) {
        if (record_named(image, position, anchor_name)) offset = load_u32(image.data() + position);
        position = symbol_record_end(image, position);
    }
    anchor_answer_ = AnchorAnswer{std::string(anchor_name), offset};
    return offset;
}

}  // namespace qmx
