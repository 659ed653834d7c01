// The export file of a store: every trap, name, symbol file, record, frame
// and mark, as text lines, to move a store between SQLite and PostgreSQL or
// to back it up. The aggregates are not in it: import counts them again.
//
//   qmxtrap-store-export<TAB>2.1
//   TABLE<TAB>VALUE<TAB>VALUE...
//   end<TAB>ROWS<TAB>BLOBS<TAB>TRAPS<TAB>SHA-256
//
// One line per row, its values in the table's column order (docs/crash-store.md
// lists them); a value is "N" (NULL), "i" and a decimal integer, "s" and a
// text with backslash, tab, line feed and carriage return written as \\, \t,
// \n and \r, or "b" and bytes in hex (a chunk of at most 1 MiB). The rows of
// a blob's chunks follow its blobs row. The end record counts the rows and
// hashes every byte before it (export_format.h): a file cut short or
// changed is known as such. Files of version 2 have no end record.
#pragma once

#include <cstdint>
#include <string>

#include "platform/output_stream.h"
#include "store/crash_store.h"

namespace qmx::store {

inline constexpr const char* EXPORT_HEADER = "qmxtrap-store-export";
// 2: the traps' classification (four columns more); 2.1: the end record;
// 2.2: the rows of trap_symbol_slots.
inline constexpr const char* EXPORT_VERSION = "2.2";
// The version before trap_symbol_slots, which import still reads (its
// traps then have no rows there).
inline constexpr const char* EXPORT_VERSION_WITHOUT_SLOTS = "2.1";
// The version before the end record, which import still reads.
inline constexpr const char* EXPORT_VERSION_WITHOUT_END = "2";

// Writes the export to `out` as the rows come (the caller opens the file,
// store_cli's export, by the rules of any output file); false with `error`
// when it could not be written, `shown` naming the output. A blob whose
// bytes are not the ones its id names ends it with BlobDamage (blob_rows.h).
bool export_store(CrashStore& store, OutputStream& out, const std::string& shown, std::string& error);

enum class ImportEnd {
    done,
    unreadable,  // the file cannot be read
    malformed,   // no export, a line that is no row, a file cut short
    damaged,     // an item whose bytes are not the ones its id names, or whose end record does not hold
    differs,     // a row the store holds otherwise
};

struct ImportCounts {
    std::int64_t traps = 0;  // the traps it added
    // Blobs the store held damaged, replaced by the export's.
    std::vector<std::string> replaced;
    // False for a file of version 2, which has no end record to check it
    // whole by.
    bool checked_whole = true;
};

// Adds what FILE ("-": standard input; a FIFO or device read as a stream)
// holds, in one transaction, and counts the aggregates again. Every blob is
// checked against its id and size, and the file against its end record,
// before the commit: a file that fails either stores nothing. Rows already stored are kept when they
// are the file's; a stored blob whose bytes are damaged is replaced by the
// file's; any other row that differs from the file's refuses the import.
ImportEnd import_store(CrashStore& store, const std::string& path, ImportCounts& counts, std::string& error);

}  // namespace qmx::store
