// The rows of a blob: its blobs row (sha, size, kind) and its chunks, in
// order from seq 0. The one place that writes them, for add, an upload and
// import alike, and that reads them back.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "store/chunk_packing.h"
#include "store/database.h"
#include "store/trap_facts.h"

namespace qmx::store {

inline constexpr const char* TRAP_BLOB = "trap";
inline constexpr const char* SYMBOL_BLOB = "symbol";

// One blob being written. Thread contract: the writer's thread alone.
class BlobInsert {
public:
    // Writes the blobs row, unless the store has the blob already: then
    // nothing is written, and wanted() is false.
    BlobInsert(Database& database, std::string sha, std::uint64_t size, const std::string& kind);
    // A stored blob whose bytes are damaged, written again: its chunks are
    // taken away, its blobs row is given this size and kind, and the chunks
    // to come are its own.
    struct Replacing {};
    BlobInsert(Replacing, Database& database, std::string sha, std::uint64_t size, const std::string& kind);
    bool wanted() const { return wanted_; }
    // The blob's next chunk; when the blob is not wanted it is only
    // counted.
    void chunk(PackedChunk chunk);
    // The chunks given so far: the seq of the next one.
    std::int64_t chunks() const { return chunks_; }

private:
    Database& database_;
    std::string sha_;
    bool wanted_ = false;
    std::int64_t chunks_ = 0;
};

// A blob whose chunks are packed already.
void insert_packed_blob(Database& database, const std::string& sha, std::uint64_t size, const std::string& kind,
                        const std::vector<PackedChunk>& chunks);

// A blob read from `read`, cut and packed on this thread; with `verify`,
// hashed on the way. False when its bytes are not the ones its id and size
// name (the caller then takes back what was written).
bool insert_read_blob(Database& database, const std::string& sha, std::uint64_t size, const std::string& kind,
                      const ByteReader& read, bool verify);

// The symbol files not stored yet, read, checked and packed on a few
// threads of their own; false when one's bytes were not the ones its id
// names.
bool insert_symbol_files(Database& database, const std::vector<UsedSymbolFile>& files);

// The bytes of a chunk row read as (packing, data) into `out`; false when
// they cannot be had (an unknown packing, a damaged frame, more than a
// chunk).
bool chunk_bytes(const Row& row, std::vector<std::uint8_t>& out);

// "trap", "symbol file": a blob's kind as its messages name it.
std::string blob_kind_text(const std::string& kind);

// A stored blob whose bytes are not the ones its id and size name, or
// cannot be had: "STORE: the trap SHA is damaged in the store: REASON".
class BlobDamage : public StoreError {
public:
    BlobDamage(Database& database, const std::string& sha, const std::string& kind, const std::string& reason);
};

// Reads a blob's bytes in order, a chunk at a time, and checks them
// against its size and SHA-256: false when the store has no such blob;
// BlobDamage when a chunk is missing or cannot be read, or the bytes are
// not the ones its id and size name (the sink may have had some of them
// by then: a reader uses none of them before this returns true).
bool read_blob_rows(Database& database, const std::string& sha,
                    const std::function<void(std::span<const std::uint8_t>)>& sink);

}  // namespace qmx::store
