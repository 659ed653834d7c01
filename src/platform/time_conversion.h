// FILETIME conversions: calendar fields, and UTC to local time.
#pragma once

#include <ctime>

#include "platform/win_types.h"

namespace qmx {

// Splits a FILETIME into calendar fields (1 January 1601 up to 14 September
// 30828). Returns false, leaving all fields zero, for values of 2^63 and above,
// which Windows refuses.
bool file_time_to_system_time(const FILETIME& file_time, SYSTEMTIME& system_time);

// Shifts a UTC FILETIME to local time by the bias in force at `now` on this
// machine (the host time zone: TZ on POSIX, the system's zone on Windows),
// never the bias in force at the stamp's own date. Returns false, leaving
// `local` zero, when the result would fall before 1 January 1601 or at 2^64
// and above.
bool file_time_to_local_file_time(const FILETIME& utc, FILETIME& local, std::time_t now);

// The same shift by a bias worked out before (local_time_bias_seconds).
bool shift_file_time(const FILETIME& utc, FILETIME& local, long long bias_seconds);

// Calendar fields of a UTC stamp shifted by `bias_seconds`; all zero when
// either step fails.
SYSTEMTIME shifted_system_time(const FILETIME& utc, long long bias_seconds);

// Calendar fields of a UTC stamp in local time at `now`: the two calls above
// in turn. All fields are zero when either step fails (a zero stamp west of
// UTC, a stamp too large to split).
SYSTEMTIME local_system_time(const FILETIME& utc, std::time_t now);

// Seconds to add to UTC to get local time at the instant `now` (east of UTC is
// positive), from the host time zone.
long long local_time_bias_seconds(std::time_t now);

// The current time of the running machine.
std::time_t current_time();

}  // namespace qmx
