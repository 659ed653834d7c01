// The server over a PostgreSQL store: the same pages and answers, uploads
// stored once, on a cluster the test starts.
#include "postgres_cluster.h"
#include "server_world.h"

namespace qmx {
namespace {

using namespace server_testing;

// Runs the server over databases of one PostgreSQL cluster, made on first use and shared by the
// tests of this program. Each test skips itself when no cluster can be had, makes a database of
// its own, fills it with the tool and then starts the server on its URI. Because the cluster is
// shared, the test that stops it has to start it again before it goes on. Results are checked from
// both sides, by HTTP and by the tool on the same URI.
testing::PostgresCluster& cluster() {
    static testing::PostgresCluster instance;
    return instance;
}

TEST_F(ServerTest, ServesAndStoresUploadsOverPostgreSQL) {
    if (const std::optional<std::string> reason = cluster().unavailable_reason()) GTEST_SKIP() << *reason;
    // The process id in the name keeps databases of different test processes apart.
    const std::string uri = cluster().new_database("served" + std::to_string(getpid()));
    ASSERT_FALSE(uri.empty());
    const ToolRun added =
        tool({"--store", uri, "add", "-p", "syms", "a.trp", "b.trp", "c.trp", "script.trp", "img.trp"});
    ASSERT_EQ(added.status, 0) << added.standard_error;
    const std::unique_ptr<Server> started = start_server({"--upload-token-file", "token"}, {}, uri);
    Server& server = *started;
    ASSERT_TRUE(server.up()) << server.first_line() << server.log();
    EXPECT_EQ(server.first_line().find("postgresql://"), std::string::npos);  // the URI is not shown

    const nlohmann::json top = nlohmann::json::parse(tool({"--store", uri, "top", "--json"}).standard_output);
    EXPECT_EQ(server_answer(http(server.url("/api/signatures")).body)["signatures"], top["signatures"]);
    EXPECT_EQ(rows_of(http(server.url("/?release=all")).body, "top").size(), 3u);
    EXPECT_EQ(rows_of(http(server.url("/search?symbol=sql_execute")).body, "traps").size(), 3u);

    const auto upload = [&](const Bytes& bytes) {
        return http(server.url("/api/traps"), "POST", text_of(bytes),
                    {"Authorization: Bearer " + TOKEN, "Content-Type: application/octet-stream"});
    };
    // The fault is the one of a.trp, b.trp and c.trp, but the new process id makes other bytes. It
    // is therefore a new trap of a known signature.
    const Bytes fresh = fault_file(SQL_EXECUTE + 0x25, 777, DAY_6);
    EXPECT_EQ(upload(fresh).status, 201);
    // The same bytes again are answered 200 instead of 201: the trap is there already and nothing
    // is added.
    EXPECT_EQ(upload(fresh).status, 200);
    const nlohmann::json after = nlohmann::json::parse(tool({"--store", uri, "top", "--json"}).standard_output);
    // Three traps from the start and one upload make 4. A repeat stored twice would give 5.
    EXPECT_EQ(after["signatures"][0]["traps"], 4);
    EXPECT_EQ(server.stop(), 0);
}

// The PostgreSQL server stopped and started again under the server: while
// it is down, reads and uploads are 503 with a message that names nothing
// of the connection (socket directory, database, user), the log says why;
// once it is up again, the next request connects again and is answered.
TEST_F(ServerTest, OutlivesARestartOfPostgreSQL) {
    if (const std::optional<std::string> reason = cluster().unavailable_reason()) GTEST_SKIP() << *reason;
    const std::string database = "restarted" + std::to_string(getpid());
    const std::string uri = cluster().new_database(database);
    ASSERT_FALSE(uri.empty());
    ASSERT_EQ(tool({"--store", uri, "add", "-p", "syms", "a.trp", "b.trp", "c.trp", "script.trp", "img.trp"}).status,
              0);
    const std::unique_ptr<Server> started = start_server({"--upload-token-file", "token"}, {}, uri);
    Server& server = *started;
    ASSERT_TRUE(server.up()) << server.first_line() << server.log();
    // The body is kept whole, to be compared with the answer after the restart.
    const std::string signatures = http(server.url("/api/signatures")).body;
    const auto upload = [&](std::uint32_t pid) {
        return http(server.url("/api/traps"), "POST", text_of(fault_file(SQL_EXECUTE + 0x25, pid, DAY_6)),
                    {"Authorization: Bearer " + TOKEN, "Content-Type: application/octet-stream"});
    };
    // Takes the text between "host=" and the first '&', so host has to come before that sign in
    // the URI. With "host=" at 20 and '&' at 40 it starts at 25 and is 40 - 20 - 5 = 15 characters
    // long.
    const std::string socket_directory = uri.substr(uri.find("host=") + 5, uri.find('&') - uri.find("host=") - 5);
    const auto names_nothing = [&](const std::string& body) {
        EXPECT_EQ(body.find("postgres"), std::string::npos) << body;
        EXPECT_EQ(body.find(socket_directory), std::string::npos) << body;
        EXPECT_EQ(body.find(database), std::string::npos) << body;
        EXPECT_EQ(body.find("user"), std::string::npos) << body;
    };

    ASSERT_TRUE(cluster().stop());
    for (const std::string path : {"/", "/api/signatures", "/releases", "/search?module=qmxsql"}) {
        const HttpAnswer down = http(server.url(path));
        // The outage must come out as 503 on every kind of read, pages and JSON alike.
        EXPECT_EQ(down.status, 503) << path;
        names_nothing(down.body);
    }
    const HttpAnswer refused = upload(600);
    EXPECT_EQ(refused.status, 503) << refused.body;
    names_nothing(refused.body);
    EXPECT_EQ(server_answer(refused.body)["error"],
              "not stored: the store cannot be written now (the server's log says why)");

    ASSERT_TRUE(cluster().start());
    // An equal body shows that the reads are back and that the refused upload of 600 left no trap
    // behind.
    EXPECT_EQ(http(server.url("/api/signatures")).body, signatures);
    EXPECT_EQ(http(server.url("/")).status, 200);
    EXPECT_EQ(upload(601).status, 201);
    EXPECT_EQ(upload(601).status, 200);
    EXPECT_EQ(server.stop(), 0);
    const std::string log = server.log();
    // The log, unlike the answers, does name the URI. It is read after stop(), when the server has
    // finished writing.
    EXPECT_NE(log.find("qmxtrap: a read failed: " + uri), std::string::npos) << log;
    EXPECT_NE(log.find("qmxtrap: an upload was not stored: " + uri), std::string::npos) << log;
    const nlohmann::json after = nlohmann::json::parse(tool({"--store", uri, "top", "--json"}).standard_output);
    // Three traps and the one of 601 make 4: neither the refused upload nor the repeated one is
    // counted.
    EXPECT_EQ(after["signatures"][0]["traps"], 4);
}

}  // namespace
}  // namespace qmx
