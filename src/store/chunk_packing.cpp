/*
 * Cuts a stream of bytes into chunks of CHUNK_SIZE and packs each with zstd where that saves
 * space; unpack_chunk is the way back. ChunkCutter holds at most one part chunk between calls of
 * take, and finish must follow the last of them, or that part is lost. The zstd contexts are kept
 * per thread, so different threads can pack at once, each with a cutter of its own.
 */
#include "store/chunk_packing.h"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace qmx::store {

namespace {

struct CompressionContextFree {
    void operator()(ZSTD_CCtx* context) const noexcept { ZSTD_freeCCtx(context); }
};
struct DecompressionContextFree {
    void operator()(ZSTD_DCtx* context) const noexcept { ZSTD_freeDCtx(context); }
};

// zstd's fastest standard level: the writer's time, not the last byte of
// size, is what an add waits for.
constexpr int LEVEL = 1;

}  // namespace

PackedChunk pack_chunk(std::span<const std::uint8_t> bytes) {
    // One context per thread, kept: making one costs more than packing a
    // small trap file.
    thread_local const std::unique_ptr<ZSTD_CCtx, CompressionContextFree> context(ZSTD_createCCtx());
    PackedChunk chunk;
    // Without a context, or with no bytes, the chunk is kept as it is, so a failure in zstd costs
    // space but loses no data.
    if (context && !bytes.empty()) {
        // Room for zstd's worst case, so that bytes which do not shrink still fit.
        chunk.bytes.resize(ZSTD_compressBound(bytes.size()));
        const std::size_t size =
            ZSTD_compressCCtx(context.get(), chunk.bytes.data(), chunk.bytes.size(), bytes.data(), bytes.size(), LEVEL);
        // An equal size is not enough: the frame would have to be unpacked later for no gain.
        if (!ZSTD_isError(size) && size < bytes.size()) {
            chunk.bytes.resize(size);
            // The buffer was made for the worst case, and packed chunks may be held in memory for
            // a while before they are written.
            chunk.bytes.shrink_to_fit();
            chunk.packing = Packing::zstd;
            return chunk;
        }
    }
    chunk.bytes.assign(bytes.begin(), bytes.end());
    chunk.packing = Packing::none;
    return chunk;
}

bool unpack_chunk(std::int64_t packing, std::span<const std::uint8_t> stored, std::size_t limit,
                  std::vector<std::uint8_t>& out) {
    if (packing == static_cast<std::int64_t>(Packing::none)) {
        if (stored.size() > limit) return false;
        out.assign(stored.begin(), stored.end());
        return true;
    }
    if (packing != static_cast<std::int64_t>(Packing::zstd)) return false;
    // The size a frame claims is only believed up to the limit.
    const unsigned long long claimed = ZSTD_getFrameContentSize(stored.data(), stored.size());
    // Checked before out is resized, so a damaged row cannot ask for more than limit bytes. Frames
    // that do not state their size are refused.
    if (claimed == ZSTD_CONTENTSIZE_ERROR || claimed == ZSTD_CONTENTSIZE_UNKNOWN || claimed > limit) return false;
    thread_local const std::unique_ptr<ZSTD_DCtx, DecompressionContextFree> context(ZSTD_createDCtx());
    if (!context) return false;
    out.resize(static_cast<std::size_t>(claimed));
    const std::size_t size = ZSTD_decompressDCtx(context.get(), out.data(), out.size(), stored.data(), stored.size());
    if (ZSTD_isError(size) || size != claimed) {
        out.clear();
        return false;
    }
    return true;
}

ChunkCutter::ChunkCutter(std::function<void(PackedChunk)> sink) : sink_(std::move(sink)) {}

// With a chunk of 1024 KiB and pieces of 600 KiB, the first piece waits in buffer_; the second
// adds 424 KiB, which completes a chunk, and its other 176 KiB wait.
void ChunkCutter::take(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // Whole chunks straight from the piece, without a copy, while no
        // part chunk waits.
        if (buffer_.empty() && bytes.size() >= CHUNK_SIZE) {
            sink_(pack_chunk(bytes.first(CHUNK_SIZE)));
            ++chunks_;
            bytes = bytes.subspan(CHUNK_SIZE);
            continue;
        }
        // clear() keeps the capacity, so this normally allocates once and later part chunks reuse
        // it.
        if (buffer_.capacity() < CHUNK_SIZE) buffer_.reserve(CHUNK_SIZE);
        const std::size_t taken = std::min(CHUNK_SIZE - buffer_.size(), bytes.size());
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        bytes = bytes.subspan(taken);
        if (buffer_.size() == CHUNK_SIZE) {
            sink_(pack_chunk(buffer_));
            ++chunks_;
            buffer_.clear();
        }
    }
}

void ChunkCutter::finish() {
    // Bytes that are an exact multiple of CHUNK_SIZE leave buffer_ empty and add no chunk here;
    // only when none was made at all does an empty one go out.
    if (!buffer_.empty() || chunks_ == 0) {
        sink_(pack_chunk(buffer_));
        ++chunks_;
    }
    buffer_.clear();
    buffer_.shrink_to_fit();
}

std::vector<PackedChunk> pack_chunks(std::span<const std::uint8_t> bytes) {
    std::vector<PackedChunk> chunks;
    chunks.reserve(bytes.size() / CHUNK_SIZE + 1);
    ChunkCutter cutter([&](PackedChunk chunk) { chunks.push_back(std::move(chunk)); });
    cutter.take(bytes);
    cutter.finish();
    return chunks;
}

}  // namespace qmx::store
