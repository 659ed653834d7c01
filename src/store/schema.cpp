#include "store/schema.h"

#include <string>

#include "store/store_rows.h"

namespace qmx::store {

namespace {

// The tables as version 1 made them, in portable SQL (BLOB_TYPE is the
// dialect's); the steps to versions 2 to 5 below add to them.
//
// blobs, blob_chunks: the bytes of trap files and symbol files by SHA-256,
//   in chunks of at most 1 MiB (each packed or not, from version 3).
// traps: one row per trap file, the facts of its failing record (with its
//   classification, from version 2).
// trap_names: every name and source a trap was added under.
// symbol_sets: the symbol files an analysis used, by the name it found
//   them under; a set (by the SHA-256 of its names and ids) serves every
//   trap analysed with the same files, named by traps.symbol_set.
// trap_records: every record, with its frames packed (frames_text.h).
// frame_symbols: the module and symbol names the frames use, by number.
// sig_totals, sig_releases, sig_days: the aggregates the queries read.
// marks: signatures marked fixed in a release, by their text.
constexpr const char* TABLES_V1 = R"(
CREATE TABLE IF NOT EXISTS store_version (version INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS blobs (
  sha TEXT PRIMARY KEY, size BIGINT NOT NULL, kind TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS blob_chunks (
  sha TEXT NOT NULL, seq INTEGER NOT NULL, data BLOB_TYPE NOT NULL, PRIMARY KEY (sha, seq));
CREATE TABLE IF NOT EXISTS traps (
  trap_id TEXT PRIMARY KEY, size BIGINT NOT NULL, first_name TEXT NOT NULL, added TEXT NOT NULL,
  release TEXT NOT NULL, release_number INTEGER NOT NULL, program TEXT NOT NULL,
  dump_time TEXT NOT NULL, dump_utc TEXT, dump_key TEXT NOT NULL, day TEXT NOT NULL,
  pid BIGINT NOT NULL, tid BIGINT NOT NULL, exception_code BIGINT, access TEXT,
  signature TEXT NOT NULL, signature_id TEXT NOT NULL, rules_id TEXT NOT NULL,
  likely_cause TEXT, run_end TEXT NOT NULL, damaged INTEGER NOT NULL, records INTEGER NOT NULL,
  symbol_path TEXT NOT NULL, utc_offset BIGINT, symbol_set TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS traps_by_signature ON traps (signature_id, dump_key);
CREATE INDEX IF NOT EXISTS traps_by_dump ON traps (dump_key);
CREATE TABLE IF NOT EXISTS trap_names (
  trap_id TEXT NOT NULL, name TEXT NOT NULL, source TEXT NOT NULL, added TEXT NOT NULL,
  PRIMARY KEY (trap_id, name, source));
CREATE TABLE IF NOT EXISTS symbol_sets (
  set_id TEXT NOT NULL, name TEXT NOT NULL, sha TEXT NOT NULL, PRIMARY KEY (set_id, name));
CREATE INDEX IF NOT EXISTS symbol_sets_by_sha ON symbol_sets (sha);
CREATE TABLE IF NOT EXISTS trap_records (
  trap_id TEXT NOT NULL, idx INTEGER NOT NULL, release TEXT NOT NULL, pid BIGINT NOT NULL, tid BIGINT NOT NULL,
  exception_code BIGINT, signature TEXT NOT NULL, cut_short TEXT, frames TEXT NOT NULL, PRIMARY KEY (trap_id, idx));
CREATE TABLE IF NOT EXISTS frame_symbols (
  symbol_key BIGINT PRIMARY KEY, module TEXT NOT NULL, symbol TEXT NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS frame_symbols_by_name ON frame_symbols (symbol, module);
CREATE TABLE IF NOT EXISTS sig_totals (
  signature_id TEXT PRIMARY KEY, signature TEXT NOT NULL, traps BIGINT NOT NULL,
  first_dump TEXT NOT NULL, last_dump TEXT NOT NULL,
  first_release_number INTEGER NOT NULL, last_release_number INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS sig_totals_by_count ON sig_totals (traps);
CREATE INDEX IF NOT EXISTS sig_totals_by_first_release ON sig_totals (first_release_number);
CREATE INDEX IF NOT EXISTS sig_totals_by_text ON sig_totals (signature);
CREATE TABLE IF NOT EXISTS sig_releases (
  signature_id TEXT NOT NULL, release_number INTEGER NOT NULL, release TEXT NOT NULL, traps BIGINT NOT NULL,
  first_dump TEXT NOT NULL, last_dump TEXT NOT NULL, PRIMARY KEY (signature_id, release_number));
CREATE INDEX IF NOT EXISTS sig_releases_by_release ON sig_releases (release_number, traps);
CREATE TABLE IF NOT EXISTS sig_days (
  signature_id TEXT NOT NULL, day TEXT NOT NULL, traps BIGINT NOT NULL, PRIMARY KEY (signature_id, day));
CREATE INDEX IF NOT EXISTS sig_days_by_day ON sig_days (day);
CREATE TABLE IF NOT EXISTS marks (
  signature TEXT PRIMARY KEY, signature_id TEXT NOT NULL, release TEXT NOT NULL,
  release_number INTEGER NOT NULL, marked TEXT NOT NULL);
)";

// Version 2: the classification of each trap's failing record. Traps of
// an older store get NULL until `resign` analyses them again.
constexpr const char* STEP_TO_V2 = R"(
ALTER TABLE traps ADD COLUMN severity_rule TEXT;
ALTER TABLE traps ADD COLUMN severity TEXT;
ALTER TABLE traps ADD COLUMN severity_certainty TEXT;
ALTER TABLE traps ADD COLUMN severity_summary TEXT;
CREATE INDEX IF NOT EXISTS traps_by_severity ON traps (signature_id, severity);
)";

// Version 3: a chunk's bytes may be packed (chunk_packing.h); the chunks
// of an older store are as they are.
constexpr const char* STEP_TO_V3 = R"(
ALTER TABLE blob_chunks ADD COLUMN packing INTEGER NOT NULL DEFAULT 0;
)";

// Version 4: each signature's first and last trap (by dump time, then
// received time, then trap id) and that trap's release, so that first and
// last seen name the release of the trap they show. An older store's
// aggregates are counted again from its traps.
constexpr const char* STEP_TO_V4 = R"(
ALTER TABLE sig_totals ADD COLUMN first_added TEXT NOT NULL DEFAULT '';
ALTER TABLE sig_totals ADD COLUMN first_trap_id TEXT NOT NULL DEFAULT '';
ALTER TABLE sig_totals ADD COLUMN first_trap_release_number INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sig_totals ADD COLUMN last_added TEXT NOT NULL DEFAULT '';
ALTER TABLE sig_totals ADD COLUMN last_trap_id TEXT NOT NULL DEFAULT '';
ALTER TABLE sig_totals ADD COLUMN last_trap_release_number INTEGER NOT NULL DEFAULT 0;
)";

// Version 5: what each trap's analysis found of the symbol files of the
// slots of its module list (0 to 53) and of its executable (54). One row a
// trap in trap_symbol_files: the slots whose file was found, as numbers
// ("0 2 8 54"), and the executable's name (the row slots' names are the
// module table's). One row in trap_symbol_slots for each slot whose file
// was not: missing (reason no_file, unreadable, damaged) or of another time
// stamp, with the module's time stamp in the trap and the loaded file's,
// both in UTC; indexed by state and module, to find the traps that lacked
// a module's file. Traps of an older store have no rows: not known.
// And the lists (--sig-skip, --sig-prefix) every signature of the
// store is made with, one row: their rules id and text, and when they were
// set. add uses them and refuses others; resign sets them. An older store
// has no row until its next add or resign.
// And the files add and uploads refused as no trap files (their
// first record header is not plausible), each by the SHA-256 of its bytes
// with the first of them kept for inspection, the reason, when and from
// where it came last, and how often; kept for some days (--rejected-days).
// And the traps by release and received time, so that the release of the
// newest traps is found without reading all traps.
constexpr const char* STEP_TO_V5 = R"(
CREATE TABLE IF NOT EXISTS trap_symbol_files (
  trap_id TEXT PRIMARY KEY, found_slots TEXT NOT NULL, executable TEXT);
CREATE TABLE IF NOT EXISTS trap_symbol_slots (
  trap_id TEXT NOT NULL, slot INTEGER NOT NULL, module TEXT NOT NULL, state TEXT NOT NULL,
  reason TEXT, trap_stamp TEXT, symbol_stamp TEXT, PRIMARY KEY (trap_id, slot));
CREATE INDEX IF NOT EXISTS trap_symbol_slots_by_state ON trap_symbol_slots (state, module, trap_id);
CREATE TABLE IF NOT EXISTS store_rules (
  slot INTEGER PRIMARY KEY, rules_id TEXT NOT NULL, skip_list TEXT NOT NULL, prefix_list TEXT NOT NULL,
  set_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS rejected_files (
  sha TEXT PRIMARY KEY, size BIGINT NOT NULL, name TEXT NOT NULL, source TEXT NOT NULL, reason TEXT NOT NULL,
  received TEXT NOT NULL, times BIGINT NOT NULL, kept BLOB_TYPE);
CREATE INDEX IF NOT EXISTS rejected_files_by_received ON rejected_files (received);
CREATE INDEX IF NOT EXISTS traps_by_release_added ON traps (release_number, added);
)";

std::string with_blob_type(std::string sql, std::string_view blob_type) {
    const std::string token = "BLOB_TYPE";
    for (std::size_t at = sql.find(token); at != std::string::npos; at = sql.find(token, at)) {
        sql.replace(at, token.size(), blob_type);
    }
    return sql;
}

bool has_version_table(Database& database) {
    const char* sql = database.dialect().kind == DialectKind::sqlite
                          ? "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?"
                          : "SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema() "
                            "AND table_name = ?";
    return as_int(database.query(sql, {std::string("store_version")}).at(0).at(0)) > 0;
}

bool is_empty(Database& database) {
    const char* sql = database.dialect().kind == DialectKind::sqlite
                          ? "SELECT count(*) FROM sqlite_master"
                          : "SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema()";
    return as_int(database.query(sql).at(0).at(0)) == 0;
}

std::optional<std::int64_t> stored_version(Database& database) {
    if (!has_version_table(database)) return std::nullopt;
    const std::vector<Row> rows = database.query("SELECT max(version) FROM store_version");
    if (rows.empty() || is_null(rows[0][0])) return std::nullopt;
    return as_int(rows[0][0]);
}

// The version found: none for a database with tables that are not a store's.
void check_version(Database& database, std::optional<std::int64_t> version) {
    if (!version) throw StoreError(StoreFault::damaged, database.name() + ": not a store (it has no schema version)");
    if (*version > SCHEMA_VERSION) {
        throw StoreError(StoreFault::damaged, database.name() + ": the store's schema version " +
                                                  std::to_string(*version) + " is newer than this qmxtrap knows (" +
                                                  std::to_string(SCHEMA_VERSION) + ")");
    }
}

}  // namespace

void prepare_schema(Database& database, bool may_create) {
    // Most opens find the current version and write nothing.
    std::optional<std::int64_t> version = stored_version(database);
    if (version && *version == SCHEMA_VERSION) return;
    if (version) check_version(database, version);
    if (!version && !may_create) {
        if (is_empty(database)) {
            throw StoreError(StoreFault::not_found, database.name() + ": no such store (the first add makes it)");
        }
        check_version(database, version);
    }
    // Made or upgraded in one transaction, by one process at a time.
    database.begin();
    try {
        if (database.dialect().kind == DialectKind::postgresql) {
            database.query("SELECT pg_advisory_xact_lock(?)", {STORE_WRITER_LOCK});
        }
        version = stored_version(database);
        if (!version) {
            if (!is_empty(database)) check_version(database, version);
            // A new store is made as the first version and taken through
            // every step, so that new and upgraded stores are alike.
            database.execute_script(with_blob_type(TABLES_V1, database.dialect().blob_type()));
            database.execute("INSERT INTO store_version (version) VALUES (?)", {std::int64_t{1}});
            version = 1;
        }
        check_version(database, version);
        // Upgrades from older versions, one step per version.
        if (*version < 2) {
            database.execute_script(STEP_TO_V2);
            database.execute("UPDATE store_version SET version = ?", {std::int64_t{2}});
            version = 2;
        }
        if (*version < 3) {
            database.execute_script(STEP_TO_V3);
            database.execute("UPDATE store_version SET version = ?", {std::int64_t{3}});
            version = 3;
        }
        if (*version < 4) {
            database.execute_script(STEP_TO_V4);
            recount(database, nullptr);
            database.execute("UPDATE store_version SET version = ?", {std::int64_t{4}});
            version = 4;
        }
        if (*version < 5) {
            database.execute_script(with_blob_type(STEP_TO_V5, database.dialect().blob_type()));
            database.execute("UPDATE store_version SET version = ?", {std::int64_t{5}});
            version = 5;
        }
        database.commit();
    } catch (...) {
        database.rollback();
        throw;
    }
}

}  // namespace qmx::store
