// A server that takes uploads makes its store when there is none, as add
// does, on SQLite and on PostgreSQL; a server that only reads refuses a
// store that is not there.
#include "postgres_cluster.h"
#include "server_world.h"

namespace qmx {
namespace {

using namespace server_testing;

testing::PostgresCluster& cluster() {
    static testing::PostgresCluster instance;
    return instance;
}

class NewStore : public ServerTest {
protected:
    // Serves `store`, which is not there yet, with uploads on: the pages
    // answer from the empty store, an upload is stored in it, and the
    // store's own commands see it once the server has stopped.
    void serve_and_upload(const std::string& store) {
        const std::unique_ptr<Server> started = start_server({"--upload-token-file", "token"}, {}, store);
        Server& server = *started;
        ASSERT_TRUE(server.up()) << server.first_line() << "\n" << server.log();
        EXPECT_EQ(http(server.url("/releases")).status, 200);
        EXPECT_EQ(server_answer(http(server.url("/api/signatures")).body)["signatures"], nlohmann::json::array());
        const HttpAnswer answer =
            http(server.url("/api/traps"), "POST", text_of(fault_file(SQL_EXECUTE + 0x25, 4242, DAY_6)),
                 {upload_header(), "Content-Type: application/octet-stream"});
        ASSERT_EQ(answer.status, 201) << answer.body;
        EXPECT_EQ(rows_of(http(server.url("/?release=all")).body, "top").size(), 1u);
        EXPECT_EQ(server.stop(), 0) << server.log();
        const nlohmann::json top = nlohmann::json::parse(tool({"--store", store, "top", "--json"}).standard_output);
        ASSERT_EQ(top["signatures"].size(), 1u);
        EXPECT_EQ(top["signatures"][0]["traps"], 1);
        EXPECT_EQ(top["signatures"][0]["signature"], "ACCESS_VIOLATION_READ | QMXSQL!sql_execute");
    }
};

TEST_F(NewStore, AServerThatTakesUploadsMakesItsSqliteStore) {
    ASSERT_FALSE(std::filesystem::exists(dir.file("new.sqlite")));
    serve_and_upload("new.sqlite");
    EXPECT_TRUE(std::filesystem::exists(dir.file("new.sqlite")));
}

TEST_F(NewStore, AServerThatTakesUploadsMakesItsPostgresqlStore) {
    if (const std::optional<std::string> reason = cluster().unavailable_reason()) GTEST_SKIP() << *reason;
    const std::string uri = cluster().new_database("fresh" + std::to_string(getpid()));
    ASSERT_FALSE(uri.empty());
    serve_and_upload(uri);
}

TEST_F(NewStore, AServerThatOnlyReadsRefusesAStoreThatIsNotThere) {
    const std::unique_ptr<Server> started = start_server({}, {}, "missing.sqlite");
    EXPECT_FALSE(started->up());
    EXPECT_EQ(started->stop(), 2);
    EXPECT_EQ(started->log(), "qmxtrap: missing.sqlite: no such store (the first add makes it)\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.sqlite")));
}

}  // namespace
}  // namespace qmx
