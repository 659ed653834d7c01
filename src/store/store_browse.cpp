/*
 * Answers the questions a reader of the store asks: its releases, the traps by day, the newest
 * dump, and lists or searches of traps, all with SELECT statements. Totals come from the aggregate
 * tables (sig_totals, sig_days, sig_releases) where these can give the answer, and otherwise from
 * the traps themselves. Optional filters are added as SQL text with question marks while their
 * values go into a vector beside it, so text and values must grow in the same order. A search by
 * module or symbol first finds the matching frame names, then the traps whose records name one of
 * them.
 */
#include "store/store_browse.h"

#include <map>

#include "store/frames_text.h"

namespace qmx::store {

namespace {

// A search by module or symbol looks for at most this many of the names
// that match.
constexpr std::size_t MAX_NAMES_SEARCHED = 64;

// trap_line_of reads these columns by position, so a change of their order or number has to be
// made in both places.
constexpr const char* TRAP_LINE_COLUMNS =
    "trap_id, dump_time, release, pid, exception_code, signature, signature_id, likely_cause, damaged";

// Expects a row selected with TRAP_LINE_COLUMNS. A null exception code or likely cause leaves that
// field as TrapLine starts it, so that "none" stays distinct from zero or an empty text.
TrapLine trap_line_of(const Row& row) {
    TrapLine line;
    line.trap_id = as_text(row[0]);
    line.dump_time = as_text(row[1]);
    line.release = as_text(row[2]);
    line.pid = static_cast<std::uint32_t>(as_int(row[3]));
    if (!is_null(row[4])) line.exception_code = static_cast<std::uint32_t>(as_int(row[4]));
    line.signature = as_text(row[5]);
    line.signature_id = as_text(row[6]);
    if (!is_null(row[7])) line.likely_cause = as_text(row[7]);
    line.damaged = as_int(row[8]) != 0;
    return line;
}

// A LIKE pattern that finds `part` anywhere, its own % _ and \ taken
// literally; compared in lower case, alike on both databases.
std::string containing(const std::string& part) {
    // For example, "My_App" becomes "%my\_app%". An empty part gives "%%", which any text matches.
    // Only A to Z are lowered here; other bytes pass unchanged.
    std::string pattern = "%";
    for (const char c : part) {
        // The backslash must itself be escaped, since the queries name it in their ESCAPE clause.
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return pattern + "%";
}

}  // namespace

// With both a module and a symbol, one frame name must match the two together. With neither, the
// first names by key are returned, up to the limit.
std::vector<FrameName> frame_names_containing(Database& database, const std::optional<std::string>& module,
                                              const std::optional<std::string>& symbol) {
    // The condition that is always true lets each filter begin with AND, whichever comes first.
    std::string names = "SELECT symbol_key, module, symbol FROM frame_symbols WHERE 1 = 1";
    std::vector<Value> parameters;
    if (module) {
        names += " AND lower(module) LIKE ? ESCAPE '\\'";
        parameters.emplace_back(containing(*module));
    }
    if (symbol) {
        names += " AND lower(symbol) LIKE ? ESCAPE '\\'";
        parameters.emplace_back(containing(*symbol));
    }
    // The order by key makes the cut repeatable: when more names match than the limit, the same
    // ones are kept each time.
    names += " ORDER BY symbol_key LIMIT " + std::to_string(MAX_NAMES_SEARCHED);
    std::vector<FrameName> found;
    for (const Row& row : database.query(names, parameters)) {
        found.push_back({as_int(row[0]), as_text(row[1]), as_text(row[2])});
    }
    return found;
}

// Lists the releases from the highest number down, then hands each signature to the release it was
// first seen in.
std::vector<ReleaseSummary> releases(CrashStore& store) {
    Database& database = store.database();
    std::vector<ReleaseSummary> found;
    // Release number to position in `found`. Positions stay right while the vector grows, where
    // pointers to its elements would not.
    std::map<std::int64_t, std::size_t> at;
    for (const Row& row : database.query("SELECT release_number, min(release), sum(traps) FROM sig_releases "
                                         "GROUP BY release_number ORDER BY release_number DESC")) {
        at[as_int(row[0])] = found.size();
        found.push_back({as_text(row[1]), as_int(row[0]), as_int(row[2]), {}});
    }
    // Rows of one release arrive with the most frequent signature first, equal counts by id, and
    // appending keeps that order in its list.
    for (const Row& row : database.query(
             "SELECT first_release_number, signature_id FROM sig_totals ORDER BY first_release_number, traps DESC, "
             "signature_id")) {
        const auto entry = at.find(as_int(row[0]));
        // A signature whose first release has no entry in the list above is left out.
        if (entry != at.end()) found[entry->second].new_signature_ids.push_back(as_text(row[1]));
    }
    return found;
}

namespace {

// The conditions on the traps that `counted` counts, as top() reads them.
std::string counted_condition(const TopFilter& counted, std::vector<Value>& parameters) {
    // The result is empty exactly when no filter is set, which signature_days relies on to choose
    // its table. The period includes `since` and excludes `until`. The values are appended to
    // `parameters`, so the caller must already have put in those of its own question marks, and
    // must place this text after them.
    std::string where;
    if (counted.since) {
        where += " AND dump_key >= ?";
        parameters.emplace_back(*counted.since);
    }
    if (counted.until) {
        where += " AND dump_key < ?";
        parameters.emplace_back(*counted.until);
    }
    if (counted.release_number) {
        where += " AND release_number = ?";
        parameters.emplace_back(*counted.release_number);
    }
    return where;
}

}  // namespace

// Both end days are included. A day without a row is absent from the result rather than given a
// zero.
std::vector<std::pair<std::string, std::int64_t>> signature_days(CrashStore& store, const std::string& signature_id,
                                                                 const std::string& since_day,
                                                                 const std::string& until_day,
                                                                 const TopFilter& counted) {
    std::vector<std::pair<std::string, std::int64_t>> days;
    std::vector<Value> parameters{signature_id, since_day, until_day};
    const std::string condition = counted_condition(counted, parameters);
    // Every trap of the days counts: the aggregate has them. Else they are
    // counted from the traps, through the index of the signature's dump times.
    const std::string query =
        condition.empty()
            ? "SELECT day, traps FROM sig_days WHERE signature_id = ? AND day >= ? AND day <= ? ORDER BY day"
            : "SELECT day, count(*) FROM traps WHERE signature_id = ? AND day >= ? AND day <= ?" + condition +
                  " GROUP BY day ORDER BY day";
    for (const Row& row : store.database().query(query, parameters)) {
        days.emplace_back(as_text(row[0]), as_int(row[1]));
    }
    return days;
}

// One entry for each day and release together, so a day with traps of two releases gives two. The
// "~" put after the last day sorts behind digits and the usual separators: a key such as
// "2024-05-03T23:59" is still below "2024-05-03~", and so the whole last day is read.
std::vector<ReleaseDay> signature_release_days(CrashStore& store, const std::string& signature_id,
                                               const std::string& since_day, const std::string& until_day,
                                               const TopFilter& counted) {
    // The days as a range of dump keys too, so that the index of the
    // signature's dump times bounds what is read.
    std::vector<Value> parameters{signature_id, since_day, until_day + "~", since_day, until_day};
    const std::string condition = counted_condition(counted, parameters);
    std::vector<ReleaseDay> days;
    for (const Row& row : store.database().query(
             "SELECT day, release_number, min(release), count(*) FROM traps WHERE signature_id = ? AND dump_key >= ? "
             "AND dump_key < ? AND day >= ? AND day <= ?" +
                 condition + " GROUP BY day, release_number ORDER BY day, release_number",
             parameters)) {
        days.push_back({as_text(row[0]), as_int(row[1]), as_text(row[2]), as_int(row[3])});
    }
    return days;
}

// As signature_release_days, but over the traps of every signature and with no further filter.
std::vector<ReleaseDay> store_release_days(CrashStore& store, const std::string& since_day,
                                           const std::string& until_day) {
    std::vector<ReleaseDay> days;
    for (const Row& row : store.database().query(
             "SELECT day, release_number, min(release), count(*) FROM traps WHERE dump_key >= ? AND dump_key < ? "
             "AND day >= ? AND day <= ? GROUP BY day, release_number ORDER BY day, release_number",
             {since_day, until_day + "~", since_day, until_day})) {
        days.push_back({as_text(row[0]), as_int(row[1]), as_text(row[2]), as_int(row[3])});
    }
    return days;
}

std::optional<std::string> newest_day(CrashStore& store) {
    const std::vector<Row> rows = store.database().query("SELECT max(dump_key) FROM traps", {});
    // max() over an empty table still gives one row, holding null: that is how a store without
    // traps shows itself here.
    if (rows.empty() || is_null(rows[0][0])) return std::nullopt;
    // A dump key begins with its day, in ten characters.
    return as_text(rows[0][0]).substr(0, 10);
}

// Without an end to the period the newest dump decides alone: if it lies before `since`, so do all
// the others. With an end it may lie beyond `until` while an older one falls inside, so the traps
// themselves must be asked.
std::optional<std::string> newest_dump_counted(CrashStore& store, const std::string& signature_id,
                                               const TopFilter& counted) {
    if (!counted.until) {
        // Open at its end: the newest trap of the release (or of them all),
        // from the aggregates, when it lies in the period.
        const std::vector<Row> rows =
            counted.release_number
                ? store.database().query(
                      "SELECT last_dump FROM sig_releases WHERE signature_id = ? AND release_number = ?",
                      {signature_id, *counted.release_number})
                : store.database().query("SELECT last_dump FROM sig_totals WHERE signature_id = ?", {signature_id});
        if (rows.empty() || is_null(rows[0][0])) return std::nullopt;
        std::string newest = as_text(rows[0][0]);
        // A dump exactly at `since` counts, as with the >= of counted_condition.
        if (counted.since && newest < *counted.since) return std::nullopt;
        return newest;
    }
    std::vector<Value> parameters{signature_id};
    const std::string condition = counted_condition(counted, parameters);
    const std::vector<Row> rows =
        store.database().query("SELECT max(dump_key) FROM traps WHERE signature_id = ?" + condition, parameters);
    if (rows.empty() || is_null(rows[0][0])) return std::nullopt;
    return as_text(rows[0][0]);
}

// The trap id settles the order of equal dump times, so that pages neither repeat nor skip a trap
// while the store is unchanged. Offset 50 with limit 25 gives the 51st to the 75th.
std::vector<TrapLine> signature_traps(CrashStore& store, const std::string& signature_id, std::int64_t offset,
                                      std::int64_t limit) {
    std::vector<TrapLine> lines;
    for (const Row& row : store.database().query(std::string("SELECT ") + TRAP_LINE_COLUMNS +
                                                     " FROM traps WHERE signature_id = ? "
                                                     "ORDER BY dump_key DESC, trap_id LIMIT ? OFFSET ?",
                                                 {signature_id, limit, offset})) {
        lines.push_back(trap_line_of(row));
    }
    return lines;
}

// All the filters given must hold together; with none, every trap is listed, newest first, a page
// at a time.
std::vector<TrapLine> search_traps(CrashStore& store, const TrapSearch& search, std::int64_t offset,
                                   std::int64_t limit) {
    std::string where = " WHERE 1 = 1";
    std::vector<Value> parameters;
    if (search.signature) {
        where += " AND lower(signature) LIKE ? ESCAPE '\\'";
        parameters.emplace_back(containing(*search.signature));
    }
    if (search.module || search.symbol) {
        // The names the frames use, then the records whose packed frames
        // name one of them (frames_text.h).
        const std::vector<FrameName> keys = frame_names_containing(store.database(), search.module, search.symbol);
        // No name matches, so no trap can. Going on would also leave the parentheses below empty,
        // which is not valid SQL.
        if (keys.empty()) return {};
        where += " AND EXISTS (SELECT 1 FROM trap_records r WHERE r.trap_id = traps.trap_id AND (";
        // One pattern for each name found, any of which suffices. EXISTS keeps a trap to a single
        // line however many of its records match.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            where += i == 0 ? "r.frames LIKE ?" : " OR r.frames LIKE ?";
            parameters.emplace_back(frames_naming(keys[i].symbol_key));
        }
        where += "))";
    }
    if (search.exception_code) {
        where += " AND exception_code = ?";
        // The braces permit only a widening that cannot lose a value, and give the 64-bit form in
        // which integers are bound.
        parameters.emplace_back(std::int64_t{*search.exception_code});
    }
    if (search.pid) {
        where += " AND pid = ?";
        parameters.emplace_back(std::int64_t{*search.pid});
    }
    if (search.since) {
        where += " AND dump_key >= ?";
        parameters.emplace_back(*search.since);
    }
    if (search.until) {
        where += " AND dump_key < ?";
        parameters.emplace_back(*search.until);
    }
    if (search.release_number) {
        where += " AND release_number = ?";
        parameters.emplace_back(*search.release_number);
    }
    // Limit and offset are the last question marks of the statement, in that order, so they are
    // added after every filter's values.
    parameters.emplace_back(limit);
    parameters.emplace_back(offset);
    std::vector<TrapLine> lines;
    for (const Row& row : store.database().query(std::string("SELECT ") + TRAP_LINE_COLUMNS + " FROM traps" + where +
                                                     " ORDER BY dump_key DESC, trap_id LIMIT ? OFFSET ?",
                                                 parameters)) {
        lines.push_back(trap_line_of(row));
    }
    return lines;
}

// Asks the newest trap alone: if it has no likely cause the answer is none, even where an older
// trap has one. The order is that of signature_traps, so this is the cause on its first line.
std::optional<std::string> newest_likely_cause(CrashStore& store, const std::string& signature_id) {
    const std::vector<Row> rows = store.database().query(
        "SELECT likely_cause FROM traps WHERE signature_id = ? ORDER BY dump_key DESC, trap_id LIMIT 1",
        {signature_id});
    if (rows.empty() || is_null(rows[0][0])) return std::nullopt;
    return as_text(rows[0][0]);
}

std::int64_t stored_trap_count(CrashStore& store) {
    // A sum over no rows is null, which coalesce turns into 0 for an empty store. Without GROUP BY
    // there is always one row, so at(0) finds it.
    return as_int(store.database().query("SELECT coalesce(sum(traps), 0) FROM sig_totals").at(0).at(0));
}

}  // namespace qmx::store
