// Slow and greedy clients: thousands of connections that trickle their
// request line and headers from many addresses are shut down at their
// deadline while the clients of another address are answered at once; an
// address past its limit of connections is refused at once; a body that
// trickles is answered 408.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>

#include "server_world.h"

namespace qmx {
namespace {

using namespace server_testing;

// Whether the server has closed the connection (or reset it) within
// `milliseconds`: it reads as ended. Bytes it sent first are read past.
bool closed_within(int socket_descriptor, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd ready{socket_descriptor, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(std::max<long long>(0, left))) <= 0) return false;
        char buffer[4096];
        const ssize_t got = recv(socket_descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) return true;
    }
}

// A request on the connection, answered within `milliseconds`: the server
// has taken the connection as one of its own.
bool answered_within(int socket_descriptor, int milliseconds) {
    const std::string request = "GET /style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(socket_descriptor, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return false;
    }
    pollfd ready{socket_descriptor, POLLIN, 0};
    if (poll(&ready, 1, milliseconds) <= 0) return false;
    char buffer[16];
    const ssize_t got = recv(socket_descriptor, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    return got > 0 && std::string_view(buffer, static_cast<std::size_t>(got)).starts_with("HTTP/1.1 200");
}

bool raise_file_limit(rlim_t wanted) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < wanted && files.rlim_max >= wanted) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    return files.rlim_cur >= wanted;
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST_F(ServerTest, ThousandsOfTricklingConnectionsAreShutAtTheirDeadlineAndStarveNoOne) {
    constexpr int TRICKLERS = 3000;
    if (!raise_file_limit(TRICKLERS + 200)) GTEST_SKIP() << "this process may not open " << TRICKLERS << " files";
    auto server = serve();
    // From 127.0.0.2 to 127.0.0.200, 16 at most from each: under the limit
    // of one address. Half send a request line and trickle a header, half
    // trickle the request line itself: a byte a second, never silent.
    std::vector<int> tricklers;
    const Clock::time_point opened = Clock::now();
    for (int i = 0; i < TRICKLERS; ++i) {
        const std::string source = "127.0.0." + std::to_string(2 + i % 199);
        const int connection = connect_from(source, server->port());
        ASSERT_GE(connection, 0) << i;
        send_text(connection, i % 2 == 0 ? "GET /releases HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " : "G");
        tricklers.push_back(connection);
    }
    std::atomic<bool> over{false};
    std::thread trickle([&] {
        while (!over) {
            for (const int connection : tricklers) send(connection, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int i = 0; i < 10 && !over; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Clients of 127.0.0.1, one request after another, each answered
    // within a second, while the tricklers trickle and as they are shut.
    std::mutex lock;
    std::vector<std::string> slow_or_failed;
    std::vector<std::thread> clients;
    for (int client = 0; client < 4; ++client) {
        clients.emplace_back([&, client] {
            while (!over) {
                const std::string path = client % 2 == 0 ? "/releases" : "/";
                const Clock::time_point begun = Clock::now();
                const HttpAnswer answer = http(server->url(path));
                const double seconds = seconds_since(begun);
                if (answer.status != 200 || seconds >= 1.0) {
                    const std::lock_guard<std::mutex> guard(lock);
                    slow_or_failed.push_back(path + " " + std::to_string(answer.status) + " in " +
                                             std::to_string(seconds) + " s");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    // At 8 s none is shut yet; by 10 s and a little more, all are.
    std::this_thread::sleep_until(opened + std::chrono::seconds(8));
    int shut_early = 0;
    for (const int connection : tricklers) shut_early += closed_within(connection, 0) ? 1 : 0;
    std::this_thread::sleep_until(opened + std::chrono::seconds(12));
    over = true;
    trickle.join();
    for (std::thread& client : clients) client.join();
    int still_open = 0;
    for (const int connection : tricklers) still_open += closed_within(connection, 1000) ? 0 : 1;
    for (const int connection : tricklers) close(connection);
    EXPECT_EQ(shut_early, 0);
    EXPECT_EQ(still_open, 0) << "of " << TRICKLERS << " trickling connections";
    EXPECT_EQ(slow_or_failed, std::vector<std::string>{});
    EXPECT_EQ(http(server->url("/")).status, 200);
    EXPECT_EQ(server->stop(), 0);
    // The requests that never came whole are no lines of the access log.
    EXPECT_EQ(server->log().find("X-Slow"), std::string::npos);
}

TEST_F(ServerTest, AnAddressPastItsLimitIsRefusedAtOnce) {
    struct Case {
        std::vector<std::string> options;
        int limit;  // 0: none
    };
    for (const Case& test : {Case{{}, 64}, Case{{"--max-connections-per-address", "5"}, 5},
                             Case{{"--max-connections-per-address", "0"}, 0}}) {
        SCOPED_TRACE(test.limit);
        auto server = serve(test.options);
        const int held_count = test.limit == 0 ? 200 : test.limit;
        std::vector<int> held;
        for (int i = 0; i < held_count; ++i) {
            held.push_back(connect_from("127.0.0.7", server->port()));
            ASSERT_GE(held.back(), 0);
        }
        // Each of them taken by the server (answered, and kept open), so
        // that the one past the limit is the last one it takes.
        int refused_among_held = 0;
        for (const int connection : held) refused_among_held += answered_within(connection, 5000) ? 0 : 1;
        for (const int connection : held) refused_among_held += closed_within(connection, 0) ? 1 : 0;
        const int past = connect_from("127.0.0.7", server->port());
        ASSERT_GE(past, 0);
        EXPECT_EQ(closed_within(past, 500), test.limit != 0);
        for (const int connection : held) refused_among_held += closed_within(connection, 0) ? 1 : 0;
        EXPECT_EQ(refused_among_held, 0);
        // Another address is answered all the while.
        EXPECT_EQ(http(server->url("/releases")).status, 200);
        close(past);
        for (const int connection : held) close(connection);
        EXPECT_EQ(server->stop(), 0);
    }
}

TEST_F(ServerTest, AMaxConnectionsPerAddressIsANumberUpTo65535) {
    for (const std::string value : {"-1", "x", "65536", ""}) {
        const ToolRun run = tool({"--store", "store.sqlite", "serve", "--max-connections-per-address", value});
        EXPECT_EQ(run.status, 64) << value;
        EXPECT_NE(run.standard_error.find("qmxtrap: "), std::string::npos) << run.standard_error;
        if (!value.empty()) {
            EXPECT_NE(run.standard_error.find("qmxtrap: invalid --max-connections-per-address \"" + value +
                                              "\" (0 to 65535; 0 for any number)\n"),
                      std::string::npos)
                << run.standard_error;
        }
    }
}

TEST_F(ServerTest, ABodyThatTricklesIsAnswered408) {
    auto server = serve({"--upload-token-file", "token"});
    const int connection = connect_to(server->port());
    ASSERT_GE(connection, 0);
    send_text(connection, "POST /api/traps HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + TOKEN +
                              "\r\nContent-Type: application/octet-stream\r\nContent-Length: 100000\r\n\r\n");
    const Clock::time_point begun = Clock::now();
    std::string answer;
    double seconds = 0;
    while (seconds_since(begun) < 20) {
        send(connection, "A", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        pollfd ready{connection, POLLIN, 0};
        if (poll(&ready, 1, 500) > 0) {
            seconds = seconds_since(begun);
            answer = read_answer(connection);
            break;
        }
    }
    close(connection);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << answer;
    const std::size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << answer;
    EXPECT_EQ(server_answer(answer.substr(body + 4))["error"], "the body came too slowly (under 1024 bytes a second)");
    EXPECT_GE(seconds, 9.5);
    EXPECT_LT(seconds, 13.0);
    // An upload that comes at once is taken as ever.
    EXPECT_EQ(http(server->url("/api/traps"), "POST", text_of(fault_file(SQL_EXECUTE + 0x25, 700, DAY_6)),
                   {upload_header(), "Content-Type: application/octet-stream"})
                  .status,
              201);
    EXPECT_EQ(server->stop(), 0);
    EXPECT_NE(server->log().find("\"POST /api/traps\" 408 "), std::string::npos) << server->log();
}

}  // namespace
}  // namespace qmx
