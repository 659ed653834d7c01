/*
 * Turns counts of traps into one SVG string, a bar for each day with traps, stacked by release.
 * trap_chart first settles which days it shows, then gathers the counts by day and release, and
 * only then writes markup, because the label, the scale and the legend's height depend on the
 * totals. Days are worked on as numbers, so a day's place in the chart is a plain subtraction, and
 * are turned back into text for titles and ticks. Bars and legend both take their fill from
 * release_colour, which keeps them in agreement.
 */
#include "server/chart.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "server/html.h"

namespace qmx::server {

namespace {

// Colours far enough apart, each with a contrast of 3:1 at least on white;
// a release takes the one of its number, so neighbouring releases differ.
constexpr const char* PALETTE[] = {"#1f77b4", "#c0392b", "#2e7d32", "#7b1fa2",
                                   "#d35400", "#00838f", "#5d4037", "#ad1457"};
constexpr std::size_t PALETTE_SIZE = sizeof PALETTE / sizeof PALETTE[0];

// The space around the plot of a chart with axes: the counts on the left,
// the dates below, then the legend.
constexpr int LEFT = 44;
constexpr int RIGHT = 10;
constexpr int TOP = 8;
constexpr int DATES = 18;
constexpr int LEGEND = 20;
constexpr std::size_t MOST_DATE_TICKS = 6;
// A bar of a chart of few days is no wider than this.
constexpr double MOST_BAR_WIDTH = 24;
// The room a legend's character takes (about, at its size), and a line of
// the legend.
constexpr double LEGEND_CHARACTER = 5.5;
constexpr int LEGEND_LINE = 14;

std::string counted_traps(std::int64_t traps) { return std::to_string(traps) + (traps == 1 ? " trap" : " traps"); }

// Coordinates get one decimal. A value that would round to zero is replaced by 0.0 first, because
// -0.04 would otherwise print as "-0.0".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value > -0.05 && value < 0.05 ? 0.0 : value);
    return text;
}

// The top of the count axis and its step: 1, 2 or 5 times a power of ten,
// at most four steps up to the highest day.
void count_axis(std::int64_t highest, std::int64_t& top, std::int64_t& step) {
    step = 1;
    for (std::int64_t power = 1;; power *= 10) {
        bool found = false;
        for (const std::int64_t times : {1, 2, 5}) {
            // The division rounds up, giving the steps needed to reach the highest day. For 37,
            // steps of 1, 2 and 5 need 37, 19 and 8, while 10 needs 4 and is taken, so the axis
            // ends at 40.
            if ((highest + power * times - 1) / (power * times) <= 4) {
                step = power * times;
                found = true;
                break;
            }
        }
        if (found || power > highest) break;
    }
    // The top is a whole number of steps, so the last grid line falls exactly on it, and is at
    // least one step even when the highest count is 0.
    top = std::max<std::int64_t>(step, (highest + step - 1) / step * step);
}

// Day numbers with both ends included; they are to be used only when `valid` is set.
struct Range {
    std::int64_t first = 0, last = 0;
    bool valid = false;
};

Range shown_range(const std::string& first_day, const std::string& last_day, const ChartShape& shape) {
    Range range;
    // A maximum of zero days has to be refused here: the range would come out empty, and
    // trap_chart takes the largest element of a vector with one entry per day.
    if (!day_number(first_day, range.first) || !day_number(last_day, range.last) || range.last < range.first ||
        shape.max_days == 0) {
        return range;
    }
    if (static_cast<std::size_t>(range.last - range.first + 1) > shape.max_days) {
        // Drops the oldest days and keeps the end of the range: days 100 to 109 with a maximum of
        // 4 become 106 to 109.
        range.first = range.last - static_cast<std::int64_t>(shape.max_days) + 1;
    }
    range.valid = true;
    return range;
}

}  // namespace

std::string release_colour(std::int64_t release_number) {
    // The sign is dropped before the cast so that a negative number still gives a small index.
    // Release number 10 takes entry 10 % 8 = 2.
    const std::size_t index = static_cast<std::size_t>(release_number < 0 ? -release_number : release_number);
    return PALETTE[index % PALETTE_SIZE];
}

std::string bar_title(const std::string& day, const std::string& release, std::int64_t traps) {
    return day + ", release " + release + ": " + counted_traps(traps);
}

std::string first_shown_day(const std::string& first_day, const std::string& last_day, const ChartShape& shape) {
    const Range range = shown_range(first_day, last_day, shape);
    // When the range cannot be shown, the caller gets its own first day back unchanged.
    return range.valid ? day_text(range.first) : first_day;
}

