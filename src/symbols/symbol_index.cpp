#include "symbols/symbol_index.h"

#include <algorithm>
#include <cstring>

#include "trapfile/little_endian.h"

namespace qmx {

namespace {

// True when the whole record whose extent is `extent` is named exactly
// `name`: same length, same bytes, case counts.
inline bool record_named(std::span<const std::uint8_t> image, std::size_t position, const SymbolRecordExtent& extent,
                         std::string_view name) {
    return extent.name_length == name.size() &&
           (name.empty() || std::memcmp(image.data() + extent.name_position(position), name.data(), name.size()) == 0);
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
    // Room for as many blocks as the image could hold, so that the lists
    // never move (and are never copied) while they grow: of the room, only
    // the part that is written takes memory.
    const std::size_t most_blocks = image.size() / (BLOCK_RECORDS * SYMBOL_RECORD_LEAST_SIZE) + 1;
    blocks_.reserve(most_blocks);
    block_maximum_.reserve(most_blocks);
    std::optional<std::uint32_t> anchor;
    std::size_t position = SYMBOL_FILE_HEADER_SIZE;
    std::uint32_t maximum = 0;
    std::uint32_t previous = 0;
    bool keeps_runs = true;  // the current block's offsets never fall, and its run starts fit
    const auto finish_block = [&] {
        if (!keeps_runs) blocks_.back().run_start.fill(0);
    };
    for (;;) {
        SymbolRecordExtent extent;
        if (!symbol_record_extent(image, position, extent)) break;
        const std::uint32_t offset = load_u32(image.data() + position);
        // A later match replaces an earlier one.
        if (expected_anchor && record_named(image, position, extent, *expected_anchor)) anchor = offset;
        maximum = record_count_ == 0 ? offset : std::max(maximum, offset);
        const std::size_t in_block = record_count_ % BLOCK_RECORDS;
        if (in_block == 0) {
            if (!blocks_.empty()) finish_block();
            // Positions fit in 32 bits: an image is at most 2^32 - 1 bytes long.
            const auto first = static_cast<std::uint32_t>(position);
            blocks_.push_back(Block{{static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(first >> 16)}, {}});
            block_maximum_.push_back(maximum);
            keeps_runs = true;
        } else {
            if (offset < previous) keeps_runs = false;
            if (in_block % RUN_RECORDS == 0) {
                const std::size_t distance = position - blocks_.back().first();
                if (distance > 0xFFFF) keeps_runs = false;
                blocks_.back().run_start[in_block / RUN_RECORDS - 1] = static_cast<std::uint16_t>(distance);
            }
        }
        block_maximum_.back() = maximum;
        previous = offset;
        last_position_ = position;
        last_offset_ = offset;
        ++record_count_;
        position = extent.end;
    }
    if (!blocks_.empty()) finish_block();
    for (std::size_t last = GROUP_BLOCKS - 1; last < block_maximum_.size() + GROUP_BLOCKS - 1; last += GROUP_BLOCKS) {
        group_maximum_.push_back(block_maximum_[std::min(last, block_maximum_.size() - 1)]);
    }
    if (expected_anchor) {
        expected_anchor_ = std::string(*expected_anchor);
        expected_anchor_offset_ = anchor;
    }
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
    if (group == group_maximum_.size()) return blocks_.size();
    const std::size_t first = group * GROUP_BLOCKS;
    const std::size_t length = std::min(GROUP_BLOCKS, block_maximum_.size() - first);
    return first + first_above(block_maximum_.data() + first, length, rel);
}

std::size_t SymbolIndex::walk_start(std::span<const std::uint8_t> image, std::size_t block, std::uint32_t rel,
                                    std::size_t& records_left) const {
    const Block& kept = blocks_[block];
    const std::size_t first = kept.first();
    // In a block whose offsets never fall, every record before a run start
    // that lies at or below rel lies at or below rel too, and so does not
    // stop the walk; and the run starts at or below rel come first. The
    // starts are read all at once (a start the block does not keep reads the
    // first record and does not count), so that their reads overlap.
    std::size_t runs_below = 0;
    for (std::size_t run = 0; run < KEPT_RUNS; ++run) {
        const std::size_t distance = kept.run_start[run];
        runs_below += static_cast<std::size_t>(distance != 0 && load_u32(image.data() + first + distance) <= rel);
    }
    records_left = BLOCK_RECORDS - runs_below * RUN_RECORDS;
    return runs_below == 0 ? first : first + kept.run_start[runs_below - 1];
}

std::size_t SymbolIndex::last_record_of_block(std::span<const std::uint8_t> image, std::size_t block) const {
    const Block& kept = blocks_[block];
    std::size_t position = kept.first();
    std::size_t steps = BLOCK_RECORDS - 1;
    if (kept.run_start[KEPT_RUNS - 1] != 0) {
        position += kept.run_start[KEPT_RUNS - 1];
        steps = RUN_RECORDS - 1;
    }
    for (std::size_t i = 0; i < steps; ++i) {
        const std::size_t end = symbol_record_end(image, position);
        if (end == 0) break;
        position = end;
    }
    return position;
}

SymbolIndex::Neighbours SymbolIndex::neighbours(std::span<const std::uint8_t> image, std::uint32_t rel) const {
    Neighbours found;
    if (record_count_ == 0) return found;
    const std::size_t block = first_block_above(rel);
    if (block == blocks_.size()) {
        found.candidate = last_position_;
        return found;
    }
    // The running maximum up to the block before lies at or below rel, and
    // up to this block's last record above it: the first record of this block
    // whose own offset lies above rel is where the walk from the start stops.
    std::size_t records_left = 0;
    std::size_t position = walk_start(image, block, rel, records_left);
    for (std::size_t i = 0; i < records_left; ++i) {
        SymbolRecordExtent extent;
        if (!symbol_record_extent(image, position, extent)) break;
        if (load_u32(image.data() + position) > rel) {
            found.next = position;
            break;
        }
        found.candidate = position;
        position = extent.end;
    }
    // The candidate is the last record of the block before.
    if (found.candidate == 0 && block > 0) found.candidate = last_record_of_block(image, block - 1);
    return found;
}

std::optional<std::uint32_t> SymbolIndex::find_anchor_offset(std::span<const std::uint8_t> image,
                                                             std::string_view anchor_name) const {
    std::optional<std::uint32_t> offset;
    // Exact name and length, case counts; a later match replaces an earlier one.
    std::size_t position = SYMBOL_FILE_HEADER_SIZE;
    for (std::size_t i = 0; i < record_count_; ++i) {
        SymbolRecordExtent extent;
        if (!symbol_record_extent(image, position, extent)) break;
        if (record_named(image, position, extent, anchor_name)) offset = load_u32(image.data() + position);
        position = extent.end;
    }
    return offset;
}

std::optional<std::optional<std::uint32_t>> SymbolIndex::known_anchor_offset(std::string_view anchor_name) const {
    if (expected_anchor_ && *expected_anchor_ == anchor_name) return expected_anchor_offset_;
    return std::nullopt;
}

}  // namespace qmx
