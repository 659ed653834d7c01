// Connections kept open: requests pipelined on one connection are each
// answered, in order, and the connection stays open for more; one kept open
// with no request on it is closed at the deadline of a request's headers.
#include "server_world.h"

namespace qmx {
namespace {

using namespace server_testing;

struct RawAnswer {
    int status = 0;
    std::string head;
    std::string body;
};

// The answers to `methods`, one after another off one connection (HEAD's
// without a body); fewer when the connection ends or 5 s pass first.
std::vector<RawAnswer> read_answers(int connection, const std::vector<std::string>& methods) {
    std::vector<RawAnswer> answers;
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (answers.size() < methods.size() && std::chrono::steady_clock::now() < end) {
        const std::size_t head_end = text.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            RawAnswer answer;
            answer.head = text.substr(0, head_end);
            std::size_t length = 0;
            const std::smatch found = [&] {
                std::smatch match;
                std::regex_search(answer.head, match, std::regex("\r\nContent-Length: ([0-9]+)", std::regex::icase));
                return match;
            }();
            if (found.size() == 2 && methods[answers.size()] != "HEAD") length = std::stoul(found[1]);
            if (text.size() >= head_end + 4 + length) {
                answer.status = std::stoi(answer.head.substr(9, 3));
                answer.body = text.substr(head_end + 4, length);
                text.erase(0, head_end + 4 + length);
                answers.push_back(answer);
                continue;
            }
        }
        pollfd ready{connection, POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0) continue;
        char buffer[4096];
        const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return answers;
}

std::string request(const std::string& method, const std::string& path) {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

TEST_F(ServerTest, PipelinedRequestsAreEachAnsweredAndTheConnectionKeptOpen) {
    auto server = serve();
    const int connection = connect_to(server->port());
    ASSERT_GE(connection, 0);
    const auto started = std::chrono::steady_clock::now();
    send_text(connection, request("GET", "/style.css") + request("GET", "/releases") + request("HEAD", "/nothing") +
                              request("GET", "/api/signatures?limit=1"));
    const std::vector<RawAnswer> answers = read_answers(connection, {"GET", "GET", "HEAD", "GET"});
    ASSERT_EQ(answers.size(), 4u);
    const std::vector<std::string> paths{"/style.css", "/releases", "", "/api/signatures?limit=1"};
    const std::vector<int> statuses{200, 200, 404, 200};
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].status, statuses[i]) << i;
        EXPECT_EQ(answers[i].head.find("Connection: close"), std::string::npos) << answers[i].head;
        if (!paths[i].empty()) {
            EXPECT_EQ(answers[i].body, http(server->url(paths[i])).body) << paths[i];
        }
    }
    EXPECT_EQ(answers[2].body, "");
    // Still open: one more request on it is answered.
    send_text(connection, request("GET", "/releases"));
    const std::vector<RawAnswer> more = read_answers(connection, {"GET"});
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0].status, 200);
    // Kept open with no request on it, it is closed at the deadline of a
    // request's headers, 10 s after the last answer.
    const auto answered = std::chrono::steady_clock::now();
    char byte = 0;
    pollfd ready{connection, POLLIN, 0};
    const bool ended = poll(&ready, 1, 15000) > 0 && recv(connection, &byte, 1, 0) <= 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count();
    close(connection);
    EXPECT_TRUE(ended);
    EXPECT_GE(seconds, 9.0);
    EXPECT_LT(seconds, 12.0);
    EXPECT_LT(std::chrono::duration<double>(answered - started).count(), 5.0);
    EXPECT_EQ(server->stop(), 0);
    // One line of the access log for each request.
    const std::string log = server->log();
    EXPECT_NE(log.find("\"GET /style.css\" 200 "), std::string::npos) << log;
    EXPECT_NE(log.find("\"HEAD /nothing\" 404 "), std::string::npos) << log;
    EXPECT_NE(log.find("\"GET /api/signatures\" 200 "), std::string::npos) << log;
}

}  // namespace
}  // namespace qmx
