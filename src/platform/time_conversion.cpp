/*
 * Converts FILETIME stamps, which count ticks of 100 nanoseconds from 1 January 1601, by integer
 * arithmetic alone. A stamp is split into whole days and a time of day, and the days go through a
 * calendar calculation. For local time the stamp is shifted first and split afterwards, so the
 * date and weekday also follow the shift.
 */
#include "platform/time_conversion.h"

#include <cstdint>

namespace qmx {

namespace {

constexpr std::uint64_t TICKS_PER_MILLISECOND = 10'000;
constexpr std::uint64_t MILLISECONDS_PER_DAY = 86'400'000;
constexpr std::uint64_t TICKS_PER_SECOND = 10'000'000;
constexpr std::int64_t DAYS_FROM_1601_TO_1970 = 134'774;
constexpr std::uint64_t LARGEST_CONVERTIBLE = 0x7FFF'FFFF'FFFF'FFFFull;

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Proleptic Gregorian date of a day count since 1 January 1970.
CivilDate civil_from_days(std::int64_t days) {
    // Moves day zero to 1 March of year 0, so that a leap day is the last day of its counted year.
    days += 719'468;
    // An era is 400 years, or 146,097 days. Division truncates towards zero, so negative counts
    // are lowered first to round down.
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146'097);
    // Takes out the leap days so that dividing by 365 gives the year, from 0 to 399.
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months count from March as 0, and five of them in a row from March take 153 days. Day 306
    // gives index 10, which is January, and day 1 of it.
    const unsigned month_index = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * month_index + 2) / 5 + 1;
    const unsigned month = month_index < 10 ? month_index + 3 : month_index - 9;
    // January and February belong to the counted year that began the March before, hence the added
    // 1.
    const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return CivilDate{year, month, day};
}

}  // namespace

bool file_time_to_system_time(const FILETIME& file_time, SYSTEMTIME& system_time) {
    system_time = SYSTEMTIME{};
    const std::uint64_t ticks = file_time.value();
    if (ticks > LARGEST_CONVERTIBLE) return false;

    // Ticks below a whole millisecond are dropped.
    const std::uint64_t milliseconds = ticks / TICKS_PER_MILLISECOND;
    const auto days = static_cast<std::int64_t>(milliseconds / MILLISECONDS_PER_DAY);
    const std::uint64_t of_day = milliseconds % MILLISECONDS_PER_DAY;
    const CivilDate date = civil_from_days(days - DAYS_FROM_1601_TO_1970);

    system_time.wYear = static_cast<std::uint16_t>(date.year);
    system_time.wMonth = static_cast<std::uint16_t>(date.month);
    system_time.wDay = static_cast<std::uint16_t>(date.day);
    system_time.wDayOfWeek = static_cast<std::uint16_t>((days + 1) % 7);  // 1 January 1601 was a Monday
    system_time.wHour = static_cast<std::uint16_t>(of_day / 3'600'000);
    system_time.wMinute = static_cast<std::uint16_t>(of_day / 60'000 % 60);
    system_time.wSecond = static_cast<std::uint16_t>(of_day / 1000 % 60);
    system_time.wMilliseconds = static_cast<std::uint16_t>(of_day % 1000);
    return true;
}

bool shift_file_time(const FILETIME& utc, FILETIME& local, long long bias_seconds) {
    // Cleared before `utc` is read, so the two arguments must be different objects.
    local = FILETIME{};
    const std::uint64_t ticks = utc.value();
    const std::uint64_t shift =
        static_cast<std::uint64_t>(bias_seconds < 0 ? -bias_seconds : bias_seconds) * TICKS_PER_SECOND;
    if (bias_seconds < 0) {
        // Tested before the subtraction, since unsigned values would wrap. A bias of -3600 is a
        // shift of 36,000,000,000 ticks, and a smaller stamp is refused.
        if (ticks < shift) return false;
        local = FILETIME::from_value(ticks - shift);
    } else {
        if (ticks > UINT64_MAX - shift) return false;
        local = FILETIME::from_value(ticks + shift);
    }
    return true;
}

bool file_time_to_local_file_time(const FILETIME& utc, FILETIME& local, std::time_t now) {
    return shift_file_time(utc, local, local_time_bias_seconds(now));
}

SYSTEMTIME shifted_system_time(const FILETIME& utc, long long bias_seconds) {
    SYSTEMTIME fields;
    FILETIME local;
    if (shift_file_time(utc, local, bias_seconds)) file_time_to_system_time(local, fields);
    return fields;
}

SYSTEMTIME local_system_time(const FILETIME& utc, std::time_t now) {
    return shifted_system_time(utc, local_time_bias_seconds(now));
}

std::time_t current_time() { return std::time(nullptr); }

}  // namespace qmx
