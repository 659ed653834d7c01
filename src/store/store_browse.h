// Queries of the crash store that its web pages ask besides the command
// line's: the releases, a signature's days and traps a page at a time, and
// the traps found by several criteria. Over the same tables as crash_store.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/crash_store.h"

namespace qmx::store {

struct ReleaseSummary {
    std::string release;
    std::int64_t release_number = 0;
    std::int64_t traps = 0;
    std::vector<std::string> new_signature_ids;  // first seen in this release
};

// A trap as a list shows it.
struct TrapLine {
    std::string trap_id;
    std::string dump_time;
    std::string release;
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> exception_code;
    std::string signature, signature_id;
    std::optional<std::string> likely_cause;
    bool damaged = false;
};

struct TrapSearch {
    std::optional<std::string> signature;  // a part of the signature's text
    // A part of a frame's module or symbol name (the first 64 names that
    // match are looked for).
    std::optional<std::string> module;
    std::optional<std::string> symbol;
    std::optional<std::uint32_t> exception_code;
    std::optional<std::uint32_t> pid;
    std::optional<std::string> since, until;  // dump keys
    std::optional<std::int64_t> release_number;
};

// A name the frames use, by its number (frames_text.h).
struct FrameName {
    std::int64_t symbol_key = 0;
    std::string module, symbol;
};

// The names a search by module or symbol looks for, the search page's and
// the search command's alike: those whose module and symbol hold the parts
// given, in any letter case; the first 64 by number.
std::vector<FrameName> frame_names_containing(Database& database, const std::optional<std::string>& module,
                                              const std::optional<std::string>& symbol);

// Newest release first.
std::vector<ReleaseSummary> releases(CrashStore& store);
// A signature's traps per day in [since_day, until_day] ("2027-01-05"), of
// those that `counted` counts as top() does: in its release and its period
// (its limit and severity choose signatures, not traps).
std::vector<std::pair<std::string, std::int64_t>> signature_days(CrashStore& store, const std::string& signature_id,
                                                                 const std::string& since_day,
                                                                 const std::string& until_day,
                                                                 const TopFilter& counted = {});
// A signature's traps per day and release in [since_day, until_day], of
// those `counted` counts (as signature_days), by day, then release number.
struct ReleaseDay {
    std::string day;
    std::int64_t release_number = 0;
    std::string release;
    std::int64_t traps = 0;
};
std::vector<ReleaseDay> signature_release_days(CrashStore& store, const std::string& signature_id,
                                               const std::string& since_day, const std::string& until_day,
                                               const TopFilter& counted = {});
// The store's traps per day and release in [since_day, until_day], by day,
// then release number.
std::vector<ReleaseDay> store_release_days(CrashStore& store, const std::string& since_day,
                                           const std::string& until_day);
// The day of the store's newest trap by its dump time; none in an empty
// store.
std::optional<std::string> newest_day(CrashStore& store);
// The dump key of a signature's newest trap of those `counted` counts; none
// when it counts none.
std::optional<std::string> newest_dump_counted(CrashStore& store, const std::string& signature_id,
                                               const TopFilter& counted);
// A signature's traps, newest first; `limit` + 1 asked tells of a next page.
std::vector<TrapLine> signature_traps(CrashStore& store, const std::string& signature_id, std::int64_t offset,
                                      std::int64_t limit);
std::vector<TrapLine> search_traps(CrashStore& store, const TrapSearch& search, std::int64_t offset,
                                   std::int64_t limit);
// The likely cause of a signature's newest trap.
std::optional<std::string> newest_likely_cause(CrashStore& store, const std::string& signature_id);
// Every trap the store holds, from the aggregates.
std::int64_t stored_trap_count(CrashStore& store);

}  // namespace qmx::store
