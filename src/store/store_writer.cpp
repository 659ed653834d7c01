/*
 * Stores traps in groups, each one database transaction, and gathers the aggregate counts of a
 * group in memory until its end. add_trap opens a group when none is open, inserts the trap's rows
 * and bytes, counts it in, and at the GROUP_SIZE-th trap writes the counts and commits; a smaller
 * group is committed by finish_group. An exception on the way rolls back the whole group and drops
 * the counts and kept symbol keys, which may describe rows that are gone. The symbol key maps are
 * shared with known_symbol_keys, so the writer changes them only under their mutex.
 */
#include "store/store_writer.h"

#include <algorithm>
#include <cassert>
#include <mutex>
#include <tuple>

#include "store/blob_rows.h"
#include "store/frames_text.h"
#include "store/store_rows.h"

namespace qmx::store {

// Marks the writer busy for one call from outside, so that a second caller
// at the same time (8) is caught where asserts are compiled.
class StoreWriter::Call {
public:
    // exchange sets the flag and returns its old value in one step, so of two callers arriving
    // together only one sees false. The public methods make a Call and then use
    // begin_group_if_needed, finish or abandon, which make none; a nested Call would trip the
    // assert.
    explicit Call(const StoreWriter& writer) : writer_(writer) {
        [[maybe_unused]] const bool was_busy = writer_.busy_.exchange(true);
        assert(!was_busy && "the writer is called from one thread at a time (8)");
    }
    ~Call() { writer_.busy_.store(false); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    const StoreWriter& writer_;
};

StoreWriter::StoreWriter(Database& database) : database_(database) {}

// A group still open is rolled back, not committed, so its traps are kept only if finish_group ran
// before.
StoreWriter::~StoreWriter() { abandon(); }

// Holds between steps, not within them: count_in raises traps_counted_ before trap_done raises
// traps_in_group_, so a check between the two could fail. A trap already stored raises only
// traps_in_group_, which is why fewer may be counted than the group has taken.
void StoreWriter::assert_writer_state() const {
#ifndef NDEBUG
    // 1, 2, 9: nothing of a group outside one.
    if (!in_group_) {
        assert(traps_in_group_ == 0);
        assert(traps_counted_ == 0);
        assert(totals_counts_.empty() && release_counts_.empty() && day_counts_.empty());
    }
    // 2: a group is committed at its GROUP_SIZE-th trap.
    assert(traps_in_group_ < GROUP_SIZE);
    // 4: the savepoint never outlives add_trap.
    assert(!in_savepoint_);
    // 6: the generation only grows, from 1.
    assert(key_generation_ >= 1);
    // 9: the counts are those of the traps the group has stored, each once
    // in every aggregate.
    assert(traps_counted_ <= static_cast<std::int64_t>(traps_in_group_));
    // Every counted trap adds one to each map. Three traps of one signature, two in one release
    // and one in another, all on one day, give 3, 2 + 1 and 3.
    std::int64_t totals = 0, releases = 0, days = 0;
    for (const auto& [signature, count] : totals_counts_) totals += count.traps;
    for (const auto& [key, count] : release_counts_) releases += count.traps;
    for (const auto& [key, count] : day_counts_) days += count;
    assert(totals == traps_counted_ && releases == traps_counted_ && days == traps_counted_);
#endif
}

void StoreWriter::begin_group() {
    const Call call(*this);
    begin_group_if_needed();
}

void StoreWriter::begin_group_if_needed() {
    assert_writer_state();
    if (in_group_) return;
    database_.begin();
    // Set only after begin has returned, so a begin that throws leaves no group to roll back.
    in_group_ = true;
    traps_in_group_ = 0;
    if (database_.dialect().kind == DialectKind::postgresql) {
        try {
            // The lock belongs to the transaction: PostgreSQL makes a second holder wait and lets
            // go at commit or rollback. Groups of other connections that take it therefore run one
            // after another, which the max + 1 numbering in symbol_key depends on.
            database_.query("SELECT pg_advisory_xact_lock(?)", {STORE_WRITER_LOCK});
        } catch (...) {
            abandon();
            throw;
        }
    }
    assert_writer_state();
}

void StoreWriter::finish_group() {
    const Call call(*this);
    assert_writer_state();
    finish();
}

// Also from add_trap, at a group's GROUP_SIZE-th trap (2).
void StoreWriter::finish() {
    if (!in_group_) return;
    try {
        // The counts go in before the commit, so the traps and their aggregates become visible
        // together.
        write_counts();
        database_.commit();
    } catch (...) {
        abandon();
        throw;
    }
    // The kept symbol keys and known sets stay after a commit, since the rows they stand for are
    // now permanent.
    in_group_ = false;
    traps_in_group_ = 0;
    assert_writer_state();
    // Reached only after the commit and with the group's state already reset, so it runs outside
    // the group's transaction.
    database_.between_groups();
}

void StoreWriter::abandon_group() noexcept {
    const Call call(*this);
    abandon();
}

// Does nothing to the database when no group is open. The savepoint flag only needs clearing,
// because rolling back the transaction ends the savepoint with it. Keys and counts go too: the
// rows numbered or counted in this group no longer exist.
void StoreWriter::abandon() noexcept {
    in_savepoint_ = false;
    if (!in_group_) return;
    in_group_ = false;
    traps_in_group_ = 0;
    forget_keys();
    forget_counts();
    database_.rollback();
    assert_writer_state();
}

void StoreWriter::forget_keys() noexcept {
    known_sets_.clear();
    const std::unique_lock<std::shared_mutex> lock(symbol_keys_mutex_);
    symbol_keys_.clear();
    older_symbol_keys_.clear();
    // Raised under the same lock that empties the maps, so a reader never pairs old numbers with
    // the new generation. add_trap compares it to turn down keys looked up before a rollback.
    ++key_generation_;
}

// The caller holds the mutex, shared at least. A name found among the older ones is not moved to
// the recent ones here, as that would change the maps under a shared lock.
std::optional<std::int64_t> StoreWriter::kept_symbol_key(std::string_view key) const {
    if (const auto found = symbol_keys_.find(key); found != symbol_keys_.end()) return found->second;
    if (const auto found = older_symbol_keys_.find(key); found != older_symbol_keys_.end()) return found->second;
    return std::nullopt;
}

// The caller holds the mutex exclusively. When the recent map is full it becomes the older one and
// the previous older map is dropped, so at most twice SYMBOL_KEYS_KEPT names are held, and a name
// not used for a whole turn falls out.
void StoreWriter::keep_symbol_key(const std::string& key, std::int64_t number) {
    if (symbol_keys_.size() >= SYMBOL_KEYS_KEPT) {
        older_symbol_keys_ = std::move(symbol_keys_);
        // A moved-from map has no specified content, so a new one is assigned before anything is
        // added.
        symbol_keys_ = SymbolKeys();
    }
    symbol_keys_.emplace(key, number);
}

void StoreWriter::forget_counts() noexcept {
    totals_counts_.clear();
    release_counts_.clear();
    day_counts_.clear();
    traps_counted_ = 0;
}

// Looks up a trap's names ahead of add_trap, without the database. name_keys[n] belongs to
// frame_names[n], and a name not kept gets an empty entry so that the positions still match.
void StoreWriter::known_symbol_keys(TrapToStore& trap) const {
    const std::shared_lock<std::shared_mutex> lock(symbol_keys_mutex_);
    trap.name_keys_generation = key_generation_;
    trap.name_keys.clear();
    trap.name_keys.reserve(trap.facts.frame_names.size());
    std::string key;
    for (const auto& [module, symbol] : trap.facts.frame_names) {
        key.assign(module);
        // The zero character keeps module and symbol apart: without it "ab" + "c" and "a" + "bc"
        // would share a key. symbol_key must build the same text or nothing would be found here.
        key += '\0';
        key += symbol;
        trap.name_keys.push_back(kept_symbol_key(key));
    }
}

// Finds the number of a name in the kept maps, then in frame_symbols, and at last inserts a new
// row. Its insert belongs to the open group, which is why a rollback has to forget the kept
// numbers.
std::int64_t StoreWriter::symbol_key(const std::string& module, const std::string& symbol) {
    key_text_.assign(module);
    key_text_ += '\0';
    key_text_ += symbol;
    // Read without the lock: only this thread writes the numbers (8).
    if (const auto found = symbol_keys_.find(std::string_view(key_text_)); found != symbol_keys_.end()) {
        return found->second;
    }
    // A name of the turn before is kept again among the recent ones.
    if (const auto found = older_symbol_keys_.find(std::string_view(key_text_)); found != older_symbol_keys_.end()) {
        // Copied out first, because keep_symbol_key may replace the older map and with it the
        // entry that found points to.
        const std::int64_t key = found->second;
        const std::unique_lock<std::shared_mutex> lock(symbol_keys_mutex_);
        keep_symbol_key(key_text_, key);
        return key;
    }
    std::vector<Row> rows =
        database_.query("SELECT symbol_key FROM frame_symbols WHERE symbol = ? AND module = ?", {symbol, module});
    if (rows.empty()) {
        // The next number is taken within the statement: an empty table gives 0 + 1 = 1, a highest
        // key of 41 gives 42. The number is not returned, so the row is queried again.
        database_.execute(
            "INSERT INTO frame_symbols (symbol_key, module, symbol) "
            "SELECT coalesce(max(symbol_key), 0) + 1, CAST(? AS TEXT), CAST(? AS TEXT) FROM frame_symbols",
            {module, symbol});
        rows =
            database_.query("SELECT symbol_key FROM frame_symbols WHERE symbol = ? AND module = ?", {symbol, module});
    }
    // at throws if the row is still not there, and add_trap then abandons the group.
    const std::int64_t key = as_int(rows.at(0).at(0));
    const std::unique_lock<std::shared_mutex> lock(symbol_keys_mutex_);
    keep_symbol_key(key_text_, key);
    return key;
}

// Adds one stored trap to all three maps in memory; write_counts later merges them into the
// tables. Call it once per newly inserted trap, since a second call would count the trap twice.
void StoreWriter::count_in(const TrapToStore& trap, const std::string& dump_key, const std::string& day) {
    const TrapFacts& facts = trap.facts;
    TotalsCount& totals = totals_counts_[facts.signature_id];
    const TrapEnd end{dump_key, trap.added, trap.trap_id, facts.release_number};
    // The same three keys, in the same order, as in recount_where and write_counts. They must
    // agree, or a recount would name other first and last traps than the running counts do.
    const auto order = [](const TrapEnd& e) { return std::tie(e.dump_key, e.added, e.trap_id); };
    // operator[] makes an entry with no traps for a new signature, so an old count of 0 means the
    // ends and releases have nothing to be compared with yet.
    if (totals.traps++ == 0) {
        totals.signature = facts.signature;
        totals.first = totals.last = end;
        totals.lowest_release = totals.highest_release = facts.release_number;
    } else {
        if (order(end) < order(totals.first)) totals.first = end;
        if (order(end) > order(totals.last)) totals.last = end;
        // Kept apart from the ends: if release 7 dumped first and release 5 later,
        // first.release_number is 7 while lowest_release is 5.
        totals.lowest_release = std::min(totals.lowest_release, facts.release_number);
        totals.highest_release = std::max(totals.highest_release, facts.release_number);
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
    ++traps_counted_;
}

void StoreWriter::write_counts() {
    // The ends are the stored ones unless this group's come before (first)
    // or after (last) them, by dump key, received time and trap id; every
    // SET reads the row as it was.
    static const std::string totals_sql = [] {
        // Row values compare from left to right: with equal dump keys and received times the
        // smaller trap id comes first.
        const std::string first_is_new =
            "(excluded.first_dump, excluded.first_added, excluded.first_trap_id) < "
            "(sig_totals.first_dump, sig_totals.first_added, sig_totals.first_trap_id)";
        const std::string last_is_new =
            "(excluded.last_dump, excluded.last_added, excluded.last_trap_id) > "
            "(sig_totals.last_dump, sig_totals.last_added, sig_totals.last_trap_id)";
        // In an upsert, excluded is the row that could not be inserted, here this group's counts:
        // 10 stored traps and 3 new ones give 13. The signature text is not in the SET list, so
        // the stored one stays.
        std::string sql = std::string("INSERT INTO sig_totals (") + TOTALS_COLUMNS +
                          ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (signature_id) DO UPDATE SET "
                          "traps = sig_totals.traps + excluded.traps, "
                          "first_release_number = CASE WHEN excluded.first_release_number < "
                          "sig_totals.first_release_number THEN excluded.first_release_number "
                          "ELSE sig_totals.first_release_number END, "
                          "last_release_number = CASE WHEN excluded.last_release_number > "
                          "sig_totals.last_release_number THEN excluded.last_release_number "
                          "ELSE sig_totals.last_release_number END";
        // All four columns hang on one condition, so they keep describing one and the same trap.
        for (const char* column : {"first_dump", "first_added", "first_trap_id", "first_trap_release_number"}) {
            sql += std::string(", ") + column + " = CASE WHEN " + first_is_new + " THEN excluded." + column +
                   " ELSE sig_totals." + column + " END";
        }
        for (const char* column : {"last_dump", "last_added", "last_trap_id", "last_trap_release_number"}) {
            sql += std::string(", ") + column + " = CASE WHEN " + last_is_new + " THEN excluded." + column +
                   " ELSE sig_totals." + column + " END";
        }
        return sql;
    }();
    for (const auto& [signature_id, totals] : totals_counts_) {
        // The values follow TOTALS_COLUMNS: the lowest and highest release come before the details
        // of the first trap and then the last.
        database_.execute(totals_sql, {signature_id, totals.signature, totals.traps, totals.first.dump_key,
                                       totals.last.dump_key, totals.lowest_release, totals.highest_release,
                                       totals.first.added, totals.first.trap_id, totals.first.release_number,
                                       totals.last.added, totals.last.trap_id, totals.last.release_number});
    }
    for (const auto& [key, release] : release_counts_) {
        database_.execute(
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
        database_.execute(
            "INSERT INTO sig_days (signature_id, day, traps) VALUES (?, ?, ?) ON CONFLICT (signature_id, day) "
            "DO UPDATE SET traps = sig_days.traps + excluded.traps",
            {key.first, key.second, traps});
    }
    // Counts left here would be added again by the next group. If a statement above throws, finish
    // clears them through abandon instead.
    forget_counts();
}

// Runs for stored traps and duplicates alike, so a group ends after GROUP_SIZE of both together. A
// refused trap does not reach it.
void StoreWriter::trap_done() {
    if (++traps_in_group_ >= GROUP_SIZE) finish();
    assert_writer_state();
}

// Stores one trap and tells whether it was added, was there already, or changed while its bytes
// were read. Only the last outcome takes back the trap's own rows and leaves the rest of the
// group; an exception takes back the group.
AddOutcome StoreWriter::add_trap(const TrapToStore& trap) {
    const Call call(*this);
    // Outside the try block because it abandons the group itself when it fails.
    begin_group_if_needed();
    Database& db = database_;
    const TrapFacts& facts = trap.facts;
    const std::string dump_key = dump_key_of(facts);
    const std::string day = dump_key.substr(0, 10);
    // Static, so that the reference below has an empty list to bind to when the trap brings no
    // symbol files.
    static const std::vector<UsedSymbolFile> NONE;
    const std::vector<UsedSymbolFile>& symbol_files = trap.symbol_files ? *trap.symbol_files : NONE;
    const std::string set_id = !trap.symbol_set.empty() ? trap.symbol_set : symbol_set_id(symbol_files);
    // 5: only bytes read again now may be refused, and cost a savepoint.
    const bool may_be_refused = trap.packed.empty() || (!set_id.empty() && !known_sets_.contains(set_id));
    try {
        if (may_be_refused) {
            // Needed when the trap's bytes come without a packed form or when its symbol set is
            // not yet known here. The other traps are spared the two extra statements.
            db.execute_script("SAVEPOINT one_trap");
            in_savepoint_ = true;
        }
        // The row goes in before any bytes, so a trap id already stored shows as 0 inserted rows
        // before the blob work starts. The values must follow the 29 names of TRAP_COLUMNS.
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
             optional_name(facts.access),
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
             optional_name(facts.severity),
             optional_name(facts.severity_certainty),
             optional_text(facts.severity_summary)});
        // Comes before the duplicate test on purpose: a stored trap that arrives under another
        // name or from another source still gains a row here.
        db.execute(
            "INSERT INTO trap_names (trap_id, name, source, added) VALUES (?, ?, ?, ?) "
            "ON CONFLICT (trap_id, name, source) DO NOTHING",
            {trap.trap_id, trap.name, trap.source, trap.added});
        if (inserted == 0) {
            if (in_savepoint_) db.execute_script("RELEASE SAVEPOINT one_trap");
            in_savepoint_ = false;
            // The duplicate goes past count_in, since its first arrival is already in the
            // aggregates.
            trap_done();
            return AddOutcome::already_stored;
        }
        bool whole = true;
        if (trap.packed.empty()) {
            // Of the two ways to store the bytes only this one can refuse them, which fits the
            // savepoint being set whenever packed is empty.
            whole = insert_read_blob(db, trap.trap_id, trap.size, TRAP_BLOB, trap.read, !trap.read_hashed);
        } else {
            insert_packed_blob(db, trap.trap_id, trap.size, TRAP_BLOB, trap.packed);
        }
        // 5: a set this connection knows has its rows and bytes already.
        if (whole && !set_id.empty() && !known_sets_.contains(set_id) &&
            db.query("SELECT 1 FROM symbol_sets WHERE set_id = ? LIMIT 1", {set_id}).empty()) {
            whole = insert_symbol_files(db, symbol_files);
            for (const UsedSymbolFile& symbol : symbol_files) {
                if (!whole) break;
                db.execute(
                    "INSERT INTO symbol_sets (set_id, name, sha) VALUES (?, ?, ?) "
                    "ON CONFLICT (set_id, name) DO NOTHING",
                    {set_id, symbol.name, symbol.sha});
            }
        }
        if (!whole) {
            assert(in_savepoint_ && "only a trap in the savepoint may be refused (5)");
            // ROLLBACK TO undoes the trap's rows but leaves the savepoint itself in place, so it
            // is released as well. Earlier traps of the group stay, and this one is neither
            // counted in nor added to the group's size.
            db.execute_script("ROLLBACK TO SAVEPOINT one_trap");
            db.execute_script("RELEASE SAVEPOINT one_trap");
            in_savepoint_ = false;
            forget_keys();  // 6
            assert_writer_state();
            return AddOutcome::changed_while_read;
        }
        // Noted only once the set's rows were found or written. If a later step throws, abandon
        // empties known_sets_ again.
        if (!set_id.empty()) known_sets_.insert(set_id);
        std::vector<std::int64_t> name_keys;
        name_keys.reserve(facts.frame_names.size());
        // Numbers looked up ahead count only if there is one entry per name and no rollback came
        // between, as they may belong to rows that were undone. A single empty entry falls back to
        // symbol_key.
        const bool looked_up =
            trap.name_keys.size() == facts.frame_names.size() && trap.name_keys_generation == key_generation_;  // 7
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
            // One pass over the frames serves all records, which needs both in ascending record
            // order. With records 0, 1, 2 and frames of records 0, 0, 2, the first gets two
            // frames, the second an empty text and the third one.
            frames.clear();
            while (frame != facts.frames.end() && frame->record < record.index) ++frame;
            for (; frame != facts.frames.end() && frame->record == record.index; ++frame) {
                // An index beyond the names is not used; the frame then falls back to its own
                // symbol, and without one to its address.
                if (frame->name && *frame->name < name_keys.size()) {
                    append_named_frame(frames, name_keys[*frame->name], frame->offset.value_or(0));
                } else if (frame->symbol) {
                    append_named_frame(frames, symbol_key(frame->module.value_or(""), *frame->symbol),
                                       frame->offset.value_or(0));
                } else {
                    append_unnamed_frame(frames, frame->address);
                }
            }
            db.execute(
                "INSERT INTO trap_records (trap_id, idx, release, pid, tid, exception_code, signature, cut_short, "
                "frames) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {trap.trap_id, record.index, record.release, static_cast<std::int64_t>(record.pid),
                 static_cast<std::int64_t>(record.tid), optional_number(record.exception_code), record.signature,
                 optional_text(record.cut_short), frames});
        }
        if (!facts.symbol_slots.empty()) {
            // The found slots as numbers in the trap's one row; each other
            // slot a row of its own.
            std::string found;
            std::optional<std::string> executable;
            for (const SymbolSlotFacts& slot : facts.symbol_slots) {
                // Taken before the test for found, because a found slot leaves only its number and
                // its module name would otherwise be lost.
                if (slot.slot == EXECUTABLE_SLOT) executable = slot.module;
                if (slot.state == SymbolFileState::found) {
                    if (!found.empty()) found += ' ';
                    // With slots 0, 1 and 3 found and 2 not, the text becomes "0 1 3" and slot 2
                    // gets its own row below.
                    found += std::to_string(slot.slot);
                    continue;
                }
                db.execute(
                    "INSERT INTO trap_symbol_slots (trap_id, slot, module, state, reason, trap_stamp, symbol_stamp) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?)",
                    {trap.trap_id, slot.slot, slot.module, std::string(symbol_file_state_name(slot.state)),
                     slot.reason ? Value(std::string(missing_reason_name(*slot.reason))) : Value(nullptr),
                     optional_text(slot.trap_stamp), optional_text(slot.symbol_stamp)});
            }
            // Written even when no slot was found, with an empty list; a trap without any slots
            // has no row at all.
            db.execute("INSERT INTO trap_symbol_files (trap_id, found_slots, executable) VALUES (?, ?, ?)",
                       {trap.trap_id, found, optional_text(executable)});
        }
        // Counted only when all its rows are in, so a refused trap never has to be taken out of
        // the counts.
        count_in(trap, dump_key, day);
        if (in_savepoint_) db.execute_script("RELEASE SAVEPOINT one_trap");
        in_savepoint_ = false;
    } catch (...) {
        // Takes back the earlier traps of the open group too, although their calls returned added;
        // they have to be added again.
        abandon();  // 4
        throw;
    }
    // Outside the try block, as finish abandons the group itself if the commit fails. Its
    // exception leaves add_trap in place of an outcome.
    trap_done();
    return AddOutcome::added;
}

}  // namespace qmx::store
