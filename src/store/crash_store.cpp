/*
 * Keeps trap files in a SQL database together with their symbol files, their frames and counts by
 * signature. Traps are added in groups, each one transaction; the counts of a group gather in
 * memory and reach the sig_ tables when the group finishes, so queries of those tables do not see
 * an open group's traps. Bytes are stored once under their SHA-256, cut into numbered chunks.
 * Numbers of symbols and ids of symbol sets are remembered between traps and forgotten when a
 * rollback or a deletion may have made them wrong. A group that is not finished is rolled back
 * when the store is destroyed.
 */
#include "store/crash_store.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "jobs/job_runner.h"
#include "store/schema.h"
#include "store/sha256.h"
#include "trapfile/release_text.h"

namespace qmx::store {

namespace {

// An absent value is stored as NULL and not as an empty text, so that text_or_none can give back
// the same difference when the trap is read.
Value optional_text(const std::optional<std::string>& text) {
    if (text) return *text;
    return nullptr;
}

// Widened to 64 bits before it is stored, so that a code with its top bit set stays positive:
// 0xC0000005 is kept as 3221225477, and the cast in number_or_none gives the same 32 bits back.
Value optional_number(const std::optional<std::uint32_t>& number) {
    if (number) return static_cast<std::int64_t>(*number);
    return nullptr;
}

std::optional<std::string> text_or_none(const Value& value) {
    if (is_null(value)) return std::nullopt;
    return as_text(value);
}

std::optional<std::uint32_t> number_or_none(const Value& value) {
    if (is_null(value)) return std::nullopt;
    return static_cast<std::uint32_t>(as_int(value));
}

// Keeps the first 23 characters of the UTC time, so "2024-05-01T10:20:30.123Z" loses its Z and has
// the form that dump_key_of_time makes. Keys of that form sort as text in the order of time.
// Without a UTC time the dump time is taken as it stands.
std::string dump_key_of(const TrapFacts& facts) {
    return facts.dump_utc ? facts.dump_utc->substr(0, 23) : facts.dump_time;
}

// Accepts 8 to 64 lower-case hex digits, 64 being a whole SHA-256. Callers pass the text through
// lower() first, because capitals are refused here.
bool is_hex_prefix(const std::string& text) {
    if (text.size() < 8 || text.size() > 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Takes the chunk by value, so that a caller that is done with it can move its bytes in. Sequence
// numbers must run from 0 without gaps: read_blob asks for 0 up to the number of rows less one.
void insert_chunk(Database& database, const std::string& sha, std::int64_t sequence, PackedChunk chunk) {
    const auto packing = static_cast<std::int64_t>(chunk.packing);
    database.execute("INSERT INTO blob_chunks (sha, seq, packing, data) VALUES (?, ?, ?, ?)",
                     {sha, sequence, packing, Blob{std::move(chunk.bytes)}});
}

// Writes bytes as chunk rows of CHUNK_SIZE, hashing them as they go.
class ChunkWriter {
public:
    // `verify` is false when the caller has the hash of these bytes already; finish then compares
    // only their size. Rows are written while the bytes come in, before the hash is known, so a
    // false finish leaves rows behind that only a rollback removes.
    ChunkWriter(Database& database, std::string sha, bool verify)
        : database_(database), sha_(std::move(sha)), verify_(verify) {
        buffer_.reserve(CHUNK_SIZE);
    }
    void take(std::span<const std::uint8_t> bytes) {
        if (verify_) hash_.update(bytes);
        size_ += bytes.size();
        while (!bytes.empty()) {
            // Never 0, because a full buffer is flushed at once below; each round therefore takes
            // at least one byte and the loop ends.
            const std::size_t room = CHUNK_SIZE - buffer_.size();
            const std::size_t taken = std::min(room, bytes.size());
            buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
            bytes = bytes.subspan(taken);
            if (buffer_.size() == CHUNK_SIZE) flush();
        }
    }
    // True when the bytes written are the ones their id names.
    bool finish(std::uint64_t expected_size) {
        // An empty blob still gets one row, with sequence 0 and no bytes, so that a blob that is
        // stored has at least one chunk.
        if (!buffer_.empty() || sequence_ == 0) flush();
        return size_ == expected_size && (!verify_ || hash_.hex_digest() == sha_);
    }

private:
    void flush() {
        insert_chunk(database_, sha_, static_cast<std::int64_t>(sequence_++), pack_chunk(buffer_));
        buffer_.clear();
    }

    Database& database_;
    std::string sha_;
    bool verify_;
    Sha256 hash_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t size_ = 0;
    std::uint64_t sequence_ = 0;
};

// Stores a blob once; false when its bytes were not the ones its id names.
bool store_blob(Database& database, const std::string& sha, std::uint64_t size, const char* kind,
                const std::function<bool(const std::function<void(std::span<const std::uint8_t>)>&)>& read,
                bool verify) {
    const std::int64_t inserted =
        database.execute("INSERT INTO blobs (sha, size, kind) VALUES (?, ?, ?) ON CONFLICT (sha) DO NOTHING",
                         {sha, static_cast<std::int64_t>(size), std::string(kind)});
    // The id is a hash of the bytes, so a row that exists already stands for the same bytes, and
    // `read` is not called at all.
    if (inserted == 0) return true;
    ChunkWriter writer(database, sha, verify);
    // A failed read can leave the blob's row and some of its chunks behind; they stay in the
    // transaction until it is rolled back.
    if (!read([&](std::span<const std::uint8_t> bytes) { writer.take(bytes); })) return false;
    return writer.finish(size);
}

// The symbol files a new set brings are read, checked and packed on a few
// threads of their own, at most this many of their bytes at a time: a
// release's symbol files are a hundred megabytes or more, which the
// writer would otherwise pack alone while the workers wait for it.
constexpr std::uint64_t SYMBOL_BATCH_BYTES = std::uint64_t{8} << 20;
constexpr unsigned SYMBOL_PACKERS = 4;

// Stores the bytes of the symbol files not stored yet; false when one's
// bytes were not the ones its id names.
bool store_symbol_files(Database& database, const std::vector<UsedSymbolFile>& files) {
    // Pointers into `files`, which the jobs below read through as well; `files` must not change
    // until this returns.
    std::vector<const UsedSymbolFile*> missing;
    std::set<std::string> seen;
    for (const UsedSymbolFile& symbol : files) {
        // The same file may be listed under more than one name. It is packed once, as its bytes
        // are kept by hash and not by name.
        if (!seen.insert(symbol.sha).second) continue;
        if (database.query("SELECT 1 FROM blobs WHERE sha = ?", {symbol.sha}).empty()) missing.push_back(&symbol);
    }
    for (std::size_t first = 0; first < missing.size();) {
        // A file of more than a batch alone is streamed by the writer.
        if (missing[first]->size > SYMBOL_BATCH_BYTES) {
            const UsedSymbolFile& symbol = *missing[first++];
            if (!store_blob(database, symbol.sha, symbol.size, "symbol", symbol.read, true)) return false;
            continue;
        }
        // Takes as many files as fit the batch by their stated sizes. Files of 3, 4 and 2 MiB give
        // a batch of the first two, as 3 + 4 + 2 passes 8. The first file fits by the test above,
        // so `end` moves past `first` and the outer loop goes forward.
        std::size_t end = first;
        std::uint64_t bytes = 0;
        while (end < missing.size() && missing[end]->size <= SYMBOL_BATCH_BYTES &&
               bytes + missing[end]->size <= SYMBOL_BATCH_BYTES) {
            bytes += missing[end++]->size;
        }
        struct Packed {
            bool whole = false;
            std::vector<PackedChunk> chunks;
        };
        std::vector<Packed> packed(end - first);
        // Each job fills only its own packed[i] and keeps its hash and chunks to itself, so the
        // jobs share nothing that needs a lock. None of them touches the database: the queries
        // come before and the inserts after, on the calling thread.
        run_jobs(packed.size(), SYMBOL_PACKERS, [&](std::size_t i) {
            const UsedSymbolFile& symbol = *missing[first + i];
            Sha256 hash;
            std::uint64_t size = 0;
            std::vector<std::uint8_t> chunk;
            std::vector<PackedChunk> chunks;
            // An empty `read` counts as a failed one; calling an empty std::function would throw.
            const bool read = symbol.read && symbol.read([&](std::span<const std::uint8_t> piece) {
                hash.update(piece);
                size += piece.size();
                while (!piece.empty()) {
                    // Cuts at the same places as ChunkWriter, so a file's rows hold the same bytes
                    // whichever of the two ways stored it.
                    const std::size_t taken = std::min(CHUNK_SIZE - chunk.size(), piece.size());
                    chunk.insert(chunk.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(taken));
                    piece = piece.subspan(taken);
                    if (chunk.size() == CHUNK_SIZE) {
                        chunks.push_back(pack_chunk(chunk));
                        chunk.clear();
                    }
                }
            });
            // Packs the rest that did not fill a chunk. A file without bytes gets one empty chunk
            // here, as it does from ChunkWriter.
            if (!chunk.empty() || chunks.empty()) chunks.push_back(pack_chunk(chunk));
            packed[i].whole = read && size == symbol.size && hash.hex_digest() == symbol.sha;
            if (packed[i].whole) packed[i].chunks = std::move(chunks);
        });
        for (std::size_t i = 0; i < packed.size(); ++i) {
            // Files before this one may be inserted by now. The caller has to roll them back when
            // this returns false.
            if (!packed[i].whole) return false;
            const UsedSymbolFile& symbol = *missing[first + i];
            // When the row is there already its chunks are too, and a second set of them must not
            // be inserted.
            if (database.execute("INSERT INTO blobs (sha, size, kind) VALUES (?, ?, ?) ON CONFLICT (sha) DO NOTHING",
                                 {symbol.sha, static_cast<std::int64_t>(symbol.size), std::string("symbol")}) == 0) {
                continue;
            }
            std::int64_t sequence = 0;
            for (PackedChunk& chunk : packed[i].chunks)
                insert_chunk(database, symbol.sha, sequence++, std::move(chunk));
            // Frees each file's packed bytes as soon as they are inserted, instead of holding the
            // whole batch until the last.
            packed[i].chunks.clear();
        }
        first = end;
    }
    return true;
}

// summary_of reads these seven by their place in the row. A query that writes out its own list for
// it, as top and regressed do, has to keep this order; columns of its own may only follow them.
constexpr const char* TOTALS_COLUMNS =
    "signature_id, signature, traps, first_dump, last_dump, first_release_number, last_release_number";

// The aggregates of some signatures (or all) made again from the traps.
void recount(Database& database, const std::string* signature_id) {
    // Deletes the rows of the three sig_ tables and builds them from `traps` alone, so it has to
    // run after the traps were changed and in the same transaction. A signature with no traps left
    // forms no group and so gets no row. A null id stands for all signatures.
    const std::string where = signature_id != nullptr ? " WHERE signature_id = ?" : "";
    std::vector<Value> parameters;
    if (signature_id != nullptr) parameters.push_back(*signature_id);
    database.execute("DELETE FROM sig_totals" + where, parameters);
    database.execute("DELETE FROM sig_releases" + where, parameters);
    database.execute("DELETE FROM sig_days" + where, parameters);
    // The signature's text is not part of GROUP BY, so min() is there to take one value for the
    // group.
    database.execute(std::string("INSERT INTO sig_totals (") + TOTALS_COLUMNS +
                         ") SELECT signature_id, min(signature), count(*), min(dump_key), max(dump_key), "
                         "min(release_number), max(release_number) FROM traps" +
                         where + " GROUP BY signature_id",
                     parameters);
    database.execute(
        "INSERT INTO sig_releases (signature_id, release_number, release, traps, first_dump, last_dump) "
        "SELECT signature_id, release_number, min(release), count(*), min(dump_key), max(dump_key) "
        "FROM traps" +
            where + " GROUP BY signature_id, release_number",
        parameters);
    database.execute("INSERT INTO sig_days (signature_id, day, traps) SELECT signature_id, day, count(*) FROM traps" +
                         where + " GROUP BY signature_id, day",
                     parameters);
}

// The order is shared: add_trap binds 29 values in it, and trap() reads the columns back by index,
// from 0 for trap_id to 28 for severity_summary. A new column belongs at the end, or the indexes
// after it must move as well.
constexpr const char* TRAP_COLUMNS =
    "trap_id, size, first_name, added, release, release_number, program, dump_time, dump_utc, dump_key, day, pid, "
    "tid, exception_code, access, signature, signature_id, rules_id, likely_cause, run_end, "
    "damaged, records, symbol_path, utc_offset, symbol_set, severity_rule, severity, severity_certainty, "
    "severity_summary";

}  // namespace

// Hashes each file's name and hash in the order of the names, so that the same files listed in
// another order make the same set. No files give an empty id, which the callers take as "no set"
// and write no rows for.
std::string symbol_set_id(const std::vector<UsedSymbolFile>& used) {
    if (used.empty()) return {};
    std::vector<const UsedSymbolFile*> files;
    for (const UsedSymbolFile& symbol : used) files.push_back(&symbol);
    std::sort(files.begin(), files.end(),
              [](const UsedSymbolFile* a, const UsedSymbolFile* b) { return a->name < b->name; });
    Sha256 hash;
    for (const UsedSymbolFile* file : files) {
        // Adds the NUL as a character: as the string "\0" it would add nothing. It ends the name
        // before the hash begins, and the newline ends the entry.
        const std::string line = file->name + '\0' + file->sha + '\n';
        hash.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    }
    return hash.hex_digest();
}

namespace {

// Lower-case hex, no leading zeros: by hand, as a stored trap's frames
// are written a few hundred at a time on the store's one writer.
void append_hex(std::string& text, std::uint64_t value) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    char digits[16];
    std::size_t count = 0;
    do {
        digits[count++] = DIGITS[value & 0xf];
        value >>= 4;
    } while (value != 0);
    while (count > 0) text += digits[--count];
}

// Reads what append_hex writes. More than 16 digits are refused, so the value cannot overflow, and
// capitals are refused because append_hex writes none.
std::optional<std::uint64_t> parse_hex(std::string_view text) {
    if (text.empty() || text.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

// A record's frames packed: each as " KEY+OFFSET" (the number of its
// module and symbol in frame_symbols, and how far past the symbol), or
// " ADDRESS" for a frame that no symbol names, in hex. The symbol's address
// is the symbol file's to know; the frame's own is not kept for these.
struct PackedFrame {
    // Stays 0 for a frame that has a symbol_key, since the packed text holds no address for it.
    std::uint32_t address = 0;
    std::optional<std::int64_t> symbol_key;
    std::uint32_t offset = 0;
};

// Reads " 1a+2f 77001234" as two frames: symbol number 26 with offset 47, then the bare address
// 0x77001234. An item that is not hex is left out, and callers count positions over what is
// returned.
std::vector<PackedFrame> unpack_frames(std::string_view text) {
    std::vector<PackedFrame> frames;
    while (!text.empty()) {
        if (text.front() == ' ') {
            text.remove_prefix(1);
            continue;
        }
        const std::size_t blank = text.find(' ');
        const std::string_view item = text.substr(0, blank);
        // Keeps the blank at the front of the rest; the next round removes it.
        text = blank == std::string_view::npos ? std::string_view() : text.substr(blank);
        PackedFrame frame;
        const std::size_t plus = item.find('+');
        if (plus == std::string_view::npos) {
            const std::optional<std::uint64_t> address = parse_hex(item);
            if (!address) continue;
            frame.address = static_cast<std::uint32_t>(*address);
        } else {
            const std::optional<std::uint64_t> key = parse_hex(item.substr(0, plus));
            const std::optional<std::uint64_t> offset = parse_hex(item.substr(plus + 1));
            if (!key || !offset) continue;
            frame.symbol_key = static_cast<std::int64_t>(*key);
            frame.offset = static_cast<std::uint32_t>(*offset);
        }
        frames.push_back(frame);
    }
    return frames;
}

// Severities from the highest.
constexpr const char* SEVERITY_LEVELS[] = {"high", "medium", "low", "none"};

// " AND <the signature has a trap of at least `severity`>", its
// parameters added; "" without a severity.
std::string severity_condition(const std::optional<std::string>& severity, std::vector<Value>& parameters) {
    // Lists the levels from the highest down to the one asked for: "medium" gives IN (?, ?) with
    // "high" and "medium". The text names the alias t, so the query around it must call sig_totals
    // t. The parameters go to the end of the list, so a caller must add its own in the order in
    // which the placeholders stand in the query.
    if (!severity) return {};
    std::string in;
    for (const char* level : SEVERITY_LEVELS) {
        in += in.empty() ? "?" : ", ?";
        parameters.emplace_back(std::string(level));
        if (*severity == level) break;
    }
    return " AND EXISTS (SELECT 1 FROM traps s WHERE s.signature_id = t.signature_id AND s.severity IN (" + in + "))";
}

}  // namespace

bool chunk_bytes(const Row& row, std::vector<std::uint8_t>& out) {
    if (row.size() != 2) return false;
    const auto* packing = std::get_if<std::int64_t>(&row[0]);
    const Blob* data = std::get_if<Blob>(&row[1]);
    if (packing == nullptr) return false;
    if (data == nullptr) {
        // SQLite gives an empty blob back as NULL.
        if (!is_null(row[1])) return false;
        out.clear();
        return true;
    }
    // Chunks are cut at CHUNK_SIZE when they are written, so a row that unpacks to more than that
    // was not written by this code and is refused.
    return unpack_chunk(*packing, data->bytes, CHUNK_SIZE, out);
}

// Fills the missing parts with zeros to the fixed 23 characters of a dump key: "2024-05-01T10:20Z"
// becomes "2024-05-01T10:20:00.000", and a bare date becomes its midnight. As all keys made here
// have one length and layout, they can be compared as text.
std::optional<std::string> dump_key_of_time(const std::string& text) {
    // YYYY-MM-DD, then optionally THH:MM[:SS[.mmm]] and Z.
    auto digits = [&](std::size_t at, std::size_t count) {
        // Checks the end first, so that a short text gives false instead of a read past it.
        if (at + count > text.size()) return false;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
        }
        return true;
    };
    if (!digits(0, 4) || text.size() < 10 || text[4] != '-' || !digits(5, 2) || text[7] != '-' || !digits(8, 2)) {
        return std::nullopt;
    }
    const int month = std::stoi(text.substr(5, 2));
    const int day = std::stoi(text.substr(8, 2));
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    std::string key = text.substr(0, 10);
    std::string rest = text.substr(10);
    if (rest.empty()) return key + "T00:00:00.000";
    // Only `rest` loses its Z. The offsets that digits() is given count from the start of `text`,
    // where a Z at the end moves nothing. A date followed by Z alone leaves `rest` empty here and
    // fails the length test below.
    if (rest.back() == 'Z') rest.pop_back();
    // rest[i] is text[i + 10], so the hour at rest[1] is checked as text offset 11 and the minute
    // at rest[4] as offset 14.
    if (rest.size() < 6 || rest[0] != 'T' || !digits(11, 2) || rest[3] != ':' || !digits(14, 2)) return std::nullopt;
    std::string time = rest.substr(1, 5);
    std::string seconds = ":00";
    std::string fraction = ".000";
    if (rest.size() > 6) {
        if (rest.size() < 9 || rest[6] != ':' || !digits(17, 2)) return std::nullopt;
        seconds = rest.substr(6, 3);
        if (rest.size() > 9) {
            // A fraction has exactly three digits; with any other number the keys would differ in
            // length.
            if (rest.size() != 13 || rest[9] != '.' || !digits(20, 3)) return std::nullopt;
            fraction = rest.substr(9, 4);
        }
    }
    // The parts are known to be digits by now, so std::stoi does not throw.
    if (std::stoi(time.substr(0, 2)) > 23 || std::stoi(time.substr(3, 2)) > 59 || std::stoi(seconds.substr(1)) > 59) {
        return std::nullopt;
    }
    return key + "T" + time + seconds + fraction;
}

CrashStore CrashStore::open(const std::string& store, bool create) {
    std::unique_ptr<Database> database = open_database(store, create ? OpenMode::create : OpenMode::existing);
    prepare_schema(*database, create);
    return CrashStore(std::move(database));
}

CrashStore::CrashStore(std::unique_ptr<Database> database) : database_(std::move(database)) {}
CrashStore::CrashStore(CrashStore&&) noexcept = default;
CrashStore& CrashStore::operator=(CrashStore&&) noexcept = default;
// Rolls back a group that is still open. Whoever adds traps has to call finish_group at the end,
// or the traps since the last commit are gone.
CrashStore::~CrashStore() { abandon_group(); }

const std::string& CrashStore::name() const { return database_->name(); }
Database& CrashStore::database() { return *database_; }

// Opens the transaction only when there is something to write. add_trap, set_signature,
// set_classification and rebuild_aggregates all come through here, and so write into the same open
// group.
void CrashStore::begin_group_if_needed() {
    if (in_group_) return;
    database_->begin();
    in_group_ = true;
    traps_in_group_ = 0;
    // Writers take turns, as SQLite's one writer does: two adds that store
    // the same traps in another order would otherwise wait for each other.
    if (database_->dialect().kind == DialectKind::postgresql) {
        // PostgreSQL gives this lock back by itself at the commit or rollback, so there is no
        // unlock. The number has no effect of its own, but every writer has to ask for the same
        // one.
        database_->query("SELECT pg_advisory_xact_lock(?)", {std::int64_t{0x716d78}});
    }
}

void CrashStore::begin_group() { begin_group_if_needed(); }

// The counts are written in the transaction that holds the traps, so that both become visible
// together or not at all.
void CrashStore::finish_group() {
    if (!in_group_) return;
    // Cleared before the commit is tried. The failure path below rolls back itself, and a flag
    // still set would make the destructor do it once more.
    in_group_ = false;
    try {
        write_counts();
        database_->commit();
    } catch (...) {
        // The rollback takes back the symbol numbers and sets that this group inserted. Kept in
        // memory, they would make later traps refer to rows that do not exist.
        forget_keys();
        forget_counts();
        database_->rollback();
        throw;
    }
    database_->between_groups();
}

void CrashStore::abandon_group() noexcept {
    // After a move the flag keeps its old value while database_ is null, so the flag alone does
    // not tell whether there is a group to roll back.
    if (!in_group_ || !database_) return;
    in_group_ = false;
    forget_keys();
    forget_counts();
    database_->rollback();
}

void CrashStore::forget_keys() noexcept {
    // A set remembered here makes add_trap skip the storing of its files, so it must not outlast
    // the rows it stands for.
    known_sets_.clear();
    if (!symbol_keys_mutex_) return;  // moved from
    // Exclusive, as workers may be reading the map in known_symbol_keys. The generation goes up
    // under the same lock, which lets add_trap notice numbers that were looked up before the map
    // was emptied.
    const std::unique_lock<std::shared_mutex> lock(*symbol_keys_mutex_);
    symbol_keys_.clear();
    ++key_generation_;
}

// Looks up on a worker's thread the numbers that are known so far, so that the writer need not.
// name_keys runs parallel to frame_names, with none for a name that is not in the map; add_trap
// then gets that number through symbol_key. The generation is read under the same lock as the map,
// so the two belong together.
void CrashStore::known_symbol_keys(TrapToStore& trap) const {
    const std::shared_lock<std::shared_mutex> lock(*symbol_keys_mutex_);
    trap.name_keys_generation = key_generation_;
    trap.name_keys.clear();
    trap.name_keys.reserve(trap.facts.frame_names.size());
    std::string key;
    for (const auto& [module, symbol] : trap.facts.frame_names) {
        key.assign(module);
        // The NUL keeps module and symbol apart: without it "ab" with "c" and "a" with "bc" would
        // share one key. symbol_key builds its key the same way and must go on doing so.
        key += '\0';
        key += symbol;
        const auto found = symbol_keys_.find(std::string_view(key));
        trap.name_keys.push_back(found != symbol_keys_.end() ? std::optional<std::int64_t>(found->second)
                                                             : std::nullopt);
    }
}

void CrashStore::forget_counts() noexcept {
    totals_counts_.clear();
    release_counts_.clear();
    day_counts_.clear();
}

// Tries the map, then the table, and only then gives a new number. The map is searched here
// without a lock, so this has to run on the thread that changes the map; the lock below covers
// only the change itself, which workers must not see half done.
std::int64_t CrashStore::symbol_key(const std::string& module, const std::string& symbol) {
    key_text_.assign(module);
    key_text_ += '\0';
    key_text_ += symbol;
    if (const auto found = symbol_keys_.find(std::string_view(key_text_)); found != symbol_keys_.end()) {
        return found->second;
    }
    Database& db = *database_;
    std::vector<Row> rows =
        db.query("SELECT symbol_key FROM frame_symbols WHERE symbol = ? AND module = ?", {symbol, module});
    if (rows.empty()) {
        // Numbers are given by the one writer at a time (the group's lock).
        db.execute(
            "INSERT INTO frame_symbols (symbol_key, module, symbol) "
            "SELECT coalesce(max(symbol_key), 0) + 1, CAST(? AS TEXT), CAST(? AS TEXT) FROM frame_symbols",
            {module, symbol});
        // The insert does not return the number, so it is read back. The first name in an empty
        // table gets 1.
        rows = db.query("SELECT symbol_key FROM frame_symbols WHERE symbol = ? AND module = ?", {symbol, module});
    }
    const std::int64_t key = as_int(rows.at(0).at(0));
    const std::unique_lock<std::shared_mutex> lock(*symbol_keys_mutex_);
    symbol_keys_.emplace(key_text_, key);
    return key;
}

// Adds one trap to the group's counts in memory, which saves three upserts for every trap: many
// traps of one signature become one row each in write_counts.
void CrashStore::count_in(const TrapFacts& facts, const std::string& dump_key, const std::string& day) {
    TotalsCount& totals = totals_counts_[facts.signature_id];
    // The first trap of a signature sets both ends of each range. Compared with the empty text of
    // a new entry, every dump key would lose the min() below.
    if (totals.traps++ == 0) {
        totals.signature = facts.signature;
        totals.first_dump = totals.last_dump = dump_key;
        totals.first_release = totals.last_release = facts.release_number;
    } else {
        totals.first_dump = std::min(totals.first_dump, dump_key);
        totals.last_dump = std::max(totals.last_dump, dump_key);
        totals.first_release = std::min(totals.first_release, facts.release_number);
        totals.last_release = std::max(totals.last_release, facts.release_number);
    }
    ReleaseCount& release = release_counts_[{facts.signature_id, facts.release_number}];
    if (release.traps++ == 0) {
        release.release = facts.release;
        release.first_dump = release.last_dump = dump_key;
    } else {
        release.first_dump = std::min(release.first_dump, dump_key);
        release.last_dump = std::max(release.last_dump, dump_key);
    }
    ++day_counts_[{facts.signature_id, day}];
}

// Adds the group's counts to the rows that earlier groups left: 5 traps stored and 3 in the group
// give 8, and each first and last value moves only if the group's lies further out. CASE is used
// because a min() of two arguments exists in SQLite but not in PostgreSQL.
void CrashStore::write_counts() {
    Database& db = *database_;
    for (const auto& [signature_id, totals] : totals_counts_) {
        db.execute(std::string("INSERT INTO sig_totals (") + TOTALS_COLUMNS +
                       ") VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (signature_id) DO UPDATE SET "
                       "traps = sig_totals.traps + excluded.traps, "
                       "first_dump = CASE WHEN excluded.first_dump < sig_totals.first_dump THEN excluded.first_dump "
                       "ELSE sig_totals.first_dump END, "
                       "last_dump = CASE WHEN excluded.last_dump > sig_totals.last_dump THEN excluded.last_dump "
                       "ELSE sig_totals.last_dump END, "
                       "first_release_number = CASE WHEN excluded.first_release_number < "
                       "sig_totals.first_release_number THEN excluded.first_release_number "
                       "ELSE sig_totals.first_release_number END, "
                       "last_release_number = CASE WHEN excluded.last_release_number > sig_totals.last_release_number "
                       "THEN excluded.last_release_number ELSE sig_totals.last_release_number END",
                   {signature_id, totals.signature, totals.traps, totals.first_dump, totals.last_dump,
                    totals.first_release, totals.last_release});
    }
    for (const auto& [key, release] : release_counts_) {
        db.execute(
            "INSERT INTO sig_releases (signature_id, release_number, release, traps, first_dump, last_dump) "
            "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (signature_id, release_number) DO UPDATE SET "
            "traps = sig_releases.traps + excluded.traps, "
            "first_dump = CASE WHEN excluded.first_dump < sig_releases.first_dump THEN excluded.first_dump "
            "ELSE sig_releases.first_dump END, "
            "last_dump = CASE WHEN excluded.last_dump > sig_releases.last_dump THEN excluded.last_dump "
            "ELSE sig_releases.last_dump END",
            {key.first, key.second, release.release, release.traps, release.first_dump, release.last_dump});
    }
    for (const auto& [key, traps] : day_counts_) {
        db.execute(
            "INSERT INTO sig_days (signature_id, day, traps) VALUES (?, ?, ?) ON CONFLICT (signature_id, day) "
            "DO UPDATE SET traps = sig_days.traps + excluded.traps",
            {key.first, key.second, traps});
    }
    // Anything left here would be added a second time when the next group finishes.
    forget_counts();
}

// Inserts the trap's row and name, then its bytes, its symbol set and its records with their
// packed frames, and last counts it in memory. An exception gives up the whole group and not just
// this trap, so a caller must take the earlier traps of the group as not stored either.
AddOutcome CrashStore::add_trap(const TrapToStore& trap) {
    begin_group_if_needed();
    Database& db = *database_;
    const TrapFacts& facts = trap.facts;
    const std::string dump_key = dump_key_of(facts);
    // The date part of the key, as YYYY-MM-DD.
    const std::string day = dump_key.substr(0, 10);
    static const std::vector<UsedSymbolFile> NONE;
    const std::vector<UsedSymbolFile>& symbol_files = trap.symbol_files ? *trap.symbol_files : NONE;
    const std::string set_id = !trap.symbol_set.empty() ? trap.symbol_set : symbol_set_id(symbol_files);
    // Bytes read from a file now may turn out not to be the ones hashed:
    // only then may the trap be taken back alone, and only then does it
    // cost a savepoint.
    const bool may_be_refused = trap.packed.empty() || (!set_id.empty() && !known_sets_.contains(set_id));
    // The savepoint marks where this trap begins within the group's transaction. Every normal way
    // out below has to release it, or it would still be open when the next trap asks for one of
    // the same name.
    if (may_be_refused) db.execute_script("SAVEPOINT one_trap");
    try {
        // The insert itself tells whether the trap is new: 0 rows mean that its id is stored
        // already.
        const std::int64_t inserted = db.execute(
            std::string("INSERT INTO traps (") + TRAP_COLUMNS +
                ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                "ON CONFLICT (trap_id) DO NOTHING",
            {trap.trap_id,
             static_cast<std::int64_t>(trap.size),
             trap.name,
             trap.added,
             facts.release,
             facts.release_number,
             facts.program,
             facts.dump_time,
             optional_text(facts.dump_utc),
             dump_key,
             day,
             static_cast<std::int64_t>(facts.pid),
             static_cast<std::int64_t>(facts.tid),
             optional_number(facts.exception_code),
             optional_text(facts.access),
             facts.signature,
             facts.signature_id,
             facts.rules_id,
             optional_text(facts.likely_cause),
             facts.run_end,
             std::int64_t{facts.damaged ? 1 : 0},
             facts.record_count,
             trap.symbol_path,
             facts.utc_offset ? Value(*facts.utc_offset) : Value(nullptr),
             set_id,
             optional_text(facts.severity_rule),
             optional_text(facts.severity),
             optional_text(facts.severity_certainty),
             optional_text(facts.severity_summary)});
        // Comes before the test for a known trap, so that the same bytes met again under another
        // name or source still leave a record of it.
        db.execute(
            "INSERT INTO trap_names (trap_id, name, source, added) VALUES (?, ?, ?, ?) "
            "ON CONFLICT (trap_id, name, source) DO NOTHING",
            {trap.trap_id, trap.name, trap.source, trap.added});
        if (inserted == 0) {
            if (may_be_refused) db.execute_script("RELEASE SAVEPOINT one_trap");
            // A group ends after GROUP_SIZE files, stored or met again, so
            // that the same add run again commits at the same files.
            if (++traps_in_group_ >= GROUP_SIZE) finish_group();
            return AddOutcome::already_stored;
        }
        bool whole = true;
        if (trap.packed.empty()) {
            // With read_hashed set only the size is compared with the stated one, and the bytes
            // are not hashed again.
            whole = store_blob(db, trap.trap_id, trap.size, "trap", trap.read, !trap.read_hashed);
        } else if (db.execute("INSERT INTO blobs (sha, size, kind) VALUES (?, ?, ?) ON CONFLICT (sha) DO NOTHING",
                              {trap.trap_id, static_cast<std::int64_t>(trap.size), std::string("trap")}) != 0) {
            std::int64_t sequence = 0;
            // Here the chunks were packed before the call, and they are inserted without being
            // hashed again.
            for (const PackedChunk& chunk : trap.packed) insert_chunk(db, trap.trap_id, sequence++, chunk);
        }
        // A set of symbol files met before has its rows and bytes already.
        if (!set_id.empty() && !known_sets_.contains(set_id) &&
            db.query("SELECT 1 FROM symbol_sets WHERE set_id = ? LIMIT 1", {set_id}).empty()) {
            whole = store_symbol_files(db, symbol_files);
            for (const UsedSymbolFile& symbol : symbol_files) {
                if (!whole) break;
                db.execute(
                    "INSERT INTO symbol_sets (set_id, name, sha) VALUES (?, ?, ?) "
                    "ON CONFLICT (set_id, name) DO NOTHING",
                    {set_id, symbol.name, symbol.sha});
            }
        }
        if (!whole) {
            // Undoes this trap's rows and leaves the earlier traps of the group in place. Rolling
            // back to a savepoint does not close it, so the release has to follow.
            db.execute_script("ROLLBACK TO SAVEPOINT one_trap");
            db.execute_script("RELEASE SAVEPOINT one_trap");
            forget_keys();
            return AddOutcome::changed_while_read;
        }
        // Later traps with the same set then need no query for it, and no savepoint if their bytes
        // are packed too.
        if (!set_id.empty()) known_sets_.insert(set_id);
        std::vector<std::int64_t> name_keys;
        name_keys.reserve(facts.frame_names.size());
        // The numbers a worker found are good while none was forgotten since.
        const bool looked_up =
            trap.name_keys.size() == facts.frame_names.size() && trap.name_keys_generation == key_generation_;
        // name_keys[n] becomes the database's number for frame_names[n]. Frames refer to their
        // name by that index, so a symbol that occurs in many frames is looked up once.
        for (std::size_t n = 0; n < facts.frame_names.size(); ++n) {
            if (looked_up && trap.name_keys[n]) {
                name_keys.push_back(*trap.name_keys[n]);
            } else {
                name_keys.push_back(symbol_key(facts.frame_names[n].first, facts.frame_names[n].second));
            }
        }
        // The frames come record by record, in the records' order.
        auto frame = facts.frames.begin();
        std::string frames;
        for (const StoredRecord& record : facts.records) {
            // `frame` moves forward once over all records, as when two sorted lists are merged.
            // Both must be in the order of the record index: a frame that comes late is passed
            // over and is not stored.
            frames.clear();
            while (frame != facts.frames.end() && frame->record < record.index) ++frame;
            for (; frame != facts.frames.end() && frame->record == record.index; ++frame) {
                frames += ' ';
                // A frame is written in one of two forms: symbol number 26 with offset 47 as "
                // 1a+2f", a frame without a symbol as " 77001234". The blank in front belongs to
                // the format, because search looks for a blank, the number and a plus.
                if (frame->name && *frame->name < name_keys.size()) {
                    append_hex(frames, static_cast<std::uint64_t>(name_keys[*frame->name]));
                    frames += '+';
                    append_hex(frames, frame->offset.value_or(0));
                } else if (frame->symbol) {
                    // A symbol that is not listed in frame_names gets its number here; a missing
                    // module is kept as an empty text.
                    append_hex(frames,
                               static_cast<std::uint64_t>(symbol_key(frame->module.value_or(""), *frame->symbol)));
                    frames += '+';
                    append_hex(frames, frame->offset.value_or(0));
                } else {
                    append_hex(frames, frame->address);
                }
            }
            db.execute(
                "INSERT INTO trap_records (trap_id, idx, release, pid, tid, exception_code, signature, cut_short, "
                "frames) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {trap.trap_id, record.index, record.release, static_cast<std::int64_t>(record.pid),
                 static_cast<std::int64_t>(record.tid), optional_number(record.exception_code), record.signature,
                 optional_text(record.cut_short), frames});
        }
        // Reached only when all rows of a new trap are written, so traps that were met before or
        // taken back are not counted.
        count_in(facts, dump_key, day);
        if (may_be_refused) db.execute_script("RELEASE SAVEPOINT one_trap");
    } catch (...) {
        abandon_group();
        throw;
    }
    // Outside the try, because finish_group does its own rollback when it fails.
    if (++traps_in_group_ >= GROUP_SIZE) finish_group();
    return AddOutcome::added;
}

std::optional<std::string> CrashStore::trap_id_of(const std::string& prefix) {
    const std::string key = lower(prefix);
    if (!is_hex_prefix(key)) return std::nullopt;
    // In byte order "~" comes after all hex digits, so the range from the prefix up to the prefix
    // with "~" holds exactly the ids that begin with it. Two rows are enough to tell a single
    // match from an ambiguous prefix, and both no match and several give none.
    const std::vector<Row> rows = database_->query(
        "SELECT trap_id FROM traps WHERE trap_id >= ? AND trap_id < ? ORDER BY trap_id LIMIT 2", {key, key + "~"});
    if (rows.size() != 1) return std::nullopt;
    return as_text(rows[0][0]);
}

std::optional<std::string> CrashStore::signature_id_of(const std::string& prefix) {
    const std::string key = lower(prefix);
    if (!is_hex_prefix(key)) return std::nullopt;
    // Searches the totals and not the traps, so a signature that is new in an open group is found
    // only after finish_group.
    const std::vector<Row> rows = database_->query(
        "SELECT signature_id FROM sig_totals WHERE signature_id >= ? AND signature_id < ? ORDER BY signature_id "
        "LIMIT 2",
        {key, key + "~"});
    if (rows.size() != 1) return std::nullopt;
    return as_text(rows[0][0]);
}

bool CrashStore::has_release(std::int64_t release_number) {
    return !database_->query("SELECT 1 FROM sig_releases WHERE release_number = ? LIMIT 1", {release_number}).empty();
}

// Builds on the first seven columns of the row and runs further queries for severity and releases,
// up to five for each signature. The trap count is whatever the caller selected: for a time range,
// top passes the count within it, while the releases listed below still cover all traps.
SignatureSummary CrashStore::summary_of(const Row& row) {
    SignatureSummary summary;
    summary.signature_id = as_text(row[0]);
    summary.signature = as_text(row[1]);
    summary.traps = as_int(row[2]);
    summary.first_dump = as_text(row[3]);
    summary.last_dump = as_text(row[4]);
    summary.first_release = release_text(static_cast<std::uint16_t>(as_int(row[5])));
    summary.last_release = release_text(static_cast<std::uint16_t>(as_int(row[6])));
    // The highest severity of the signature's traps, through their index
    // by signature and severity.
    for (const char* level : SEVERITY_LEVELS) {
        // Goes from the highest level down and stops at the first that has a trap. Without any
        // classified trap the severity keeps its default.
        if (!database_
                 ->query("SELECT 1 FROM traps WHERE signature_id = ? AND severity = ? LIMIT 1",
                         {summary.signature_id, std::string(level)})
                 .empty()) {
            summary.severity = level;
            break;
        }
    }
    for (const Row& release : database_->query(
             "SELECT release, release_number, traps FROM sig_releases WHERE signature_id = ? ORDER BY release_number",
             {summary.signature_id})) {
        summary.releases.push_back({as_text(release[0]), as_int(release[1]), as_int(release[2])});
    }
    return summary;
}

// Takes the counts from the cheapest place that can answer: with a time range from the traps
// themselves, with only a release from sig_releases, otherwise from sig_totals. The first and last
// dumps and releases come from sig_totals in all three. Equal counts are ordered by id, so that
// the order is the same each time.
std::vector<SignatureSummary> CrashStore::top(const TopFilter& filter) {
    std::vector<Row> rows;
    const std::string totals = "t.signature_id, t.signature, ";
    const std::string rest = ", t.first_dump, t.last_dump, t.first_release_number, t.last_release_number";
    if (filter.since || filter.until) {
        // A time range counts the traps in it, through the index of dump times.
        std::string where = " WHERE 1 = 1";
        std::vector<Value> parameters;
        if (filter.since) {
            where += " AND dump_key >= ?";
            parameters.push_back(*filter.since);
        }
        // The end is exclusive, so a range from one midnight to the next holds exactly one day and
        // neighbouring ranges share no trap.
        if (filter.until) {
            where += " AND dump_key < ?";
            parameters.push_back(*filter.until);
        }
        if (filter.release_number) {
            where += " AND release_number = ?";
            parameters.push_back(*filter.release_number);
        }
        // Called after the conditions above have added their values, because the subquery stands
        // before the severity condition in the text; the limit comes last in both.
        const std::string severity = severity_condition(filter.severity, parameters);
        parameters.push_back(filter.limit);
        rows = database_->query("SELECT " + totals + "c.n" + rest +
                                    " FROM (SELECT signature_id, count(*) AS n FROM traps" + where +
                                    " GROUP BY signature_id) c JOIN sig_totals t ON t.signature_id = c.signature_id "
                                    "WHERE 1 = 1" +
                                    severity + " ORDER BY c.n DESC, t.signature_id LIMIT ?",
                                parameters);
    } else if (filter.release_number) {
        std::vector<Value> parameters;
        parameters.emplace_back(*filter.release_number);
        const std::string severity = severity_condition(filter.severity, parameters);
        parameters.emplace_back(filter.limit);
        rows = database_->query("SELECT " + totals + "r.traps" + rest +
                                    " FROM sig_releases r JOIN sig_totals t ON t.signature_id = r.signature_id "
                                    "WHERE r.release_number = ?" +
                                    severity + " ORDER BY r.traps DESC, t.signature_id LIMIT ?",
                                parameters);
    } else {
        std::vector<Value> parameters;
        const std::string severity = severity_condition(filter.severity, parameters);
        parameters.emplace_back(filter.limit);
        rows = database_->query("SELECT " + totals + "t.traps" + rest + " FROM sig_totals t WHERE 1 = 1" + severity +
                                    " ORDER BY t.traps DESC, t.signature_id LIMIT ?",
                                parameters);
    }
    std::vector<SignatureSummary> result;
    for (const Row& row : rows) result.push_back(summary_of(row));
    return result;
}

// Compares the lowest release number of each signature, so one that an older release had as well
// is not listed, however often it occurs in this one.
std::vector<SignatureSummary> CrashStore::first_seen_in(std::int64_t release_number) {
    std::vector<SignatureSummary> result;
    for (const Row& row : database_->query(std::string("SELECT ") + TOTALS_COLUMNS +
                                               " FROM sig_totals WHERE first_release_number = ? "
                                               "ORDER BY traps DESC, signature_id",
                                           {release_number})) {
        result.push_back(summary_of(row));
    }
    return result;
}

std::vector<Regression> CrashStore::regressed() {
    std::vector<Regression> result;
    // Joins the marks by the signature's text, which is their key. Only releases from the marked
    // one on are summed: with a mark at release number 5 and 10 traps in 4, 2 in 5 and 1 in 7, the
    // sum is 3. A mark with no traps from its release on drops out of the join.
    const std::vector<Row> rows = database_->query(
        "SELECT t.signature_id, t.signature, t.traps, t.first_dump, t.last_dump, t.first_release_number, "
        "t.last_release_number, m.release, sum(r.traps) FROM marks m "
        "JOIN sig_totals t ON t.signature = m.signature "
        "JOIN sig_releases r ON r.signature_id = t.signature_id AND r.release_number >= m.release_number "
        "GROUP BY t.signature_id, t.signature, t.traps, t.first_dump, t.last_dump, t.first_release_number, "
        "t.last_release_number, m.release ORDER BY sum(r.traps) DESC, t.signature_id");
    for (const Row& row : rows) {
        Regression regression;
        // Reads the first seven columns; the mark's release and the sum follow as 7 and 8.
        regression.summary = summary_of(row);
        regression.fixed_in = as_text(row[7]);
        regression.traps_since_fix = as_int(row[8]);
        result.push_back(std::move(regression));
    }
    return result;
}

std::optional<SignatureHistory> CrashStore::signature(const std::string& signature_id) {
    const std::vector<Row> rows = database_->query(
        std::string("SELECT ") + TOTALS_COLUMNS + " FROM sig_totals WHERE signature_id = ?", {signature_id});
    if (rows.empty()) return std::nullopt;
    SignatureHistory history;
    history.summary = summary_of(rows[0]);
    for (const Row& day :
         database_->query("SELECT day, traps FROM sig_days WHERE signature_id = ? ORDER BY day", {signature_id})) {
        history.days.emplace_back(as_text(day[0]), as_int(day[1]));
    }
    // Lists the oldest 1000 at most, so summary.traps can be larger than the number of ids.
    for (const Row& trap :
         database_->query("SELECT trap_id FROM traps WHERE signature_id = ? ORDER BY dump_key, trap_id LIMIT 1000",
                          {signature_id})) {
        history.trap_ids.push_back(as_text(trap[0]));
    }
    const std::vector<Row> marks = database_->query(
        "SELECT signature, signature_id, release, marked FROM marks WHERE signature = ?", {history.summary.signature});
    if (!marks.empty()) {
        history.mark = Mark{as_text(marks[0][0]), as_text(marks[0][1]), as_text(marks[0][2]), as_text(marks[0][3])};
    }
    return history;
}

// The reverse of add_trap: reads the row by the order of TRAP_COLUMNS, then the names, symbol
// files and records, and unpacks the frames. Columns 9 and 10, dump_key and day, are passed over,
// as both are derived from the dump time.
std::optional<StoredTrap> CrashStore::trap(const std::string& trap_id) {
    const std::vector<Row> rows =
        database_->query(std::string("SELECT ") + TRAP_COLUMNS + " FROM traps WHERE trap_id = ?", {trap_id});
    if (rows.empty()) return std::nullopt;
    const Row& row = rows[0];
    StoredTrap trap;
    trap.trap_id = as_text(row[0]);
    trap.size = static_cast<std::uint64_t>(as_int(row[1]));
    trap.first_name = as_text(row[2]);
    trap.added = as_text(row[3]);
    TrapFacts& facts = trap.facts;
    facts.release = as_text(row[4]);
    facts.release_number = as_int(row[5]);
    facts.program = as_text(row[6]);
    facts.dump_time = as_text(row[7]);
    facts.dump_utc = text_or_none(row[8]);
    facts.pid = static_cast<std::uint32_t>(as_int(row[11]));
    facts.tid = static_cast<std::uint32_t>(as_int(row[12]));
    facts.exception_code = number_or_none(row[13]);
    facts.access = text_or_none(row[14]);
    facts.signature = as_text(row[15]);
    facts.signature_id = as_text(row[16]);
    facts.rules_id = as_text(row[17]);
    facts.likely_cause = text_or_none(row[18]);
    facts.run_end = as_text(row[19]);
    facts.damaged = as_int(row[20]) != 0;
    facts.record_count = as_int(row[21]);
    trap.symbol_path = as_text(row[22]);
    if (!is_null(row[23])) facts.utc_offset = as_int(row[23]);
    const std::string set_id = as_text(row[24]);
    facts.severity_rule = text_or_none(row[25]);
    facts.severity = text_or_none(row[26]);
    facts.severity_certainty = text_or_none(row[27]);
    facts.severity_summary = text_or_none(row[28]);
    for (const Row& name : database_->query(
             "SELECT name, source, added FROM trap_names WHERE trap_id = ? ORDER BY added, name, source", {trap_id})) {
        trap.names.push_back({as_text(name[0]), as_text(name[1]), as_text(name[2])});
    }
    // A trap without symbol files has an empty set id, for which add_trap writes no rows, so the
    // list stays empty.
    for (const Row& symbol : database_->query("SELECT s.name, s.sha, b.size FROM symbol_sets s JOIN blobs b ON "
                                              "b.sha = s.sha WHERE s.set_id = ? ORDER BY s.name",
                                              {set_id})) {
        trap.symbols.push_back({as_text(symbol[0]), as_text(symbol[1]), static_cast<std::uint64_t>(as_int(symbol[2]))});
    }
    // Symbol names found so far, so that a symbol repeated in deep or recursive stacks costs one
    // query for the whole trap.
    std::map<std::int64_t, std::pair<std::string, std::string>> names;
    for (const Row& record : database_->query("SELECT idx, release, pid, tid, exception_code, signature, cut_short, "
                                              "frames FROM trap_records WHERE trap_id = ? ORDER BY idx",
                                              {trap_id})) {
        facts.records.push_back({as_int(record[0]), as_text(record[1]), static_cast<std::uint32_t>(as_int(record[2])),
                                 static_cast<std::uint32_t>(as_int(record[3])), number_or_none(record[4]),
                                 as_text(record[5]), text_or_none(record[6])});
        std::int64_t position = 0;
        for (const PackedFrame& packed : unpack_frames(as_text(record[7]))) {
            StoredFrame frame;
            frame.record = as_int(record[0]);
            frame.position = position++;
            frame.address = packed.address;
            if (packed.symbol_key) {
                auto found = names.find(*packed.symbol_key);
                if (found == names.end()) {
                    // A number without a row gives an empty module and symbol, and this is
                    // remembered like any other result.
                    const std::vector<Row> name = database_->query(
                        "SELECT module, symbol FROM frame_symbols WHERE symbol_key = ?", {*packed.symbol_key});
                    found = names
                                .emplace(*packed.symbol_key,
                                         name.empty() ? std::pair<std::string, std::string>()
                                                      : std::make_pair(as_text(name[0][0]), as_text(name[0][1])))
                                .first;
                }
                frame.module = found->second.first;
                frame.symbol = found->second.second;
                frame.offset = packed.offset;
            }
            facts.frames.push_back(std::move(frame));
        }
    }
    return trap;
}

std::vector<FrameHit> CrashStore::search(const std::string& symbol, std::int64_t limit) {
    // The records whose packed frames name the symbol's number: a scan of
    // the records, bounded by the limit.
    std::vector<FrameHit> hits;
    for (const Row& name : database_->query("SELECT symbol_key, module FROM frame_symbols WHERE symbol = ? "
                                            "ORDER BY module",
                                            {symbol})) {
        // For number 26 the pattern is "% 1a+%". The blank and the plus hold the number at both
        // ends, so 21a and 1ab do not match, and hex digits contain no wildcard of LIKE.
        const std::int64_t key = as_int(name[0]);
        std::string pattern = "% ";
        append_hex(pattern, static_cast<std::uint64_t>(key));
        pattern += "+%";
        for (const Row& row : database_->query("SELECT trap_id, idx, frames FROM trap_records WHERE frames LIKE ? "
                                               "ORDER BY trap_id, idx LIMIT ?",
                                               {pattern, limit})) {
            std::int64_t position = 0;
            for (const PackedFrame& frame : unpack_frames(as_text(row[2]))) {
                // LIKE finds only the record; the frames are unpacked to see which of them have
                // the symbol, as one record may have several.
                if (frame.symbol_key == key && static_cast<std::int64_t>(hits.size()) < limit) {
                    hits.push_back({as_text(row[0]), as_int(row[1]), position, as_text(name[1]), symbol});
                }
                ++position;
            }
        }
    }
    // Hits were gathered module by module, so they are put into the order of trap, record and
    // position.
    std::sort(hits.begin(), hits.end(), [](const FrameHit& a, const FrameHit& b) {
        return std::tie(a.trap_id, a.record, a.position) < std::tie(b.trap_id, b.record, b.position);
    });
    if (static_cast<std::int64_t>(hits.size()) > limit) hits.resize(static_cast<std::size_t>(limit));
    return hits;
}

// A mark is kept by its signature's text, and neither delete_traps nor recount touches it. It is
// listed here once no signature in the totals has that text any more.
std::vector<Mark> CrashStore::orphaned_marks() {
    std::vector<Mark> marks;
    for (const Row& row : database_->query("SELECT m.signature, m.signature_id, m.release, m.marked FROM marks m "
                                           "WHERE NOT EXISTS (SELECT 1 FROM sig_totals t WHERE t.signature = "
                                           "m.signature) ORDER BY m.signature")) {
        marks.push_back({as_text(row[0]), as_text(row[1]), as_text(row[2]), as_text(row[3])});
    }
    return marks;
}

// Uses a transaction of its own and not the group's, so the mark is committed when this returns.
// Marking a signature again replaces the release and the time of its mark.
void CrashStore::mark_fixed(const std::string& signature_id, const std::string& release, std::int64_t release_number,
                            const std::string& marked) {
    Database& db = *database_;
    db.begin();
    try {
        // Takes the signature's text from the totals, so an id that is not there inserts nothing
        // and raises no error. The casts give the parameters their types, since PostgreSQL would
        // take a bare one in a select list as text.
        db.execute(
            "INSERT INTO marks (signature, signature_id, release, release_number, marked) "
            "SELECT signature, signature_id, CAST(? AS TEXT), CAST(? AS INTEGER), CAST(? AS TEXT) "
            "FROM sig_totals WHERE signature_id = ? "
            "ON CONFLICT (signature) DO UPDATE SET release = excluded.release, "
            "release_number = excluded.release_number, marked = excluded.marked",
            {release, release_number, marked, signature_id});
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
}

// Finds the mark through the signature's text, like mark_fixed. The result tells whether there was
// a mark to remove.
bool CrashStore::unmark(const std::string& signature_id) {
    Database& db = *database_;
    db.begin();
    try {
        const std::int64_t removed =
            db.execute("DELETE FROM marks WHERE signature IN (SELECT signature FROM sig_totals WHERE signature_id = ?)",
                       {signature_id});
        db.commit();
        return removed > 0;
    } catch (...) {
        db.rollback();
        throw;
    }
}

// Hands the blob to `sink` chunk by chunk. A missing or unreadable chunk gives false after earlier
// chunks were passed on, so what `sink` gathered counts only when this returns true. The bytes are
// not compared with their hash here.
bool CrashStore::read_blob(const std::string& sha, const std::function<void(std::span<const std::uint8_t>)>& sink) {
    const std::vector<Row> blob = database_->query("SELECT size FROM blobs WHERE sha = ?", {sha});
    if (blob.empty()) return false;
    const std::int64_t count =
        as_int(database_->query("SELECT count(*) FROM blob_chunks WHERE sha = ?", {sha}).at(0).at(0));
    // One chunk at a time: memory stays at a chunk whatever the blob's size.
    std::vector<std::uint8_t> bytes;
    for (std::int64_t seq = 0; seq < count; ++seq) {
        const std::vector<Row> chunk =
            database_->query("SELECT packing, data FROM blob_chunks WHERE sha = ? AND seq = ?", {sha, seq});
        if (chunk.empty() || !chunk_bytes(chunk[0], bytes)) return false;
        sink(bytes);
    }
    return true;
}

// Works from the outside in: first the traps, then the symbol sets that no trap uses any more,
// then the bytes that neither needs. Each step asks what the one before it left, so their order
// matters. Ids that are not stored are passed over and not counted.
std::int64_t CrashStore::delete_traps(const std::vector<std::string>& trap_ids) {
    Database& db = *database_;
    std::int64_t removed = 0;
    db.begin();
    try {
        std::vector<std::string> signatures;
        std::vector<std::string> sets;
        std::vector<std::string> shas;
        for (const std::string& id : trap_ids) {
            const std::vector<Row> row = db.query("SELECT signature_id, symbol_set FROM traps WHERE trap_id = ?", {id});
            if (row.empty()) continue;
            signatures.push_back(as_text(row[0][0]));
            sets.push_back(as_text(row[0][1]));
            for (const char* table : {"traps", "trap_names", "trap_records"}) {
                db.execute(std::string("DELETE FROM ") + table + " WHERE trap_id = ?", {id});
            }
            // A trap's id is also the hash under which its bytes are stored.
            shas.push_back(id);
            ++removed;
        }
        // The sets of symbol files that no trap uses any more, then the bytes.
        for (const std::string& set_id : sets) {
            if (set_id.empty() || !db.query("SELECT 1 FROM traps WHERE symbol_set = ? LIMIT 1", {set_id}).empty())
                continue;
            for (const Row& symbol : db.query("SELECT sha FROM symbol_sets WHERE set_id = ?", {set_id})) {
                shas.push_back(as_text(symbol[0]));
            }
            db.execute("DELETE FROM symbol_sets WHERE set_id = ?", {set_id});
        }
        for (const std::string& sha : shas) {
            // A file may belong to several sets. If one set has files x and y and another has y,
            // deleting the last trap of the first set removes the bytes of x and keeps those of y.
            if (!db.query("SELECT 1 FROM symbol_sets WHERE sha = ? LIMIT 1", {sha}).empty()) continue;
            if (!db.query("SELECT 1 FROM traps WHERE trap_id = ?", {sha}).empty()) continue;
            db.execute("DELETE FROM blob_chunks WHERE sha = ?", {sha});
            db.execute("DELETE FROM blobs WHERE sha = ?", {sha});
        }
        // A set deleted above may still be remembered as known, and a later trap with the same set
        // would then be added without its symbol files.
        forget_keys();
        // Runs after all deletions and before the commit, so the counts match the remaining traps.
        // A signature that was listed twice is counted twice with the same result.
        for (const std::string& signature_id : signatures) recount(db, &signature_id);
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
    return removed;
}

// Excludes the given time itself. The comparison is one of text, so `dump_key` must have the form
// that dump_key_of_time gives.
std::vector<std::string> CrashStore::traps_before(const std::string& dump_key) {
    std::vector<std::string> ids;
    for (const Row& row :
         database_->query("SELECT trap_id FROM traps WHERE dump_key < ? ORDER BY trap_id", {dump_key})) {
        ids.push_back(as_text(row[0]));
    }
    return ids;
}

std::vector<std::string> CrashStore::all_trap_ids() {
    std::vector<std::string> ids;
    for (const Row& row : database_->query("SELECT trap_id FROM traps ORDER BY trap_id"))
        ids.push_back(as_text(row[0]));
    return ids;
}

// Changes the trap and its records but not the sig_ tables, which go on counting it under its old
// signature. After the last of a run of these calls rebuild_aggregates has to follow, before the
// group is finished.
void CrashStore::set_signature(const std::string& trap_id, const std::string& signature,
                               const std::string& signature_id, const std::string& rules_id,
                               const std::vector<StoredRecord>& records) {
    begin_group_if_needed();
    database_->execute("UPDATE traps SET signature = ?, signature_id = ?, rules_id = ? WHERE trap_id = ?",
                       {signature, signature_id, rules_id, trap_id});
    // Records are matched by their stored index; one that the trap does not have changes nothing.
    for (const StoredRecord& record : records) {
        database_->execute("UPDATE trap_records SET signature = ? WHERE trap_id = ? AND idx = ?",
                           {record.signature, trap_id, record.index});
    }
}

// Needs no rebuild_aggregates afterwards: the sig_ tables hold no severity, and summary_of and
// severity_condition read it from the traps.
void CrashStore::set_classification(const std::string& trap_id, const TrapFacts& facts) {
    begin_group_if_needed();
    database_->execute(
        "UPDATE traps SET severity_rule = ?, severity = ?, severity_certainty = ?, severity_summary = ? "
        "WHERE trap_id = ?",
        {optional_text(facts.severity_rule), optional_text(facts.severity), optional_text(facts.severity_certainty),
         optional_text(facts.severity_summary), trap_id});
}

// Counts all traps again inside the open group, so the result lasts only once finish_group commits
// it. Counts still held in memory from add_trap would be added on top of it, so it belongs in a
// group that added no traps.
void CrashStore::rebuild_aggregates() {
    begin_group_if_needed();
    recount(*database_, nullptr);
}

}  // namespace qmx::store
