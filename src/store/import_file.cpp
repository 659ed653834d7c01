// Import: the lines of an export file (export_file.h) back into a store, in
// one transaction that commits only once every blob has been checked
// against its id and size and the file against its end record.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/file_access.h"
#include "platform/file_closer.h"
#include "store/blob_rows.h"
#include "store/export_file.h"
#include "store/export_format.h"
#include "store/sha256.h"

namespace qmx::store {

namespace {

// No row of an export is longer: a chunk's hex is 2 MiB.
constexpr std::size_t LONGEST_LINE = std::size_t{16} << 20;

// The lines of a stream, read in pieces of a buffer's size.
class LineReader {
public:
    // The reader borrows the stream and does not close it.
    explicit LineReader(std::FILE* file) : file_(file), buffer_(std::size_t{1} << 20) {}
    // After too_long the rest of the line is still unread, so a caller has to stop there.
    enum class Got { line, end, too_long, failed };
    // The next line into `line`, without its line feed; `whole` says
    // whether it had one (the file's last line may not).
    Got next(std::string& line, bool& whole) {
        line.clear();
        for (;;) {
            // The buffer is refilled once all of it is used. A line that crosses its end is put
            // together in `line` over several turns of the loop.
            if (position_ == filled_) {
                filled_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
                position_ = 0;
                // A read of nothing is either an error or the end of the stream. At the end, text
                // already gathered is returned as a last line with `whole` false.
                if (filled_ == 0) {
                    if (std::ferror(file_)) return Got::failed;
                    whole = false;
                    return line.empty() ? Got::end : Got::line;
                }
            }
            const char* start = buffer_.data() + position_;
            const auto* feed = static_cast<const char*>(std::memchr(start, '\n', filled_ - position_));
            const std::size_t piece = feed != nullptr ? static_cast<std::size_t>(feed - start) : filled_ - position_;
            // Written as a subtraction, which cannot wrap: this same check keeps line.size() from
            // ever passing LONGEST_LINE.
            if (piece > LONGEST_LINE - line.size()) return Got::too_long;
            line.append(start, piece);
            position_ += piece;
            if (feed != nullptr) {
                ++position_;
                whole = true;
                return Got::line;
            }
        }
    }

private:
    std::FILE* file_;
    std::vector<char> buffer_;
    std::size_t position_ = 0, filled_ = 0;
};

// A blob of an import whose chunks are coming. (At namespace scope: a
// nested class's member initialisers are not usable inside its enclosing
// class, where std::optional::emplace would need them.)
struct OpenBlob {
    std::string sha, kind;
    std::int64_t size = 0, total = 0;
    std::int64_t chunks = 0;  // the seq of the next one
    // The line of its blobs row, which a report of damage names even when the fault shows up lines
    // later.
    std::size_t line = 0;
    Sha256 hash;
    std::optional<BlobInsert> insert;  // none: the store holds it whole already
    bool replacing = false;
};

// Takes one file through one import: run checks the header and holds the transaction, read_rows
// walks the lines, and take_row sends each to the method for its table. At most one blob is open
// at a time, in blob_, and it is finished before a row of another kind is taken. The members count
// and hash what has been read, so an object serves a single run.
class Importer {
public:
    Importer(CrashStore& store, std::string shown, ImportCounts& counts, std::string& error)
        : store_(store), db_(store.database()), shown_(std::move(shown)), counts_(counts), error_(error) {}

