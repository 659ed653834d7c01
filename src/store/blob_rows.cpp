/*
 * Writes blobs as one blobs row plus numbered chunk rows, and reads them back with checks.
 * BlobInsert is the writing end that the insert functions share: its constructor settles whether
 * the blob is new, and each chunk then gets the next seq. Bytes from a reader pass through a
 * ChunkCutter, which packs them, while size and SHA-256 are taken from the unpacked bytes. Nothing
 * here opens or rolls back a transaction, so an insert that returns false can leave rows behind
 * for its caller to undo.
 */
#include "store/blob_rows.h"

#include <set>
#include <utility>

#include "jobs/job_runner.h"
#include "store/sha256.h"

namespace qmx::store {

BlobInsert::BlobInsert(Database& database, std::string sha, std::uint64_t size, const std::string& kind)
    : database_(database), sha_(std::move(sha)) {
    // A conflict on sha changes no row, and the count of 0 makes the blob unwanted.
    wanted_ = database_.execute("INSERT INTO blobs (sha, size, kind) VALUES (?, ?, ?) ON CONFLICT (sha) DO NOTHING",
                                {sha_, static_cast<std::int64_t>(size), kind}) != 0;
}

BlobInsert::BlobInsert(Replacing, Database& database, std::string sha, std::uint64_t size, const std::string& kind)
    : database_(database), sha_(std::move(sha)), wanted_(true) {
    // The old chunks have to go first, because the new ones are numbered from seq 0 again.
    database_.execute("DELETE FROM blob_chunks WHERE sha = ?", {sha_});
    database_.execute("UPDATE blobs SET size = ?, kind = ? WHERE sha = ?",
                      {static_cast<std::int64_t>(size), kind, sha_});
}

void BlobInsert::chunk(PackedChunk chunk) {
    if (!wanted_) {
        ++chunks_;
        return;
    }
    const auto packing = static_cast<std::int64_t>(chunk.packing);
    database_.execute("INSERT INTO blob_chunks (sha, seq, packing, data) VALUES (?, ?, ?, ?)",
                      {sha_, chunks_++, packing, Blob{std::move(chunk.bytes)}});
}

void insert_packed_blob(Database& database, const std::string& sha, std::uint64_t size, const std::string& kind,
                        const std::vector<PackedChunk>& chunks) {
    BlobInsert blob(database, sha, size, kind);
    // chunk() would ignore them anyway, but it takes its argument by value, so this spares a copy
    // of each chunk.
    if (!blob.wanted()) return;
    for (const PackedChunk& chunk : chunks) blob.chunk(chunk);
}

bool insert_read_blob(Database& database, const std::string& sha, std::uint64_t size, const std::string& kind,
                      const ByteReader& read, bool verify) {
    BlobInsert blob(database, sha, size, kind);
    // A blob stored already counts as success without read being called, so its bytes are not
    // checked here, even with verify.
    if (!blob.wanted()) return true;
    Sha256 hash;
    std::uint64_t total = 0;
    // Each chunk is inserted as soon as it is cut, before the hash is known; a mismatch shows only
    // after the rows are written.
    ChunkCutter cutter([&](PackedChunk chunk) { blob.chunk(std::move(chunk)); });
    if (!read || !read([&](std::span<const std::uint8_t> bytes) {
            if (verify) hash.update(bytes);
            total += bytes.size();
            cutter.take(bytes);
        })) {
        return false;
    }
    // Passes on the part chunk still waiting in the cutter, or the one empty chunk of an empty
    // blob.
    cutter.finish();
    // Without verify the size is the only check on the bytes.
    return total == size && (!verify || hash.hex_digest() == sha);
}

namespace {

// The symbol files a new set brings are read, checked and packed on a few
// threads of their own, at most this many of their bytes at a time: a
// release's symbol files are a hundred megabytes or more, which the
// writer would otherwise pack alone while the workers wait for it.
constexpr std::uint64_t SYMBOL_BATCH_BYTES = std::uint64_t{8} << 20;
constexpr unsigned SYMBOL_PACKERS = 4;

}  // namespace

// Works in three steps: find the files not stored yet, pack a batch of them on several threads,
// then insert the batch on the calling thread, as BlobInsert is for the writer's thread alone.
bool insert_symbol_files(Database& database, const std::vector<UsedSymbolFile>& files) {
    std::vector<const UsedSymbolFile*> missing;
    std::set<std::string> seen;
    for (const UsedSymbolFile& symbol : files) {
        // Two entries with the same sha are one blob; without this its bytes would be read and
        // packed twice.
        if (!seen.insert(symbol.sha).second) continue;
        if (database.query("SELECT 1 FROM blobs WHERE sha = ?", {symbol.sha}).empty()) missing.push_back(&symbol);
    }
    for (std::size_t first = 0; first < missing.size();) {
        // A file of more than a batch alone is streamed by the writer.
        if (missing[first]->size > SYMBOL_BATCH_BYTES) {
            const UsedSymbolFile& symbol = *missing[first++];
            if (!insert_read_blob(database, symbol.sha, symbol.size, SYMBOL_BLOB, symbol.read, true)) return false;
            continue;
        }
        std::size_t end = first;
        std::uint64_t bytes = 0;
        // Takes files in order while their sum fits. Sizes of 5, 2 and 3 MiB give a batch of 7
        // MiB, and the third file starts the next one. The first file fits by itself, because
        // larger ones were streamed above, so each round moves on by at least one.
        while (end < missing.size() && missing[end]->size <= SYMBOL_BATCH_BYTES &&
               bytes + missing[end]->size <= SYMBOL_BATCH_BYTES) {
            bytes += missing[end++]->size;
        }
        struct Packed {
            bool whole = false;
            std::vector<PackedChunk> chunks;
        };
        // Sized before the jobs start: each job writes its own element only, so no lock is needed.
        std::vector<Packed> packed(end - first);
        run_jobs(packed.size(), SYMBOL_PACKERS, [&](std::size_t i) {
            const UsedSymbolFile& symbol = *missing[first + i];
            Sha256 hash;
            std::uint64_t size = 0;
            std::vector<PackedChunk> chunks;
            ChunkCutter cutter([&](PackedChunk chunk) { chunks.push_back(std::move(chunk)); });
            const bool read = symbol.read && symbol.read([&](std::span<const std::uint8_t> piece) {
                hash.update(piece);
                size += piece.size();
                cutter.take(piece);
            });
            cutter.finish();
            // All three must hold: the reader succeeded, the size fits and the hash is the id.
            // Otherwise the chunks are dropped with the job.
            packed[i].whole = read && size == symbol.size && hash.hex_digest() == symbol.sha;
            if (packed[i].whole) packed[i].chunks = std::move(chunks);
        });
        for (std::size_t i = 0; i < packed.size(); ++i) {
            // Files before this one, in this batch or an earlier one, may have been inserted by
            // now.
            if (!packed[i].whole) return false;
            const UsedSymbolFile& symbol = *missing[first + i];
            BlobInsert blob(database, symbol.sha, symbol.size, SYMBOL_BLOB);
            for (PackedChunk& chunk : packed[i].chunks) blob.chunk(std::move(chunk));
            packed[i].chunks.clear();
        }
        first = end;
    }
    return true;
}

bool chunk_bytes(const Row& row, std::vector<std::uint8_t>& out) {
    if (row.size() != 2) return false;
    const auto* packing = std::get_if<std::int64_t>(&row[0]);
    const Blob* data = std::get_if<Blob>(&row[1]);
    if (packing == nullptr) return false;
    if (data == nullptr) {
        // SQLite gives an empty blob back as NULL.
        if (!is_null(row[1])) return false;
        // An empty chunk is accepted whatever its packing says, as there is nothing to unpack.
        out.clear();
        return true;
    }
    return unpack_chunk(*packing, data->bytes, CHUNK_SIZE, out);
}

std::string blob_kind_text(const std::string& kind) { return kind == SYMBOL_BLOB ? "symbol file" : kind; }

BlobDamage::BlobDamage(Database& database, const std::string& sha, const std::string& kind, const std::string& reason)
    : StoreError(StoreFault::damaged, database.name() + ": the " + blob_kind_text(kind) + " " + sha +
                                          " is damaged in the store: " + reason) {}

bool read_blob_rows(Database& database, const std::string& sha,
                    const std::function<void(std::span<const std::uint8_t>)>& sink) {
    const std::vector<Row> blob = database.query("SELECT size, kind FROM blobs WHERE sha = ?", {sha});
    if (blob.empty() || blob[0].size() != 2) return false;
    const std::int64_t size = as_int(blob[0][0]);
    const std::string kind = as_text(blob[0][1]);
    // The count sets the range of seq. Rows 0, 1 and 3 give a count of 3, and seq 2 is found
    // missing; if only the last row is lost, the count shrinks with it and the size check after
    // the loop finds the loss.
    const std::int64_t count =
        as_int(database.query("SELECT count(*) FROM blob_chunks WHERE sha = ?", {sha}).at(0).at(0));
    // One chunk at a time: memory stays at a chunk whatever the blob's size.
    // Each is counted and hashed before the sink has it, and no byte past
    // the blob's size reaches the sink; whether the bytes are the ones the
    // id names is known at the end, and a reader keeps nothing of them
    // until then.
    Sha256 hash;
    std::int64_t total = 0;
    std::vector<std::uint8_t> bytes;
    for (std::int64_t seq = 0; seq < count; ++seq) {
        const std::vector<Row> chunk =
            database.query("SELECT packing, data FROM blob_chunks WHERE sha = ? AND seq = ?", {sha, seq});
        if (chunk.empty()) throw BlobDamage(database, sha, kind, "its chunk " + std::to_string(seq) + " is missing");
        if (!chunk_bytes(chunk[0], bytes)) {
            throw BlobDamage(database, sha, kind, "its chunk " + std::to_string(seq) + " cannot be read");
        }
        // Compared with what is left rather than by adding first. total never passes size, so for
        // a size of 0 or more the difference cannot be negative.
        if (static_cast<std::int64_t>(bytes.size()) > size - total) {
            throw BlobDamage(database, sha, kind,
                             "its chunks hold more than the " + std::to_string(size) + " bytes of its size");
        }
        total += static_cast<std::int64_t>(bytes.size());
        hash.update(bytes);
        sink(bytes);
    }
    if (total != size) {
        throw BlobDamage(
            database, sha, kind,
            "its chunks hold " + std::to_string(total) + " bytes, not the " + std::to_string(size) + " of its size");
    }
    if (const std::string digest = hash.hex_digest(); digest != sha) {
        throw BlobDamage(database, sha, kind, "its bytes' SHA-256 is " + digest + ", not its id");
    }
    return true;
}

}  // namespace qmx::store
