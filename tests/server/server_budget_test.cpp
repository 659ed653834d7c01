// Every query of a read has a time budget (--query-timeout): a search that
// takes longer is answered 503 "the query took too long", on SQLite and on
// PostgreSQL, and the style sheet never waits for the store.
#include "postgres_cluster.h"
#include "server_world.h"

namespace qmx {
namespace {

using namespace server_testing;

testing::PostgresCluster& cluster() {
    static testing::PostgresCluster instance;
    return instance;
}

// Traps enough that a search through every frame takes more than 1 ms.
constexpr int MANY = 4000;

class Budget : public ServerTest, public ::testing::WithParamInterface<bool> {
protected:
    // The store of the test's database, with MANY traps more than the world's.
    std::string many_traps() {
        std::string store = "store.sqlite";
        if (GetParam()) {
            store = cluster().new_database("budget" + std::to_string(getpid()));
            EXPECT_FALSE(store.empty());
        }
        std::filesystem::create_directories(dir.file("many"));
        std::vector<std::string> arguments{"--store", store, "add", "-j", "8", "-p", "syms"};
        for (int i = 0; i < MANY; ++i) {
            const std::string name = "many/" + std::to_string(i) + ".trp";
            dir.write(name, fault_file(i % 2 == 0 ? SQL_EXECUTE + 0x25 : DISPATCH_REQUEST + 4,
                                       50000 + static_cast<std::uint32_t>(i), DAY_6));
            arguments.push_back(name);
        }
        const ToolRun added = tool(arguments);
        EXPECT_EQ(added.status, 0) << added.standard_error;
        return store;
    }
};

TEST_P(Budget, AQueryPastItsBudgetIs503AndTheStyleSheetNeverWaits) {
    if (GetParam()) {
        if (const std::optional<std::string> reason = cluster().unavailable_reason()) GTEST_SKIP() << *reason;
    }
    const std::string store = many_traps();
    {
        const std::unique_ptr<Server> roomy = start_server({}, {}, store);
        ASSERT_TRUE(roomy->up()) << roomy->log();
        EXPECT_EQ(rows_of(http(roomy->url("/search?module=qmx")).body, "traps").size(), 50u);
        EXPECT_EQ(roomy->stop(), 0);
    }
    const std::unique_ptr<Server> started = start_server({"--query-timeout", "1"}, {}, store);
    Server& server = *started;
    ASSERT_TRUE(server.up()) << server.log();
    const HttpAnswer page = http(server.url("/search?module=qmx&signature=sql"));
    EXPECT_EQ(page.status, 503) << page.body;
    EXPECT_NE(page.body.find("the query took too long (--query-timeout 1 ms)"), std::string::npos) << page.body;
    const HttpAnswer api = http(server.url("/api/signatures?release=all&limit=1000"));
    if (api.status != 200) {
        EXPECT_EQ(api.status, 503);
        EXPECT_EQ(server_answer(api.body)["error"],
                  "the query took too long (--query-timeout 1 ms): try a narrower one");
    }
    const HttpAnswer sheet = http(server.url("/style.css"));
    EXPECT_EQ(sheet.status, 200);
    EXPECT_EQ(sheet.header("content-type"), "text/css; charset=utf-8");
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(server.log().find("qmxtrap: a read took too long: "), std::string::npos) << server.log();
    EXPECT_EQ(server.log().find("locked"), std::string::npos) << server.log();
}

INSTANTIATE_TEST_SUITE_P(Databases, Budget, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "PostgreSQL" : "SQLite";
                         });

// A read held up in the store (here by a lock that another session holds
// on the traps' records) holds up no other read: each poll thread reads on
// a connection of its own, and the style sheet needs none. The held-up one
// ends at its budget.
TEST_F(ServerTest, AReadHeldUpInTheStoreHoldsUpNoOther) {
    if (const std::optional<std::string> reason = cluster().unavailable_reason()) GTEST_SKIP() << *reason;
    const std::string database = "beside" + std::to_string(getpid());
    const std::string uri = cluster().new_database(database);
    ASSERT_FALSE(uri.empty());
    ASSERT_EQ(tool({"--store", uri, "add", "-p", "syms", "a.trp", "b.trp", "c.trp", "script.trp", "img.trp"}).status,
              0);
    const std::unique_ptr<Server> started = start_server({"--query-timeout", "1500"}, {}, uri);
    Server& server = *started;
    ASSERT_TRUE(server.up()) << server.log();
    std::thread locker([&] {
        cluster().psql(database,
                       "BEGIN; LOCK TABLE trap_records IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(4); COMMIT;");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the lock is taken
    HttpAnswer held;
    std::thread search([&] { held = http(server.url("/search?module=qmxsql")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the search waits for the lock
    for (const std::string path : {"/style.css", "/api/signatures?limit=1", "/style.css"}) {
        const auto begun = std::chrono::steady_clock::now();
        const HttpAnswer answer = http(server.url(path));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        EXPECT_EQ(answer.status, 200) << path;
        EXPECT_LT(seconds, 0.5) << path;
    }
    search.join();
    locker.join();
    EXPECT_EQ(held.status, 503) << held.body;
    EXPECT_NE(held.body.find("the query took too long (--query-timeout 1500 ms)"), std::string::npos) << held.body;
    EXPECT_EQ(rows_of(http(server.url("/search?module=qmxsql")).body, "traps").size(), 3u);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(ServerTest, AQueryTimeoutIsMillisecondsFromOne) {
    for (const std::string value : {"0", "-1", "2s", "99999999"}) {
        const ToolRun run = tool({"--store", "store.sqlite", "serve", "--query-timeout", value});
        EXPECT_EQ(run.status, 64) << value;
        EXPECT_NE(run.standard_error.find("qmxtrap: invalid --query-timeout \"" + value +
                                          "\" (milliseconds, 1 to 9999999)\n"),
                  std::string::npos)
            << run.standard_error;
    }
}

}  // namespace
}  // namespace qmx
