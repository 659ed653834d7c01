/*
 * Checks the conversion of file times into calendar fields, the offset of a time zone at a given
 * instant, and the shift of a UTC file time to local time. The shift uses the offset in force at
 * the "now" passed in, not the one in force at the date of the stamp, and several tests choose the
 * two on opposite sides of a daylight change. Refused conversions must return false and leave
 * their output zero, so those tests fill the output with sevens first.
 */
#include "platform/time_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "scoped_time_zone.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::file_time_of;
using testing::ScopedTimeZone;
using testing::utc_instant;

// A file time counts units of 100 nanoseconds since the start of 1601, in UTC.
constexpr std::uint64_t TICKS_PER_SECOND = 10'000'000;
constexpr std::uint64_t TICKS_PER_HOUR = 3600 * TICKS_PER_SECOND;
// The 11,644,473,600 seconds from 1601 to 1970, in ticks.
constexpr std::uint64_t TICKS_OF_UNIX_EPOCH = 116'444'736'000'000'000ull;  // 1 January 1970

// The fields follow the order of SYSTEMTIME, with the day of the week before the day of the month
// and Sunday as 0. So {1970, 1, 4, 1, ...} is Thursday, 1 January 1970.
struct Calendar {
    int year, month, day_of_week, day, hour, minute, second, milliseconds;
};