    // Nothing is written before the header is accepted. After that, each way out other than done
    // abandons the group, so the store keeps none of the file's rows.
    ImportEnd run(std::FILE* file) {
        LineReader reader(file);
        std::string line;
        bool whole = false;
        const LineReader::Got first = reader.next(line, whole);
        if (first == LineReader::Got::failed) return unreadable();
        const std::string header = std::string(EXPORT_HEADER) + "\t";
        // The first line needs its line feed too. An empty file or an overlong first line ends as
        // malformed, like a wrong header.
        if (first == LineReader::Got::line && whole &&
            (line == header + EXPORT_VERSION || line == header + EXPORT_VERSION_WITHOUT_SLOTS)) {
            // This decides how read_rows treats the end record: required in these versions,
            // unknown in the oldest one.
            counts_.checked_whole = true;
        } else if (first == LineReader::Got::line && whole && line == header + EXPORT_VERSION_WITHOUT_END) {
            counts_.checked_whole = false;
        } else {
            return refuse(ImportEnd::malformed,
                          std::string(": not an export file this qmxtrap reads (its first line is not \"") +
                              EXPORT_HEADER + "\t" + EXPORT_VERSION + "\", nor \"" + EXPORT_HEADER + "\t" +
                              EXPORT_VERSION_WITHOUT_SLOTS + "\" or \"" + EXPORT_HEADER + "\t" +
                              EXPORT_VERSION_WITHOUT_END + "\" of an older qmxtrap)");
        }
        // The end record's hash covers the header as well, so it goes in before any row.
        hash_line(line);
        store_.begin_group();
        try {
            const ImportEnd end = read_rows(reader, line);
            if (end != ImportEnd::done) {
                store_.abandon_group();
                return end;
            }
            // Runs inside the group, after all rows are in and before the commit, so a failure
            // here also undoes the rows.
            store_.rebuild_aggregates();
            store_.finish_group();
        } catch (...) {
            // An exception from the database must not leave the group open. It is passed on once
            // the group is abandoned.
            store_.abandon_group();
            throw;
        }
        return ImportEnd::done;
    }

private:
    ImportEnd read_rows(LineReader& reader, std::string& line) {
        bool whole = false;
        bool ended = false;
        for (;;) {
            const LineReader::Got got = reader.next(line, whole);
            if (got == LineReader::Got::end) break;
            if (got == LineReader::Got::failed) return unreadable();
            // Counted before the checks below, so that their messages name the line just read.
            ++number_;
            if (got == LineReader::Got::too_long)
                return at_line(ImportEnd::malformed, "is longer than any row of an export");
            // The loop goes on after the end record just to find this: any further line is
            // refused.
            if (ended) return at_line(ImportEnd::malformed, "follows the end record");
            if (!whole) {
                return at_line(ImportEnd::malformed, "is cut short (the file does not end with a line feed)");
            }
            const std::vector<std::string_view> fields = split_fields(line);
            // In a file of the version without an end record, a line that starts with "end" goes
            // on to take_row, which refuses it as no table's row.
            if (fields[0] == END_RECORD && counts_.checked_whole) {
                // The last blob has no later row to close it. Finishing it first reports a damaged
                // blob by its own id and line, before the totals of the whole file are compared.
                if (const ImportEnd end = finish_blob(); end != ImportEnd::done) return end;
                const ImportEnd end = check_end(fields);
                if (end != ImportEnd::done) return end;
                ended = true;
                continue;
            }
            // The end record has been dealt with above and is not hashed, as its SHA-256 covers
            // the bytes before it.
            hash_line(line);
            const ImportEnd end = take_row(fields);
            if (end != ImportEnd::done) return end;
        }
        // Closes the last blob of a file without an end record. With one, the blob was closed
        // there and this does nothing.
        if (const ImportEnd end = finish_blob(); end != ImportEnd::done) return end;
        if (counts_.checked_whole && !ended) {
            return refuse(ImportEnd::malformed, ": the file is cut short: it has no end record");
        }
        return check_symbol_sets();
    }

    // The line must have its table's exact number of columns, plus one field for the name. This
    // lets the methods below index `values` without checking its size.
    ImportEnd take_row(const std::vector<std::string_view>& fields) {
        const TableSpec* table = table_named(fields[0]);
        if (table == nullptr || fields.size() != table->count + 1)
            return at_line(ImportEnd::malformed, "is no row of an export");
        std::vector<Value> values;
        values.reserve(table->count);
        for (std::size_t i = 1; i < fields.size(); ++i) {
            std::optional<Value> value = parse_value(fields[i]);
            if (!value) return at_line(ImportEnd::malformed, "has an invalid value");
            values.push_back(std::move(*value));
        }
        // Counts the rows read, stored already or not, because the end record counts the file's
        // lines.
        ++rows_;
        // A chunk continues the open blob. Any other row means that the blob has had its last
        // chunk, so it is finished before that row is taken.
        if (table == &CHUNKS_TABLE) return take_chunk(values);
        if (const ImportEnd end = finish_blob(); end != ImportEnd::done) return end;
        if (table == &BLOBS_TABLE) return open_blob(values);
        return take_table_row(*table, values);
    }

