// The server as a user who may start few threads (limited_user.h): it
// answers as without a limit, with fewer threads, or refuses at start with
// status 12 and a line that names the thread it could not start; either
// way it leaves nothing in TMPDIR.
#include <sys/stat.h>

#include "limited_user.h"
#include "server_world.h"

namespace qmx {
namespace {

using namespace server_testing;

class ServerThreadLimit : public ServerTest {
protected:
    void SetUp() override {
        if (const std::optional<std::string>& reason = limited.unavailable_reason()) GTEST_SKIP() << *reason;
        ::chmod(dir.path().c_str(), 0755);
        ASSERT_TRUE(limited.give(dir.path()));
        ASSERT_TRUE(limited.give(dir.file("token")));
        ASSERT_TRUE(limited.give(temporary_directory()));
    }

    // The server on a copy of the store, as the user, limited when a
    // number is given.
    std::unique_ptr<Server> start(const std::string& store, std::optional<unsigned> processes) const {
        std::filesystem::copy_file(dir.file("store.sqlite"), dir.file(store));
        EXPECT_TRUE(limited.give(dir.file(store)));
        ServerLaunch launch;
        launch.wrapper = limited.wrapper(processes);
        launch.executable = limited.executable();
        launch.environment = limited.options(processes).environment;
        return start_server({"--upload-token-file", "token"}, launch, store);
    }

    // What an upload and a read answer.
    static std::vector<std::string> answers(const Server& server) {
        // Dumped later than every trap of the store: a tie of dump times
        // would be broken by the time each was received, which differs
        // between the runs.
        const DumpTime later{2027, 1, 0, 7, 8, 0, 0, 0};
        const HttpAnswer uploaded =
            http(server.url("/api/traps"), "POST", text_of(fault_file(SQL_EXECUTE + 0x25, 777, later)),
                 {"Authorization: Bearer " + TOKEN, "Content-Type: application/octet-stream"});
        const HttpAnswer read = http(server.url("/api/signatures"));
        return {std::to_string(uploaded.status), uploaded.body, std::to_string(read.status), read.body};
    }

    std::vector<std::string> left_in_temporary_directory() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temporary_directory())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    testing::LimitedUser limited;
};

TEST_F(ServerThreadLimit, AnswersAsWithoutALimitOrRefusesAtStart) {
    std::vector<std::string> expected;
    {
        const std::unique_ptr<Server> unlimited = start("unlimited.sqlite", std::nullopt);
        ASSERT_TRUE(unlimited->up()) << unlimited->log();
        expected = answers(*unlimited);
        EXPECT_EQ(expected[0], "201") << expected[1];
        EXPECT_EQ(unlimited->stop(), 0);
    }
    for (const unsigned processes : {1u, 3u, 9u}) {
        SCOPED_TRACE(processes);
        const std::unique_ptr<Server> server = start("limited" + std::to_string(processes) + ".sqlite", processes);
        if (server->up()) {
            EXPECT_EQ(answers(*server), expected);
            EXPECT_EQ(server->stop(), 0);
        } else {
            const int status = server->stop();
            const std::string log = server->log();
            EXPECT_EQ(status, 12) << log;
            // The library's own line on the thread it could not start may
            // come first.
            EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)qmxtrap: cannot start (the thread that stores the "
                                                          "uploads|a thread for the server's connections): no more "
                                                          "threads can be started\n")))
                << log;
            EXPECT_EQ(log.find("terminate"), std::string::npos) << log;
        }
        // With one process alone nothing can be started; with nine, all it
        // needs and some workers.
        if (processes == 1) {
            EXPECT_FALSE(server->up());
        } else if (processes == 9) {
            EXPECT_TRUE(server->up());
        }
        EXPECT_EQ(left_in_temporary_directory(), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace qmx
