/*
 * Converts between dates written as "2027-01-05" and a running count of days, using whole-number
 * arithmetic only, without the C library's time zone or calendar functions. The two functions are
 * inverses that share the same constants, so a change to one needs the same change in the other.
 */
#include "server/html.h"

#include <cstdio>
#include <ctime>

namespace qmx::server {

bool day_number(std::string_view day, std::int64_t& number) {
    // Only the first ten characters are read, so a longer text that begins with a date is
    // accepted. `number` is written only on success.
    if (day.size() < 10) return false;
    int year = 0, month = 0, date = 0;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
        if (day[i] < '0' || day[i] > '9') return false;
    }
    if (day[4] != '-' || day[7] != '-') return false;
    year = (day[0] - '0') * 1000 + (day[1] - '0') * 100 + (day[2] - '0') * 10 + (day[3] - '0');
    month = (day[5] - '0') * 10 + (day[6] - '0');
    date = (day[8] - '0') * 10 + (day[9] - '0');
    if (month < 1 || month > 12 || date < 1 || date > 31) return false;
    // Days from the civil date (proleptic Gregorian).
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // Years are counted from March, which puts the leap day last. 2027-01-05 is day 306 + 5 - 1 =
    // 310 of the year begun in March 2026, and its number is 20823.
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + date - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    number = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    return true;
}

std::string day_text(std::int64_t number) {
    const std::int64_t z = number + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t date = doy - (153 * mp + 2) / 5 + 1;
    // Month 0 is March here, so 10 and 11 are January and February, which belong to the next
    // calendar year.
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(year), static_cast<int>(month),
                  static_cast<int>(date));
    return text;
}

}  // namespace qmx::server
