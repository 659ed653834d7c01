// The home page's trend counts the traps its row counts: those of the
// release and the period asked for, on the days it shows; the severity and
// the text choose the rows. A period that ends before it begins is refused.
// On SQLite and on PostgreSQL.
#include "postgres_cluster.h"
#include "server_world.h"

namespace qmx {
namespace {

using namespace server_testing;

testing::PostgresCluster& cluster() {
    static testing::PostgresCluster instance;
    return instance;
}

const std::string SQL = "ACCESS_VIOLATION_READ | QMXSQL!sql_execute";
const std::string SCRIPT = "ACCESS_VIOLATION_READ | QMXSRV!" + SCRIPT_NAME;
const std::string IMG = "ACCESS_VIOLATION_READ | QMXSRV!" + IMG_NAME;

// A row as the page shows it: its count and its trend (the title of each
// day's bar, a part a release), by its signature cell.
struct Row {
    std::string traps, trend;
    bool operator==(const Row&) const = default;
};

struct TrendCase {
    std::string query;
    std::map<std::string, Row> rows;
};

// The world's traps: sql_execute on the 3rd (09:30) and the 5th in 001a and
// on the 6th in 001b; the two others in 001b, on the 6th and the 5th.
const TrendCase CASES[] = {
    // The newest release by default: one trap each in 001b.
    {"/",
     {{SQL, {"1", "2027-01-06, release 001b: 1 trap"}},
      {SCRIPT + " new", {"1", "2027-01-06, release 001b: 1 trap"}},
      {IMG + " new", {"1", "2027-01-05, release 001b: 1 trap"}}}},
    // An older release: its traps only, the 30 days up to its newest.
    {"/?release=001a", {{SQL + " new", {"2", "2027-01-03, release 001a: 1 trap2027-01-05, release 001a: 1 trap"}}}},
    {"/?release=all",
     {{SQL, {"3", "2027-01-03, release 001a: 1 trap2027-01-05, release 001a: 1 trap2027-01-06, release 001b: 1 trap"}},
      {SCRIPT, {"1", "2027-01-06, release 001b: 1 trap"}},
      {IMG, {"1", "2027-01-05, release 001b: 1 trap"}}}},
    // A period that begins within a day: the traps of that day before it
    // are not counted.
    {"/?since=2027-01-03T10:00Z&until=2027-01-06",
     {{SQL, {"1", "2027-01-05, release 001a: 1 trap"}}, {IMG, {"1", "2027-01-05, release 001b: 1 trap"}}}},
    // A release and a period at once.
    {"/?release=001b&since=2027-01-05&until=2027-01-06T12:00Z",
     {{SQL, {"1", "2027-01-06, release 001b: 1 trap"}},
      {SCRIPT + " new", {"1", "2027-01-06, release 001b: 1 trap"}},
      {IMG + " new", {"1", "2027-01-05, release 001b: 1 trap"}}}},
    // The severity and the text choose rows; their trends stay the release's.
    {"/?release=001a&severity=low",
     {{SQL + " new", {"2", "2027-01-03, release 001a: 1 trap2027-01-05, release 001a: 1 trap"}}}},
    {"/?release=001a&text=EXECUTE",
     {{SQL + " new", {"2", "2027-01-03, release 001a: 1 trap2027-01-05, release 001a: 1 trap"}}}},
    {"/?release=001b&text=sql", {{SQL, {"1", "2027-01-06, release 001b: 1 trap"}}}},
    // A period of no length holds no trap.
    {"/?since=2027-01-05T10:00Z&until=2027-01-05T10:00Z", {}},
};

class HomeTrend : public ServerTest, public ::testing::WithParamInterface<bool> {
protected:
    // The world's store on the test's database, and its server.
    std::unique_ptr<Server> served() {
        std::string store = "store.sqlite";
        if (GetParam()) {
            store = cluster().new_database("trend" + std::to_string(getpid()));
            EXPECT_FALSE(store.empty());
            const ToolRun added =
                tool({"--store", store, "add", "-p", "syms", "a.trp", "b.trp", "c.trp", "script.trp", "img.trp"});
            EXPECT_EQ(added.status, 0) << added.standard_error;
        }
        std::unique_ptr<Server> server = start_server({}, {}, store);
        EXPECT_TRUE(server->up()) << server->first_line() << server->log();
        return server;
    }
    void SetUp() override {
        if (GetParam()) {
            if (const std::optional<std::string> reason = cluster().unavailable_reason()) GTEST_SKIP() << *reason;
        }
    }
};

TEST_P(HomeTrend, EachRowsBarsCountTheTrapsOfItsCount) {
    const std::unique_ptr<Server> server = served();
    for (const TrendCase& test : CASES) {
        const HttpAnswer page = http(server->url(test.query));
        ASSERT_EQ(page.status, 200) << test.query << page.body;
        std::map<std::string, Row> shown;
        for (const std::vector<std::string>& row : rows_of(page.body, "top")) {
            ASSERT_EQ(row.size(), 9u) << test.query;
            shown[row[2]] = {row[1], row[3]};
        }
        EXPECT_EQ(shown, test.rows) << test.query << "\n" << page.body;
        // Where the period is the filter's, the page's bars add up to its
        // counts.
        if (test.query.find("until=") == std::string::npos) continue;
        const std::regex bar("data-traps=\"([0-9]+)\"");
        std::int64_t bars = 0;
        for (auto found = std::sregex_iterator(page.body.begin(), page.body.end(), bar);
             found != std::sregex_iterator(); ++found) {
            bars += std::stoll((*found)[1]);
        }
        std::int64_t counted = 0;
        for (const auto& [signature, row] : shown) counted += std::stoll(row.traps);
        EXPECT_EQ(bars, counted) << test.query;
    }
    EXPECT_EQ(server->stop(), 0);
}

TEST_P(HomeTrend, APeriodThatEndsBeforeItBeginsIsRefused) {
    const std::unique_ptr<Server> server = served();
    for (const std::string period :
         {"since=2027-01-06&until=2027-01-05", "since=2027-01-05T12:00Z&until=2027-01-05T08:00Z",
          "release=001a&since=2027-01-05T08:00:01Z&until=2027-01-05T08:00Z"}) {
        const HttpAnswer page = http(server->url("/?" + period));
        EXPECT_EQ(page.status, 400) << period;
        EXPECT_NE(page.body.find("<h1>400</h1><p>invalid period (since is after until)</p>"), std::string::npos)
            << period << page.body;
        const HttpAnswer api = http(server->url("/api/signatures?" + period));
        EXPECT_EQ(api.status, 400) << period;
        EXPECT_EQ(server_answer(api.body)["error"], "invalid period (since is after until)") << period;
    }
    EXPECT_EQ(server->stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, HomeTrend, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "PostgreSQL" : "SQLite";
                         });

}  // namespace
}  // namespace qmx
