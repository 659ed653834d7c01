// The server's pages and JSON answers over the store: the same answers as
// the store's commands, every string from a trap or symbol file escaped, no
// path from a request opening a file.
#include "server_world.h"
#include "store/sha256.h"

namespace qmx {
namespace {

using namespace server_testing;

// Checks a running server's pages and JSON against what the command-line tool prints for the same
// store. The constructor starts the server before each test body, so a test goes straight to
// http() and takes the answer apart with rows_of() for tables, pre_text() for reports or
// server_answer() for JSON. id_of() joins the two sides by asking the tool for a signature's id.
// Server and tool share store.sqlite, so a trap added in the middle of a test shows in the next
// request. Expected values rest on the fixed dates, process ids and releases of the five traps
// stored beforehand.
class Pages : public ServerTest {
protected:
    // ServerTest is built before this body runs, so serve() can use what it has set up. Google
    // Test makes a new fixture for each test, so each test has its own server and may stop it.
    Pages() { server = serve(); }
    // As a member of the derived class it is destroyed before ServerTest's own members, so the
    // server goes first and what it works on goes after.
    std::unique_ptr<Server> server;

    // Runs top without a release and looks for the exact signature text. The " new" mark that some
    // pages add is no part of that text and must not be passed in.
    std::string id_of(const std::string& signature) const {
        const ToolRun top = tool({"--store", "store.sqlite", "top", "--json"});
        const nlohmann::json answer = nlohmann::json::parse(top.standard_output);
        for (const auto& entry : answer["signatures"]) {
            if (entry["signature"] == signature) return entry["signature_id"];
        }
        // No match gives an empty id and no failure here, so the caller's own checks have to
        // notice it.
        return "";
    }
};

// The five traps fall into three signatures: three traps of the SQL fault and one each of the
// other two. The last two names hold HTML markup, which is what the escaping checks work with.
const std::string SQL_SIGNATURE = "ACCESS_VIOLATION_READ | QMXSQL!sql_execute";
const std::string SCRIPT_SIGNATURE = "ACCESS_VIOLATION_READ | QMXSRV!" + SCRIPT_NAME;
const std::string IMG_SIGNATURE = "ACCESS_VIOLATION_READ | QMXSRV!" + IMG_NAME;

TEST_F(Pages, EveryAnswerCarriesThePolicyAndNoScript) {
    // The list mixes pages, a search, the style sheet, JSON and an address that names no page, so
    // the headers are held on error answers as well as on good ones.
    for (const std::string path :
         {"/", "/releases", "/search?symbol=script", "/style.css", "/api/signatures", "/nowhere"}) {
        const HttpAnswer answer = http(server->url(path));
        // This asks only that the transfer worked. The status is left alone because /nowhere is in
        // the list too.
        ASSERT_EQ(answer.code, CURLE_OK) << path;
        EXPECT_EQ(answer.header("x-content-type-options"), "nosniff") << path;
        EXPECT_EQ(answer.header("content-security-policy"),
                  "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; frame-ancestors 'none'; "
                  "base-uri 'none'")
            << path;
        if (path.starts_with("/api/")) continue;  // JSON holds the names as they are
        EXPECT_EQ(answer.body.find("<script"), std::string::npos) << path;
        EXPECT_EQ(answer.body.find("<img"), std::string::npos) << path;
        // The two positions are equal when neither text occurs, as both are then npos, or when the
        // first absolute address on the page is the SVG namespace, which names a format and loads
        // nothing.
        EXPECT_EQ(answer.body.find("http://"), answer.body.find("http://www.w3.org/2000/svg")) << path;
    }
    EXPECT_EQ(http(server->url("/")).header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(http(server->url("/api/signatures")).header("content-type"), "application/json");
}

TEST_F(Pages, HomeShowsTheNewestReleaseWithMarksTrendsAndEscapedNames) {
    const HttpAnswer home = http(server->url("/"));
    ASSERT_EQ(home.status, 200);
    // With no query the home page shows one release, so these are the signatures of 001b and not
    // of the whole store.
    const std::vector<std::vector<std::string>> rows = rows_of(home.body, "top");
    ASSERT_EQ(rows.size(), 3u) << home.body;
    // Release 001b, the newest: one trap each; the sql fault was in 001a
    // first, the two others are new. Ties by id.
    std::map<std::string, std::vector<std::string>> by_signature;
    // Rows are looked up by their signature cell, so the test doesn't depend on the order of equal
    // counts. The cell includes the mark: a new signature's key ends in " new", while the SQL
    // fault, known since 001a, has none.
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 9u);
        by_signature[row[2]] = row;
    }
    ASSERT_TRUE(by_signature.contains(SQL_SIGNATURE)) << home.body;
    ASSERT_TRUE(by_signature.contains(SCRIPT_SIGNATURE + " new")) << home.body;
    ASSERT_TRUE(by_signature.contains(IMG_SIGNATURE + " new")) << home.body;
    // The first and last cells are copied from the row itself, so they match whatever they hold.
    // Only the seven cells between them are held to fixed text.
    EXPECT_EQ(by_signature[SQL_SIGNATURE],
              (std::vector<std::string>{by_signature[SQL_SIGNATURE][0], "1", SQL_SIGNATURE,
                                        "2027-01-06, release 001b: 1 trap", "2027-01-03 09:30:00 (001a)",
                                        "2027-01-06 11:15:00 (001b)", "001b", "low", by_signature[SQL_SIGNATURE][8]}))
        << home.body;
    EXPECT_EQ(by_signature[SCRIPT_SIGNATURE + " new"][1], "1") << home.body;
    EXPECT_EQ(by_signature[IMG_SIGNATURE + " new"][1], "1") << home.body;
    // The names are text: escaped in the page, never an element.
    EXPECT_NE(home.body.find("QMXSRV!&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;</a>"), std::string::npos);
    // This name starts with a quote and a closing bracket, which would end an attribute if it were
    // written raw. The quote must therefore be escaped as well as the brackets.
    EXPECT_NE(home.body.find("QMXSRV!&quot;&gt;&lt;img src=x onerror=alert(1)&gt;</a>"), std::string::npos);
    // The totals count the whole store, 5 traps, while the shown part counts release 001b, 3
    // traps. The trend covers 30 days with both ends included: 24 from 8 to 31 December and 6 in
    // January.
    EXPECT_NE(home.body.find("<p class=\"totals\">5 traps in the store, 2 releases; shown: 3 signatures, 3 traps in "
                             "release 001b; trend 2026-12-08 to 2027-01-06.</p>"),
              std::string::npos)
        << home.body;
    EXPECT_NE(home.body.find("<label>Severity <select name=\"severity\"><option value=\"all\" selected>all</option>"
                             "<option value=\"high\">high and above</option><option value=\"medium\">medium and "
                             "above</option><option value=\"low\">low and above</option><option value=\"none\">none"
                             "</option></select></label>"),
              std::string::npos)
        << home.body;
    // The trend: one bar on the 6th for the sql fault within 001b's period.
    EXPECT_NE(home.body.find("data-day=\"2027-01-06\" data-traps=\"1\" data-release=\"001b\"><title>2027-01-06, "
                             "release 001b: 1 trap</title></rect>"),
              std::string::npos);
    // The select keeps the release shown.
    EXPECT_NE(home.body.find("<option value=\"001b\" selected>001b</option>"), std::string::npos);
}

TEST_F(Pages, HomeFiltersByReleasePeriodAndText) {
    // release=all lifts the default of one release, so the SQL fault counts its traps of both
    // releases, 2 + 1 = 3, and comes first as the most frequent.
    const HttpAnswer all = http(server->url("/?release=all"));
    const auto rows = rows_of(all.body, "top");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][1], "3");
    EXPECT_EQ(rows[0][2], SQL_SIGNATURE);
    const HttpAnswer old = http(server->url("/?release=001a"));
    const auto old_rows = rows_of(old.body, "top");
    ASSERT_EQ(old_rows.size(), 1u);
    EXPECT_EQ(old_rows[0][1], "2");
    // The mark is relative to the release shown. The SQL fault first appeared in 001a, so it is
    // new there and not in 001b.
    EXPECT_EQ(old_rows[0][2], SQL_SIGNATURE + " new");
    // until is exclusive: a trap of 6 January is left out. The two rows come from different
    // releases, b.trp from 001a and img.trp from 001b, so a period without a release is not
    // narrowed to the default one.
    const HttpAnswer period = http(server->url("/?since=2027-01-05&until=2027-01-06"));
    const auto period_rows = rows_of(period.body, "top");
    ASSERT_EQ(period_rows.size(), 2u) << period.body;  // the 5th only: b.trp and img.trp
    // The stored name has "script" in lower case, so a match here shows that the text filter
    // ignores case.
    const HttpAnswer text = http(server->url("/?release=all&text=SCRIPT"));
    const auto text_rows = rows_of(text.body, "top");
    ASSERT_EQ(text_rows.size(), 1u);
    EXPECT_EQ(text_rows[0][2], SCRIPT_SIGNATURE);
    // A bad filter is a 400 that says why, with the value escaped.
    const HttpAnswer bad = http(server->url("/?release=%3Cb%3E"));
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.body.find("invalid release"), std::string::npos);
    EXPECT_EQ(bad.body.find("<b>"), std::string::npos);
}

