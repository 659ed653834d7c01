// The lines of an export file (export_file.h), as export writes them and
// import reads them back: the tables and their columns, a value's text, and
// the end record that says what the file holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"
#include "store/store_rows.h"

namespace qmx::store {

struct TableSpec {
    const char* name;
    const char* columns;
    std::size_t count;
    // The first columns that name a row in its table (its key).
    std::size_t key_count;
};

inline constexpr TableSpec BLOBS_TABLE{"blobs", "sha, size, kind", 3, 1};
inline constexpr TableSpec CHUNKS_TABLE{"blob_chunks", "sha, seq, data", 3, 2};
inline constexpr std::array<TableSpec, 5> TRAP_TABLES{{
    {"traps", TRAP_COLUMNS, TRAP_COLUMN_COUNT, 1},
    {"trap_names", "trap_id, name, source, added", 4, 3},
    {"trap_records", "trap_id, idx, release, pid, tid, exception_code, signature, cut_short, frames", 9, 2},
    {"trap_symbol_files", "trap_id, found_slots, executable", 3, 1},
    {"trap_symbol_slots", "trap_id, slot, module, state, reason, trap_stamp, symbol_stamp", 7, 2},
}};
// Tables that grow with the symbol files and names, not with the traps:
// written whole.
inline constexpr std::array<TableSpec, 3> WHOLE_TABLES{{
    {"symbol_sets", "set_id, name, sha", 3, 2},
    {"frame_symbols", "symbol_key, module, symbol", 3, 1},
    {"marks", "signature, signature_id, release, release_number, marked", 5, 1},
}};

// The table a line names; none for another name.
const TableSpec* table_named(std::string_view name);

// The last line of a file of this version: END_RECORD, then the rows the
// file holds (the lines between its first and this one), how many of them
// are blobs rows and how many traps rows, and the SHA-256 of every byte
// before this line, first line included.
inline constexpr const char* END_RECORD = "end";

struct ExportEnd {
    std::int64_t rows = 0, blobs = 0, traps = 0;
    std::string sha;
};

// A value appended to a line, after a tab.
void put_value(std::string& line, const Value& value);
// A value's text back; none when it is no value.
std::optional<Value> parse_value(std::string_view field);
// A line's tab-separated fields.
std::vector<std::string_view> split_fields(std::string_view line);

// The end record's line, without its line feed.
std::string end_line(const ExportEnd& end);
// An end record's fields (the first is END_RECORD) read back; none when
// they are not one.
std::optional<ExportEnd> parse_end(const std::vector<std::string_view>& fields);

}  // namespace qmx::store
