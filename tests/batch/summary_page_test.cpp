// OUTDIR/index.html: its text (escaped names, encoded links, nothing loaded
// from elsewhere) and, in headless Chromium where it is installed, the
// signature table as the browser renders it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "batch_world.h"

namespace qmx {
namespace {

using namespace batch_testing;

const std::string SCRIPT_NAME = "<script>alert(\"x\")</script>";
// A file name that would end an attribute and open an element, with the
// characters a URL gives a meaning to.
const std::string HOSTILE_FILE = "q\"><img src=x onerror=alert(1)>#?%.trp";
const std::string HOSTILE_NAME = "q\"><img src=x onerror=alert(1)>#?%";

class SummaryPage : public BatchTest {
protected:
    SummaryPage() {
        // The executable's symbol file names a routine "<script>...".
        dir.write("syms/QMXSRV.dbg", testing::build_symbol_file(BUILD_TIME, {{0x1000, "main", "qmxsrv.c"},
                                                                             {0x1200, "server_loop", "qmxsrv.c"},
                                                                             {0x1800, SCRIPT_NAME, "<b>.c"}}));
        RecordFields in_script = thread_at(DISPATCH_REQUEST + 4);
        in_script.header.dump_time = LATE;
        in_script.exception = access_violation(DISPATCH_REQUEST + 4, 0, 0x10);
        in_script.frames = {frame(0, SERVER_LOOP + 0x10)};
        dir.write("script.trp", testing::build_trap_file({in_script}));
        dir.write("write.trp", testing::build_trap_file({write_fault(1, EARLY)}));
        dir.write("caf\xc3\xa9.trp", testing::build_trap_file({write_fault(2, LATE)}));
#if !defined(_WIN32)
        dir.write(HOSTILE_FILE, testing::build_trap_file({write_fault(3, EARLY)}));
        files.push_back(HOSTILE_FILE);
#endif
        const ToolRun result = batch("out", {}, files);
        EXPECT_EQ(result.status, 2) << result.standard_error;
        page = *dir.read("out/index.html");
    }
    std::vector<std::string> files{"script.trp", "write.trp", "caf\xc3\xa9.trp", "missing.trp"};
    std::string page;
};

TEST_F(SummaryPage, LoadsNothingAndRunsNothing) {
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n", 0), 0u);
    EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                        "style-src 'unsafe-inline'\">"),
              std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("http:"), std::string::npos);
    EXPECT_EQ(page.find("https:"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
}

TEST_F(SummaryPage, EscapesFileStringsAndEncodesLinks) {
    // The symbol, as Latin-1 bytes turned into text, in both tables.
    const std::string escaped_signature =
        "ACCESS_VIOLATION_READ | QMXSRV!&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;";
    EXPECT_NE(page.find("<td><code>" + escaped_signature + "</code></td>"), std::string::npos);
    EXPECT_NE(page.find("\"><code>" + escaped_signature + "</code></a></td>"), std::string::npos);
    // A UTF-8 file name is shown as it is, and its link encoded.
    EXPECT_NE(page.find("<a href=\"caf%C3%A9.txt\"><code>caf\xc3\xa9.trp</code></a>"), std::string::npos);
#if !defined(_WIN32)
    EXPECT_NE(page.find("<a href=\"q%22%3E%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E%23%3F%25.txt\">"
                        "<code>q&quot;&gt;&lt;img src=x onerror=alert(1)&gt;#?%.trp</code></a>"),
              std::string::npos)
        << page;
    EXPECT_TRUE(dir.exists("out/" + HOSTILE_NAME + ".txt"));
#endif
    // An input that could not be read has no report: it links its standard output.
    EXPECT_NE(page.find("<td><a href=\"missing.out\"><code>missing.trp</code></a></td>"
                        "<td><a href=\"missing.out\">output</a></td>"
                        "<td>unreadable: cannot open missing.trp: No such file or directory</td>"),
              std::string::npos)
        << page;
}

// --- in a browser ---------------------------------------------------------

#if !defined(_WIN32)  // the browser runs on the Linux build only
std::optional<std::string> find_chromium() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    const std::string directories = path;
    for (std::size_t start = 0; start <= directories.size();) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        for (const char* name : {"chromium", "chromium-browser"}) {
            const std::filesystem::path candidate =
                std::filesystem::path(directories.substr(start, end - start)) / name;
            std::error_code ignored;
            if (std::filesystem::is_regular_file(candidate, ignored)) return candidate.string();
        }
        start = end + 1;
    }
    return std::nullopt;
}