TEST_F(Pages, ApiAnswersAreTheStoresAnswers) {
    const HttpAnswer signatures = http(server->url("/api/signatures"));
    ASSERT_EQ(signatures.status, 200);
    // Only the signatures member is compared, so whatever else the two answers carry may differ.
    const nlohmann::json served = server_answer(signatures.body);
    const nlohmann::json stored =
        nlohmann::json::parse(tool({"--store", "store.sqlite", "top", "--json"}).standard_output);
    EXPECT_EQ(served["signatures"], stored["signatures"]);
    // The same three filters go to both sides. Release 001b has three signatures, so a size of 2
    // shows that the limit really cuts.
    const HttpAnswer limited = http(server->url("/api/signatures?release=001b&limit=2&since=2027-01-01"));
    const nlohmann::json limited_json = server_answer(limited.body);
    const nlohmann::json stored_limited = nlohmann::json::parse(
        tool({"--store", "store.sqlite", "top", "--json", "--release", "001b", "--limit", "2", "--since", "2027-01-01"})
            .standard_output);
    EXPECT_EQ(limited_json["signatures"], stored_limited["signatures"]);
    EXPECT_EQ(limited_json["signatures"].size(), 2u);
    // The severity filter is top's: that level or higher.
    for (const char* level : {"high", "medium", "low", "none"}) {
        // The server is asked for release=all and the tool for no release, because top covers the
        // whole store when none is given.
        const nlohmann::json by_level =
            server_answer(http(server->url(std::string("/api/signatures?release=all&severity=") + level)).body);
        const nlohmann::json stored_level = nlohmann::json::parse(
            tool({"--store", "store.sqlite", "top", "--json", "--severity", level}).standard_output);
        EXPECT_EQ(by_level["signatures"], stored_level["signatures"]) << level;
    }
    const HttpAnswer bad_severity = http(server->url("/api/signatures?severity=%3Cb%3E"));
    EXPECT_EQ(bad_severity.status, 400);
    EXPECT_EQ(server_answer(bad_severity.body)["error"], "invalid severity (high, medium, low, none or all)");

    const std::string id = id_of(SQL_SIGNATURE);
    const HttpAnswer one = http(server->url("/api/signatures/" + id));
    ASSERT_EQ(one.status, 200) << id << one.body;
    const nlohmann::json stored_one =
        nlohmann::json::parse(tool({"--store", "store.sqlite", "signature", id, "--json"}).standard_output);
    EXPECT_EQ(server_answer(one.body)["signature"], stored_one["signature"]);

    // The trap: its JSON report is show --json's, its file the bytes added.
    const std::string trap = stored_one["signature"]["trap_ids"][0];
    const HttpAnswer report = http(server->url("/api/traps/" + trap));
    ASSERT_EQ(report.status, 200);
    // The whole body is compared as text, not as parsed JSON, so a change in spacing or member
    // order in either output fails here.
    EXPECT_EQ(report.body, tool({"--store", "store.sqlite", "show", trap, "--json"}).standard_output);
    testing::parse_and_keep_json(report.body);
    const HttpAnswer file = http(server->url("/api/traps/" + trap + "/file"));
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.header("content-type"), "application/octet-stream");
    EXPECT_EQ(file.header("content-disposition"), "attachment; filename=\"" + trap + ".trp\"");
    EXPECT_EQ(file.body, *dir.read("a.trp"));
    // A unique prefix of 8 digits is enough, as on the command line.
    EXPECT_EQ(http(server->url("/api/traps/" + trap.substr(0, 8) + "/file")).body, *dir.read("a.trp"));
}

