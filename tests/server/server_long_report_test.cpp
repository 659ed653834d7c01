// A trap whose report is far longer than a page: the page shows the first
// 4 MiB of it (escaped) and says where the whole is; the whole text, the
// JSON report and the trap file are sent from spool files, the same as show
// writes them; one page request grows the server by a bounded amount, and
// the answers held for clients that do not read stay within
// --max-response-bytes (503 beyond it). On SQLite and on PostgreSQL.
#include <sys/socket.h>

#include <fstream>

#include "postgres_cluster.h"
#include "server_world.h"
#include "store/sha256.h"

namespace qmx {
namespace {

using namespace server_testing;

testing::PostgresCluster& cluster() {
    static testing::PostgresCluster instance;
    return instance;
}

constexpr std::size_t PAGE_REPORT_BYTES = 4u << 20;

// One thread whose chain has `frames` frames, each in the routine at
// `routine` of the executable.
Bytes chain_file(std::uint32_t routine, std::size_t frames) {
    RecordFields record = fault_at(routine + 4, 900, DAY_6);
    record.frames.clear();
    for (std::size_t i = 0; i < frames; ++i) record.frames.push_back(frame(i, routine + 4));
    return testing::build_trap_file({record});
}

std::string id_of_bytes(const Bytes& bytes) { return store::sha256_hex({bytes.data(), bytes.size()}); }

// A figure of /proc/PID/status, in KiB.
std::uint64_t status_kib(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name + ":")) return std::stoull(line.substr(name.size() + 1));
    }
    return 0;
}

class LongReport : public ServerTest, public ::testing::WithParamInterface<bool> {
protected:
    // The test's store (the PostgreSQL database when the parameter says
    // so) with `file` added under `symbols`; empty when it cannot be had.
    std::string store_with(const std::string& file, const std::string& symbols) {
        std::string store = "long.sqlite";
        if (GetParam()) {
            static int databases = 0;  // one for each test of the program
            store = cluster().new_database("long" + std::to_string(getpid()) + "_" + std::to_string(++databases));
            if (store.empty()) return store;
        }
        const ToolRun added = tool({"--store", store, "add", "-p", symbols, file});
        EXPECT_EQ(added.status, 0) << added.standard_error;
        return store;
    }
    bool skipped() {
        if (!GetParam()) return false;
        const std::optional<std::string> reason = cluster().unavailable_reason();
        if (reason) std::cout << "skipped: " << *reason << "\n";
        return reason.has_value();
    }
};

TEST_P(LongReport, APageShowsTheStartOfTheReportAndLinksTheWholeOfIt) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a report of 60,000 frames takes minutes under the thread sanitizer; the threads of a spooled "
                    "answer are checked by the budget's test";
#endif
    if (skipped()) GTEST_SKIP();
    // The routine's name is escaped to twice its length: the page's 4 MiB
    // are of escaped text.
    const Bytes bytes = chain_file(IMG_ROUTINE, 60000);
    dir.write("long.trp", bytes);
    const std::string store = store_with("long.trp", "syms");
    ASSERT_FALSE(store.empty());
    const std::string id = id_of_bytes(bytes);
    const ToolRun shown = tool({"--store", store, "show", id});
    const std::string& report = shown.standard_output;
    ASSERT_GT(report.size(), PAGE_REPORT_BYTES);

    const std::unique_ptr<Server> started = start_server({}, {}, store);
    Server& server = *started;
    ASSERT_TRUE(server.up()) << server.log();
    const HttpAnswer page = http(server.url("/traps/" + id));
    ASSERT_EQ(page.status, 200);
    // The report's start: whole lines, at most 4 MiB once escaped, and not
    // a line less than fits.
    const std::size_t open = page.body.find("<pre class=\"report\">") + 20;
    const std::size_t escaped = page.body.find("</pre>", open) - open;
    EXPECT_LE(escaped, PAGE_REPORT_BYTES);
    const std::string start = pre_text(page.body, "report");
    ASSERT_FALSE(start.empty());
    EXPECT_EQ(start.back(), '\n');
    EXPECT_EQ(report.substr(0, start.size()), start);
    const std::size_t next_line = report.find('\n', start.size()) + 1 - start.size();
    EXPECT_GT(escaped + 2 * next_line, PAGE_REPORT_BYTES);
    EXPECT_LT(page.body.size(), PAGE_REPORT_BYTES + (1u << 20) + (64u << 10));
    const std::string links = "<a href=\"/traps/" + id + "/report.txt\">text</a>, <a href=\"/api/traps/" + id +
                              "\">JSON report</a>, <a href=\"/api/traps/" + id + "/file\">trap file</a>";
    EXPECT_NE(page.body.find("<p class=\"cut\">This report is " + std::to_string(report.size()) +
                             " bytes long: the page shows its first " + std::to_string(start.size()) +
                             ". The whole of it: " + links + ".</p>\n<pre class=\"report\">"),
              std::string::npos);
    // The brief is short: whole, with no note.
    EXPECT_EQ(pre_text(page.body, "brief"), tool({"--store", store, "show", id, "--brief"}).standard_output);
    EXPECT_EQ(page.body.find("This brief is"), std::string::npos);

    // The whole report, the JSON report and the file, as show writes them
    // and as they were added.
    const HttpAnswer text = http(server.url("/traps/" + id + "/report.txt"));
    EXPECT_EQ(text.status, 200);
    EXPECT_EQ(text.header("content-type"), "text/plain; charset=iso-8859-1");
    EXPECT_TRUE(text.body == report) << text.body.size() << " bytes, not " << report.size();
    const HttpAnswer json = http(server.url("/api/traps/" + id));
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.header("content-type"), "application/json");
    const std::string shown_json = tool({"--store", store, "show", id, "--json"}).standard_output;
    EXPECT_TRUE(json.body == shown_json) << json.body.size() << " bytes, not " << shown_json.size();
    const HttpAnswer file = http(server.url("/api/traps/" + id + "/file"));
    EXPECT_EQ(file.status, 200);
    EXPECT_TRUE(file.body == text_of(bytes)) << file.body.size() << " bytes, not " << bytes.size();
    // A trap that is not stored has no text either.
    EXPECT_EQ(http(server.url("/traps/" + std::string(64, '0') + "/report.txt")).status, 404);
    EXPECT_EQ(server.stop(), 0);
}

