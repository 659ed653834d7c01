// What the units of the store share about its rows: the columns that more
// than one of them writes or reads, a trap's values to and from a row, and
// the aggregates counted again from the traps.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/stored_names.h"
#include "store/trap_facts.h"

namespace qmx::store {

inline constexpr const char* TRAP_COLUMNS =
    "trap_id, size, first_name, added, release, release_number, program, dump_time, dump_utc, dump_key, day, pid, "
    "tid, exception_code, access, signature, signature_id, rules_id, likely_cause, run_end, "
    "damaged, records, symbol_path, utc_offset, symbol_set, severity_rule, severity, severity_certainty, "
    "severity_summary";
inline constexpr std::size_t TRAP_COLUMN_COUNT = 29;

// first_release_number and last_release_number are the lowest and highest
// release a signature was seen in; first_* and last_* name its first and
// last trap (by dump key, received time, trap id) and that trap's release.
inline constexpr const char* TOTALS_COLUMNS =
    "signature_id, signature, traps, first_dump, last_dump, first_release_number, last_release_number, "
    "first_added, first_trap_id, first_trap_release_number, last_added, last_trap_id, last_trap_release_number";
// What a signature's summary reads of sig_totals, in this order.
inline constexpr const char* SUMMARY_COLUMNS =
    "signature_id, signature, traps, first_dump, last_dump, first_release_number, last_release_number, "
    "first_trap_release_number, last_trap_release_number";
inline constexpr std::size_t SUMMARY_COLUMN_COUNT = 9;

Value optional_text(const std::optional<std::string>& text);
Value optional_number(const std::optional<std::uint32_t>& number);
// A value's name (stored_names.h), or NULL.
Value optional_name(const std::optional<Severity>& severity);
Value optional_name(const std::optional<RuleCertainty>& certainty);
Value optional_name(const std::optional<AccessKind>& access);

std::optional<std::string> text_or_none(const Value& value);
std::optional<std::uint32_t> number_or_none(const Value& value);
// None for NULL, and for a text that names no value.
std::optional<Severity> severity_or_none(const Value& value);
std::optional<RuleCertainty> certainty_or_none(const Value& value);
std::optional<AccessKind> access_or_none(const Value& value);

// The key the traps are ordered and ranged by: the dump time in UTC when
// the trap was added with its offset, else as the trap file gives it.
std::string dump_key_of(const TrapFacts& facts);

// The aggregates of one signature (or of all, for none) made again from
// the traps, in the open transaction.
void recount(Database& database, const std::string* signature_id);
// The same for each of these signatures, once, ROWS_PER_STATEMENT of them
// at a time.
void recount(Database& database, const std::set<std::string>& signature_ids);

// The keys a statement over many rows names at most, as "?, ?, ...":
// one statement per group of rows, not one per row.
inline constexpr std::size_t ROWS_PER_STATEMENT = 256;
std::string placeholder_list(std::size_t count);

}  // namespace qmx::store
