#include "store/export_file.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "store/blob_rows.h"
#include "store/export_format.h"
#include "store/sha256.h"

namespace qmx::store {

namespace {

constexpr std::int64_t PAGE = 500;

// Writes the lines, and hashes and counts them for the end record.
class ExportWriter {
public:
    explicit ExportWriter(OutputStream& out) : out_(out) {}
    void row(const char* table, const Row& values) {
        line_ = table;
        for (const Value& value : values) put_value(line_, value);
        ++end_.rows;
        if (std::string_view(table) == BLOBS_TABLE.name) ++end_.blobs;
        if (std::string_view(table) == TRAP_TABLES[0].name) ++end_.traps;
        write_line();
    }
    // The first line, which the end record's hash covers too.
    void header() {
        line_ = std::string(EXPORT_HEADER) + "\t" + EXPORT_VERSION;
        write_line();
    }
    // The end record, the file's last line.
    void end() {
        end_.sha = hash_.hex_digest();
        line_ = end_line(end_);
        write_line();
    }
    bool failed() const { return out_.failed(); }

private:
    void write_line() {
        line_ += '\n';
        hash_.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(line_.data()), line_.size()));
        out_.write(line_);
    }

    OutputStream& out_;
    std::string line_;
    Sha256 hash_;
    ExportEnd end_;
};

void export_rows(Database& db, ExportWriter& out) {
    // Blobs, each with its chunks, one chunk in memory at a time.
    std::string last;
    for (;;) {
        const std::vector<Row> page =
            db.query(std::string("SELECT ") + BLOBS_TABLE.columns + " FROM blobs WHERE sha > ? ORDER BY sha LIMIT ?",
                     {last, PAGE});
        for (const Row& blob : page) {
            out.row(BLOBS_TABLE.name, blob);
            const std::string sha = as_text(blob[0]);
            // A chunk's bytes as they are, however the store packs them:
            // the file does not change with the packing. Bytes that are not
            // the ones their id names end the export (read_blob_rows).
            std::int64_t seq = 0;
            read_blob_rows(db, sha, [&](std::span<const std::uint8_t> bytes) {
                out.row(CHUNKS_TABLE.name, {sha, seq++, Blob{std::vector<std::uint8_t>(bytes.begin(), bytes.end())}});
            });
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

}  // namespace

bool export_store(CrashStore& store, OutputStream& out, const std::string& shown, std::string& error) {
    ExportWriter writer(out);
    writer.header();
    try {
        // One snapshot of the store, whatever adds go on meanwhile, in a
        // transaction of its own (store_writer.h, 1).
        assert(!store.in_group() && "a transaction of its own only while no group is open (store_writer.h, 1)");
        store.database().begin_snapshot();
        export_rows(store.database(), writer);
        store.database().commit();
        writer.end();
    } catch (...) {
        store.database().rollback();
        out.flush();
        throw;
    }
    if (!out.flush() || writer.failed()) {
        error = "cannot write " + shown + ": " + std::strerror(out.error_code() != 0 ? out.error_code() : EIO);
        return false;
    }
    return true;
}

}  // namespace qmx::store
