#include "server/html.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace qmx::server {

bool day_number(std::string_view day, std::int64_t& number) {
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
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(year), static_cast<int>(month),
                  static_cast<int>(date));
    return text;
}

std::string day_chart(const std::vector<std::pair<std::string, std::int64_t>>& days, const std::string& first_day,
                      const std::string& last_day, int width, int height, std::size_t max_days) {
    std::int64_t first = 0, last = 0;
    if (!day_number(first_day, first) || !day_number(last_day, last) || last < first) {
        return "<svg class=\"chart\" role=\"img\" width=\"" + std::to_string(width) + "\" height=\"" +
               std::to_string(height) + "\"></svg>";
    }
    if (static_cast<std::size_t>(last - first + 1) > max_days) first = last - static_cast<std::int64_t>(max_days) + 1;
    const std::size_t count = static_cast<std::size_t>(last - first + 1);
    std::vector<std::int64_t> per_day(count, 0);
    std::int64_t highest = 0;
    for (const auto& [day, traps] : days) {
        std::int64_t number = 0;
        if (!day_number(day, number) || number < first || number > last) continue;
        per_day[static_cast<std::size_t>(number - first)] += traps;
        highest = std::max(highest, per_day[static_cast<std::size_t>(number - first)]);
    }
    std::string svg = "<svg class=\"chart\" role=\"img\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                      std::to_string(count * 4) + " " + std::to_string(height) + "\" preserveAspectRatio=\"none\">";
    svg += "<title>" + html(day_text(first) + " to " + day_text(last)) + "</title>";
    svg += "<line x1=\"0\" y1=\"" + std::to_string(height - 0.5) + "\" x2=\"" + std::to_string(count * 4) + "\" y2=\"" +
           std::to_string(height - 0.5) + "\" stroke=\"#bbb\" stroke-width=\"1\"/>";
    for (std::size_t i = 0; i < count; ++i) {
        if (per_day[i] == 0) continue;
        const double bar =
            highest == 0 ? 0 : (static_cast<double>(per_day[i]) / static_cast<double>(highest)) * (height - 1);
        char geometry[128];
        std::snprintf(geometry, sizeof geometry, "x=\"%zu\" y=\"%.1f\" width=\"3\" height=\"%.1f\"", i * 4,
                      height - 1 - bar, bar < 1 ? 1 : bar);
        svg += std::string("<rect ") + geometry + " fill=\"#c0392b\" data-day=\"" +
               html(day_text(first + static_cast<std::int64_t>(i))) + "\" data-traps=\"" + std::to_string(per_day[i]) +
               "\"><title>" + html(day_text(first + static_cast<std::int64_t>(i))) + ": " + std::to_string(per_day[i]) +
               "</title></rect>";
    }
    return svg + "</svg>";
}

}  // namespace qmx::server
