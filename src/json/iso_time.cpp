/*
 * Writes calendar fields, file times, Unix times and UTC offsets as ISO 8601 style text. Local
 * fields become UTC by way of a millisecond count from 1601, which is shifted by the offset and
 * converted back through FILETIME. Input that cannot be shown with a four-digit year or is no real
 * date gives nullopt, except in iso_unix_time, which clamps its input and so always has a text to
 * return.
 */
#include "json/iso_time.h"

#include <algorithm>

#include <cstdint>
#include <cstdio>

#include "platform/time_conversion.h"

namespace qmx {

namespace {

// A FILETIME tick is 100 nanoseconds.
constexpr std::uint64_t TICKS_PER_MILLISECOND = 10'000;
constexpr std::uint64_t TICKS_PER_SECOND = 10'000'000;
constexpr std::int64_t MILLISECONDS_PER_DAY = 86'400'000;

bool is_leap_year(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(unsigned year, unsigned month) {
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

// The month is tested before the day, because days_in_month uses it as an array index. A leap
// second, written as second 60, is refused.
bool is_valid(const SYSTEMTIME& t) {
    return t.wYear >= 1601 && t.wYear <= 9999 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= days_in_month(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
           t.wMilliseconds < 1000;
}

// Days from 1 January 1601 to the given date (proleptic Gregorian).
std::int64_t days_since_1601(unsigned year, unsigned month, unsigned day) {
    // Years are counted from March, so that a leap day is the last day of its year and shifts no
    // later month. January and February belong to the year before.
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    const std::int64_t era = y / 400;
    const std::int64_t year_of_era = y - era * 400;
    // 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5 = 306. For 1601-01-01, y is 1600 and
    // era 4, so the total is 4 * 146,097 + 306 = 584,694, and the function returns 0.
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    const std::int64_t days_since_0000_03_01 = era * 146'097 + day_of_era;
    constexpr std::int64_t DAYS_TO_1601_01_01 = 584'694;  // from 0000-03-01
    return days_since_0000_03_01 - DAYS_TO_1601_01_01;
}

std::string format(const SYSTEMTIME& t, const char* suffix) {
    char text[96];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03u%s", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds, suffix);
    return text;
}

}  // namespace

std::optional<std::string> iso_calendar_time(const SYSTEMTIME& fields) {
    if (!is_valid(fields)) return std::nullopt;
    return format(fields, "");
}

std::optional<std::string> iso_utc_time(const SYSTEMTIME& local_fields, long long utc_offset_seconds) {
    if (!is_valid(local_fields)) return std::nullopt;
    const std::int64_t local_milliseconds =
        days_since_1601(local_fields.wYear, local_fields.wMonth, local_fields.wDay) * MILLISECONDS_PER_DAY +
        ((local_fields.wHour * 60 + local_fields.wMinute) * 60 + local_fields.wSecond) * 1000 +
        local_fields.wMilliseconds;
    // A positive offset is ahead of UTC, so it is subtracted: 00:30 at +3600 seconds becomes 23:30
    // of the day before.
    const std::int64_t utc_milliseconds = local_milliseconds - utc_offset_seconds * 1000;
    // A time before 1601 must stop here, since the unsigned cast below would turn it into a huge
    // one.
    if (utc_milliseconds < 0) return std::nullopt;
    SYSTEMTIME utc;
    if (!file_time_to_system_time(
            FILETIME::from_value(static_cast<std::uint64_t>(utc_milliseconds) * TICKS_PER_MILLISECOND), utc) ||
        !is_valid(utc)) {
        return std::nullopt;
    }
    return format(utc, "Z");
}

std::optional<std::string> iso_file_time(const FILETIME& stamp) {
    SYSTEMTIME t;
    if (!file_time_to_system_time(stamp, t) || t.wYear > 9999) return std::nullopt;
    char text[96];
    // Taken from the stamp itself, since SYSTEMTIME stops at milliseconds. Seven digits hold one
    // tick: 5 ticks past the second print as .0000005.
    const auto fraction = static_cast<unsigned>(stamp.value() % TICKS_PER_SECOND);
    if (fraction == 0) {
        std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", t.wYear, t.wMonth, t.wDay, t.wHour,
                      t.wMinute, t.wSecond);
    } else {
        std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%07uZ", t.wYear, t.wMonth, t.wDay, t.wHour,
                      t.wMinute, t.wSecond, fraction);
    }
    return text;
}

std::string iso_unix_time(std::time_t instant) {
    // FILETIME counts from 1601-01-01, 11,644,473,600 seconds before 1970.
    constexpr std::uint64_t SECONDS_BEFORE_1970 = 11'644'473'600;
    constexpr std::uint64_t LAST_SECOND = 253'402'300'799;  // 9999-12-31T23:59:59Z
    // Times before 1970 become 1970-01-01T00:00:00Z. The upper bound keeps the year within 9999,
    // which the unchecked dereference below relies on.
    const std::uint64_t seconds =
        std::min<std::uint64_t>(instant < 0 ? 0 : static_cast<std::uint64_t>(instant), LAST_SECOND);
    return *iso_file_time(FILETIME::from_value((seconds + SECONDS_BEFORE_1970) * TICKS_PER_SECOND));
}

std::string utc_offset_text(long long seconds) {
    const char sign = seconds < 0 ? '-' : '+';
    // Negated as unsigned, because the lowest long long has no positive counterpart and negating
    // it as signed would overflow.
    const unsigned long long magnitude = seconds < 0 ? -static_cast<unsigned long long>(seconds) : seconds;
    char text[32];
    // Seconds are written only when the offset is no whole number of minutes: 19800 gives +05:30,
    // -3661 gives -01:01:01.
    if (magnitude % 60 == 0) {
        std::snprintf(text, sizeof text, "%c%02llu:%02llu", sign, magnitude / 3600, magnitude / 60 % 60);
    } else {
        std::snprintf(text, sizeof text, "%c%02llu:%02llu:%02llu", sign, magnitude / 3600, magnitude / 60 % 60,
                      magnitude % 60);
    }
    return text;
}

}  // namespace qmx