TEST_F(Pages, ASignatureChartOfFewerDaysThanItsHistorySaysSo) {
    // The sql fault two years before the world's, in 001a.
    dir.write("old.trp", fault_file(SQL_EXECUTE + 0x25, 99, DumpTime{2025, 1, 0, 3, 8, 0, 0, 0}));
    // The trap is added by the tool while the server is already running, so the page below also
    // shows that the server reads the store afresh.
    ASSERT_EQ(tool({"--store", "store.sqlite", "add", "-p", "syms", "old.trp"}).status, 0);
    const HttpAnswer page = http(server->url("/signatures/" + id_of(SQL_SIGNATURE)));
    ASSERT_EQ(page.status, 200);
    // The window ends on the signature's last day and includes both ends: 6 January 2026 to 6
    // January 2027 is 365 + 1 = 366 days. The signature now has four traps, but the one of 2025
    // lies before the window, so the label counts 3, two of them in 001a.
    EXPECT_NE(page.body.find("<h2>Traps per day</h2>\n<p class=\"cut\">The chart shows the last 366 days, from "
                             "2026-01-06 to 2027-01-06; the signature was first seen on 2025-01-03.</p>\n<svg "
                             "class=\"chart\" role=\"img\" aria-label=\"Traps per day, 2026-01-06 to 2027-01-06: 3 "
                             "traps on 3 of 366 days, at most 1 a day; by release: 001a 2 traps, 001b 1 trap.\""),
              std::string::npos)
        << page.body;
    EXPECT_EQ(page.body.find("data-day=\"2025-01-03\""), std::string::npos);
    // A signature of one release: its days are its history's, of that release.
    const HttpAnswer one = http(server->url("/signatures/" + id_of(IMG_SIGNATURE)));
    EXPECT_NE(one.body.find("aria-label=\"Traps per day, 2027-01-05 to 2027-01-05: 1 trap on 1 of 1 day, at most 1 a "
                            "day; by release: 001b 1 trap.\""),
              std::string::npos)
        << one.body;
    EXPECT_NE(one.body.find("data-day=\"2027-01-05\" data-traps=\"1\" data-release=\"001b\"><title>2027-01-05, "
                            "release 001b: 1 trap</title></rect>"),
              std::string::npos);
    // The release table is not cut as the chart is: 001a has the old trap as well, 2 + 1 = 3.
    EXPECT_EQ(rows_of(page.body, "releases"), (std::vector<std::vector<std::string>>{{"001a", "3"}, {"001b", "1"}}));
}

