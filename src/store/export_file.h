// The export file of a store: every trap, name, symbol file, record, frame
// and mark, as text lines, to move a store between SQLite and PostgreSQL or
// to back it up. The aggregates are not in it: import counts them again.
//
//   qmxtrap-store-export<TAB>1
//   TABLE<TAB>VALUE<TAB>VALUE...
//
// One line per row, its values in the table's column order (docs/crash-store.md
// lists them); a value is "N" (NULL), "i" and a decimal integer, "s" and a
// text with backslash, tab, line feed and carriage return written as \\, \t,
// \n and \r, or "b" and bytes in hex (a chunk of at most 1 MiB). The rows of
// a blob's chunks follow its blobs row.
#pragma once

#include <cstdint>
#include <string>

#include "store/crash_store.h"

namespace qmx::store {

inline constexpr const char* EXPORT_HEADER = "qmxtrap-store-export";
// 2: the traps' classification (four columns more).
inline constexpr int EXPORT_VERSION = 2;

// Writes FILE (through a temporary name, put in place once whole), or
// standard output for "-"; false with `error` when it could not be written.
bool export_store(CrashStore& store, const std::string& path, std::string& error);

enum class ImportEnd { done, unreadable, malformed };

// Adds what FILE holds (rows already stored are kept), in one transaction,
// and counts the aggregates again; `traps`: the traps it added.
ImportEnd import_store(CrashStore& store, const std::string& path, std::int64_t& traps, std::string& error);

}  // namespace qmx::store
