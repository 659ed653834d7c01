/*
 * Turns optional values into database values and back, with null for an absent one, and builds the
 * three aggregate tables again from the traps. Both recount overloads choose signatures by a WHERE
 * text with its parameters and pass them to recount_where, which deletes the chosen aggregate rows
 * and inserts them anew by queries over traps. These are separate statements, so an open
 * transaction has to surround them or the tables can be left half made.
 */
#include "store/store_rows.h"

#include <vector>

#include "model/value_names.h"

namespace qmx::store {

namespace {

template <typename Named>
Value name_value(const std::optional<Named>& value, std::string_view (*name)(Named)) {
    if (!value) return nullptr;
    return std::string(name(*value));
}

template <typename Named>
std::optional<Named> named_value(const Value& value, std::optional<Named> (*parse)(std::string_view)) {
    if (is_null(value)) return std::nullopt;
    return parse(as_text(value));
}

}  // namespace

Value optional_text(const std::optional<std::string>& text) {
    if (text) return *text;
    return nullptr;
}

Value optional_number(const std::optional<std::uint32_t>& number) {
    // Widened to a signed 64-bit number so that values above 2147483647 stay positive: 0xC0000005
    // is stored as 3221225477, and number_or_none casts it back to the same 32 bits.
    if (number) return static_cast<std::int64_t>(*number);
    return nullptr;
}

Value optional_name(const std::optional<Severity>& severity) { return name_value(severity, &severity_name); }
Value optional_name(const std::optional<RuleCertainty>& certainty) {
    return name_value(certainty, &rule_certainty_name);
}
Value optional_name(const std::optional<AccessKind>& access) { return name_value(access, &access_kind_name); }

std::optional<std::string> text_or_none(const Value& value) {
    if (is_null(value)) return std::nullopt;
    return as_text(value);
}

std::optional<std::uint32_t> number_or_none(const Value& value) {
    if (is_null(value)) return std::nullopt;
    return static_cast<std::uint32_t>(as_int(value));
}

std::optional<Severity> severity_or_none(const Value& value) { return named_value(value, &severity_named); }
std::optional<RuleCertainty> certainty_or_none(const Value& value) { return named_value(value, &rule_certainty_named); }
std::optional<AccessKind> access_or_none(const Value& value) { return named_value(value, &access_kind_named); }

std::string dump_key_of(const TrapFacts& facts) {
    // substr keeps at most 23 characters and takes a shorter text whole, so whatever follows them
    // in dump_utc has no part in ordering the traps.
    return facts.dump_utc ? facts.dump_utc->substr(0, 23) : facts.dump_time;
}

namespace {

// The aggregates of the traps `where` chooses made again.
void recount_where(Database& database, const std::string& where, const std::vector<Value>& parameters) {
    // The inserts below have no ON CONFLICT clause, so the old rows must go first. A signature
    // with no traps left forms no group and ends up without a row.
    database.execute("DELETE FROM sig_totals" + where, parameters);
    database.execute("DELETE FROM sig_releases" + where, parameters);
    database.execute("DELETE FROM sig_days" + where, parameters);
    // Each signature's first and last trap, the ties of dump keys taken by
    // received time and then trap id: the traps `where` chooses, three times.
    std::vector<Value> thrice;
    // The WHERE text appears three times in the sig_totals statement and its placeholders are
    // positional: 256 ids make 768 parameters.
    for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), parameters.begin(), parameters.end());
    // Rows are numbered from both ends, so f = 1 marks the first trap and l = 1 the last; a
    // signature's only trap has both.
    const std::string ends =
        "(SELECT signature_id, dump_key, added, trap_id, release_number, "
        "row_number() OVER (PARTITION BY signature_id ORDER BY dump_key, added, trap_id) AS f, "
        "row_number() OVER (PARTITION BY signature_id ORDER BY dump_key DESC, added DESC, "
        "trap_id DESC) AS l FROM traps" +
        where + ")";
    // Each join finds one row per signature, so the result has one row too. The SELECT list must
    // keep the order of TOTALS_COLUMNS: a.low is the lowest release number, while f.release_number
    // is that of the first trap.
    database.execute(std::string("INSERT INTO sig_totals (") + TOTALS_COLUMNS +
                         ") SELECT a.signature_id, a.signature, a.traps, f.dump_key, l.dump_key, a.low, a.high, "
                         "f.added, f.trap_id, f.release_number, l.added, l.trap_id, l.release_number FROM "
                         "(SELECT signature_id, min(signature) AS signature, count(*) AS traps, "
                         "min(release_number) AS low, max(release_number) AS high FROM traps" +
                         where + " GROUP BY signature_id) a JOIN " + ends +
                         " f ON f.signature_id = a.signature_id AND f.f = 1 JOIN " + ends +
                         " l ON l.signature_id = a.signature_id AND l.l = 1",
                     thrice);
    database.execute(
        "INSERT INTO sig_releases (signature_id, release_number, release, traps, first_dump, last_dump) "
        "SELECT signature_id, release_number, min(release), count(*), min(dump_key), max(dump_key) "
        "FROM traps" +
            where + " GROUP BY signature_id, release_number",
        parameters);
    database.execute("INSERT INTO sig_days (signature_id, day, traps) SELECT signature_id, day, count(*) FROM traps" +
                         where + " GROUP BY signature_id, day",
                     parameters);
}

}  // namespace

// Three give "?, ?, ?", and zero gives an empty text.
std::string placeholder_list(std::size_t count) {
    std::string list;
    list.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) list += i == 0 ? "?" : ", ?";
    return list;
}

void recount(Database& database, const std::string* signature_id) {
    if (signature_id == nullptr) {
        recount_where(database, "", {});
        return;
    }
    recount_where(database, " WHERE signature_id = ?", {*signature_id});
}

void recount(Database& database, const std::set<std::string>& signature_ids) {
    std::vector<Value> group;
    // The inner loop advances the iterator, so 600 ids make groups of 256, 256 and 88. An empty
    // set runs no statement, unlike a null id in the other overload, which recounts everything.
    for (auto id = signature_ids.begin(); id != signature_ids.end();) {
        group.clear();
        for (; id != signature_ids.end() && group.size() < ROWS_PER_STATEMENT; ++id) group.emplace_back(*id);
        recount_where(database, " WHERE signature_id IN (" + placeholder_list(group.size()) + ")", group);
    }
}

}  // namespace qmx::store
