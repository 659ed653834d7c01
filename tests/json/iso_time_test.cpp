// ISO 8601 forms of dump times and time stamps.
#include "json/iso_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "trap_builder.h"

namespace qmx {
namespace {

// The values go in unchecked, so a case can hold a time that no calendar has, such as month 0 or
// hour 24.
SYSTEMTIME fields(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour, std::uint16_t minute,
                  std::uint16_t second, std::uint16_t milliseconds) {
    SYSTEMTIME t;
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    t.wMilliseconds = milliseconds;
    return t;
}

// One stored local time with both forms expected of it. The two are judged apart: a valid local
// time keeps its form even where its UTC form is null.
struct DumpTimeCase {
    const char* name;
    SYSTEMTIME local;
    // Seconds that local time is ahead of UTC, so UTC is local minus offset: 00:30 with 3600 gives
    // 23:30 of the day before.
    long long offset;
    std::optional<std::string> iso_local;
    std::optional<std::string> iso_utc;
};

class DumpTimeForms : public ::testing::TestWithParam<DumpTimeCase> {};

TEST_P(DumpTimeForms, GivesTheStoredTimeAndItsUtcOrNull) {
    EXPECT_EQ(iso_calendar_time(GetParam().local), GetParam().iso_local);
    EXPECT_EQ(iso_utc_time(GetParam().local, GetParam().offset), GetParam().iso_utc);
}

// The offset -5 * 3600 - 1800 is -19800 seconds, five and a half hours west, so 20:00 on 28
// February 2024 becomes 01:30 on the 29th, a leap day. 2000 has a 29 February because 400 divides
// it; 1900 has none. The two cases at the ends of the range have a valid local time, but the
// offset carries UTC out of the years 1601 to 9999.
INSTANTIATE_TEST_SUITE_P(
    Cases, DumpTimeForms,
    ::testing::Values(
        DumpTimeCase{"Utc", fields(2026, 12, 1, 22, 14, 3, 512), 0, "2026-12-01T22:14:03.512",
                     "2026-12-01T22:14:03.512Z"},
        DumpTimeCase{"EastOfUtcIntoThePreviousYear", fields(2027, 1, 1, 0, 30, 0, 0), 3600, "2027-01-01T00:30:00.000",
                     "2026-12-31T23:30:00.000Z"},
        DumpTimeCase{"WestOfUtcIntoTheNextDay", fields(2024, 2, 28, 20, 0, 0, 1), -5 * 3600 - 1800,
                     "2024-02-28T20:00:00.001", "2024-02-29T01:30:00.001Z"},
        DumpTimeCase{"LeapDay", fields(2000, 2, 29, 12, 0, 0, 0), 0, "2000-02-29T12:00:00.000",
                     "2000-02-29T12:00:00.000Z"},
        DumpTimeCase{"NoLeapDayIn1900", fields(1900, 2, 29, 12, 0, 0, 0), 0, std::nullopt, std::nullopt},
        DumpTimeCase{"MonthZero", fields(2026, 0, 1, 0, 0, 0, 0), 0, std::nullopt, std::nullopt},
        DumpTimeCase{"HourTwentyFour", fields(2026, 5, 1, 24, 0, 0, 0), 0, std::nullopt, std::nullopt},
        DumpTimeCase{"ThousandMilliseconds", fields(2026, 5, 1, 0, 0, 0, 1000), 0, std::nullopt, std::nullopt},
        DumpTimeCase{"BeforeThe1601Epoch", fields(1600, 12, 31, 0, 0, 0, 0), 0, std::nullopt, std::nullopt},
        DumpTimeCase{"UtcWouldFallBefore1601", fields(1601, 1, 1, 0, 0, 0, 0), 3600, "1601-01-01T00:00:00.000",
                     std::nullopt},
        DumpTimeCase{"UtcWouldFallAfter9999", fields(9999, 12, 31, 23, 0, 0, 0), -3600, "9999-12-31T23:00:00.000",
                     std::nullopt},
        DumpTimeCase{"AllOnes", fields(65535, 65535, 65535, 65535, 65535, 65535, 65535), 0, std::nullopt,
                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A file time counts units of 100 ns from 1601, so 1234567 units more are 0.1234567 s. The
// fraction has seven digits and is left out when it is zero.
TEST(FileTimeForm, WholeSecondsFractionsAndTheLimits) {
    EXPECT_EQ(iso_file_time(FILETIME::from_value(testing::file_time_of(2026, 11, 30, 18, 42, 10))),
              "2026-11-30T18:42:10Z");
    EXPECT_EQ(iso_file_time(FILETIME::from_value(testing::file_time_of(2026, 11, 30, 18, 42, 10) + 1234567)),
              "2026-11-30T18:42:10.1234567Z");
    EXPECT_EQ(iso_file_time(FILETIME{}), "1601-01-01T00:00:00Z");
    EXPECT_EQ(iso_file_time(FILETIME::from_value(testing::file_time_of(9999, 12, 31, 23, 59, 59))),
              "9999-12-31T23:59:59Z");
    // The first instant past the last year allowed gives null, not a year of five digits.
    EXPECT_EQ(iso_file_time(FILETIME::from_value(testing::file_time_of(10000, 1, 1, 0, 0, 0))), std::nullopt);
    // With the top bit set the value would be negative if read as signed; it must give null as
    // well.
    EXPECT_EQ(iso_file_time(FILETIME::from_value(0x8000'0000'0000'0000ull)), std::nullopt);
}

// Unlike the file times, an instant out of range is not null here but is held at the nearest end:
// -1 gives the first second of 1970.
TEST(UnixTimeForm, WholeSecondsInUtcWithinTheYears1970To9999) {
    EXPECT_EQ(iso_unix_time(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(iso_unix_time(1798675200), "2026-12-31T00:00:00Z");
    EXPECT_EQ(iso_unix_time(1709208000), "2024-02-29T12:00:00Z");  // a leap day
    EXPECT_EQ(iso_unix_time(-1), "1970-01-01T00:00:00Z");
    // Where an instant has more than 32 bits (not on 32-bit Windows).
    constexpr long long LAST_SECOND = 253402300799;
    // A time_t of four bytes cannot hold LAST_SECOND, and the cast would change the value under
    // test.
    if (sizeof(std::time_t) > 4) {
        EXPECT_EQ(iso_unix_time(static_cast<std::time_t>(LAST_SECOND)), "9999-12-31T23:59:59Z");
        EXPECT_EQ(iso_unix_time(static_cast<std::time_t>(LAST_SECOND + 1)), "9999-12-31T23:59:59Z");
    }
}

// The sign stands for the whole offset and the parts are those of its magnitude: -5287 seconds are
// 1 h 28 min 7 s, written -01:28:07. Zero takes the plus sign.
TEST(UtcOffsetText, SignHoursMinutesAndSecondsWhenThereAreAny) {
    EXPECT_EQ(utc_offset_text(0), "+00:00");
    EXPECT_EQ(utc_offset_text(3600), "+01:00");
    EXPECT_EQ(utc_offset_text(-(5 * 3600 + 30 * 60)), "-05:30");
    EXPECT_EQ(utc_offset_text(14 * 3600), "+14:00");
    EXPECT_EQ(utc_offset_text(-(3600 + 28 * 60 + 7)), "-01:28:07");
}

}  // namespace
}  // namespace qmx