    // Starts a blob in one of three ways: a new one is inserted, a damaged stored one is replaced,
    // and an intact stored one with the same size and kind is left alone. In the last case
    // `insert` stays empty, but the chunks that follow are still counted and hashed, so damage in
    // the file is found there too.
    ImportEnd open_blob(const std::vector<Value>& values) {
        ++blobs_;
        const auto* sha = std::get_if<std::string>(&values[0]);
        const auto* size = std::get_if<std::int64_t>(&values[1]);
        const auto* kind = std::get_if<std::string>(&values[2]);
        if (sha == nullptr || size == nullptr || kind == nullptr || *size < 0 ||
            (*kind != TRAP_BLOB && *kind != SYMBOL_BLOB)) {
            return at_line(ImportEnd::malformed, "has an invalid value");
        }
        // take_row has finished the blob before, so this does not discard one that is still
        // unchecked.
        OpenBlob& blob = blob_.emplace();
        blob.sha = *sha;
        blob.kind = *kind;
        blob.size = *size;
        blob.line = number_;
        const std::vector<Row> stored = db_.query("SELECT size, kind FROM blobs WHERE sha = ?", {*sha});
        if (stored.empty() || stored[0].size() != 2) {
            // Written as add writes a blob; its chunks follow it.
            blob.insert.emplace(db_, *sha, static_cast<std::uint64_t>(*size), *kind);
            return ImportEnd::done;
        }
        // The stored bytes are read through for the check alone; the callback drops them. A
        // BlobDamage exception is the sign that they must be replaced.
        bool intact = true;
        try {
            read_blob_rows(db_, *sha, [](std::span<const std::uint8_t>) {});
        } catch (const BlobDamage&) {
            intact = false;
        }
        if (!intact) {
            // The file's bytes take the place of the damaged ones, once
            // they are found to be the ones the id names.
            blob.insert.emplace(BlobInsert::Replacing{}, db_, *sha, static_cast<std::uint64_t>(*size), *kind);
            blob.replacing = true;
        } else if (as_int(stored[0][0]) != *size || as_text(stored[0][1]) != *kind) {
            return at_line(ImportEnd::differs, "is a blobs row the store holds otherwise, for " + *sha + " (" +
                                                   as_text(stored[0][0]) + " bytes, " + as_text(stored[0][1]) + ")");
        }
        return ImportEnd::done;
    }

    // Adds a chunk to the open blob. The chunk must carry that blob's id and the next number from
    // 0 on, so a gap, a repeat or a change of order is refused.
    ImportEnd take_chunk(const std::vector<Value>& values) {
        const Blob* bytes = std::get_if<Blob>(&values[2]);
        if (bytes == nullptr || bytes->bytes.size() > CHUNK_SIZE)
            return at_line(ImportEnd::malformed, "has an invalid value");
        const auto* sha = std::get_if<std::string>(&values[0]);
        const auto* seq = std::get_if<std::int64_t>(&values[1]);
        if (!blob_ || sha == nullptr || *sha != blob_->sha || seq == nullptr || *seq != blob_->chunks) {
            return at_line(ImportEnd::malformed, "is no chunk of the blob before it");
        }
        OpenBlob& blob = *blob_;
        // `total` never passes `size`, so the subtraction gives the bytes still to come and does
        // not overflow. With a size of 10 and a total of 8, a chunk of 3 bytes is refused before
        // it is hashed or written.
        if (static_cast<std::int64_t>(bytes->bytes.size()) > blob.size - blob.total) {
            return blob_damaged("its chunks hold more than the " + std::to_string(blob.size) + " bytes of its size");
        }
        blob.total += static_cast<std::int64_t>(bytes->bytes.size());
        blob.hash.update(bytes->bytes);
        ++blob.chunks;
        // Packed as add packs them.
        if (blob.insert) blob.insert->chunk(pack_chunk(bytes->bytes));
        return ImportEnd::done;
    }

    // The blob whose chunks have all come is the one its id names, or the
    // import ends.
    ImportEnd finish_blob() {
        // Called before each row that is no chunk and at the end of the file, so having no open
        // blob is the usual case.
        if (!blob_) return ImportEnd::done;
        OpenBlob& blob = *blob_;
        if (blob.total != blob.size) {
            return blob_damaged("its chunks hold " + std::to_string(blob.total) + " bytes, not the " +
                                std::to_string(blob.size) + " of its size");
        }
        // An empty blob is checked too: it may have no chunks, and its id must then be the SHA-256
        // of no bytes.
        if (const std::string digest = blob.hash.hex_digest(); digest != blob.sha) {
            return blob_damaged("its bytes' SHA-256 is " + digest + ", not its id");
        }
        // Noted once the new bytes have passed both checks, not when the replacing began.
        if (blob.replacing) counts_.replaced.push_back(blob_kind_text(blob.kind) + " " + blob.sha);
        // Closes the blob, so a chunk that comes after another kind of row is refused by
        // take_chunk.
        blob_.reset();
        return ImportEnd::done;
    }

