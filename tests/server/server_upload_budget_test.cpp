// The bodies the server holds at once are bounded, two of the largest
// uploads in all: an upload that would pass the bound is answered 503 with
// Retry-After, at its headers or, sent in chunks, as it passes; once an
// upload held is answered there is room again. On SQLite and on PostgreSQL.
#include "postgres_cluster.h"
#include "server_world.h"
#include "store/crash_store.h"

namespace qmx {
namespace {

using namespace server_testing;

testing::PostgresCluster& cluster() {
    static testing::PostgresCluster instance;
    return instance;
}

class UploadBudget : public ServerTest, public ::testing::WithParamInterface<bool> {};

// An upload's headers and the first `sent` bytes of its body, on a
// connection of its own.
int begin_upload(int port, const std::string& body, std::size_t sent) {
    const int connection = connect_to(port);
    send_text(connection, "POST /api/traps HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + TOKEN +
                              "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, sent));
    return connection;
}

// The status of an answer read off a connection, 0 when none came.
int status_of(const std::string& answer) {
    if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
    return std::stoi(answer.substr(9, 3));
}

TEST_P(UploadBudget, AnUploadPastTheBoundIs503UntilOneHeldIsAnswered) {
    std::string store = "store.sqlite";
    if (GetParam()) {
        if (const std::optional<std::string> reason = cluster().unavailable_reason()) GTEST_SKIP() << *reason;
        store = cluster().new_database("bodies" + std::to_string(getpid()));
        ASSERT_FALSE(store.empty());
        ASSERT_EQ(tool({"--store", store, "add", "-p", "syms", "a.trp"}).status, 0);
    }
    std::vector<std::string> bodies;
    for (std::uint32_t pid = 800; pid < 803; ++pid)
        bodies.push_back(text_of(fault_file(SQL_EXECUTE + 0x25, pid, DAY_6)));
    const std::size_t size = bodies[0].size();
    // Room for two bodies of this size, not for three.
    const std::size_t max_upload = size + size / 4;
    const std::unique_ptr<Server> started =
        start_server({"--upload-token-file", "token", "--max-upload", std::to_string(max_upload)}, {}, store);
    Server& server = *started;
    ASSERT_TRUE(server.up()) << server.log();
    const int first = begin_upload(server.port(), bodies[0], 10);
    const int second = begin_upload(server.port(), bodies[1], 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both held
    const std::vector<std::string> octets{upload_header(), "Content-Type: application/octet-stream"};
    const HttpAnswer refused = http(server.url("/api/traps"), "POST", bodies[2], octets);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("retry-after"), "1");
    EXPECT_EQ(server_answer(refused.body)["error"],
              "the server holds as many uploads as it can now: send it again shortly");
    // A body sent in chunks is refused as it passes the bound.
    const HttpAnswer chunked =
        http(server.url("/api/traps"), "POST", bodies[2],
             {upload_header(), "Content-Type: application/octet-stream", "Transfer-Encoding: chunked"});
    EXPECT_EQ(chunked.status, 503) << chunked.body;
    EXPECT_EQ(chunked.header("retry-after"), "1");
    // A read needs no room.
    EXPECT_EQ(http(server.url("/releases")).status, 200);
    // The first held is answered: there is room for one more.
    send_text(first, bodies[0].substr(10));
    EXPECT_EQ(status_of(read_answer(first)), 201);
    close(first);
    EXPECT_EQ(http(server.url("/api/traps"), "POST", bodies[2], octets).status, 201);
    send_text(second, bodies[1].substr(10));
    EXPECT_EQ(status_of(read_answer(second)), 201);
    close(second);
    EXPECT_EQ(server.stop(), 0);
    const std::string log = server.log();
    EXPECT_NE(log.find("\"POST /api/traps\" 503 "), std::string::npos) << log;
    // What was refused was not stored; the rest was, once.
    store::CrashStore crash_store = store::CrashStore::open(GetParam() ? store : dir.file(store), false);
    const std::int64_t traps = store::as_int(crash_store.database().query("SELECT count(*) FROM traps").at(0).at(0));
    EXPECT_EQ(traps, (GetParam() ? 1 : 5) + 3);
}

INSTANTIATE_TEST_SUITE_P(Databases, UploadBudget, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "PostgreSQL" : "SQLite";
                         });

}  // namespace
}  // namespace qmx