// The text of an HTML fragment: tags dropped, the references the page uses
// turned back into characters.
std::string text_of(std::string html) {
    html = std::regex_replace(html, std::regex("<[^>]*>"), "");
    const std::pair<const char*, const char*> references[] = {{"&lt;", "<"},  {"&gt;", ">"},   {"&quot;", "\""},
                                                              {"&#39;", "'"}, {"&nbsp;", " "}, {"&amp;", "&"}};
    for (const auto& [reference, character] : references) {
        for (std::size_t at = html.find(reference); at != std::string::npos; at = html.find(reference, at + 1)) {
            html.replace(at, std::strlen(reference), character);
        }
    }
    return html;
}

// The rows of a table of the rendered page, each a list of its cells' text.
std::vector<std::vector<std::string>> rows_of(const std::string& dom, const std::string& table_id) {
    std::vector<std::vector<std::string>> rows;
    const std::size_t table = dom.find("<table id=\"" + table_id + "\">");
    if (table == std::string::npos) return rows;
    const std::size_t body = dom.find("<tbody>", table);
    const std::size_t end = dom.find("</tbody>", body);
    const std::string rows_html = dom.substr(body, end - body);
    const std::regex row("<tr[^>]*>([\\s\\S]*?)</tr>");
    const std::regex cell("<td[^>]*>([\\s\\S]*?)</td>");
    for (auto r = std::sregex_iterator(rows_html.begin(), rows_html.end(), row); r != std::sregex_iterator(); ++r) {
        const std::string cells_html = (*r)[1];
        std::vector<std::string> cells;
        for (auto c = std::sregex_iterator(cells_html.begin(), cells_html.end(), cell); c != std::sregex_iterator();
             ++c) {
            cells.push_back(text_of((*c)[1]));
        }
        rows.push_back(cells);
    }
    return rows;
}

#endif

TEST_F(SummaryPage, RendersItsTablesInChromium) {
#if defined(_WIN32)
    GTEST_SKIP() << "headless Chromium runs on the Linux build only";
#else
    const std::optional<std::string> chromium = find_chromium();
    if (!chromium) GTEST_SKIP() << "Chromium is not installed (apt-get install chromium; .ci/run installs it)";
    const ScratchDirectory profile;  // a new, empty profile
    std::string command = "timeout 120 '" + *chromium +
                          "' --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                          " --disable-component-update --disable-sync --user-data-dir='" +
                          profile.path() + "'";
    if (::geteuid() == 0) command += " --no-sandbox";  // root has no sandbox of its own
    command += " --dump-dom 'file://" + dir.file("out/index.html") + "' > '" + dir.file("dom.html") + "' 2> '" +
               dir.file("chromium.log") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << *dir.read("chromium.log");
    const std::string dom = *dir.read("dom.html");

    // What the page's text made no element of.
    EXPECT_EQ(dom.find("<script"), std::string::npos);
    EXPECT_EQ(dom.find("<img"), std::string::npos);
    EXPECT_EQ(dom.find("<b>"), std::string::npos);

    const std::string script_signature = "ACCESS_VIOLATION_READ | QMXSRV!" + SCRIPT_NAME;
    const std::string write_signature = "ACCESS_VIOLATION_WRITE | QMXSYS!rtk_alloc | QMXSRV!server_loop";
    const std::vector<std::vector<std::string>> signatures = rows_of(dom, "signatures");
    const std::vector<std::vector<std::string>> expected{
        {"3", "", "high freed-memory", write_signature, "af366652251069ce", "2026-12-01 22:14:03.512",
         "2027-01-12 09:30:00.250", "write.trpcaf\xc3\xa9.trpq\"><img src=x onerror=alert(1)>#?%.trp"},
        {"1", "", "low read-near-null", script_signature, "41b6923fbaa99eac", "2027-01-12 09:30:00.250",
         "2027-01-12 09:30:00.250", "script.trp"},
    };
    EXPECT_EQ(signatures, expected) << dom;
    // The bars: the most files a full one, the others in proportion.
    EXPECT_NE(dom.find("<td class=\"bar\"><span style=\"width: 100%\"></span></td>"), std::string::npos);
    EXPECT_NE(dom.find("<td class=\"bar\"><span style=\"width: 33%\"></span></td>"), std::string::npos);

    const std::vector<std::vector<std::string>> files = rows_of(dom, "files");
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files[0][1], "script.trp");
    EXPECT_EQ(files[0][6], "low read-near-null");
    EXPECT_EQ(files[0][7], script_signature);
    EXPECT_EQ(files[3][1], "missing.trp");
    EXPECT_EQ(files[3][3], "unreadable: cannot open missing.trp: No such file or directory");
    EXPECT_EQ(files[4][1], HOSTILE_FILE);
    // Links as the browser resolved them: files beside the page.
    EXPECT_NE(dom.find("href=\"q%22%3E%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E%23%3F%25.txt\""), std::string::npos);
#endif
}

}  // namespace
}  // namespace qmx