    // Needs an open blob. The message gives the line of the blobs row rather than the current one,
    // which may belong to a later row.
    ImportEnd blob_damaged(const std::string& reason) {
        const OpenBlob& blob = *blob_;
        error_ = shown_ + ": line " + std::to_string(blob.line) + ": the " + blob_kind_text(blob.kind) + " " +
                 blob.sha + " is damaged in the file: " + reason;
        return ImportEnd::damaged;
    }

    // Inserts a row, accepts one that is stored already in the same form, and refuses one whose
    // key the store holds with other values. The checks on blobs further down apply to newly
    // inserted rows.
    ImportEnd take_table_row(const TableSpec& table, const std::vector<Value>& values) {
        // The first row of a table creates an empty entry here, and prepare fills it; later rows
        // use the same SQL again.
        Statements& statements = statements_[&table];
        if (statements.insert.empty()) prepare(table, statements);
        // traps_ counts the traps rows in the file, for the end record, while counts_.traps below
        // counts those new to the store. Importing the same file twice leaves the second at 0 and
        // the first unchanged.
        if (&table == &TRAP_TABLES[0]) ++traps_;
        // With ON CONFLICT DO NOTHING a row that is already there is no error, but changes 0 rows.
        if (db_.execute(statements.insert, values) == 0) {
            // Kept when it is the file's very row; any other row under its
            // key is the store's own, and the import is refused.
            if (db_.query(statements.same, values).empty()) {
                std::string key;
                // Joins the key columns for the message, such as the first two values of a
                // trap_records row, "ID, 3".
                for (std::size_t i = 0; i < table.key_count; ++i) key += (i == 0 ? "" : ", ") + as_text(values[i]);
                return at_line(ImportEnd::differs,
                               std::string("is a ") + table.name + " row the store holds otherwise, for " + key);
            }
            return ImportEnd::done;
        }
        // A new trap's first value is looked up as the id of its blob, and the second must be that
        // blob's size. The lookup runs inside the group, so it sees blobs this import has just
        // written; a trap placed before its own new blob is refused.
        if (&table == &TRAP_TABLES[0]) {
            ++counts_.traps;
            // Its bytes came before it, or the store has them.
            const std::vector<Row> blob = db_.query("SELECT size, kind FROM blobs WHERE sha = ?", {values[0]});
            if (blob.empty() || as_int(blob[0][0]) != as_int(values[1]) || as_text(blob[0][1]) != TRAP_BLOB) {
                return at_line(ImportEnd::damaged, "is the trap " + as_text(values[0]) + " of " + as_text(values[1]) +
                                                       " bytes, whose bytes neither the file nor the store holds");
            }
        }
        // The first of the whole tables is symbol_sets, whose third column is the id of a symbol
        // file. That blob too must be stored before the row comes.
        if (&table == &WHOLE_TABLES[0]) {
            const std::vector<Row> blob = db_.query("SELECT kind FROM blobs WHERE sha = ?", {values[2]});
            if (blob.empty() || as_text(blob[0][0]) != SYMBOL_BLOB) {
                return at_line(ImportEnd::damaged, "names the symbol file " + as_text(values[2]) +
                                                       ", whose bytes neither the file nor the store holds");
            }
        }
        return ImportEnd::done;
    }

    // Every trap's set of symbol files came with it, or the store has it.
    ImportEnd check_symbol_sets() {
        // Asked once after the last row, so a trap may come before its symbol set in the file. The
        // query looks at all traps in the store, not just the imported ones, and names the first
        // without a set.
        const std::vector<Row> missing = db_.query(
            "SELECT trap_id, symbol_set FROM traps t WHERE symbol_set IS NOT NULL AND symbol_set <> '' AND NOT EXISTS "
            "(SELECT 1 FROM symbol_sets s WHERE s.set_id = t.symbol_set) ORDER BY trap_id LIMIT 1");
        if (missing.empty()) return ImportEnd::done;
        return refuse(ImportEnd::damaged, ": the trap " + as_text(missing[0][0]) + " names the symbol files " +
                                              as_text(missing[0][1]) + ", which neither the file nor the store holds");
    }

    // Compares the end record with what this import has read itself. The counts come first, since
    // they tell more about what is missing than a hash that differs.
    ImportEnd check_end(const std::vector<std::string_view>& fields) {
        const std::optional<ExportEnd> end = parse_end(fields);
        if (!end) return at_line(ImportEnd::malformed, "is no end record");
        const std::string digest = hash_.hex_digest();
        if (end->rows != rows_ || end->blobs != blobs_ || end->traps != traps_) {
            return at_line(ImportEnd::damaged, "is an end record of " + std::to_string(end->rows) + " rows, " +
                                                   std::to_string(end->blobs) + " blobs and " +
                                                   std::to_string(end->traps) + " traps, where the file holds " +
                                                   std::to_string(rows_) + ", " + std::to_string(blobs_) + " and " +
                                                   std::to_string(traps_));
        }
        if (end->sha != digest) {
            return at_line(ImportEnd::damaged, "is an end record whose SHA-256 is not the file's (" + digest + ")");
        }
        return ImportEnd::done;
    }

