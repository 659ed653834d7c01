#include "store/export_file.h"

#include <array>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

#include "platform/file_access.h"
#include "store/blob_rows.h"
#include "store/store_rows.h"

namespace qmx::store {

namespace {

struct TableSpec {
    const char* name;
    const char* columns;
    std::size_t count;
};

constexpr TableSpec BLOBS{"blobs", "sha, size, kind", 3};
constexpr TableSpec CHUNKS{"blob_chunks", "sha, seq, data", 3};
constexpr std::array<TableSpec, 3> TRAP_TABLES{{
    {"traps", TRAP_COLUMNS, TRAP_COLUMN_COUNT},
    {"trap_names", "trap_id, name, source, added", 4},
    {"trap_records", "trap_id, idx, release, pid, tid, exception_code, signature, cut_short, frames", 9},
}};
// Tables that grow with the symbol files and names, not with the traps:
// written whole.
constexpr std::array<TableSpec, 3> WHOLE_TABLES{{
    {"symbol_sets", "set_id, name, sha", 3},
    {"frame_symbols", "symbol_key, module, symbol", 3},
    {"marks", "signature, signature_id, release, release_number, marked", 5},
}};
constexpr std::int64_t PAGE = 500;

void put_value(std::string& line, const Value& value) {
    line += '\t';
    if (is_null(value)) {
        line += 'N';
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
        line += 'i';
        line += std::to_string(*number);
    } else if (const auto* blob = std::get_if<Blob>(&value)) {
        static constexpr char DIGITS[] = "0123456789abcdef";
        line += 'b';
        for (const std::uint8_t byte : blob->bytes) {
            line += DIGITS[byte >> 4];
            line += DIGITS[byte & 0xf];
        }
    } else {
        line += 's';
        for (const char c : std::get<std::string>(value)) {
            switch (c) {
                case '\\':
                    line += "\\\\";
                    break;
                case '\t':
                    line += "\\t";
                    break;
                case '\n':
                    line += "\\n";
                    break;
                case '\r':
                    line += "\\r";
                    break;
                default:
                    line += c;
            }
        }
    }
}

std::optional<Value> parse_value(std::string_view field) {
    if (field.empty()) return std::nullopt;
    const char kind = field[0];
    field.remove_prefix(1);
    if (kind == 'N' && field.empty()) return Value(nullptr);
    if (kind == 'i') {
        if (field.empty() || field.size() > 20) return std::nullopt;
        std::size_t i = field[0] == '-' ? 1 : 0;
        if (i == field.size()) return std::nullopt;
        for (std::size_t k = i; k < field.size(); ++k) {
            if (field[k] < '0' || field[k] > '9') return std::nullopt;
        }
        try {
            return Value(static_cast<std::int64_t>(std::stoll(std::string(field))));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (kind == 's') {
        std::string text;
        text.reserve(field.size());
        for (std::size_t i = 0; i < field.size(); ++i) {
            if (field[i] != '\\') {
                text += field[i];
                continue;
            }
            if (++i == field.size()) return std::nullopt;
            switch (field[i]) {
                case '\\':
                    text += '\\';
                    break;
                case 't':
                    text += '\t';
                    break;
                case 'n':
                    text += '\n';
                    break;
                case 'r':
                    text += '\r';
                    break;
                default:
                    return std::nullopt;
            }
        }
        return Value(std::move(text));
    }
    if (kind == 'b') {
        if (field.size() % 2 != 0 || field.size() > 2 * CHUNK_SIZE) return std::nullopt;
        Blob blob;
        blob.bytes.reserve(field.size() / 2);
        auto digit = [](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        for (std::size_t i = 0; i < field.size(); i += 2) {
            const int high = digit(field[i]);
            const int low = digit(field[i + 1]);
            if (high < 0 || low < 0) return std::nullopt;
            blob.bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        return Value(std::move(blob));
    }
    return std::nullopt;
}

class ExportWriter {
public:
    explicit ExportWriter(std::FILE* file) : file_(file) {}
    void row(const char* table, const Row& values) {
        line_ = table;
        for (const Value& value : values) put_value(line_, value);
        line_ += '\n';
        if (std::fwrite(line_.data(), 1, line_.size(), file_) != line_.size()) failed_ = true;
    }
    bool failed() const { return failed_; }

private:
    std::FILE* file_;
    std::string line_;
    bool failed_ = false;
};

void export_rows(Database& db, ExportWriter& out) {
    // Blobs, each with its chunks, one chunk in memory at a time.
    std::string last;
    for (;;) {
        const std::vector<Row> page = db.query(
            std::string("SELECT ") + BLOBS.columns + " FROM blobs WHERE sha > ? ORDER BY sha LIMIT ?", {last, PAGE});
        for (const Row& blob : page) {
            out.row(BLOBS.name, blob);
            const std::string sha = as_text(blob[0]);
            const std::int64_t chunks =
                as_int(db.query("SELECT count(*) FROM blob_chunks WHERE sha = ?", {sha}).at(0).at(0));
            // A chunk's bytes as they are, however the store packs them:
            // the file does not change with the packing.
            for (std::int64_t seq = 0; seq < chunks; ++seq) {
                for (const Row& chunk :
                     db.query("SELECT packing, data FROM blob_chunks WHERE sha = ? AND seq = ?", {sha, seq})) {
                    Blob bytes;
                    if (!chunk_bytes(chunk, bytes.bytes)) {
                        throw StoreError(StoreFault::damaged, db.name() + ": a chunk of " + sha + " cannot be read");
                    }
                    out.row(CHUNKS.name, {sha, seq, std::move(bytes)});
                }
            }
        }
        if (page.size() < static_cast<std::size_t>(PAGE)) break;
        last = as_text(page.back()[0]);
    }
    // The rows of the traps, a page of traps at a time.
    last.clear();
    for (;;) {
        const std::vector<Row> page =
            db.query("SELECT trap_id FROM traps WHERE trap_id > ? ORDER BY trap_id LIMIT ?", {last, PAGE});
        if (page.empty()) break;
        const std::string high = as_text(page.back()[0]);
        for (const TableSpec& table : TRAP_TABLES) {
            for (const Row& row : db.query(std::string("SELECT ") + table.columns + " FROM " + table.name +
                                               " WHERE trap_id > ? AND trap_id <= ? ORDER BY 1, 2",
                                           {last, high})) {
                out.row(table.name, row);
            }
        }
        if (page.size() < static_cast<std::size_t>(PAGE)) break;
        last = high;
    }
    for (const TableSpec& table : WHOLE_TABLES) {
        const std::string columns = table.columns;
        for (const Row& row : db.query("SELECT " + columns + " FROM " + table.name + " ORDER BY " + columns, {})) {
            out.row(table.name, row);
        }
    }
}

const TableSpec* table_named(std::string_view name) {
    if (name == BLOBS.name) return &BLOBS;
    if (name == CHUNKS.name) return &CHUNKS;
    for (const TableSpec& table : TRAP_TABLES) {
        if (name == table.name) return &table;
    }
    for (const TableSpec& table : WHOLE_TABLES) {
        if (name == table.name) return &table;
    }
    return nullptr;
}

}  // namespace

bool export_store(CrashStore& store, const std::string& path, std::string& error) {
    // "-" is standard output, written as the rows come.
    const bool to_standard_output = path == "-";
    const std::string temporary = path + ".part";
    std::FILE* file = to_standard_output ? stdout : std::fopen(native_path(temporary).c_str(), "wbx");
    if (file == nullptr) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    ExportWriter out(file);
    const std::string header = std::string(EXPORT_HEADER) + "\t" + std::to_string(EXPORT_VERSION) + "\n";
    bool whole = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    try {
        // One snapshot of the store, whatever adds go on meanwhile, in a
        // transaction of its own (store_writer.h, 1).
        assert(!store.in_group() && "a transaction of its own only while no group is open (store_writer.h, 1)");
        store.database().begin_snapshot();
        export_rows(store.database(), out);
        store.database().commit();
    } catch (...) {
        store.database().rollback();
        if (to_standard_output) {
            std::fflush(file);
            throw;
        }
        std::fclose(file);
        std::remove(native_path(temporary).c_str());
        throw;
    }
    whole = whole && !out.failed() && std::fflush(file) == 0;
    if (to_standard_output) {
        if (!whole || std::ferror(file) != 0) {
            error = "cannot write standard output: " + std::string(std::strerror(errno));
            return false;
        }
        return true;
    }
    whole = std::fclose(file) == 0 && whole;
    if (!whole || std::rename(native_path(temporary).c_str(), native_path(path).c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(native_path(temporary).c_str());
        return false;
    }
    return true;
}

ImportEnd import_store(CrashStore& store, const std::string& path, std::int64_t& traps, std::string& error) {
    std::ifstream in(native_path(path), std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return ImportEnd::unreadable;
    }
    std::string line;
    if (!std::getline(in, line) || line != std::string(EXPORT_HEADER) + "\t" + std::to_string(EXPORT_VERSION)) {
        error = path + ": not an export file of this version (its first line is not \"" + EXPORT_HEADER + "\t" +
                std::to_string(EXPORT_VERSION) + "\")";
        return ImportEnd::malformed;
    }
    Database& db = store.database();
    traps = 0;
    std::size_t number = 1;
    std::optional<BlobInsert> blob;  // the blob whose chunks may follow
    std::string blob_sha;
    store.begin_group();
    try {
        while (std::getline(in, line)) {
            ++number;
            std::vector<std::string_view> fields;
            std::string_view rest(line);
            for (;;) {
                const std::size_t tab = rest.find('\t');
                fields.push_back(rest.substr(0, tab));
                if (tab == std::string_view::npos) break;
                rest.remove_prefix(tab + 1);
            }
            const TableSpec* table = table_named(fields[0]);
            if (table == nullptr || fields.size() != table->count + 1) {
                error = path + ": line " + std::to_string(number) + " is no row of an export";
                store.abandon_group();
                return ImportEnd::malformed;
            }
            std::vector<Value> values;
            for (std::size_t i = 1; i < fields.size(); ++i) {
                std::optional<Value> value = parse_value(fields[i]);
                if (!value) {
                    error = path + ": line " + std::to_string(number) + " has an invalid value";
                    store.abandon_group();
                    return ImportEnd::malformed;
                }
                values.push_back(std::move(*value));
            }
            if (table == &BLOBS) {
                // Written as add writes a blob; its chunks follow it.
                const auto* sha = std::get_if<std::string>(&values[0]);
                const auto* size = std::get_if<std::int64_t>(&values[1]);
                const auto* kind = std::get_if<std::string>(&values[2]);
                if (sha == nullptr || size == nullptr || kind == nullptr || *size < 0) {
                    error = path + ": line " + std::to_string(number) + " has an invalid value";
                    store.abandon_group();
                    return ImportEnd::malformed;
                }
                blob.emplace(db, *sha, static_cast<std::uint64_t>(*size), *kind);
                blob_sha = *sha;
                continue;
            }
            if (table == &CHUNKS) {
                const Blob* bytes = std::get_if<Blob>(&values[2]);
                if (bytes == nullptr || bytes->bytes.size() > CHUNK_SIZE) {
                    error = path + ": line " + std::to_string(number) + " has an invalid value";
                    store.abandon_group();
                    return ImportEnd::malformed;
                }
                const auto* sha = std::get_if<std::string>(&values[0]);
                const auto* seq = std::get_if<std::int64_t>(&values[1]);
                if (!blob || sha == nullptr || *sha != blob_sha || seq == nullptr || *seq != blob->chunks()) {
                    error = path + ": line " + std::to_string(number) + " is no chunk of the blob before it";
                    store.abandon_group();
                    return ImportEnd::malformed;
                }
                // Packed as add packs them; a blob stored already keeps its own.
                blob->chunk(blob->wanted() ? pack_chunk(bytes->bytes) : PackedChunk{});
                continue;
            }
            std::string placeholders;
            for (std::size_t i = 0; i < values.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
            const std::int64_t added = db.execute(std::string("INSERT INTO ") + table->name + " (" + table->columns +
                                                      ") VALUES (" + placeholders + ") ON CONFLICT DO NOTHING",
                                                  values);
            if (table == &TRAP_TABLES[0]) traps += added;
        }
        store.rebuild_aggregates();
        store.finish_group();
    } catch (...) {
        store.abandon_group();
        throw;
    }
    return ImportEnd::done;
}

}  // namespace qmx::store
