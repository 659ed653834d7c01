// The chart module alone: a chart's whole SVG for a small case, with axes
// and a legend and as a row's trend, and the colour of a release the same
// wherever it stands.
#include <gtest/gtest.h>

#include "server/chart.h"

namespace qmx::server {
namespace {

// Checks the chart functions directly, with no server or store, by comparing whole SVG strings.
// The same few counts are drawn once with axes and a legend and once as a small trend, and then
// over a range that ends before it begins; the colours and bar titles are tested by themselves. As
// the comparisons are exact, a change of layout, rounding or attribute order shows up here. Other
// tests read the same attributes and groups out of the rendered pages.
const std::vector<ChartCount> COUNTS = {
    {"2027-01-03", 0x1a, "001a", 1},
    {"2027-01-05", 0x1a, "001a", 1},
    {"2027-01-05", 0x1b, "001b", 2},
    {"2027-01-07", 0x1b, "001b", 1},  // past the range: left out
};

// Two releases do not fit on one line of the legend of a chart this narrow:
// the second goes on a line of its own, the chart as much taller. A bar of
// so few days is no wider than 24.
TEST(Chart, WithAxesDatesCountsAndALegend) {
    ChartShape shape;
    shape.width = 300;
    shape.height = 120;
    // The range leaves three of the four counts: 1 on the 3rd, and 1 + 2 = 3 on the 5th. That
    // gives the label its 4 traps on 2 of 4 days, at most 3 a day, and 001b 2 traps and not 3.
    const std::string chart = trap_chart(COUNTS, "2027-01-03", "2027-01-06", shape, "Traps per day");
    // The plot is 246 wide, from 44 to 290, so a day takes 61.5 and the first is centred on 74.75;
    // a bar of 24 starts at 62.75, printed as 62.8. It is 74 high, from 8 to 82, so one of at most
    // 3 traps takes 24.7. On the 5th 001b's bar stands on 001a's: it ends at 57.3, where the other
    // begins. The height is 120 and 14 for the second legend line. The first and last dates are
    // anchored to the plot's edges, while their ticks stay at the middle of the day.
    EXPECT_EQ(chart,
              "<svg class=\"chart\" role=\"img\" aria-label=\"Traps per day, 2027-01-03 to 2027-01-06: 4 traps on 2 of "
              "4 days, at most 3 a day; by release: 001a 2 traps, 001b 2 traps.\" xmlns=\"http://www.w3.org/2000/svg\" "
              "width=\"300\" height=\"134\" viewBox=\"0 0 300 134\">"
              "<g class=\"counts\" font-size=\"10\" fill=\"#333\" text-anchor=\"end\">"
              "<line x1=\"44.0\" y1=\"82.0\" x2=\"290.0\" y2=\"82.0\" stroke=\"#666\" stroke-width=\"1\"/>"
              "<text x=\"40.0\" y=\"85.5\">0</text>"
              "<line x1=\"44.0\" y1=\"57.3\" x2=\"290.0\" y2=\"57.3\" stroke=\"#e4e4e4\" stroke-width=\"1\"/>"
              "<text x=\"40.0\" y=\"60.8\">1</text>"
              "<line x1=\"44.0\" y1=\"32.7\" x2=\"290.0\" y2=\"32.7\" stroke=\"#e4e4e4\" stroke-width=\"1\"/>"
              "<text x=\"40.0\" y=\"36.2\">2</text>"
              "<line x1=\"44.0\" y1=\"8.0\" x2=\"290.0\" y2=\"8.0\" stroke=\"#e4e4e4\" stroke-width=\"1\"/>"
              "<text x=\"40.0\" y=\"11.5\">3</text></g>"
              "<rect x=\"62.8\" y=\"57.3\" width=\"24.0\" height=\"24.7\" fill=\"#2e7d32\" data-day=\"2027-01-03\" "
              "data-traps=\"1\" data-release=\"001a\">"
              "<title>2027-01-03, release 001a: 1 trap</title></rect>"
              "<rect x=\"185.8\" y=\"57.3\" width=\"24.0\" height=\"24.7\" fill=\"#2e7d32\" data-day=\"2027-01-05\" "
              "data-traps=\"1\" data-release=\"001a\">"
              "<title>2027-01-05, release 001a: 1 trap</title></rect>"
              "<rect x=\"185.8\" y=\"8.0\" width=\"24.0\" height=\"49.3\" fill=\"#7b1fa2\" data-day=\"2027-01-05\" "
              "data-traps=\"2\" data-release=\"001b\">"
              "<title>2027-01-05, release 001b: 2 traps</title></rect>"
              "<g class=\"dates\" font-size=\"10\" fill=\"#333\" text-anchor=\"middle\">"
              "<line x1=\"74.8\" y1=\"82.0\" x2=\"74.8\" y2=\"85.0\" stroke=\"#666\" stroke-width=\"1\"/>"
              "<text x=\"44.0\" y=\"95.0\" text-anchor=\"start\">2027-01-03</text>"
              "<line x1=\"136.2\" y1=\"82.0\" x2=\"136.2\" y2=\"85.0\" stroke=\"#666\" stroke-width=\"1\"/>"
              "<text x=\"136.2\" y=\"95.0\" text-anchor=\"middle\">2027-01-04</text>"
              "<line x1=\"197.8\" y1=\"82.0\" x2=\"197.8\" y2=\"85.0\" stroke=\"#666\" stroke-width=\"1\"/>"
              "<text x=\"197.8\" y=\"95.0\" text-anchor=\"middle\">2027-01-05</text>"
              "<line x1=\"259.2\" y1=\"82.0\" x2=\"259.2\" y2=\"85.0\" stroke=\"#666\" stroke-width=\"1\"/>"
              "<text x=\"290.0\" y=\"95.0\" text-anchor=\"end\">2027-01-06</text></g>"
              "<g class=\"legend\" font-size=\"10\" fill=\"#333\">"
              "<rect x=\"44.0\" y=\"100.0\" width=\"10\" height=\"10\" fill=\"#2e7d32\"/>"
              "<text x=\"58.0\" y=\"109.0\">release 001a (2 traps)</text>"
              "<rect x=\"44.0\" y=\"114.0\" width=\"10\" height=\"10\" fill=\"#7b1fa2\"/>"
              "<text x=\"58.0\" y=\"123.0\">release 001b (2 traps)</text></g></svg>");
}

TEST(Chart, AsARowsTrend) {
    ChartShape shape;
    shape.width = 120;
    shape.height = 24;
    // Without axes the chart has no counts, dates or legend, just a base line and the bars.
    shape.axes = false;
    // The range has four days, so one is cut, and from its start: the newest days are the ones
    // kept.
    shape.max_days = 3;
    const std::string chart = trap_chart(COUNTS, "2027-01-03", "2027-01-06", shape, "Traps per day");
    // With the 3rd cut off, 001a has only 1 trap left and the total is 3, in the label as in the
    // bars. The view box gives each day 4 units, 12 in all, and is stretched to the width of 120.
    // The 5th is the second day, so its bars start at 4.0, and their width of 3 leaves a gap of 1.
    // The bars share a height of 23: 7.7 for one trap and 15.3 for two.
    EXPECT_EQ(chart,
              "<svg class=\"chart\" role=\"img\" aria-label=\"Traps per day, 2027-01-04 to 2027-01-06: 3 traps on 1 of "
              "3 days, at most 3 a day; by release: 001a 1 trap, 001b 2 traps.\" xmlns=\"http://www.w3.org/2000/svg\" "
              "width=\"120\" height=\"24\" viewBox=\"0 0 12 24\" preserveAspectRatio=\"none\">"
              "<line x1=\"0\" y1=\"23.5\" x2=\"12\" y2=\"23.5\" stroke=\"#bbb\" stroke-width=\"1\"/>"
              "<rect x=\"4.0\" y=\"15.3\" width=\"3.0\" height=\"7.7\" fill=\"#2e7d32\" data-day=\"2027-01-05\" "
              "data-traps=\"1\" data-release=\"001a\">"
              "<title>2027-01-05, release 001a: 1 trap</title></rect>"
              "<rect x=\"4.0\" y=\"0.0\" width=\"3.0\" height=\"15.3\" fill=\"#7b1fa2\" data-day=\"2027-01-05\" "
              "data-traps=\"2\" data-release=\"001b\">"
              "<title>2027-01-05, release 001b: 2 traps</title></rect></svg>");
    // The first day that the chart's label names, worked out from the same range and shape.
    EXPECT_EQ(first_shown_day("2027-01-03", "2027-01-06", shape), "2027-01-04");
}

TEST(Chart, ARangeThatIsNoneDrawsNoBar) {
    // An end before the start gives an empty <svg> of the default size that still has a label,
    // though the counts hold traps of both days.
    EXPECT_EQ(trap_chart(COUNTS, "2027-01-06", "2027-01-05", ChartShape{}, "Traps per day"),
              "<svg class=\"chart\" role=\"img\" aria-label=\"Traps per day: no days\" width=\"720\" "
              "height=\"160\"></svg>");
}

TEST(Chart, AReleaseHasItsColourWherever) {
    // Its colour comes from its number: the same in any chart, neighbours
    // apart.
    EXPECT_EQ(release_colour(0x1a), release_colour(0x1a + 8));
    // The check above has release 0x1a share its colour with the one 8 further on. Running to 64
    // covers each step from one group of eight to the next, such as 7 to 8, as well as the steps
    // within a group.
    for (std::int64_t release = 0; release < 64; ++release) {
        EXPECT_NE(release_colour(release), release_colour(release + 1)) << release;
    }
    // Here 001b is the only release, while in the charts above it comes second. Its colour must
    // not depend on that place.
    const std::string alone =
        trap_chart({{"2027-01-05", 0x1b, "001b", 2}}, "2027-01-05", "2027-01-05", ChartShape{}, "Traps per day");
    EXPECT_NE(alone.find("fill=\"" + release_colour(0x1b) + "\" data-day=\"2027-01-05\" data-traps=\"2\""),
              std::string::npos)
        << alone;
    // One trap is singular, and more take the plural.
    EXPECT_EQ(bar_title("2027-01-05", "001b", 1), "2027-01-05, release 001b: 1 trap");
    EXPECT_EQ(bar_title("2027-01-05", "001b", 3), "2027-01-05, release 001b: 3 traps");
}

}  // namespace
}  // namespace qmx::server