std::string trap_chart(const std::vector<ChartCount>& counts, const std::string& first_day, const std::string& last_day,
                       const ChartShape& shape, const std::string& subject) {
    // Serves the empty chart and the one without axes. With axes the legend can make the chart
    // taller than the shape says, so that tag writes its own size.
    const std::string size =
        "width=\"" + std::to_string(shape.width) + "\" height=\"" + std::to_string(shape.height) + "\"";
    const Range range = shown_range(first_day, last_day, shape);
    if (!range.valid) {
        return "<svg class=\"chart\" role=\"img\" aria-label=\"" + html(subject + ": no days") + "\" " + size +
               "></svg>";
    }
    const std::size_t days = static_cast<std::size_t>(range.last - range.first + 1);
    // Each day's parts, by release number; the totals of each day and each
    // release.
    std::vector<std::map<std::int64_t, const ChartCount*>> parts(days);
    // Has at least one entry, since a valid range holds at least one day.
    std::vector<std::int64_t> per_day(days, 0);
    std::map<std::int64_t, std::pair<std::string, std::int64_t>> releases;
    std::int64_t total = 0;
    for (const ChartCount& count : counts) {
        std::int64_t day = 0;
        if (count.traps <= 0 || !day_number(count.day, day) || day < range.first || day > range.last) continue;
        const std::size_t at = static_cast<std::size_t>(day - range.first);
        // A second count for the same day and release is skipped, not added, so the totals stay
        // equal to the parts drawn.
        if (parts[at].contains(count.release_number)) continue;
        // Points into `counts`, which outlives the map.
        parts[at][count.release_number] = &count;
        per_day[at] += count.traps;
        auto& release = releases[count.release_number];
        release.first = count.release;
        release.second += count.traps;
        total += count.traps;
    }
    const std::int64_t highest = *std::max_element(per_day.begin(), per_day.end());
    const std::size_t days_with_traps =
        static_cast<std::size_t>(std::count_if(per_day.begin(), per_day.end(), [](std::int64_t n) { return n > 0; }));

    std::string label = subject + ", " + day_text(range.first) + " to " + day_text(range.last) + ": " +
                        counted_traps(total) + " on " + std::to_string(days_with_traps) + " of " +
                        std::to_string(days) + (days == 1 ? " day" : " days");
    if (highest > 0) label += ", at most " + std::to_string(highest) + " a day";
    if (!releases.empty()) {
        label += "; by release:";
        bool first = true;
        for (const auto& [release_number, release] : releases) {
            label += std::string(first ? " " : ", ") + release.first + " " + counted_traps(release.second);
            first = false;
        }
    }
    label += ".";

    // The plot's place in the chart.
    const double left = shape.axes ? LEFT : 0;
    const double top_edge = shape.axes ? TOP : 0;
    // Without axes each day takes four units, three for the bar and one for the gap; the viewBox
    // has that width and is stretched to the shape's.
    const double plot_width = shape.axes ? shape.width - LEFT - RIGHT : static_cast<double>(days * 4);
    // With the default height this leaves 160 - 8 - 18 - 20 = 114 units. Without axes, one unit is
    // kept for the base line under the bars.
    const double plot_height = shape.axes ? shape.height - TOP - DATES - LEGEND : shape.height - 1;
    const double slot = plot_width / static_cast<double>(days);
    // At the default width the plot is 666 units wide: 30 days give slots of 22.2 and bars of
    // 17.8, while 7 days give slots of 95.1 and bars held at 24.
    const double bar_width = shape.axes ? std::clamp(slot * 0.8, 1.0, MOST_BAR_WIDTH) : 3;
    std::int64_t axis_top = highest, step = highest;
    // Asking for at least 1 gives a chart without traps an axis from 0 to 1.
    if (shape.axes) count_axis(std::max<std::int64_t>(highest, 1), axis_top, step);
    // Without axes the top is the highest day itself, which may be 0; the test avoids dividing by
    // it.
    const double scale = axis_top > 0 ? plot_height / static_cast<double>(axis_top) : 0;
    const double base = top_edge + plot_height;

    // The legend's items, each where it goes: on as many lines as they
    // need, the chart as much taller.
    struct LegendItem {
        std::int64_t release_number;
        std::string text;
        double x, y;
    };
    std::vector<LegendItem> legend;
    int height = shape.height;
    if (shape.axes) {
        double x = left;
        double y = base + DATES;
        for (const auto& [release_number, release] : releases) {
            std::string text = "release " + release.first + " (" + counted_traps(release.second) + ")";
            // The 24 units are the colour square (10), the gap before the text (4) and the space
            // after the item (10). "release 001a (3 traps)" has 22 characters and takes 24 + 121 =
            // 145.
            const double item = 24 + LEGEND_CHARACTER * static_cast<double>(text.size());
            // The space after the item need not fit, hence the 10 taken off. The first item of a
            // line is never moved, so a very long one cannot leave an empty line before it.
            if (x > left && x + item - 10 > shape.width - RIGHT) {
                x = left;
                y += LEGEND_LINE;
                // The shape's height already has room for the first line, so only further lines
                // add to it.
                height += LEGEND_LINE;
            }
            legend.push_back({release_number, std::move(text), x, y});
            x += item;
        }
    }

    std::string svg =
        "<svg class=\"chart\" role=\"img\" aria-label=\"" + html(label) + "\" xmlns=\"http://www.w3.org/2000/svg\" ";
    if (shape.axes) {
        svg += "width=\"" + std::to_string(shape.width) + "\" height=\"" + std::to_string(height) +
               "\" viewBox=\"0 0 " + std::to_string(shape.width) + " " + std::to_string(height) + "\">";
    } else {
        svg += size + " viewBox=\"0 0 " + std::to_string(days * 4) + " " + std::to_string(shape.height) +
               "\" preserveAspectRatio=\"none\">";
    }
    if (shape.axes) {
        // The count axis: a line and a label at each step, from 0.
        svg += "<g class=\"counts\" font-size=\"10\" fill=\"#333\" text-anchor=\"end\">";
        for (std::int64_t value = 0; value <= axis_top; value += step) {
            // SVG's y grows downwards, so larger counts are subtracted from the base.
            const double y = base - static_cast<double>(value) * scale;
            svg += "<line x1=\"" + number(left) + "\" y1=\"" + number(y) + "\" x2=\"" + number(left + plot_width) +
                   "\" y2=\"" + number(y) + "\" stroke=\"" + (value == 0 ? "#666" : "#e4e4e4") +
                   "\" stroke-width=\"1\"/>";
            svg += "<text x=\"" + number(left - 4) + "\" y=\"" + number(y + 3.5) + "\">" + std::to_string(value) +
                   "</text>";
        }
        svg += "</g>";
    } else {
        // Centred half a unit above the bottom edge, the line fills the unit that the plot height
        // left free.
        svg += "<line x1=\"0\" y1=\"" + number(shape.height - 0.5) + "\" x2=\"" + std::to_string(days * 4) +
               "\" y2=\"" + number(shape.height - 0.5) + "\" stroke=\"#bbb\" stroke-width=\"1\"/>";
    }
    for (std::size_t i = 0; i < days; ++i) {
        if (per_day[i] == 0) continue;
        const std::string day = day_text(range.first + static_cast<std::int64_t>(i));
        const double x =
            shape.axes ? left + slot * static_cast<double>(i) + (slot - bar_width) / 2 : static_cast<double>(i * 4);
        double y = base;
        // The map is ordered by release number, so the lowest release sits at the bottom of the
        // bar and later ones are stacked on it.
        for (const auto& [release_number, count] : parts[i]) {
            double height = static_cast<double>(count->traps) * scale;
            // Keeps a small part visible beside a large one: a single trap on an axis up to 1000
            // would be only 0.1 units high. A stack can therefore stand slightly taller than its
            // count.
            if (height < 1) height = 1;
            y -= height;
            svg += "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(bar_width) +
                   "\" height=\"" + number(height) + "\" fill=\"" + release_colour(release_number) + "\" data-day=\"" +
                   html(day) + "\" data-traps=\"" + std::to_string(count->traps) + "\" data-release=\"" +
                   html(count->release) + "\"><title>" + html(bar_title(day, count->release, count->traps)) +
                   "</title></rect>";
        }
    }
    if (shape.axes) {
        // The date ticks: the first day, the last, and evenly between.
        const std::size_t ticks = std::min(days, MOST_DATE_TICKS);
        svg += "<g class=\"dates\" font-size=\"10\" fill=\"#333\" text-anchor=\"middle\">";
        std::int64_t previous = -1;
        for (std::size_t t = 0; t < ticks; ++t) {
            // Whole-number division spreads the ticks over the days: 30 days get ticks at 0, 5,
            // 11, 17, 23 and 29. A single tick is handled apart because it would divide by zero.
            const std::int64_t i = ticks == 1 ? 0 : static_cast<std::int64_t>((days - 1) * t / (ticks - 1));
            if (i == previous) continue;
            previous = i;
            // The middle of the day's slot, where its bar is centred too.
            const double x = left + slot * (static_cast<double>(i) + 0.5);
            const char* anchor = ticks == 1 ? "middle" : t == 0 ? "start" : t + 1 == ticks ? "end" : "middle";
            // The first and last dates are aligned to the plot's edges so that their text does not
            // run past them; their tick marks stay at the middle of the day.
            const double text_x = ticks == 1 ? x : t == 0 ? left : t + 1 == ticks ? left + plot_width : x;
            svg += "<line x1=\"" + number(x) + "\" y1=\"" + number(base) + "\" x2=\"" + number(x) + "\" y2=\"" +
                   number(base + 3) + "\" stroke=\"#666\" stroke-width=\"1\"/>";
            svg += "<text x=\"" + number(text_x) + "\" y=\"" + number(base + 13) + "\" text-anchor=\"" + anchor +
                   "\">" + day_text(range.first + i) + "</text>";
        }
        svg += "</g>";
        // The legend: each release shown, its colour and its traps.
        svg += "<g class=\"legend\" font-size=\"10\" fill=\"#333\">";
        for (const LegendItem& item : legend) {
            svg += "<rect x=\"" + number(item.x) + "\" y=\"" + number(item.y) +
                   "\" width=\"10\" height=\"10\" fill=\"" + release_colour(item.release_number) + "\"/><text x=\"" +
                   number(item.x + 14) + "\" y=\"" + number(item.y + 9) + "\">" + html(item.text) + "</text>";
        }
        svg += "</g>";
    }
    return svg + "</svg>";
}

}  // namespace qmx::server