    struct Statements {
        std::string insert;  // the row, unless its key is stored
        std::string same;    // the row as it is, stored
    };

    // Builds both statements from the table's column list, which must be separated by exactly ",
    // ". For trap_symbol_files the insert gets "?, ?, ?", and `same` gets a WHERE with three
    // comparisons joined by AND. Both take the row's values in the same order, so one vector binds
    // to either.
    void prepare(const TableSpec& table, Statements& statements) const {
        std::string placeholders, same;
        std::string_view columns = table.columns;
        for (std::size_t i = 0; i < table.count; ++i) {
            const std::size_t comma = columns.find(", ");
            placeholders += i == 0 ? "?" : ", ?";
            // IS NOT DISTINCT FROM treats two nulls as equal. With a plain "=" a stored row that
            // has a null would not match its own copy, and the import would be refused.
            same += std::string(i == 0 ? " WHERE " : " AND ") + std::string(columns.substr(0, comma)) +
                    " IS NOT DISTINCT FROM ?";
            // Cuts off the column just used together with its separator; the last column has none,
            // so the rest is dropped.
            columns.remove_prefix(comma == std::string_view::npos ? columns.size() : comma + 2);
        }
        statements.insert = std::string("INSERT INTO ") + table.name + " (" + table.columns + ") VALUES (" +
                            placeholders + ") ON CONFLICT DO NOTHING";
        statements.same = std::string("SELECT 1 FROM ") + table.name + same;
    }

    // The reader strips the line feed, so it is added back here to hash the same bytes the file
    // holds.
    void hash_line(const std::string& line) {
        hash_.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
        static constexpr std::uint8_t FEED = '\n';
        hash_.update(std::span<const std::uint8_t>(&FEED, 1));
    }

    ImportEnd unreadable() {
        // errno may still be 0 after a failed read; EIO then stands in, so the message does not
        // report success.
        error_ = "cannot read " + shown_ + ": " + std::strerror(errno != 0 ? errno : EIO);
        return ImportEnd::unreadable;
    }
    ImportEnd refuse(ImportEnd end, const std::string& problem) {
        error_ = shown_ + problem;
        return end;
    }
    // The number is that of the line read last, so this is for faults in the current line.
    ImportEnd at_line(ImportEnd end, const std::string& problem) {
        return refuse(end, ": line " + std::to_string(number_) + " " + problem);
    }

    CrashStore& store_;
    Database& db_;
    std::string shown_;
    ImportCounts& counts_;
    std::string& error_;
    std::size_t number_ = 1;  // the line's, the header's first
    // What the file has held so far, for check_end; these are not counts of what was stored.
    std::int64_t rows_ = 0, blobs_ = 0, traps_ = 0;
    // Empty when no blob is being read.
    std::optional<OpenBlob> blob_;
    Sha256 hash_;
    // Keyed by the address of the table's constant, which table_named returns.
    std::map<const TableSpec*, Statements> statements_;
};

}  // namespace

// The path "-" reads standard input. `counts` is cleared first and filled as rows are taken, so
// after any result but done it may name traps and blobs that were rolled back.
ImportEnd import_store(CrashStore& store, const std::string& path, ImportCounts& counts, std::string& error) {
    counts = ImportCounts{};
    const bool standard_input = path == "-";
    // Stays empty for standard input, which is thus not closed here.
    std::unique_ptr<std::FILE, FileCloser> opened;
    if (!standard_input) {
        // Opened as the single run opens its infile: a directory is
        // refused, a FIFO or device is read as a stream.
        int open_error = 0;
        const std::optional<InputFile> input = open_input_file(path, open_error);
        if (!input) {
            error = "cannot read " + path + ": " + std::strerror(open_error);
            return ImportEnd::unreadable;
        }
        // From here on the stream is closed on every way out, exceptions included.
        opened.reset(input->stream);
    }
    // Clears what earlier calls left behind, so that unreadable does not report an old error as
    // the cause of a failed read.
    errno = 0;
    Importer importer(store, standard_input ? "standard input" : path, counts, error);
    return importer.run(standard_input ? stdin : opened.get());
}

}  // namespace qmx::store