Calendar calendar_of(const SYSTEMTIME& t) {
    return {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

bool operator==(const Calendar& a, const Calendar& b) {
    return a.year == b.year && a.month == b.month && a.day_of_week == b.day_of_week && a.day == b.day &&
           a.hour == b.hour && a.minute == b.minute && a.second == b.second && a.milliseconds == b.milliseconds;
}

std::ostream& operator<<(std::ostream& os, const Calendar& c) {
    return os << c.year << '-' << c.month << '-' << c.day << " (day " << c.day_of_week << ") " << c.hour << ':'
              << c.minute << ':' << c.second << '.' << c.milliseconds;
}

// No expected calendar value contains a 7, so a field that the conversion forgot to write shows up
// in the comparison.
SYSTEMTIME garbage_fields() { return SYSTEMTIME{7, 7, 7, 7, 7, 7, 7, 7}; }

struct SplitCase {
    const char* name;
    std::uint64_t ticks;
    Calendar expected;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitIntoCalendarFields : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitIntoCalendarFields, GivesTheDateTimeAndDayOfWeek) {
    SYSTEMTIME fields = garbage_fields();
    ASSERT_TRUE(file_time_to_system_time(FILETIME::from_value(GetParam().ticks), fields));
    EXPECT_EQ(calendar_of(fields), GetParam().expected);
}

// Fractions of a millisecond are dropped: one tick before the next second gives 999. 1900 is not a
// leap year, so a day after 28 February is 1 March. The largest convertible value is the largest
// signed 64-bit number; its last seven digits, 4775807, are the fraction of a second and give 477
// milliseconds.
INSTANTIATE_TEST_SUITE_P(
    Stamps, SplitIntoCalendarFields,
    ::testing::Values(SplitCase{"Zero", 0, {1601, 1, 1, 1, 0, 0, 0, 0}},
                      SplitCase{"UnixEpoch", TICKS_OF_UNIX_EPOCH, {1970, 1, 4, 1, 0, 0, 0, 0}},
                      SplitCase{"LastTickOfLeapDay",
                                file_time_of(2000, 2, 29, 23, 59, 59) + TICKS_PER_SECOND - 1,
                                {2000, 2, 2, 29, 23, 59, 59, 999}},
                      SplitCase{"DayAfterFebruary28InCenturyYear",
                                file_time_of(1900, 2, 28, 12, 0, 0) + 24 * TICKS_PER_HOUR,
                                {1900, 3, 4, 1, 12, 0, 0, 0}},
                      SplitCase{
                          "AfternoonInFebruary", file_time_of(2026, 2, 3, 13, 5, 0), {2026, 2, 2, 3, 13, 5, 0, 0}},
                      SplitCase{"LargestConvertible", 0x7FFF'FFFF'FFFF'FFFFull, {30828, 9, 4, 14, 2, 48, 5, 477}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first value is one above the largest convertible one, the second is the largest a file time
// can hold. The fields are cleared even though the call fails.
TEST(SplitIntoCalendarFieldsRefused, FromTwoToTheSixtyThirdOnLeavesAllFieldsZero) {
    for (const std::uint64_t ticks : {0x8000'0000'0000'0000ull, 0xFFFF'FFFF'FFFF'FFFFull}) {
        SYSTEMTIME fields = garbage_fields();
        EXPECT_FALSE(file_time_to_system_time(FILETIME::from_value(ticks), fields)) << ticks;
        EXPECT_EQ(calendar_of(fields), calendar_of(SYSTEMTIME{})) << ticks;
    }
}

// The zone is a POSIX TZ string, whose sign runs the other way from bias_seconds: "XST-3" lies
// east of UTC and gives +3 * 3600, the amount to add to UTC.
struct BiasCase {
    const char* name;
    const char* zone;
    std::time_t now;
    long long bias_seconds;
};

void PrintTo(const BiasCase& c, std::ostream* os) { *os << c.name; }

class BiasInForceAtNow : public ::testing::TestWithParam<BiasCase> {};

TEST_P(BiasInForceAtNow, IsTheZoneOffsetIncludingDaylightTime) {
    QMX_REQUIRE_TIME_ZONE(GetParam().zone);
    const ScopedTimeZone zone(GetParam().zone);
    EXPECT_EQ(local_time_bias_seconds(GetParam().now), GetParam().bias_seconds);
}

// M3.5.0 is the last Sunday of March and M11.1.0 the first Sunday of November; daylight time is
// one hour ahead unless the string says otherwise. In the all-year zone, J365 is 31 December in
// leap years too, and hour 26 carries daylight time past midnight to where it begins again on 1
// January, leaving no gap.
INSTANTIATE_TEST_SUITE_P(
    Zones, BiasInForceAtNow,
    ::testing::Values(
        BiasCase{"Utc", "UTC0", utc_instant(2026, 7, 1, 12, 0), 0},
        BiasCase{"FixedEast", "XST-3", utc_instant(2026, 1, 15, 12, 0), 3 * 3600},
        BiasCase{"FixedWest", "XST+5", utc_instant(2026, 7, 1, 12, 0), -5 * 3600},
        BiasCase{"EuropeanSummer", "CET-1CEST,M3.5.0,M10.5.0/3", utc_instant(2026, 7, 1, 12, 0), 2 * 3600},
        BiasCase{"EuropeanWinter", "CET-1CEST,M3.5.0,M10.5.0/3", utc_instant(2026, 1, 15, 12, 0), 3600},
        BiasCase{"AmericanSummer", "EST5EDT,M3.2.0,M11.1.0", utc_instant(2026, 7, 1, 12, 0), -4 * 3600},
        // Daylight time all year: the zone the whole-run tests use, at the
        // turn of a year and in the middle of one.
        BiasCase{"AllYearDaylightAtYearEnd", "XST-1XDT-2,J1/0,J365/26", utc_instant(2026, 12, 31, 23, 30), 2 * 3600},
        BiasCase{"AllYearDaylightAtNewYear", "XST-1XDT-2,J1/0,J365/26", utc_instant(2027, 1, 1, 0, 30), 2 * 3600},
        BiasCase{"AllYearDaylightInLeapYear", "XST-1XDT-2,J1/0,J365/26", utc_instant(2028, 12, 31, 23, 30), 2 * 3600},
        BiasCase{"AllYearDaylightInSummer", "XST-1XDT-2,J1/0,J365/26", utc_instant(2026, 7, 1, 12, 0), 2 * 3600}),
    [](const auto& info) { return std::string(info.param.name); });

// For conversions that must succeed. Tests of a refusal call the conversion directly, since a
// false return here counts as a failure.
FILETIME local_of(std::uint64_t utc_ticks, std::time_t now) {
    FILETIME local;
    EXPECT_TRUE(file_time_to_local_file_time(FILETIME::from_value(utc_ticks), local, now));
    return local;
}

// 10:00 UTC becomes 12:00 with the two hours in force in July, although clocks in January were
// only one hour ahead.
TEST(LocalFileTime, WinterStampTakesTheSummerBiasWhenSummerTimeIsInForceNow) {
    QMX_REQUIRE_TIME_ZONE("CET-1CEST,M3.5.0,M10.5.0/3");
    const ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::time_t summer_now = utc_instant(2026, 7, 1, 12, 0);
    EXPECT_EQ(local_of(file_time_of(2026, 1, 15, 10, 0, 0), summer_now).value(), file_time_of(2026, 1, 15, 12, 0, 0));
}

// The reverse case: 10:00 UTC in July becomes 11:00, with January's single hour.
TEST(LocalFileTime, SummerStampTakesTheWinterBiasWhenWinterTimeIsInForceNow) {
    QMX_REQUIRE_TIME_ZONE("CET-1CEST,M3.5.0,M10.5.0/3");
    const ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::time_t winter_now = utc_instant(2026, 1, 15, 12, 0);
    EXPECT_EQ(local_of(file_time_of(2026, 7, 1, 10, 0, 0), winter_now).value(), file_time_of(2026, 7, 1, 11, 0, 0));
}

// Four hours are taken off, not the five of the stamp's own season: 10:00 becomes 06:00.
TEST(LocalFileTime, WestOfUtcGoesBack) {
    QMX_REQUIRE_TIME_ZONE("EST5EDT,M3.2.0,M11.1.0");
    const ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    const std::time_t summer_now = utc_instant(2026, 7, 1, 12, 0);
    EXPECT_EQ(local_of(file_time_of(2026, 1, 15, 10, 0, 0), summer_now).value(), file_time_of(2026, 1, 15, 6, 0, 0));
}

TEST(LocalFileTime, ZeroStampEastOfUtcIsTheBiasItself) {
    QMX_REQUIRE_TIME_ZONE("XST-3");
    const ScopedTimeZone zone("XST-3");
    EXPECT_EQ(local_of(0, utc_instant(2026, 1, 15, 12, 0)).value(), 3 * TICKS_PER_HOUR);
}

// Five hours minus five hours is 0, a valid result here. The check of the return value in local_of
// tells it apart from the zero of a refusal.
TEST(LocalFileTime, ReachingExactlyThe1601StartWestOfUtcIsStillConverted) {
    QMX_REQUIRE_TIME_ZONE("XST+5");
    const ScopedTimeZone zone("XST+5");
    EXPECT_EQ(local_of(5 * TICKS_PER_HOUR, utc_instant(2026, 1, 15, 12, 0)).value(), 0u);
}

// One tick short of five hours would give a negative result, which an unsigned count cannot hold.
TEST(LocalFileTime, BeforeThe1601StartWestOfUtcIsRefusedAndLeftZero) {
    QMX_REQUIRE_TIME_ZONE("XST+5");
    const ScopedTimeZone zone("XST+5");
    for (const std::uint64_t ticks : {std::uint64_t{0}, 5 * TICKS_PER_HOUR - 1}) {
        FILETIME local{7, 7};
        EXPECT_FALSE(file_time_to_local_file_time(FILETIME::from_value(ticks), local, utc_instant(2026, 1, 15, 12, 0)));
        EXPECT_EQ(local.value(), 0u) << ticks;
    }
}

TEST(LocalFileTime, BeyondTheLargestFileTimeEastOfUtcIsRefusedAndLeftZero) {
    QMX_REQUIRE_TIME_ZONE("XST-3");
    const ScopedTimeZone zone("XST-3");
    const std::time_t now = utc_instant(2026, 1, 15, 12, 0);
    // The shift may use the whole unsigned 64-bit range, unlike the split into calendar fields,
    // which ends below 2^63. One tick more would wrap the sum round to 0, the same value a refusal
    // leaves, so the false return is what shows that the overflow was noticed.
    const std::uint64_t last_that_fits = UINT64_MAX - 3 * TICKS_PER_HOUR;
    EXPECT_EQ(local_of(last_that_fits, now).value(), UINT64_MAX);
    FILETIME local{7, 7};
    EXPECT_FALSE(file_time_to_local_file_time(FILETIME::from_value(last_that_fits + 1), local, now));
    EXPECT_EQ(local.value(), 0u);
}

}  // namespace
}  // namespace qmx
