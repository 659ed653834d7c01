// The server over a PostgreSQL store: the same pages and answers, uploads
// stored once, on a cluster the test starts.
#include "postgres_cluster.h"
#include "server_world.h"

namespace qmx {
namespace {

using namespace server_testing;

testing::PostgresCluster& cluster() {
    static testing::PostgresCluster instance;
    return instance;
}

TEST_F(ServerTest, ServesAndStoresUploadsOverPostgreSQL) {
    if (const std::optional<std::string> reason = cluster().unavailable_reason()) GTEST_SKIP() << *reason;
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
    const Bytes fresh = fault_file(SQL_EXECUTE + 0x25, 777, DAY_6);
    EXPECT_EQ(upload(fresh).status, 201);
    EXPECT_EQ(upload(fresh).status, 200);
    const nlohmann::json after = nlohmann::json::parse(tool({"--store", uri, "top", "--json"}).standard_output);
    EXPECT_EQ(after["signatures"][0]["traps"], 4);
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace qmx
