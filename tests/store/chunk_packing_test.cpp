// The one chunk cutter of the store, as add's workers (pack_chunks) and its
// writer (ChunkCutter, for bytes read again) use it: chunks of CHUNK_SIZE
// and a shorter last one, one empty chunk for no bytes, whatever the pieces
// the bytes come in; each chunk unpacks to its bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/chunk_packing.h"

namespace qmx {
namespace {

using store::CHUNK_SIZE;

std::vector<std::uint8_t> bytes_of(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = 12345;
    // Half of them repeat, so that some chunks pack and the rest do not.
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = (i / 4096) % 2 == 0 ? static_cast<std::uint8_t>(state >> 24) : 0;
    }
    return bytes;
}

// The sizes of the chunks' unpacked bytes, and whether they are the bytes.
std::string cut_of(const std::vector<store::PackedChunk>& chunks, const std::vector<std::uint8_t>& bytes) {
    std::string sizes;
    std::vector<std::uint8_t> whole;
    for (const store::PackedChunk& chunk : chunks) {
        std::vector<std::uint8_t> unpacked;
        if (!store::unpack_chunk(static_cast<std::int64_t>(chunk.packing), chunk.bytes, CHUNK_SIZE, unpacked)) {
            return "(a chunk does not unpack)";
        }
        sizes += (sizes.empty() ? "" : " ") + std::to_string(unpacked.size());
        whole.insert(whole.end(), unpacked.begin(), unpacked.end());
    }
    return sizes + (whole == bytes ? "" : " (not the bytes)");
}

TEST(ChunkPacking, BytesAreCutIntoWholeChunksAndAShorterLastOneWhateverThePieces) {
    const std::string full = std::to_string(CHUNK_SIZE);
    const struct {
        std::size_t size;
        std::string cut;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {CHUNK_SIZE - 1, std::to_string(CHUNK_SIZE - 1)},
        {CHUNK_SIZE, full},
        {CHUNK_SIZE + 1, full + " 1"},
        {2 * CHUNK_SIZE, full + " " + full},
        {2 * CHUNK_SIZE + 4097, full + " " + full + " 4097"},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes = bytes_of(c.size);
        EXPECT_EQ(cut_of(store::pack_chunks(bytes), bytes), c.cut) << c.size << " bytes held whole";
        for (const std::size_t piece : {std::size_t{1000}, std::size_t{65536}, CHUNK_SIZE, CHUNK_SIZE + 3}) {
            std::vector<store::PackedChunk> chunks;
            store::ChunkCutter cutter([&](store::PackedChunk chunk) { chunks.push_back(std::move(chunk)); });
            for (std::size_t at = 0; at < bytes.size(); at += piece) {
                cutter.take(std::span<const std::uint8_t>(bytes).subspan(at, std::min(piece, bytes.size() - at)));
            }
            cutter.finish();
            EXPECT_EQ(cut_of(chunks, bytes), c.cut) << c.size << " bytes in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace qmx