TEST_F(Pages, SignaturePageHasItsHistoryTrapsAndBrief) {
    const std::string id = id_of(SQL_SIGNATURE);
    const HttpAnswer page = http(server->url("/signatures/" + id));
    ASSERT_EQ(page.status, 200);
    const auto facts = rows_of(page.body, "facts");
    // The text of the likely cause is copied from the page, so only the row's presence and label
    // are checked. The size test keeps the index in range when there are fewer rows, and the
    // comparison then fails as it should.
    EXPECT_EQ(facts, (std::vector<std::vector<std::string>>{{"Id", id},
                                                            {"Traps", "3"},
                                                            {"First seen", "2027-01-03 09:30:00 (001a)"},
                                                            {"Last seen", "2027-01-06 11:15:00 (001b)"},
                                                            {"Fixed in", "-"},
                                                            {"Severity", "low"},
                                                            {"Likely cause", facts.size() > 6 ? facts[6][1] : ""}}));
    EXPECT_EQ(rows_of(page.body, "releases"), (std::vector<std::vector<std::string>>{{"001a", "2"}, {"001b", "1"}}));
    const auto traps = rows_of(page.body, "traps");
    ASSERT_EQ(traps.size(), 3u);
    EXPECT_EQ(traps[0][1], "2027-01-06 11:15:00");  // newest first
    EXPECT_EQ(traps[0][3], "102");
    EXPECT_EQ(traps[2][3], "100");
    // The chart: a bar on each of the three days.
    EXPECT_NE(page.body.find("data-day=\"2027-01-03\" data-traps=\"1\""), std::string::npos);
    EXPECT_NE(page.body.find("data-day=\"2027-01-05\" data-traps=\"1\""), std::string::npos);
    EXPECT_NE(page.body.find("data-day=\"2027-01-06\" data-traps=\"1\""), std::string::npos);
    // The brief of the newest trap, as show --brief writes it.
    const nlohmann::json history =
        nlohmann::json::parse(tool({"--store", "store.sqlite", "signature", id, "--json"}).standard_output);
    // The history has the oldest trap first while the page has the newest first, so index 2 of
    // three is the trap in the table's first row.
    const std::string newest = history["signature"]["trap_ids"][2];
    EXPECT_EQ(pre_text(page.body, "brief"),
              tool({"--store", "store.sqlite", "show", newest, "--brief"}).standard_output);
}

