// The pages as headless Chromium renders them, where it is installed: the
// tables and the chart read back from the DOM, the hostile names as text.
#include <cstdlib>

#include "server_world.h"

namespace qmx {
namespace {

using namespace server_testing;

// Runs the server's pages through a real browser and checks what is left in the DOM. Each test
// looks for Chromium on PATH and skips without it, starts a server on the fixture's store, has the
// page dumped to a file and picks tables, SVG groups and bars out of that text with plain searches
// and regular expressions. The figures found are held against fixed values, against the command
// line tool's JSON for the same store, or against other parts of the same page. The expected dates
// and counts all rest on the traps that the fixture puts in the store.
std::optional<std::string> find_chromium() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    const std::string directories = path;
    // The <= lets an empty last entry of PATH be looked at too; after it start is one past the
    // size and the loop ends. An empty entry leaves just the bare name, a path relative to the
    // working directory.
    for (std::size_t start = 0; start <= directories.size();) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        // An earlier directory wins over a later one; the order of the names only decides within
        // one directory.
        for (const char* name : {"chromium", "chromium-browser"}) {
            const std::filesystem::path candidate =
                std::filesystem::path(directories.substr(start, end - start)) / name;
            // With an error code the check answers false for a directory that is missing or
            // unreadable, where the other overload would throw and end the test.
            std::error_code ignored;
            if (std::filesystem::is_regular_file(candidate, ignored)) return candidate.string();
        }
        start = end + 1;
    }
    return std::nullopt;
}

class Browser : public ServerTest {
protected:
    // The DOM of a page as Chromium leaves it.
    std::string rendered(const std::string& chromium, const std::string& url) const {
        // A fresh profile for each call keeps cache and settings of one rendering out of the next.
        // It must outlive the std::system call below, which it does as a local of this function.
        const ScratchDirectory profile;
        // A browser that hangs is ended after 120 seconds, and timeout's non-zero status then
        // fails the check below. The single quotes keep the shell from acting on the & and ? of a
        // URL, so neither a URL nor a path may hold a single quote itself.
        std::string command = "timeout 120 '" + chromium +
                              "' --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                              " --disable-component-update --disable-sync --no-proxy-server --user-data-dir='" +
                              profile.path() + "'";
        // Chromium refuses to start as root with its sandbox on, as in many containers.
        if (::geteuid() == 0) command += " --no-sandbox";
        // The DOM and the browser's messages go to separate files, so that no warning gets into
        // the text the tests search. Each call overwrites both files.
        command += " --dump-dom '" + url + "' > '" + dir.file("dom.html") + "' 2> '" + dir.file("chromium.log") + "'";
        // EXPECT and not ASSERT, because an ASSERT can only return from a function without a
        // result. The log is read only when the check fails.
        EXPECT_EQ(std::system(command.c_str()), 0) << *dir.read("chromium.log");
        return dir.read("dom.html").value_or("");
    }
};

