// An index over the records of one symbol image, built once when the image
// is loaded and never changed after, so that an address is resolved with a
// binary search and a short walk instead of a walk from the start.
//
// The walk from the start stops at the first record whose offset lies above
// the address; the record before it is the nearest at or below, the record
// it stops at the nearest above. The running maximum of the offsets, in file
// order, rises above the address exactly at that first record, also when the
// records do not stand in ascending order, and never falls. The index keeps,
// for every block of BLOCK_RECORDS records, the byte position of its first
// record and the running maximum at its last: a binary search over these
// finds the block that holds the walk's stopping point, and a walk in that
// block finds the record. The search starts in a shorter list of the maxima
// of groups of blocks, which stays in the cache.
//
// A block of 32 records keeps the index under half a byte per record beside
// its image (which takes at least 8). So that the walk in a block stays as short as in a block
// of 8, a block whose offsets never fall also keeps where its 9th, 17th and
// 25th records start (as 16-bit distances from its first): their offsets tell
// which run of 8 records holds the stopping point, and the walk starts there.
#pragma once

#include <array>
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
    static constexpr std::size_t BLOCK_RECORDS = 32;
    static constexpr std::size_t RUN_RECORDS = 8;  // records between the starts a block keeps

    SymbolIndex() = default;
    // With an anchor name, the offset of the last record of that name is
    // found in the same walk (see known_anchor_offset()).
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

    // The offset of the last record named exactly `anchor_name` (same length,
    // same bytes), or none: a walk over every record.
    std::optional<std::uint32_t> find_anchor_offset(std::span<const std::uint8_t> image,
                                                    std::string_view anchor_name) const;
    // The answer of find_anchor_offset() for the anchor named when the index
    // was built, without a walk; none for any other name.
    std::optional<std::optional<std::uint32_t>> known_anchor_offset(std::string_view anchor_name) const;

private:
    // The first block whose running maximum exceeds rel; the block count
    // when there is none.
    std::size_t first_block_above(std::uint32_t rel) const;
    // Where the walk for rel may start in `block`: the last of the block's
    // kept run starts whose offset lies at or below rel, or the block's
    // first record.
    std::size_t walk_start(std::span<const std::uint8_t> image, std::size_t block, std::uint32_t rel,
                           std::size_t& records_left) const;
    std::size_t last_record_of_block(std::span<const std::uint8_t> image, std::size_t block) const;

    static constexpr std::size_t KEPT_RUNS = BLOCK_RECORDS / RUN_RECORDS - 1;
    // A block's first record, as two 16-bit halves, and the distances from it
    // to the starts of its later runs of RUN_RECORDS records; a distance of 0
    // means the block keeps none (its offsets fall somewhere, or a distance
    // does not fit in 16 bits), and the walk starts at the first record.
    struct Block {
        std::array<std::uint16_t, 2> position;
        std::array<std::uint16_t, KEPT_RUNS> run_start;

        std::size_t first() const { return position[0] | (static_cast<std::size_t>(position[1]) << 16); }
    };
    std::vector<Block> blocks_;
    std::vector<std::uint32_t> block_maximum_;  // largest offset of the records up to each block's last
    // block_maximum_ of every GROUP_BLOCKS-th block (the last of each group),
    // small enough to stay in the cache: the search looks here first.
    static constexpr std::size_t GROUP_BLOCKS = 32;
    std::vector<std::uint32_t> group_maximum_;
    std::size_t record_count_ = 0;
    std::size_t last_position_ = 0;  // byte position of the last whole record
    std::optional<std::uint32_t> last_offset_;

    std::optional<std::string> expected_anchor_;
    std::optional<std::uint32_t> expected_anchor_offset_;
};

}  // namespace qmx
