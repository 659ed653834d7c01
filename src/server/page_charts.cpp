/*
 * Turns the store's per-day trap counts into chart markup: a small axis-less trend for one
 * signature, a full chart for one signature, and a chart of the whole store's latest days. Each
 * function first settles the range of days, then queries the store for that range, brings the rows
 * to ChartCount and hands them to trap_chart with the same first and last day. Nothing is kept
 * between calls; the store passed in is the only source of data.
 */
#include "server/page_charts.h"

#include "server/chart.h"
#include "server/html.h"
#include "store/store_browse.h"
#include "trapfile/release_text.h"

namespace qmx::server {

namespace {

constexpr std::size_t SIGNATURE_CHART_DAYS = 366;
// Counts both end days, so the first day lies 29 before the last.
constexpr std::int64_t RELEASES_CHART_DAYS = 30;

std::vector<ChartCount> chart_counts(const std::vector<store::ReleaseDay>& days) {
    std::vector<ChartCount> counts;
    counts.reserve(days.size());
    for (const store::ReleaseDay& day : days) counts.push_back({day.day, day.release_number, day.release, day.traps});
    return counts;
}

// The days' counts, each of the one release all of them are of.
std::vector<ChartCount> of_release(const std::vector<std::pair<std::string, std::int64_t>>& days,
                                   std::int64_t release_number) {
    std::vector<ChartCount> counts;
    counts.reserve(days.size());
    // The text is made once, as every row carries the same release; the number is narrowed to 16
    // bits for it, while the rows keep the full value.
    const std::string release = release_text(static_cast<std::uint16_t>(release_number));
    for (const auto& [day, traps] : days) counts.push_back({day, release_number, release, traps});
    return counts;
}

}  // namespace

std::string signature_trend(store::CrashStore& store, const store::SignatureSummary& summary,
                            const std::string& first_day, const std::string& last_day, const store::TopFilter& counted,
                            std::size_t max_days) {
    ChartShape shape;
    shape.width = 120;
    shape.height = 24;
    shape.axes = false;
    shape.max_days = max_days;
    // Settled before the query, so that the store is asked only for days the chart will show.
    const std::string first = first_shown_day(first_day, last_day, shape);
    // Every trap of the days counts, and they are of one release: the
    // aggregate of the days has them. Else they are counted from the traps
    // of the days alone (bounded by their dump times).
    const bool every_trap = !counted.release_number && !counted.since && !counted.until;
    // A filter on release or time takes the second branch even for a signature of one release, as
    // does a summary with no releases; front() is thus reached only when there is exactly one.
    const std::vector<ChartCount> counts =
        every_trap && summary.releases.size() == 1
            ? of_release(store::signature_days(store, summary.signature_id, first, last_day),
                         summary.releases.front().release_number)
            : chart_counts(store::signature_release_days(store, summary.signature_id, first, last_day, counted));
    return trap_chart(counts, first, last_day, shape, "Traps per day");
}

std::string signature_chart(store::CrashStore& store, const store::SignatureHistory& history) {
    const store::SignatureSummary& summary = history.summary;
    ChartShape shape;
    shape.max_days = SIGNATURE_CHART_DAYS;
    // The first ten characters are the day: "2024-05-17 08:30:00" gives "2024-05-17".
    const std::string first_day = summary.first_dump.substr(0, 10);
    const std::string last_day = summary.last_dump.substr(0, 10);
    const std::string first = first_shown_day(first_day, last_day, shape);
    std::string chart;
    // The days differ only when the range was cut to fit max_days; the note then tells the reader
    // that older traps are left out.
    if (first != first_day) {
        chart += "<p class=\"cut\">The chart shows the last " + std::to_string(SIGNATURE_CHART_DAYS) + " days, from " +
                 html(first) + " to " + html(last_day) + "; the signature was first seen on " + html(first_day) +
                 ".</p>\n";
    }
    // The days of a signature of one release are its history's.
    const std::vector<ChartCount> counts =
        summary.releases.size() == 1
            ? of_release(history.days, summary.releases.front().release_number)
            : chart_counts(store::signature_release_days(store, summary.signature_id, first, last_day));
    return chart + trap_chart(counts, first, last_day, shape, "Traps per day") + "\n";
}

std::string releases_chart(store::CrashStore& store) {
    const std::optional<std::string> last_day = store::newest_day(store);
    std::int64_t last = 0;
    // With no newest day, or one that does not parse, the result is empty, heading included;
    // otherwise day_number has put the day's number in last.
    if (!last_day || !day_number(*last_day, last)) return "";
    // If last is 100, the first day is 100 - 29 = 71, and 71 to 100 is 30 days.
    const std::string first_day = day_text(last - (RELEASES_CHART_DAYS - 1));
    return "<h2>Traps per day</h2>\n<p class=\"totals\">The " + std::to_string(RELEASES_CHART_DAYS) +
           " days up to the newest trap, " + html(first_day) + " to " + html(*last_day) + ", by dump time.</p>\n" +
           trap_chart(chart_counts(store::store_release_days(store, first_day, *last_day)), first_day, *last_day,
                      ChartShape{}, "Traps per day") +
           "\n";
}

}  // namespace qmx::server