TEST_F(Browser, RendersTheTablesAndChartsWithNamesAsText) {
    const std::optional<std::string> chromium = find_chromium();
    // The skip returns from the test, so *chromium holds a value in everything below.
    if (!chromium) GTEST_SKIP() << "Chromium is not installed (apt-get install chromium; .ci/run installs it)";
    auto server = serve();
    const std::string home = rendered(*chromium, server->url("/?release=all"));
    // The browser writes a < within text as &lt;, so a raw <script or <img here would mean that a
    // hostile name had become an element.
    EXPECT_EQ(home.find("<script"), std::string::npos);
    EXPECT_EQ(home.find("<img"), std::string::npos);
    const auto rows = rows_of(home, "top");
    ASSERT_EQ(rows.size(), 3u) << home;
    EXPECT_EQ(rows[0][1], "3");
    EXPECT_EQ(rows[0][2], "ACCESS_VIOLATION_READ | QMXSQL!sql_execute");
    // Both rows have one trap, so a set is compared and the order of the tie is left open.
    std::set<std::string> names{rows[1][2], rows[2][2]};
    EXPECT_EQ(names, (std::set<std::string>{"ACCESS_VIOLATION_READ | QMXSRV!" + SCRIPT_NAME,
                                            "ACCESS_VIOLATION_READ | QMXSRV!" + IMG_NAME}));
    // The trend of the first row: its bars as the browser holds them.
    const std::size_t first_row = home.find("<tbody>");
    // The slice ends at the first </tr> after <tbody>, so that the bars of the other rows are not
    // collected.
    const std::size_t second_row = home.find("</tr>", first_row);
    const std::string row_html = home.substr(first_row, second_row - first_row);
    std::vector<std::string> bars;
    // The two attributes must stand in this order with one space between them; a change of the
    // chart's markup has to be followed here.
    const std::regex bar("data-day=\"([0-9-]+)\" data-traps=\"([0-9]+)\"");
    for (auto found = std::sregex_iterator(row_html.begin(), row_html.end(), bar); found != std::sregex_iterator();
         ++found) {
        bars.push_back((*found)[1].str() + ":" + (*found)[2].str());
    }
    // 2027-01-04 has no trap and so no bar. The three bars of 1 add up to the 3 in the row's count
    // cell.
    EXPECT_EQ(bars, (std::vector<std::string>{"2027-01-03:1", "2027-01-05:1", "2027-01-06:1"}));

    // The id comes from the tool's own list of the same store, whose first signature is expected
    // to be the one with three traps.
    const ToolRun top = tool({"--store", "store.sqlite", "top", "--json"});
    const std::string id = nlohmann::json::parse(top.standard_output)["signatures"][0]["signature_id"];
    const std::string signature = rendered(*chromium, server->url("/signatures/" + id));
    // The two releases add up to the three rows of the traps table checked next.
    EXPECT_EQ(rows_of(signature, "releases"), (std::vector<std::vector<std::string>>{{"001a", "2"}, {"001b", "1"}}));
    EXPECT_EQ(rows_of(signature, "traps").size(), 3u);
    EXPECT_EQ(server->stop(), 0);
}

// The texts of the elements `tag` inside the first <g class="NAME"> of `svg`.
std::vector<std::string> texts_in_group(const std::string& svg, const std::string& name) {
    std::vector<std::string> texts;
    // The quote after the name keeps a group whose class merely begins with it from matching. A
    // group that is not there gives an empty list, which fails the caller's comparison.
    const std::size_t start = svg.find("<g class=\"" + name + "\"");
    if (start == std::string::npos) return texts;
    // The group ends at the first </g>, so this works only for groups with no group nested in
    // them.
    const std::string group = svg.substr(start, svg.find("</g>", start) - start);
    const std::regex text("<text[^>]*>([^<]*)</text>");
    for (auto found = std::sregex_iterator(group.begin(), group.end(), text); found != std::sregex_iterator();
         ++found) {
        texts.push_back(text_of_html((*found)[1]));
    }
    return texts;
}

// The titles of the bars of `html`, as text.
std::vector<std::string> bar_titles(const std::string& html) {
    std::vector<std::string> titles;
    // Asking for data-traps and a title leaves out the coloured squares of the legend, which are
    // <rect> elements too.
    const std::regex title("<rect [^>]*data-traps=[^>]*><title>([^<]*)</title></rect>");
    for (auto found = std::sregex_iterator(html.begin(), html.end(), title); found != std::sregex_iterator(); ++found) {
        titles.push_back(text_of_html((*found)[1]));
    }
    return titles;
}

