// The charts of the pages, drawn on the server as inline SVG: traps per day,
// each day's bar stacked by release. A release has the same colour on every
// page (from its number, not from where it stands on a page); each bar's
// part has a <title> in the one format "2027-01-05, release 001a: 3 traps",
// and the chart an aria-label that says it in words. No script.
//
// Thread contract: free functions over their arguments only; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qmx::server {

// One day's traps of one release.
struct ChartCount {
    std::string day;  // "2027-01-05"
    std::int64_t release_number = 0;
    std::string release;
    std::int64_t traps = 0;
};

struct ChartShape {
    int width = 720;
    int height = 160;
    // With axes (counts, date ticks) and a legend of the releases; without,
    // the bars alone, as a table row's trend draws them.
    bool axes = true;
    // At most this many days (the last ones of the range).
    std::size_t max_days = 366;
};

// The colour of a release's part of a bar ("#1f77b4").
std::string release_colour(std::int64_t release_number);

// The bar title of one day's traps of one release.
std::string bar_title(const std::string& day, const std::string& release, std::int64_t traps);

// A chart of `counts` from `first_day` to `last_day`; counts outside the
// range are left out. `subject` begins the aria-label ("Traps per day").
std::string trap_chart(const std::vector<ChartCount>& counts, const std::string& first_day, const std::string& last_day,
                       const ChartShape& shape, const std::string& subject);

// The first day a chart of `shape` shows of the range (the range's first, or
// later when it holds more days than the chart does).
std::string first_shown_day(const std::string& first_day, const std::string& last_day, const ChartShape& shape);

}  // namespace qmx::server
