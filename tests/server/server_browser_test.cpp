// The pages as headless Chromium renders them, where it is installed: the
// tables and the chart read back from the DOM, the hostile names as text.
#include <cstdlib>

#include "server_world.h"

namespace qmx {
namespace {

using namespace server_testing;

// Goes through PATH from left to right and tries both names in a directory before the next one, so
// the earliest directory wins. With no match the caller gets nullopt and skips its test.
std::optional<std::string> find_chromium() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    const std::string directories = path;
    // The <= lets an empty last entry have its turn too. For "/a:/b" (5 characters) start is 0,
    // then 3, then 6, which ends the loop.
    for (std::size_t start = 0; start <= directories.size();) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        for (const char* name : {"chromium", "chromium-browser"}) {
            const std::filesystem::path candidate =
                std::filesystem::path(directories.substr(start, end - start)) / name;
            // With an error_code, a directory that cannot be read counts as "not here" instead of
            // throwing.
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
        const ScratchDirectory profile;
        // The single quotes keep the ? and & of a URL from the shell. A browser that hangs is
        // ended after 120 s, and the exit status is then not 0.
        std::string command = "timeout 120 '" + chromium +
                              "' --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                              " --disable-component-update --disable-sync --no-proxy-server --user-data-dir='" +
                              profile.path() + "'";
        // Chromium refuses to start as root with its sandbox on.
        if (::geteuid() == 0) command += " --no-sandbox";
        command += " --dump-dom '" + url + "' > '" + dir.file("dom.html") + "' 2> '" + dir.file("chromium.log") + "'";
        // EXPECT, because ASSERT cannot be used in a function that returns a value. After a
        // failure the caller gets what was dumped, or an empty string.
        EXPECT_EQ(std::system(command.c_str()), 0) << *dir.read("chromium.log");
        return dir.read("dom.html").value_or("");
    }
};

TEST_F(Browser, RendersTheTablesAndChartsWithNamesAsText) {
    const std::optional<std::string> chromium = find_chromium();
    if (!chromium) GTEST_SKIP() << "Chromium is not installed (apt-get install chromium; .ci/run installs it)";
    auto server = serve();
    const std::string home = rendered(*chromium, server->url("/?release=all"));
    // The DOM is written out with the < of a text as &lt;, so a hit here would be a real element
    // made from a name.
    EXPECT_EQ(home.find("<script"), std::string::npos);
    EXPECT_EQ(home.find("<img"), std::string::npos);
    const auto rows = rows_of(home, "top");
    ASSERT_EQ(rows.size(), 3u) << home;
    EXPECT_EQ(rows[0][1], "3");
    EXPECT_EQ(rows[0][2], "ACCESS_VIOLATION_READ | QMXSQL!sql_execute");
    // A set, since these two have one trap each and their order hangs on their ids.
    std::set<std::string> names{rows[1][2], rows[2][2]};
    EXPECT_EQ(names, (std::set<std::string>{"ACCESS_VIOLATION_READ | QMXSRV!" + SCRIPT_NAME,
                                            "ACCESS_VIOLATION_READ | QMXSRV!" + IMG_NAME}));
    // The trend of the first row: its bars as the browser holds them.
    const std::size_t first_row = home.find("<tbody>");
    const std::size_t second_row = home.find("</tr>", first_row);
    // Cut to the first row of the table body, so that the bars of the other rows are not counted.
    const std::string row_html = home.substr(first_row, second_row - first_row);
    std::vector<std::string> bars;
    const std::regex bar("data-day=\"([0-9-]+)\" data-traps=\"([0-9]+)\"");
    for (auto found = std::sregex_iterator(row_html.begin(), row_html.end(), bar); found != std::sregex_iterator();
         ++found) {
        bars.push_back((*found)[1].str() + ":" + (*found)[2].str());
    }
    EXPECT_EQ(bars, (std::vector<std::string>{"2027-01-03:1", "2027-01-05:1", "2027-01-06:1"}));

    const ToolRun top = tool({"--store", "store.sqlite", "top", "--json"});
    // The first entry of top is the signature with 3 traps, the same as the first row above.
    const std::string id = nlohmann::json::parse(top.standard_output)["signatures"][0]["signature_id"];
    const std::string signature = rendered(*chromium, server->url("/signatures/" + id));
    EXPECT_EQ(rows_of(signature, "releases"), (std::vector<std::vector<std::string>>{{"001a", "2"}, {"001b", "1"}}));
    EXPECT_EQ(rows_of(signature, "traps").size(), 3u);
    EXPECT_EQ(server->stop(), 0);
}

}  // namespace
}  // namespace qmx