TEST_F(Browser, TheSignaturesChartHasAxesALegendAndTheStoresCounts) {
    const std::optional<std::string> chromium = find_chromium();
    if (!chromium) GTEST_SKIP() << "Chromium is not installed (apt-get install chromium; .ci/run installs it)";
    auto server = serve();
    const nlohmann::json top =
        nlohmann::json::parse(tool({"--store", "store.sqlite", "top", "--json"}).standard_output);
    const std::string id = top["signatures"][0]["signature_id"];
    const std::string page = rendered(*chromium, server->url("/signatures/" + id));
    const std::size_t svg_start = page.find("<svg class=\"chart\"");
    ASSERT_NE(svg_start, std::string::npos) << page;
    const std::string svg = page.substr(svg_start, page.find("</svg>", svg_start) - svg_start);
    // The range counts both ends: the 3rd to the 6th are 4 days, of which the 4th has no trap.
    EXPECT_NE(svg.find("role=\"img\" aria-label=\"Traps per day, 2027-01-03 to 2027-01-06: 3 traps on 3 of 4 days, at "
                       "most 1 a day; by release: 001a 2 traps, 001b 1 trap.\""),
              std::string::npos)
        << svg;
    EXPECT_EQ(texts_in_group(svg, "dates"),
              (std::vector<std::string>{"2027-01-03", "2027-01-04", "2027-01-05", "2027-01-06"}));
    // The count axis goes up to the busiest day, here 1, so there are just two labels.
    EXPECT_EQ(texts_in_group(svg, "counts"), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(texts_in_group(svg, "legend"),
              (std::vector<std::string>{"release 001a (2 traps)", "release 001b (1 trap)"}));
    EXPECT_EQ(bar_titles(svg),
              (std::vector<std::string>{"2027-01-03, release 001a: 1 trap", "2027-01-05, release 001a: 1 trap",
                                        "2027-01-06, release 001b: 1 trap"}));
    // The bars of each release add up to the store's count of it.
    const nlohmann::json history =
        nlohmann::json::parse(tool({"--store", "store.sqlite", "signature", id, "--json"}).standard_output);
    // An entry of drawn starts at zero when it is first added to. Comparing whole maps also
    // catches a release that is on one side only.
    std::map<std::string, std::int64_t> stored, drawn;
    for (const auto& release : history["signature"]["releases"]) stored[release["release"]] = release["traps"];
    // Each bar adds its traps to its release: 001a gets 1 + 1 = 2 and 001b gets 1.
    const std::regex part("data-traps=\"([0-9]+)\" data-release=\"([0-9a-f]+)\"");
    for (auto found = std::sregex_iterator(svg.begin(), svg.end(), part); found != std::sregex_iterator(); ++found) {
        drawn[(*found)[2]] += std::stoll((*found)[1]);
    }
    EXPECT_EQ(drawn, stored);
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(Browser, TheReleasesChartStacksTheLast30DaysByRelease) {
    const std::optional<std::string> chromium = find_chromium();
    if (!chromium) GTEST_SKIP() << "Chromium is not installed (apt-get install chromium; .ci/run installs it)";
    auto server = serve();
    const std::string page = rendered(*chromium, server->url("/releases"));
    // Both ends count: 24 days from the 8th to the 31st of December and 6 of January make 30.
    EXPECT_NE(page.find("<p class=\"totals\">The 30 days up to the newest trap, 2026-12-08 to 2027-01-06, by dump "
                        "time.</p>"),
              std::string::npos)
        << page;
    const std::size_t svg_start = page.find("<svg class=\"chart\"");
    ASSERT_NE(svg_start, std::string::npos) << page;
    const std::string svg = page.substr(svg_start, page.find("</svg>", svg_start) - svg_start);
    EXPECT_NE(svg.find("aria-label=\"Traps per day, 2026-12-08 to 2027-01-06: 5 traps on 3 of 30 days, at most 2 a "
                       "day; by release: 001a 2 traps, 001b 3 traps.\""),
              std::string::npos)
        << svg;
    // Thirty days get six labels, the first and last day among them. The offsets are 29 * i / 5 in
    // whole numbers, 0, 5, 11, 17, 23 and 29, so the first gap is 5 days and the others 6.
    EXPECT_EQ(texts_in_group(svg, "dates"), (std::vector<std::string>{"2026-12-08", "2026-12-13", "2026-12-19",
                                                                      "2026-12-25", "2026-12-31", "2027-01-06"}));
    EXPECT_EQ(texts_in_group(svg, "counts"), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(texts_in_group(svg, "legend"),
              (std::vector<std::string>{"release 001a (2 traps)", "release 001b (3 traps)"}));
    // 2027-01-05 has a bar for each of its two releases, in the order of the releases. The bars
    // add up to the 5 traps of the label.
    EXPECT_EQ(bar_titles(svg),
              (std::vector<std::string>{"2027-01-03, release 001a: 1 trap", "2027-01-05, release 001a: 1 trap",
                                        "2027-01-05, release 001b: 1 trap", "2027-01-06, release 001b: 2 traps"}));
    // The legend's counts are the table's.
    const auto rows = rows_of(page, "releases");
    ASSERT_EQ(rows.size(), 2u);
    // The table has the newer release first and the legend the older one, so the rows are compared
    // in the table's order.
    EXPECT_EQ(rows[0][0] + " " + rows[0][1] + ", " + rows[1][0] + " " + rows[1][1], "001b 3, 001a 2");
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(Browser, EachHomeRowsBarsAddUpToItsCountUnderEachFilter) {
    const std::optional<std::string> chromium = find_chromium();
    if (!chromium) GTEST_SKIP() << "Chromium is not installed (apt-get install chromium; .ci/run installs it)";
    auto server = serve();
    for (const std::string query :
         {"/?release=all&until=2027-01-07", "/?release=001a&until=2027-01-07", "/?release=001b&until=2027-01-07",
          "/?since=2027-01-04&until=2027-01-07", "/?release=all&severity=low&until=2027-01-07",
          "/?release=all&text=script&until=2027-01-07"}) {
        const std::string home = rendered(*chromium, server->url(query));
        const std::size_t table = home.find("<table class=\"top\">");
        ASSERT_NE(table, std::string::npos) << query << home;
        const std::string body = home.substr(table, home.find("</table>", table) - table);
        // [\s\S] also matches line breaks, which a dot does not, and the lazy *? stops at the
        // first </tr>, so that each match is one row.
        const std::regex row("<tr>([\\s\\S]*?)</tr>");
        std::size_t rows = 0;
        for (auto found = std::sregex_iterator(body.begin(), body.end(), row); found != std::sregex_iterator();
             ++found) {
            const std::string cells = (*found)[1];
            if (cells.find("<th>") != std::string::npos) continue;
            ++rows;
            const std::vector<std::string> titles = bar_titles(cells);
            std::int64_t drawn = 0;
            for (const std::string& title : titles) {
                // The match keeps iterators into title, which outlives it as the loop's own
                // reference to an element of titles.
                const std::smatch parts = [&] {
                    std::smatch match;
                    std::regex_match(title, match,
                                     std::regex("2027-01-0[0-9], release ([0-9a-f]{4}): ([0-9]+) traps?"));
                    return match;
                }();
                // A full match has three parts, the whole and two groups; a title of another form
                // leaves it empty and stops the test before the parts are read.
                ASSERT_EQ(parts.size(), 3u) << title;
                // True for release=001a and release=001b, but not for release=all or a query
                // without a release. Under one release every bar must be of that release.
                if (query.find("release=0") != std::string::npos) {
                    EXPECT_EQ(parts[1].str(), query.substr(query.find("release=") + 8, 4)) << query;
                }
                drawn += std::stoll(parts[2]);
            }
            // The pattern covers the whole row and keeps only the number in its second cell. If
            // the row has another form, nothing is replaced and the comparison below fails with
            // the row's text.
            const std::string count = text_of_html(std::regex_replace(
                cells, std::regex("^\\s*<td[^>]*>[^<]*</td>\\s*<td[^>]*>([0-9]+)</td>[\\s\\S]*$"), "$1"));
            EXPECT_EQ(std::to_string(drawn), count) << query << cells;
        }
        // Without this a filter that showed no rows would pass with nothing compared.
        EXPECT_GT(rows, 0u) << query;
    }
    EXPECT_EQ(server->stop(), 0);
}

}  // namespace
}  // namespace qmx
