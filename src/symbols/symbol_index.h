// An index over the records of one loaded symbol image, built once when the
// image is loaded, so that an address is resolved with a binary search and a
// short walk instead of a walk from the start.
//
// The walk from the start stops at the first record whose offset lies above
// the address; the record before it is the nearest at or below, the record
// it stops at the nearest above. The running maximum of the offsets, in file
// order, rises above the address exactly at that first record, also when the
// records do not stand in ascending order, and never falls. The index keeps,
// for every block of BLOCK_RECORDS records, the byte position of its first
// record and the running maximum at its last: a binary search over these
// finds the block that holds the walk's stopping point, and a walk of that
// block finds the record. Two words per block, so the index stays small
// beside the image it indexes; the search starts in a shorter list of the
// maxima of groups of blocks, which stays in the cache.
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
    static constexpr std::size_t BLOCK_RECORDS = 8;

    SymbolIndex() = default;
    // With an anchor name, its answer for anchor_offset() is found in the
    // same walk.
    explicit SymbolIndex(std::span<const std::uint8_t> image,
                         std::optional<std::string_view> expected_anchor = std::nullopt);

    std::size_t record_count() const { return record_count_; }
    // The offset of the last whole record in file order, or none.
    std::optional<std::uint32_t> last_offset() const;

    // The records around `rel` as the walk from the start meets them, by
    // their byte positions (0: none): the first record in file order whose
    // offset is greater than rel (the next symbol), and the record just
    // before it in file order (the candidate); without a record above rel,
    // the candidate is the last record.
    struct Neighbours {
        std::size_t candidate = 0;
        std::size_t next = 0;
    };
    Neighbours neighbours(std::span<const std::uint8_t> image, std::uint32_t rel) const;
    // The record at a position that neighbours() gave for the same image.
    static SymbolEntry record_at(std::span<const std::uint8_t> image, std::size_t position);

    // The offset of the last record named exactly `anchor_name`, or none;
    // the answer for the most recent name is kept, so that relocating the
    // same slot again by the same anchor does not walk the records again.
    std::optional<std::uint32_t> anchor_offset(std::span<const std::uint8_t> image, std::string_view anchor_name);

private:
    // The first block whose running maximum exceeds rel; the block count
    // when there is none.
    std::size_t first_block_above(std::uint32_t rel) const;

    std::vector<std::uint32_t> block_position_;  // byte position of each block's first record
    std::vector<std::uint32_t> block_maximum_;   // largest offset of the records up to each block's last
    // block_maximum_ of every GROUP_BLOCKS-th block (the last of each group),
    // small enough to stay in the cache: the search looks here first.
    static constexpr std::size_t GROUP_BLOCKS = 32;
    std::vector<std::uint32_t> group_maximum_;
    std::size_t record_count_ = 0;
    std::size_t last_position_ = 0;  // byte position of the last whole record
    std::optional<std::uint32_t> last_offset_;

    struct AnchorAnswer {
        std::string name;
        std::optional<std::uint32_t> offset;
    };
    std::optional<AnchorAnswer> anchor_answer_;
};

}  // namespace qmx