TEST_F(Pages, TrapPageHoldsTheReportAsShowWritesIt) {
    const nlohmann::json history = nlohmann::json::parse(
        tool({"--store", "store.sqlite", "signature", id_of(SCRIPT_SIGNATURE), "--json"}).standard_output);
    const std::string trap = history["signature"]["trap_ids"][0];
    const HttpAnswer page = http(server->url("/traps/" + trap));
    ASSERT_EQ(page.status, 200);
    // pre_text() gives back the text with its escapes undone. The page may therefore hold
    // &lt;script&gt; and still equal the tool's plain output, which has the raw name.
    EXPECT_EQ(pre_text(page.body, "report"), tool({"--store", "store.sqlite", "show", trap}).standard_output);
    EXPECT_EQ(pre_text(page.body, "brief"), tool({"--store", "store.sqlite", "show", trap, "--brief"}).standard_output);
    EXPECT_NE(page.body.find("<a href=\"/api/traps/" + trap + "\">JSON report</a>"), std::string::npos);
    EXPECT_NE(page.body.find("<a href=\"/api/traps/" + trap + "/file\">Trap file</a>"), std::string::npos);
    EXPECT_EQ(page.body.find("<script"), std::string::npos);
    EXPECT_NE(page.body.find("&lt;script&gt;"), std::string::npos);
}

// The rows come out by ascending number and not in the order of the trap's module list: QMXNET is
// appended last but stands between 2 and 8. The fourth column is the time stamp in the trap and
// the fifth that of the symbol file. Both are "-" for a file that was found, and the fifth is "-"
// when there is no file.
TEST_F(Pages, TrapPageListsItsSymbolFilesAsAddFoundThem) {
    // QMXSQL of another build than syms' file, and QMXNET without one.
    RecordFields record = fault_at(SQL_EXECUTE + 0x25, 105, DAY_6, 0x001b);
    // Only the stamp changes, so the file in syms still has the right name but belongs to another
    // build. The change has to come before build_trap_file(), which turns the record into bytes.
    record.modules[2].timestamp = testing::file_time_of(2027, 1, 10, 12, 0, 0);
    record.modules.push_back({0, 4, 0x10200800, BUILD_TIME, "C:\\QMX\\BIN\\QMXNET.DLL"});
    const Bytes bytes = testing::build_trap_file({record});
    dir.write("d.trp", bytes);
    const ToolRun added = tool({"--store", "store.sqlite", "add", "-p", "syms", "d.trp"});
    ASSERT_EQ(added.status, 0) << added.standard_error;
    // A trap's id is the SHA-256 of its file's bytes, so the test can work it out without asking
    // the store.
    const std::string trap = store::sha256_hex(bytes);
    const HttpAnswer page = http(server->url("/traps/" + trap));
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(rows_of(page.body, "symbol-files"),
              (std::vector<std::vector<std::string>>{
                  {"0", "QMXSYS", "found", "-", "-"},
                  {"2", "QMXMEM", "found", "-", "-"},
                  {"4", "QMXNET", "missing: no file", "2026-11-30T18:42:10Z", "-"},
                  {"8", "QMXSQL", "another time stamp", "2027-01-10T12:00:00Z", "2026-11-30T18:42:10Z"},
                  {"54", "QMXSRV", "found", "-", "-"},
              }));
}

TEST_F(Pages, ReleasesListTrapsAndNewSignatures) {
    const HttpAnswer page = http(server->url("/releases"));
    const auto rows = rows_of(page.body, "releases");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "001b");
    EXPECT_EQ(rows[0][1], "3");
    // rows_of() joins the count and the signature names of this cell without a space, so the first
    // character is the number of new signatures. The names are searched one by one, which leaves
    // their order open.
    EXPECT_EQ(rows[0][2].substr(0, 1), "2");
    EXPECT_NE(rows[0][2].find(SCRIPT_SIGNATURE), std::string::npos);
    EXPECT_NE(rows[0][2].find(IMG_SIGNATURE), std::string::npos);
    // The SQL fault is new in 001a only, so it is listed here and is not counted among the two of
    // 001b.
    EXPECT_EQ(rows[1], (std::vector<std::string>{"001a", "2", "1" + SQL_SIGNATURE}));
}

