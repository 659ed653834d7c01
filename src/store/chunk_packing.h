// How a chunk of a blob's bytes is kept in its row: as it is, or as one
// zstd frame. Trap files (stacks, zero fill, repeated pointers) and symbol
// files shrink to a third or a quarter at zstd's fastest level, and the
// store's one writer then copies that much less into the database and its
// log; the packing is made on the add's workers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qmx::store {

enum class Packing : std::int64_t { none = 0, zstd = 1 };

struct PackedChunk {
    Packing packing = Packing::none;
    std::vector<std::uint8_t> bytes;
};

// A chunk packed: zstd when that is smaller, else the bytes as they are.
PackedChunk pack_chunk(std::span<const std::uint8_t> bytes);

// The bytes of a stored chunk into `out`; false for a packing this store
// does not know, or a frame that is damaged or unpacks to more than
// `limit` bytes (memory stays at a chunk whatever a row claims).
bool unpack_chunk(std::int64_t packing, std::span<const std::uint8_t> stored, std::size_t limit,
                  std::vector<std::uint8_t>& out);

}  // namespace qmx::store
