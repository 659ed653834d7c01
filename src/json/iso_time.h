// ISO 8601 forms of the times in a trap file, for the JSON report.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "platform/win_types.h"

namespace qmx {

// The calendar fields as they stand, "2026-12-01T22:14:03.512"; none when
// they are no valid time of the years 1601 to 9999.
std::optional<std::string> iso_calendar_time(const SYSTEMTIME& fields);

// The calendar fields taken as local time, less `utc_offset_seconds`, in
// UTC: "2026-12-01T21:14:03.512Z"; none when either is no valid time of the
// years 1601 to 9999.
std::optional<std::string> iso_utc_time(const SYSTEMTIME& local_fields, long long utc_offset_seconds);

// A FILETIME (UTC): "2026-11-30T18:42:10Z", with seven digits of fraction
// when it is not a whole second; none past the year 9999.
std::optional<std::string> iso_file_time(const FILETIME& stamp);

// An instant in seconds since 1970-01-01 UTC: "2026-11-30T18:42:10Z" (the
// years 1970 to 9999; a later instant as 9999-12-31T23:59:59Z).
std::string iso_unix_time(std::time_t instant);

// An offset from UTC: "+01:00", "-05:30" (and ":SS" when it has seconds).
std::string utc_offset_text(long long seconds);

}  // namespace qmx