TEST_F(Pages, SearchFindsBySymbolModuleExceptionPidDateAndRelease) {
    struct Case {
        std::string query;
        std::vector<std::string> pids;  // newest first
    };
    // symbol and signature match a part of the name: sql_exec finds sql_execute. A search that
    // finds nothing is still a good answer with no rows, which the cases with empty lists hold.
    const std::vector<Case> cases{
        {"symbol=sql_exec", {"102", "101", "100"}},
        {"symbol=%3Cscript", {"103"}},
        {"module=qmxsrv", {"103", "104"}},  // the frames of server_loop are in every trap
        {"signature=onerror", {"104"}},
        {"exception=c0000005&release=001a", {"101", "100"}},
        {"pid=104", {"104"}},
        {"since=2027-01-05&until=2027-01-06", {"104", "101"}},  // one dump time: by trap id
        {"exception=80000003", {}},
        {"symbol=%25", {}},  // a % is taken as itself
    };
    for (const Case& test : cases) {
        const HttpAnswer page = http(server->url("/search?" + test.query));
        ASSERT_EQ(page.status, 200) << test.query;
        std::vector<std::string> pids;
        for (const auto& row : rows_of(page.body, "traps")) pids.push_back(row[3]);
        // All five traps match this query, so only their number is checked and the order is left
        // open.
        if (test.query == "module=qmxsrv") {
            EXPECT_EQ(pids.size(), 5u) << test.query;
            continue;
        }
        EXPECT_EQ(pids, test.pids) << test.query << "\n" << page.body;
    }
    // A value that cannot be read is a 400, unlike a valid one that matches nothing.
    EXPECT_EQ(http(server->url("/search?pid=x")).status, 400);
    EXPECT_EQ(http(server->url("/search?since=yesterday")).status, 400);
}

TEST_F(Pages, NoPathOpensAFileAndUnknownIdsAreNotFound) {
    struct Case {
        std::string path;
        long status;
    };
    // The paths cover climbing out of the tree, plain and percent-encoded, a well-formed id of 64
    // digits that names no trap, ids that are too short or not hexadecimal, and names of files
    // that do exist beside the store.
    const std::vector<Case> cases{
        {"/traps/../../../etc/passwd", 404},
        {"/api/traps/..%2F..%2Fetc%2Fpasswd/file", 404},
        {"/api/traps/" + std::string(64, '0') + "/file", 404},
        {"/api/traps/0123456/file", 404},  // under 8 digits
        {"/signatures/zzzzzzzzzz", 404},
        {"/api/signatures/0000000000000000", 404},
        {"/store.sqlite", 404},
        {"/syms/", 404},
        {"/etc/passwd", 404},
    };
    for (const Case& test : cases) {
        const HttpAnswer answer = http(server->url(test.path));
        EXPECT_EQ(answer.status, test.status) << test.path;
        // The text "root:" stands in a usual /etc/passwd, so finding it would mean that the file
        // was served whatever the status says.
        EXPECT_EQ(answer.body.find("root:"), std::string::npos);
    }
    // The home page exists, so a method it does not take is a 405 and not a 404.
    EXPECT_EQ(http(server->url("/"), "PUT").status, 405);
    EXPECT_EQ(http(server->url("/"), "DELETE").status, 405);
}

TEST_F(Pages, TheAccessLogNamesEachRequest) {
    http(server->url("/releases"));
    http(server->url("/api/signatures/0000000000000000"));
    // The server is stopped before its log is read, so both lines are written by then.
    ASSERT_EQ(server->stop(), 0);
    const std::string log = server->log();
    // The number after the status and the time differ between runs, so the patterns take any
    // digits there and fix only the address, the request and the status.
    EXPECT_TRUE(std::regex_search(log, std::regex("127\\.0\\.0\\.1 \"GET /releases\" 200 [0-9]+ [0-9.]+ms\n"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("127\\.0\\.0\\.1 \"GET /api/signatures/0000000000000000\" 404 [0-9]+ "
                                                  "[0-9.]+ms\n")))
        << log;
}

}  // namespace
}  // namespace qmx
