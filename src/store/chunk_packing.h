// How a blob's bytes are cut into chunks, and how a chunk is kept in its
// row: as it is, or as one zstd frame. Trap files (stacks, zero fill,
// repeated pointers) and symbol files shrink to a third or a quarter at
// zstd's fastest level, and the store's one writer then copies that much
// less into the database and its log; the packing is made on the add's
// workers where it can be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace qmx::store {

// Bytes are kept in rows of at most this many.
inline constexpr std::size_t CHUNK_SIZE = 1 << 20;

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

// Cuts bytes given in pieces of any size into chunks of CHUNK_SIZE (the
// last one shorter), packs each and hands it to the sink in order. Bytes
// of no length at all make one empty chunk, so that every blob has a
// first chunk. One thread at a time.
class ChunkCutter {
public:
    explicit ChunkCutter(std::function<void(PackedChunk)> sink);
    void take(std::span<const std::uint8_t> bytes);
    // The last chunk; the cutter takes nothing more afterwards.
    void finish();

private:
    std::function<void(PackedChunk)> sink_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t chunks_ = 0;
};

// Bytes held whole, cut and packed.
std::vector<PackedChunk> pack_chunks(std::span<const std::uint8_t> bytes);

}  // namespace qmx::store