// Routines with names of 4,000 characters: a report of about 120 MB,
// whose page is made without the whole report (nor the frames' names) in
// the server's memory.
TEST_P(LongReport, APageOfAHugeReportGrowsTheServerByABoundedAmount) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a bound on memory: the sanitizers' allocators keep freed memory, so it holds in the plain build";
#endif
    if (skipped()) GTEST_SKIP();
    std::filesystem::create_directories(dir.file("longsyms"));
    for (const auto& [name, bytes] : symbol_files()) dir.write("longsyms/" + name, bytes);
    dir.write("longsyms/QMXSRV.dbg", testing::build_symbol_file(BUILD_TIME, {{0x1000, "main", "qmxsrv.c"},
                                                                             {0x1200, "server_loop", "qmxsrv.c"},
                                                                             {0x1c00, std::string(4000, 'n'), "n.c"}}));
    const Bytes bytes = chain_file(IMG_ROUTINE, 30000);
    dir.write("huge.trp", bytes);
    const std::string store = store_with("huge.trp", "longsyms");
    ASSERT_FALSE(store.empty());
    const std::string id = id_of_bytes(bytes);

    const std::unique_ptr<Server> started = start_server({}, {}, store);
    Server& server = *started;
    ASSERT_TRUE(server.up()) << server.log();
    ASSERT_EQ(http(server.url("/")).status, 200);
    const std::uint64_t before = status_kib(server.pid(), "VmRSS");
    {
        std::ofstream reset("/proc/" + std::to_string(server.pid()) + "/clear_refs");
        reset << "5\n";  // the peak from here
    }
    const HttpAnswer page = http(server.url("/traps/" + id));
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<p class=\"cut\">This report is "), std::string::npos);
    const std::uint64_t peak = status_kib(server.pid(), "VmHWM");
    EXPECT_LT(peak, before + 64 * 1024) << "the page grew the server from " << before << " KiB to " << peak << " KiB";
    EXPECT_EQ(server.stop(), 0);
}

// Clients that ask for pages and never read them hold their answers' bytes:
// beyond --max-response-bytes the next read is 503, and once they have gone
// it is answered again.
TEST_P(LongReport, AnswersHeldForClientsThatDoNotReadStayWithinTheBudget) {
    if (skipped()) GTEST_SKIP();
    const Bytes bytes = chain_file(IMG_ROUTINE, 60000);
    dir.write("long.trp", bytes);
    const std::string store = store_with("long.trp", "syms");
    ASSERT_FALSE(store.empty());
    const std::string id = id_of_bytes(bytes);
    const std::unique_ptr<Server> started = start_server({"--max-response-bytes", "6000000"}, {}, store);
    Server& server = *started;
    ASSERT_TRUE(server.up()) << server.log();

    // A client with a small receive window that asks for the page (about
    // 4.2 MB) and reads none of it: once its first bytes have come, the
    // answer is held for it.
    const int stalled = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(stalled, 0);
    const int window = 4096;
    setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    send_text(stalled, "GET /traps/" + id + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    pollfd ready{stalled, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 60000), 1);

    // Another page of the same size does not fit beside it; a short one does.
    const HttpAnswer refused = http(server.url("/traps/" + id));
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.body.find("<h1>503</h1><p>the server is sending as many answers as it may at once "
                                "(--max-response-bytes 6000000): try again later</p>"),
              std::string::npos)
        << refused.body;
    EXPECT_EQ(http(server.url("/api/traps/" + id + "/file")).status, 200);
    EXPECT_EQ(http(server.url("/?release=all")).status, 200);

    // Once the client has gone, its bytes are given back.
    close(stalled);
    long status = 0;
    for (int i = 0; i < 100 && status != 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = http(server.url("/traps/" + id)).status;
    }
    EXPECT_EQ(status, 200);
    EXPECT_EQ(server.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, LongReport, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "PostgreSQL" : "SQLite";
                         });

TEST_F(ServerTest, AResponseBudgetIsBytesFromOne) {
    for (const std::string value : {"0", "-1", "2M", "9999999999999999"}) {
        const ToolRun run = tool({"--store", "store.sqlite", "serve", "--max-response-bytes", value});
        EXPECT_EQ(run.status, 64) << value;
        EXPECT_NE(run.standard_error.find("qmxtrap: invalid --max-response-bytes \"" + value + "\" (bytes)\n"),
                  std::string::npos)
            << run.standard_error;
    }
}

}  // namespace
}  // namespace qmx
