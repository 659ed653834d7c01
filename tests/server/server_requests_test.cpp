// Requests as they come on the wire, answered or refused by their line and
// headers: the Host a request names, and the malformed ones.
#include <string>
#include <vector>

#include "server_world.h"

namespace qmx {
namespace {

using namespace server_testing;

// The status of the answer to one raw request, 0 when there is none.
int status_of(int port, const std::string& request) {
    const int connection = connect_to(port);
    if (connection < 0) return 0;
    send_text(connection, request);
    const std::string answer = read_answer(connection);
    close(connection);
    if (!answer.starts_with("HTTP/1.") || answer.size() < 12) return 0;
    return std::stoi(answer.substr(9, 3));
}

struct RawCase {
    std::string request;  // "%PORT%" stands for the port it listens on
    int status;
};

std::string with_port(std::string text, int port) {
    for (std::size_t at = text.find("%PORT%"); at != std::string::npos; at = text.find("%PORT%")) {
        text.replace(at, 6, std::to_string(port));
    }
    return text;
}

void expect_statuses(int port, const std::vector<RawCase>& cases) {
    for (const RawCase& one : cases) {
        const std::string request = with_port(one.request, port);
        EXPECT_EQ(status_of(port, request), one.status) << request;
    }
}

class Requests : public ServerTest {};

// Without a read token, a page of another site whose name was pointed at
// this machine (DNS rebinding) gets nothing: only the local host's names
// and the listen address, with or without the port.
TEST_F(Requests, WithoutAReadTokenOnlyTheLocalHostsNamesAreAnswered) {
    auto server = serve({"--upload-token-file", "token"});
    const std::string upload = "POST /api/traps HTTP/1.1\r\nAuthorization: Bearer " + TOKEN +
                               "\r\nContent-Type: application/octet-stream\r\nContent-Length: 4\r\nConnection: "
                               "close\r\n";
    expect_statuses(server->port(),
                    {
                        {"GET /releases HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nConnection: close\r\n\r\n", 200},
                        {"GET /releases HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 200},
                        {"GET /releases HTTP/1.1\r\nHost: localhost:%PORT%\r\nConnection: close\r\n\r\n", 200},
                        {"GET /releases HTTP/1.1\r\nHost: LocalHost\r\nConnection: close\r\n\r\n", 200},
                        {"GET /releases HTTP/1.1\r\nHost: [::1]:%PORT%\r\nConnection: close\r\n\r\n", 200},
                        {"GET /api/signatures HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n", 200},
                        {"GET /releases HTTP/1.0\r\n\r\n", 200},
                        {"GET /releases HTTP/1.1\r\nHost: rebound.example:%PORT%\r\nConnection: close\r\n\r\n", 421},
                        {"GET /releases HTTP/1.1\r\nHost: rebound.example\r\nConnection: close\r\n\r\n", 421},
                        {"GET /api/traps/0000000000000000 HTTP/1.1\r\nHost: 127.0.0.1.rebound.example\r\nConnection: "
                         "close\r\n\r\n",
                         421},
                        {"GET / HTTP/1.1\r\nHost: localhost.rebound.example:%PORT%\r\nConnection: close\r\n\r\n", 421},
                        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:1%PORT%\r\nConnection: close\r\n\r\n", 421},
                        {"GET / HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n", 421},
                        {upload + "Host: rebound.example\r\n\r\nabcd", 421},
                        {upload + "Host: 127.0.0.1:%PORT%\r\n\r\nabcd", 400},  // shorter than a record header
                        // HTTP/1.1 names its Host.
                        {"GET /releases HTTP/1.1\r\nConnection: close\r\n\r\n", 400},
                        {"GET /api/signatures HTTP/1.1\r\nConnection: close\r\n\r\n", 400},
                    });
    EXPECT_EQ(server->stop(), 0);
}

// With a read token every reader shows the token: any Host will do (a
// proxy in front names its own), but HTTP/1.1 still names one.
TEST_F(Requests, WithAReadTokenAnyHostIsAnswered) {
    auto server = serve({"--read-token-file", "read-token"});
    const std::string token = "Authorization: Bearer " + READ_TOKEN + "\r\nConnection: close\r\n";
    expect_statuses(server->port(), {
                                        {"GET /releases HTTP/1.1\r\nHost: crashes.example\r\n" + token + "\r\n", 200},
                                        {"GET /releases HTTP/1.1\r\nHost: crashes.example\r\n\r\n", 401},
                                        {"GET /releases HTTP/1.1\r\n" + token + "\r\n", 400},
                                    });
    EXPECT_EQ(server->stop(), 0);
}

}  // namespace
}  // namespace qmx
