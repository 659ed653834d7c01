// The store's upkeep: marks, delete, resign's setters and the aggregates
// made again. Export and import are in export_file.cpp.
#include "store/crash_store.h"
#include "store/store_rows.h"

namespace qmx::store {

void CrashStore::mark_fixed(const std::string& signature_id, const std::string& release, std::int64_t release_number,
                            const std::string& marked) {
    Database& db = *database_;
    begin_own_transaction();
    try {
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

bool CrashStore::unmark(const std::string& signature_id) {
    Database& db = *database_;
    begin_own_transaction();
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

std::int64_t CrashStore::delete_traps(const std::vector<std::string>& trap_ids) {
    Database& db = *database_;
    std::int64_t removed = 0;
    begin_own_transaction();
    try {
        std::vector<std::string> signatures;
        std::vector<std::string> sets;
        std::vector<std::string> shas;
        for (const std::string& id : trap_ids) {
            const std::vector<Row> row = db.query("SELECT signature_id, symbol_set FROM traps WHERE trap_id = ?", {id});
            if (row.empty() || row[0].size() != 2) continue;
            signatures.push_back(as_text(row[0][0]));
            sets.push_back(as_text(row[0][1]));
            for (const char* table : {"traps", "trap_names", "trap_records"}) {
                db.execute(std::string("DELETE FROM ") + table + " WHERE trap_id = ?", {id});
            }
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
            if (!db.query("SELECT 1 FROM symbol_sets WHERE sha = ? LIMIT 1", {sha}).empty()) continue;
            if (!db.query("SELECT 1 FROM traps WHERE trap_id = ?", {sha}).empty()) continue;
            db.execute("DELETE FROM blob_chunks WHERE sha = ?", {sha});
            db.execute("DELETE FROM blobs WHERE sha = ?", {sha});
        }
        writer_->forget_keys();  // store_writer.h, 6
        for (const std::string& signature_id : signatures) recount(db, &signature_id);
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
    return removed;
}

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

void CrashStore::set_signature(const std::string& trap_id, const std::string& signature,
                               const std::string& signature_id, const std::string& rules_id,
                               const std::vector<StoredRecord>& records) {
    writer_->begin_group();
    database_->execute("UPDATE traps SET signature = ?, signature_id = ?, rules_id = ? WHERE trap_id = ?",
                       {signature, signature_id, rules_id, trap_id});
    for (const StoredRecord& record : records) {
        database_->execute("UPDATE trap_records SET signature = ? WHERE trap_id = ? AND idx = ?",
                           {record.signature, trap_id, record.index});
    }
}

void CrashStore::set_classification(const std::string& trap_id, const TrapFacts& facts) {
    writer_->begin_group();
    database_->execute(
        "UPDATE traps SET severity_rule = ?, severity = ?, severity_certainty = ?, severity_summary = ? "
        "WHERE trap_id = ?",
        {optional_text(facts.severity_rule), optional_name(facts.severity), optional_name(facts.severity_certainty),
         optional_text(facts.severity_summary), trap_id});
}

void CrashStore::rebuild_aggregates() {
    writer_->begin_group();
    recount(*database_, nullptr);
}

}  // namespace qmx::store
