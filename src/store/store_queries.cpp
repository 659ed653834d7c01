// The store's queries: ids from prefixes, top, new, regressed, a
// signature's history, a trap as stored, the search of frames, and the
// bytes of a blob. They read, and begin no transaction.
#include <algorithm>
#include <map>
#include <tuple>

#include "model/value_names.h"
#include "store/crash_store.h"
#include "store/frames_text.h"
#include "store/store_browse.h"
#include "store/store_rows.h"
#include "symbols/module_table.h"
#include "trapfile/release_text.h"

namespace qmx::store {

namespace {

// Takes lower case digits alone, so callers pass the text through lower() first. At least 8 digits
// are asked for, and a whole id of up to 64 passes as well as a part.
bool is_hex_prefix(const std::string& text) {
    if (text.size() < 8 || text.size() > 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Changes only the letters A to F: "ABCDEF12" becomes "abcdef12", while a "G" is left as it is and
// is_hex_prefix then refuses it.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// " AND <the signature has a trap of at least `severity`>", its
// parameters added; "" without a severity.
std::string severity_condition(const std::optional<Severity>& severity, std::vector<Value>& parameters) {
    // The text refers to the outer query's t.signature_id, so the caller's query must name a table
    // t. The names are added at the end of `parameters`: call this when the list holds just the
    // values whose places come before the condition, and add later ones, such as the limit,
    // afterwards.
    if (!severity) return {};
    std::string in;
    for (const Severity level : SEVERITIES_FROM_HIGHEST) {
        in += in.empty() ? "?" : ", ?";
        parameters.emplace_back(std::string(severity_name(level)));
        // Stops after the asked level has been added, so the list runs from the highest down to
        // and including it. Asking for the second highest gives "?, ?" and two parameters.
        if (*severity == level) break;
    }
    return " AND EXISTS (SELECT 1 FROM traps s WHERE s.signature_id = t.signature_id AND s.severity IN (" + in + "))";
}

// The numbers of a trap_symbol_files row's found_slots ("0 2 8 54"):
// those of slots 0 to 54 alone, whatever else the text holds.
std::vector<std::int64_t> slot_numbers(std::string_view text) {
    // Reads digit by digit, with -1 for no number begun; any character but a digit ends a number.
    std::vector<std::int64_t> numbers;
    std::int64_t number = -1;
    // Goes one step past the end, where a blank is supposed, so that a number at the very end of
    // the text is also taken.
    for (std::size_t at = 0; at <= text.size(); ++at) {
        const char c = at < text.size() ? text[at] : ' ';
        if (c >= '0' && c <= '9') {
            number = (number < 0 ? 0 : number) * 10 + (c - '0');
            // Holds a number that is too large at one past the last slot. It can then neither
            // overflow, however many digits follow, nor come back into range: with a last slot of
            // 54, "554" goes 5, 55, then 554 cut to 55, and is dropped.
            if (number > EXECUTABLE_SLOT) number = EXECUTABLE_SLOT + 1;
            continue;
        }
        if (number >= 0 && number <= EXECUTABLE_SLOT) numbers.push_back(number);
        number = -1;
    }
    return numbers;
}

}  // namespace

// Gives an id only when the prefix names exactly one trap. A malformed prefix, one that matches
// nothing and one that matches several all give none, and the caller cannot tell them apart.
std::optional<std::string> CrashStore::trap_id_of(const std::string& prefix) {
    const std::string key = lower(prefix);
    if (!is_hex_prefix(key)) return std::nullopt;
    // A range in place of a pattern: "~" sorts after the hex digits, so "abcdef12" to "abcdef12~"
    // holds the ids that begin with it. Two rows are enough to learn that the prefix is ambiguous.
    const std::vector<Row> rows = database_->query(
        "SELECT trap_id FROM traps WHERE trap_id >= ? AND trap_id < ? ORDER BY trap_id LIMIT 2", {key, key + "~"});
    if (rows.size() != 1) return std::nullopt;
    return as_text(rows[0][0]);
}

// Works as trap_id_of, but over sig_totals and not over traps, where a signature's id stands once
// for each of its traps and would look ambiguous.
std::optional<std::string> CrashStore::signature_id_of(const std::string& prefix) {
    const std::string key = lower(prefix);
    if (!is_hex_prefix(key)) return std::nullopt;
    const std::vector<Row> rows = database_->query(
        "SELECT signature_id FROM sig_totals WHERE signature_id >= ? AND signature_id < ? ORDER BY signature_id "
        "LIMIT 2",
        {key, key + "~"});
    if (rows.size() != 1) return std::nullopt;
    return as_text(rows[0][0]);
}

bool CrashStore::has_release(std::int64_t release_number) {
    return !database_->query("SELECT 1 FROM sig_releases WHERE release_number = ? LIMIT 1", {release_number}).empty();
}

// Reads columns by position, so each query that feeds it must select the same nine in this order;
// further columns may follow, as in regressed(). It also runs queries of its own for the severity
// and the releases, which makes a long list of summaries cost several queries a row.
SignatureSummary CrashStore::summary_of(const Row& row) {
    SignatureSummary summary;
    summary.signature_id = as_text(row[0]);
    summary.signature = as_text(row[1]);
    // The count is whatever the query put third: the whole total from sig_totals, but in top() the
    // traps its filter counts.
    summary.traps = as_int(row[2]);
    summary.first_dump = as_text(row[3]);
    summary.last_dump = as_text(row[4]);
    // Columns 5 and 6 are the first and last release by number, 7 and 8 the releases of the first
    // and last trap. They can differ when an older release is still in use and traps later than a
    // newer one.
    summary.oldest_release = release_text(static_cast<std::uint16_t>(as_int(row[5])));
    summary.newest_release = release_text(static_cast<std::uint16_t>(as_int(row[6])));
    summary.first_release = release_text(static_cast<std::uint16_t>(as_int(row[7])));
    summary.last_release = release_text(static_cast<std::uint16_t>(as_int(row[8])));
    // The highest severity of the signature's traps, through their index
    // by signature and severity.
    for (const Severity level : SEVERITIES_FROM_HIGHEST) {
        // Asked from the highest level down and ended at the first hit, so at most one query a
        // level. A signature whose traps have none of these severities keeps an empty one.
        if (!database_
                 ->query("SELECT 1 FROM traps WHERE signature_id = ? AND severity = ? LIMIT 1",
                         {summary.signature_id, std::string(severity_name(level))})
                 .empty()) {
            summary.severity = level;
            break;
        }
    }
    // No filter reaches this query: the releases listed are all of the signature's, even where
    // summary.traps counts only some of its traps.
    for (const Row& release : database_->query(
             "SELECT release, release_number, traps FROM sig_releases WHERE signature_id = ? ORDER BY release_number",
             {summary.signature_id})) {
        summary.releases.push_back({as_text(release[0]), as_int(release[1]), as_int(release[2])});
    }
    return summary;
}

// Has four forms of one query, which differ in where the count comes from: aggregates where they
// can answer, the traps themselves for a time range. All select the columns summary_of expects,
// and break equal counts by signature id, so the order is the same from call to call.
std::vector<SignatureSummary> CrashStore::top(const TopFilter& filter) {
    std::vector<Row> rows;
    const std::string totals = "t.signature_id, t.signature, ";
    const std::string rest =
        ", t.first_dump, t.last_dump, t.first_release_number, t.last_release_number, t.first_trap_release_number, "
        "t.last_trap_release_number";
    // A time range goes to the next form even with exact_symbols set, since the aggregates used
    // here know no times; that form has its own test for the symbols.
    if (filter.exact_symbols && !filter.since && !filter.until) {
        // The aggregate's count less the traps of another time stamp's
        // symbol file, found through the slots' index by state: few, as a
        // rule, so that no trap of the others is read.
        std::vector<Value> parameters;
        // DISTINCT makes a trap count once however many of its slots have the state. A signature
        // of 10 traps, of which 3 have such slots, one of them in two slots, is left with 7, not
        // 6.
        std::string other =
            "(SELECT tr.signature_id, count(*) AS n FROM (SELECT DISTINCT trap_id FROM "
            "trap_symbol_slots WHERE state = ?) x JOIN traps tr ON tr.trap_id = x.trap_id";
        parameters.emplace_back(std::string(symbol_file_state_name(SymbolFileState::other_stamp)));
        if (filter.release_number) {
            // With a release, the subtracted traps must be of that release too, as they are taken
            // from that release's count.
            other += " WHERE tr.release_number = ?";
            parameters.emplace_back(*filter.release_number);
        }
        other += " GROUP BY tr.signature_id) o";
        std::string from = " FROM sig_totals t";
        std::string count = "t.traps";
        std::string where = " WHERE 1 = 1";
        if (filter.release_number) {
            from = " FROM sig_releases r JOIN sig_totals t ON t.signature_id = r.signature_id";
            count = "r.traps";
            where = " WHERE r.release_number = ?";
        }
        // The join leaves n null for a signature with no such traps; without coalesce the
        // difference would be null and the signature would fall out of the answer.
        const std::string left = "(" + count + " - coalesce(o.n, 0))";
        // The parameters in the order of their places: the join's, then the
        // condition's.
        std::vector<Value> ordered = parameters;
        // The release is bound twice, in the subquery and in the outer condition. With release 12,
        // the list is the state's name, 12, 12, then the severities, then the limit.
        if (filter.release_number) ordered.emplace_back(*filter.release_number);
        const std::string severity = severity_condition(filter.severity, ordered);
        ordered.emplace_back(filter.limit);
        // Signatures with nothing left after the subtraction are dropped, so they take no place
        // within the limit.
        rows = database_->query("SELECT " + totals + left + rest + from + " LEFT JOIN " + other +
                                    " ON o.signature_id = t.signature_id" + where + " AND " + left + " > 0" + severity +
                                    " ORDER BY " + left + " DESC, t.signature_id LIMIT ?",
                                ordered);
    } else if (filter.since || filter.until) {
        // A time range counts the traps in it, through the index of dump times.
        std::string where = " WHERE 1 = 1";
        std::vector<Value> parameters;
        // The start is inclusive and the end exclusive, so of two ranges that meet at a key, only
        // the later counts a trap at that key.
        if (filter.since) {
            where += " AND dump_key >= ?";
            parameters.push_back(*filter.since);
        }
        if (filter.until) {
            where += " AND dump_key < ?";
            parameters.push_back(*filter.until);
        }
        if (filter.release_number) {
            where += " AND release_number = ?";
            parameters.push_back(*filter.release_number);
        }
        if (filter.exact_symbols) {
            where +=
                " AND NOT EXISTS (SELECT 1 FROM trap_symbol_slots s WHERE s.trap_id = traps.trap_id AND "
                "s.state = ?)";
            parameters.emplace_back(std::string(symbol_file_state_name(SymbolFileState::other_stamp)));
        }
        // Stands outside the grouped subquery, so it asks for a severe trap of the signature at
        // any time, not for one within the range. Its placeholders follow those of the inner
        // WHERE, and the parameters are added in that order.
        const std::string severity = severity_condition(filter.severity, parameters);
        parameters.push_back(filter.limit);
        rows = database_->query("SELECT " + totals + "c.n" + rest +
                                    " FROM (SELECT signature_id, count(*) AS n FROM traps" + where +
                                    " GROUP BY signature_id) c JOIN sig_totals t ON t.signature_id = c.signature_id "
                                    "WHERE 1 = 1" +
                                    severity + " ORDER BY c.n DESC, t.signature_id LIMIT ?",
                                parameters);
    } else if (filter.release_number) {
        std::vector<Value> parameters;
        // One release without a time range needs no trap counted: sig_releases holds the number
        // for each signature and release.
        parameters.emplace_back(*filter.release_number);
        const std::string severity = severity_condition(filter.severity, parameters);
        parameters.emplace_back(filter.limit);
        rows = database_->query("SELECT " + totals + "r.traps" + rest +
                                    " FROM sig_releases r JOIN sig_totals t ON t.signature_id = r.signature_id "
                                    "WHERE r.release_number = ?" +
                                    severity + " ORDER BY r.traps DESC, t.signature_id LIMIT ?",
                                parameters);
    } else {
        std::vector<Value> parameters;
        const std::string severity = severity_condition(filter.severity, parameters);
        parameters.emplace_back(filter.limit);
        rows = database_->query("SELECT " + totals + "t.traps" + rest + " FROM sig_totals t WHERE 1 = 1" + severity +
                                    " ORDER BY t.traps DESC, t.signature_id LIMIT ?",
                                parameters);
    }
    std::vector<SignatureSummary> result;
    for (const Row& row : rows) result.push_back(summary_of(row));
    return result;
}

// Selects by the first release by number, not by the release of the earliest trap; the two are
// separate columns. The most frequent signatures come first.
std::vector<SignatureSummary> CrashStore::first_seen_in(std::int64_t release_number) {
    std::vector<SignatureSummary> result;
    for (const Row& row : database_->query(std::string("SELECT ") + SUMMARY_COLUMNS +
                                               " FROM sig_totals WHERE first_release_number = ? "
                                               "ORDER BY traps DESC, signature_id",
                                           {release_number})) {
        result.push_back(summary_of(row));
    }
    return result;
}

// A trap in the marked release itself counts as a return. Marked fixed in 12, with 5 traps in 11,
// 2 in 12 and 4 in 13, a signature has 6 traps since the fix. A marked signature with none from
// that release on finds no row to join and is left out.
std::vector<Regression> CrashStore::regressed() {
    std::vector<Regression> result;
    // The join gives a row for each later release, and the grouping folds them into one a
    // signature. The totals are in the GROUP BY only because they are selected beside the sum.
    const std::vector<Row> rows = database_->query(
        "SELECT t.signature_id, t.signature, t.traps, t.first_dump, t.last_dump, t.first_release_number, "
        "t.last_release_number, t.first_trap_release_number, t.last_trap_release_number, m.release, sum(r.traps) "
        "FROM marks m JOIN sig_totals t ON t.signature = m.signature "
        "JOIN sig_releases r ON r.signature_id = t.signature_id AND r.release_number >= m.release_number "
        "GROUP BY t.signature_id, t.signature, t.traps, t.first_dump, t.last_dump, t.first_release_number, "
        "t.last_release_number, t.first_trap_release_number, t.last_trap_release_number, m.release "
        "ORDER BY sum(r.traps) DESC, t.signature_id");
    for (const Row& row : rows) {
        Regression regression;
        regression.summary = summary_of(row);
        // The two columns after the summary's own; adding one to the summary moves these as well,
        // through the constant.
        regression.fixed_in = as_text(row[SUMMARY_COLUMN_COUNT]);
        regression.traps_since_fix = as_int(row[SUMMARY_COLUMN_COUNT + 1]);
        result.push_back(std::move(regression));
    }
    return result;
}

// None when the signature has no totals row, even if a mark for its text remains; orphaned_marks
// lists those.
std::optional<SignatureHistory> CrashStore::signature(const std::string& signature_id) {
    const std::vector<Row> rows = database_->query(
        std::string("SELECT ") + SUMMARY_COLUMNS + " FROM sig_totals WHERE signature_id = ?", {signature_id});
    if (rows.empty()) return std::nullopt;
    SignatureHistory history;
    history.summary = summary_of(rows[0]);
    for (const Row& day :
         database_->query("SELECT day, traps FROM sig_days WHERE signature_id = ? ORDER BY day", {signature_id})) {
        history.days.emplace_back(as_text(day[0]), as_int(day[1]));
    }
    // The oldest 1000 traps at most, so the list can be shorter than summary.traps says. The
    // source is that of the earliest added entry under the trap's first name, or empty text when
    // there is no such entry. Both lists are filled from the same rows and agree in order.
    for (const Row& trap : database_->query(
             "SELECT t.trap_id, t.first_name, coalesce((SELECT n.source FROM trap_names n WHERE n.trap_id = "
             "t.trap_id AND n.name = t.first_name ORDER BY n.added, n.source LIMIT 1), ''), t.dump_key, t.release "
             "FROM traps t WHERE t.signature_id = ? ORDER BY t.dump_key, t.trap_id LIMIT 1000",
             {signature_id})) {
        history.trap_ids.push_back(as_text(trap[0]));
        history.traps.push_back(
            {as_text(trap[0]), as_text(trap[1]), as_text(trap[2]), as_text(trap[3]), as_text(trap[4])});
    }
    // Asked once for all the listed traps, which takes a few grouped queries and not two for each
    // trap. A trap missing from the answer keeps no value, different from an empty list.
    std::map<std::string, std::vector<SymbolSlotFacts>> slots = symbol_slots(history.trap_ids);
    for (SignatureHistory::Trap& trap : history.traps) {
        if (const auto found = slots.find(trap.trap_id); found != slots.end()) {
            trap.symbol_slots = std::move(found->second);
        }
    }
    // Looked up by the signature's text, which is the key of a mark, and not by the id.
    const std::vector<Row> marks = database_->query(
        "SELECT signature, signature_id, release, marked FROM marks WHERE signature = ?", {history.summary.signature});
    if (!marks.empty()) {
        history.mark = Mark{as_text(marks[0][0]), as_text(marks[0][1]), as_text(marks[0][2]), as_text(marks[0][3])};
    }
    return history;
}

// Puts together two tables: one row a trap with its found slots packed into a text, and one row
// for each slot in another state. Traps without kept facts are absent from the map.
std::map<std::string, std::vector<SymbolSlotFacts>> CrashStore::symbol_slots(const std::vector<std::string>& trap_ids) {
    std::map<std::string, std::vector<SymbolSlotFacts>> result;
    std::vector<Value> group;
    for (std::size_t first = 0; first < trap_ids.size(); first += ROWS_PER_STATEMENT) {
        const std::size_t end = std::min(trap_ids.size(), first + ROWS_PER_STATEMENT);
        group.assign(trap_ids.begin() + static_cast<std::ptrdiff_t>(first),
                     trap_ids.begin() + static_cast<std::ptrdiff_t>(end));
        const std::string list = placeholder_list(group.size());
        // The found slots of each trap whose facts the store kept...
        for (const Row& row : database_->query(
                 "SELECT trap_id, found_slots, executable FROM trap_symbol_files WHERE trap_id IN (" + list + ")",
                 group)) {
            if (row.size() != 3) continue;
            // Makes the trap's entry even if its text names no slot, so that facts which say "none
            // found" differ from no facts at all.
            std::vector<SymbolSlotFacts>& slots = result[as_text(row[0])];
            const std::optional<std::string> executable = text_or_none(row[2]);
            for (const std::int64_t number : slot_numbers(as_text(row[1]))) {
                // Only the slot and its module are set here. The state is left at the struct's
                // default, which must therefore stay the one for a found file.
                SymbolSlotFacts slot;
                slot.slot = number;
                // The executable's name differs from program to program, so it comes from the row;
                // the other slots have fixed names in the module table.
                slot.module = number == EXECUTABLE_SLOT
                                  ? executable.value_or("")
                                  : std::string(module_name_for_index(static_cast<std::uint32_t>(number)));
                slots.push_back(std::move(slot));
            }
        }
        // ...and the others, each with its own row.
        for (const Row& row : database_->query("SELECT trap_id, slot, module, state, reason, trap_stamp, symbol_stamp "
                                               "FROM trap_symbol_slots WHERE trap_id IN (" +
                                                   list + ")",
                                               group)) {
            if (row.size() != 7) continue;
            const std::optional<SymbolFileState> state = symbol_file_state_named(as_text(row[3]));
            // A row of a state this qmxtrap does not know says nothing it can show.
            if (!state) continue;
            SymbolSlotFacts slot;
            slot.slot = as_int(row[1]);
            slot.module = as_text(row[2]);
            slot.state = *state;
            if (const std::optional<std::string> reason = text_or_none(row[4])) {
                slot.reason = missing_reason_named(*reason);
            }
            slot.trap_stamp = text_or_none(row[5]);
            slot.symbol_stamp = text_or_none(row[6]);
            result[as_text(row[0])].push_back(std::move(slot));
        }
    }
    // The found slots were added first and the others after them, so the two runs are merged by
    // number: found 0, 2 and 54 with a missing 7 become 0, 2, 7, 54.
    for (auto& [trap_id, slots] : result) {
        std::stable_sort(slots.begin(), slots.end(),
                         [](const SymbolSlotFacts& a, const SymbolSlotFacts& b) { return a.slot < b.slot; });
    }
    return result;
}

// Gathers one trap from several tables by its full id; prefixes go through trap_id_of first.
// Without Frames::read the records still come, but facts.frames stays empty and no frame text is
// fetched or unpacked.
std::optional<StoredTrap> CrashStore::trap(const std::string& trap_id, Frames frames) {
    const std::vector<Row> rows =
        database_->query(std::string("SELECT ") + TRAP_COLUMNS + " FROM traps WHERE trap_id = ?", {trap_id});
    if (rows.empty() || rows[0].size() != TRAP_COLUMN_COUNT) return std::nullopt;
    // The numbers below are positions in TRAP_COLUMNS, so a column added in its middle moves those
    // after it. Positions 9 and 10 are not read here.
    const Row& row = rows[0];
    StoredTrap trap;
    trap.trap_id = as_text(row[0]);
    trap.size = static_cast<std::uint64_t>(as_int(row[1]));
    trap.first_name = as_text(row[2]);
    trap.added = as_text(row[3]);
    TrapFacts& facts = trap.facts;
    facts.release = as_text(row[4]);
    facts.release_number = as_int(row[5]);
    facts.program = as_text(row[6]);
    facts.dump_time = as_text(row[7]);
    facts.dump_utc = text_or_none(row[8]);
    facts.pid = static_cast<std::uint32_t>(as_int(row[11]));
    facts.tid = static_cast<std::uint32_t>(as_int(row[12]));
    facts.exception_code = number_or_none(row[13]);
    facts.access = access_or_none(row[14]);
    facts.signature = as_text(row[15]);
    facts.signature_id = as_text(row[16]);
    facts.rules_id = as_text(row[17]);
    facts.likely_cause = text_or_none(row[18]);
    facts.run_end = as_text(row[19]);
    facts.damaged = as_int(row[20]) != 0;
    facts.record_count = as_int(row[21]);
    trap.symbol_path = as_text(row[22]);
    // Zero is an offset in its own right, so a null column leaves the field unset and is not read
    // as 0.
    if (!is_null(row[23])) facts.utc_offset = as_int(row[23]);
    const std::string set_id = as_text(row[24]);
    facts.severity_rule = text_or_none(row[25]);
    facts.severity = severity_or_none(row[26]);
    facts.severity_certainty = certainty_or_none(row[27]);
    facts.severity_summary = text_or_none(row[28]);
    for (const Row& name : database_->query(
             "SELECT name, source, added FROM trap_names WHERE trap_id = ? ORDER BY added, name, source", {trap_id})) {
        trap.names.push_back({as_text(name[0]), as_text(name[1]), as_text(name[2])});
    }
    // An inner join: a file of the set is listed only when its blob row exists, as the size comes
    // from there.
    for (const Row& symbol : database_->query("SELECT s.name, s.sha, b.size FROM symbol_sets s JOIN blobs b ON "
                                              "b.sha = s.sha WHERE s.set_id = ? ORDER BY s.name",
                                              {set_id})) {
        trap.symbols.push_back({as_text(symbol[0]), as_text(symbol[1]), static_cast<std::uint64_t>(as_int(symbol[2]))});
    }
    // The names already looked up, kept over all the records of this trap: stacks repeat the same
    // functions, and each key is then queried once.
    std::map<std::int64_t, std::pair<std::string, std::string>> names;
    const bool with_frames = frames == Frames::read;
    for (const Row& record :
         database_->query(std::string("SELECT idx, release, pid, tid, exception_code, signature, cut_short") +
                              (with_frames ? ", frames" : "") + " FROM trap_records WHERE trap_id = ? ORDER BY idx",
                          {trap_id})) {
        facts.records.push_back({as_int(record[0]), as_text(record[1]), static_cast<std::uint32_t>(as_int(record[2])),
                                 static_cast<std::uint32_t>(as_int(record[3])), number_or_none(record[4]),
                                 as_text(record[5]), text_or_none(record[6])});
        if (!with_frames) continue;
        // Starts again for each record, so a frame is identified by its record and position
        // together.
        std::int64_t position = 0;
        for (const PackedFrame& packed : unpack_frames(as_text(record[7]))) {
            StoredFrame frame;
            frame.record = as_int(record[0]);
            frame.position = position++;
            frame.address = packed.address;
            // A frame without a symbol key keeps its address alone; module, symbol and offset stay
            // at their defaults.
            if (packed.symbol_key) {
                auto found = names.find(*packed.symbol_key);
                if (found == names.end()) {
                    const std::vector<Row> name = database_->query(
                        "SELECT module, symbol FROM frame_symbols WHERE symbol_key = ?", {*packed.symbol_key});
                    // A key without a row is remembered as a pair of empty names, which spares a
                    // second query for it.
                    found = names
                                .emplace(*packed.symbol_key,
                                         name.empty() ? std::pair<std::string, std::string>()
                                                      : std::make_pair(as_text(name[0][0]), as_text(name[0][1])))
                                .first;
                }
                frame.module = found->second.first;
                frame.symbol = found->second.second;
                frame.offset = packed.offset;
            }
            facts.frames.push_back(std::move(frame));
        }
    }
    // One id was asked for, so the map has at most one entry and the first is this trap's.
    if (auto slots = symbol_slots({trap_id}); !slots.empty()) facts.symbol_slots = std::move(slots.begin()->second);
    return trap;
}

// Gives one hit for each frame, so a record that recurses through a function appears once for each
// position.
std::vector<FrameHit> CrashStore::search(const std::string& symbol, std::int64_t limit) {
    // The names that hold the text, as the search page finds them, then the
    // records whose packed frames name one of them: a scan of the records,
    // bounded by the limit.
    std::vector<FrameHit> hits;
    for (const FrameName& name : frame_names_containing(*database_, std::nullopt, symbol)) {
        // The pattern only picks the records; the positions come from unpacking their frames and
        // comparing the keys below. The limit applies to each name separately, so up to that many
        // records are unpacked for each of them.
        for (const Row& row : database_->query("SELECT trap_id, idx, frames FROM trap_records WHERE frames LIKE ? "
                                               "ORDER BY trap_id, idx LIMIT ?",
                                               {frames_naming(name.symbol_key), limit})) {
            std::int64_t position = 0;
            for (const PackedFrame& frame : unpack_frames(as_text(row[2]))) {
                if (frame.symbol_key == name.symbol_key) {
                    hits.push_back({as_text(row[0]), as_int(row[1]), position, name.module, name.symbol});
                }
                // Counts frames that do not match too, so the position is the frame's place in the
                // whole stack and agrees with StoredFrame.position.
                ++position;
            }
        }
    }
    // The hits stand name by name until here. They are sorted before the cut, or a limit of 2
    // would keep the first name's two hits even where another name has one in an earlier trap.
    std::sort(hits.begin(), hits.end(), [](const FrameHit& a, const FrameHit& b) {
        return std::tie(a.trap_id, a.record, a.position) < std::tie(b.trap_id, b.record, b.position);
    });
    if (static_cast<std::int64_t>(hits.size()) > limit) hits.resize(static_cast<std::size_t>(limit));
    return hits;
}

// Marks are kept by signature text and outlive the totals, so one can remain when its signature no
// longer has a totals row. Such marks do not appear in regressed(), which joins the totals.
std::vector<Mark> CrashStore::orphaned_marks() {
    std::vector<Mark> marks;
    for (const Row& row : database_->query("SELECT m.signature, m.signature_id, m.release, m.marked FROM marks m "
                                           "WHERE NOT EXISTS (SELECT 1 FROM sig_totals t WHERE t.signature = "
                                           "m.signature) ORDER BY m.signature")) {
        marks.push_back({as_text(row[0]), as_text(row[1]), as_text(row[2]), as_text(row[3])});
    }
    return marks;
}

bool CrashStore::read_blob(const std::string& sha, const std::function<void(std::span<const std::uint8_t>)>& sink) {
    return read_blob_rows(*database_, sha, sink);
}

}  // namespace qmx::store
