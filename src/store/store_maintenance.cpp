// The store's upkeep: marks, delete, resign's setters and the aggregates
// made again. Export and import are in export_file.cpp.
#include <algorithm>
#include <set>

#include "store/crash_store.h"
#include "store/store_rows.h"

namespace qmx::store {

// The mark is keyed by the signature's text, taken from sig_totals by the id. An id without a row
// there selects nothing, so no mark is made and no error raised. Marking a signature again
// replaces its release, number and time.
void CrashStore::mark_fixed(const std::string& signature_id, const std::string& release, std::int64_t release_number,
                            const std::string& marked) {
    Database& db = *database_;
    // This transaction is ended here, by commit or rollback. The setters further down call
    // begin_group instead and leave the commit to others.
    begin_own_transaction();
    try {
        // The three parameters stand in a SELECT list, where no column gives them a type, so each
        // CAST states it.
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

// Finds the mark through sig_totals as mark_fixed does. False means that nothing was removed: the
// id has no totals, or its signature had no mark.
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

namespace {

// The blobs of `shas` (a group of them, `list` their placeholders) that no
// trap and no set of symbol files holds any more.
void delete_unused_blobs(Database& db, const std::string& list, const std::vector<Value>& shas) {
    // A blob is held in two ways: by a symbol_sets row with its sha, or by a trap whose id is that
    // sha. The rows of traps and symbol_sets must therefore be deleted before this call, or their
    // blobs stay. The table name is put into the text because a placeholder cannot stand for one.
    for (const char* table : {"blob_chunks", "blobs"}) {
        db.execute(std::string("DELETE FROM ") + table + " WHERE sha IN (" + list +
                       ") AND NOT EXISTS (SELECT 1 FROM symbol_sets s WHERE s.sha = " + table +
                       ".sha) AND NOT EXISTS (SELECT 1 FROM traps t WHERE t.trap_id = " + table + ".sha)",
                   shas);
    }
}

}  // namespace

// Returns how many rows of traps went, so unknown ids and repeated ones add nothing. Everything
// runs in one transaction: a failure at any group brings back all the groups before it.
std::int64_t CrashStore::delete_traps(const std::vector<std::string>& trap_ids) {
    Database& db = *database_;
    std::int64_t removed = 0;
    begin_own_transaction();
    try {
        // A group of traps at a time, a statement for each table; what they
        // touched is kept, each once: the counts of a signature are made
        // again once for the whole delete, and a set of symbol files is
        // looked for once (no index finds the traps of a set).
        std::set<std::string> signatures;
        // Ids gathered over all the groups, since traps of one set may fall into different groups.
        std::set<std::string> sets;
        std::vector<Value> group;
        // With 250 ids and a group size of 100, the groups are 0 to 99, 100 to 199 and 200 to 249;
        // the last is shorter, so the placeholders are made for each group.
        for (std::size_t first = 0; first < trap_ids.size(); first += ROWS_PER_STATEMENT) {
            const std::size_t end = std::min(trap_ids.size(), first + ROWS_PER_STATEMENT);
            group.assign(trap_ids.begin() + static_cast<std::ptrdiff_t>(first),
                         trap_ids.begin() + static_cast<std::ptrdiff_t>(end));
            const std::string list = placeholder_list(group.size());
            // This must come before the DELETE, for afterwards the rows no longer tell which
            // signatures and sets the traps had.
            for (const Row& row :
                 db.query("SELECT signature_id, symbol_set FROM traps WHERE trap_id IN (" + list + ")", group)) {
                if (row.size() != 2) continue;
                signatures.insert(as_text(row[0]));
                sets.insert(as_text(row[1]));
            }
            removed += db.execute("DELETE FROM traps WHERE trap_id IN (" + list + ")", group);
            for (const char* table : {"trap_names", "trap_records", "trap_symbol_files", "trap_symbol_slots"}) {
                db.execute(std::string("DELETE FROM ") + table + " WHERE trap_id IN (" + list + ")", group);
            }
            delete_unused_blobs(db, list, group);
        }
        // The sets of symbol files that no trap uses any more, then their bytes.
        std::vector<Value> symbol_files;
        // Asked only after the last group: a set that looks used during an early group may have
        // lost its last trap by the end. An empty set id is passed over.
        for (const std::string& set_id : sets) {
            if (set_id.empty() || !db.query("SELECT 1 FROM traps WHERE symbol_set = ? LIMIT 1", {set_id}).empty())
                continue;
            // The shas are read while the set's rows still exist. The rows then go before the
            // blobs, because delete_unused_blobs keeps what a set still names; a file shared with
            // another set stays.
            for (const Row& symbol : db.query("SELECT sha FROM symbol_sets WHERE set_id = ?", {set_id})) {
                symbol_files.emplace_back(as_text(symbol[0]));
            }
            db.execute("DELETE FROM symbol_sets WHERE set_id = ?", {set_id});
        }
        for (std::size_t first = 0; first < symbol_files.size(); first += ROWS_PER_STATEMENT) {
            const std::size_t end = std::min(symbol_files.size(), first + ROWS_PER_STATEMENT);
            group.assign(symbol_files.begin() + static_cast<std::ptrdiff_t>(first),
                         symbol_files.begin() + static_cast<std::ptrdiff_t>(end));
            delete_unused_blobs(db, placeholder_list(group.size()), group);
        }
        writer_->forget_keys();  // store_writer.h, 6
        // Counted again before the commit, so the aggregates and the traps they count change
        // together.
        recount(db, signatures);
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
    return removed;
}

// The bound is exclusive: a trap whose key equals dump_key is not among them. The ids can be
// handed to delete_traps as they are.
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

// Changes the trap and its records but no aggregate. The counts follow only with
// recount_signatures, given both the old and the new signature id, or with rebuild_aggregates.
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

// Needs no recount: summary_of reads severities from the traps themselves, not from the totals.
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
    // Null in the place where recount_signatures gives a set: no signatures are singled out.
    recount(*database_, nullptr);
}

void CrashStore::recount_signatures(const std::set<std::string>& signature_ids) {
    writer_->begin_group();
    recount(*database_, signature_ids);
}

// The rules are a single row at slot 1; none come back until set_rules has written it.
std::optional<StoreRules> CrashStore::rules() {
    const std::vector<Row> rows =
        database_->query("SELECT rules_id, skip_list, prefix_list, set_at FROM store_rules WHERE slot = 1");
    if (rows.empty() || rows[0].size() != 4) return std::nullopt;
    return StoreRules{as_text(rows[0][0]), as_text(rows[0][1]), as_text(rows[0][2]), as_text(rows[0][3])};
}

// The fixed slot makes a second call conflict with the first row and replace it, so one set of
// rules is held at a time.
void CrashStore::set_rules(const StoreRules& rules) {
    writer_->begin_group();
    database_->execute(
        "INSERT INTO store_rules (slot, rules_id, skip_list, prefix_list, set_at) VALUES (1, ?, ?, ?, ?) "
        "ON CONFLICT (slot) DO UPDATE SET rules_id = excluded.rules_id, skip_list = excluded.skip_list, "
        "prefix_list = excluded.prefix_list, set_at = excluded.set_at",
        {rules.rules_id, rules.skip_list, rules.prefix_list, rules.set_at});
}

// Answers whether some trap was signed under other rules. Which of several ids comes back is not
// fixed, as the query has no order.
std::optional<std::string> CrashStore::other_rules_id(const std::string& rules_id) {
    const std::vector<Row> rows =
        database_->query("SELECT rules_id FROM traps WHERE rules_id <> ? LIMIT 1", {rules_id});
    if (rows.empty() || rows[0].empty()) return std::nullopt;
    return as_text(rows[0][0]);
}

}  // namespace qmx::store
