// Requests as they come on the wire, answered or refused by their line and
// headers: the Host a request names, and the malformed ones.
#include <cctype>
#include <cstdio>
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

// A query of `count` arguments, the last of them pid=100.
std::string arguments(int count) {
    std::string query;
    for (int i = 1; i < count; ++i) query += "a" + std::to_string(i) + "=1&";
    return query + "pid=100";
}

// Requests whose line or headers are wrong are refused by them, at once:
// none waits for the connection's timeout, none is read another way than a
// proxy in front would read it, none has a part silently dropped.
TEST_F(Requests, MalformedRequestsAreRefusedAtOnce) {
    auto server = serve({"--upload-token-file", "token"});
    const std::string trap = text_of(fault_file(SQL_EXECUTE + 0x25, 5150, DAY_6));
    const std::string upload = "POST /api/traps HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + TOKEN +
                               "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
    char chunk_size[16];
    std::snprintf(chunk_size, sizeof chunk_size, "%zx", trap.size());
    const std::string chunked = std::string(chunk_size) + "\r\n" + trap + "\r\n0\r\n\r\n";
    const std::string length = "Content-Length: " + std::to_string(trap.size()) + "\r\n";
    const std::string get_end = " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const auto started = std::chrono::steady_clock::now();
    expect_statuses(server->port(), {
                                        {"GET /search?" + arguments(32) + get_end, 200},
                                        {"GET /search?" + arguments(33) + get_end, 400},
                                        {"GET /search?" + arguments(1000) + get_end, 431},
                                        {"GET /api/signatures?" + arguments(1000) + get_end, 431},
                                        {upload + length + "Transfer-Encoding: chunked\r\n\r\n" + chunked, 400},
                                        {upload + "Transfer-Encoding: chunked\r\n" + length + "\r\n" + chunked, 400},
                                        {upload + length + length + "\r\n" + trap, 400},
                                        {upload + length + "content-length: 4\r\n\r\n" + trap, 400},
                                        {"GET /api/traps/0123456789abcdef%00/file" + get_end, 400},
                                        {"GET /traps/0123456789abcdef%00" + get_end, 400},
                                        {"GET /search?pid=100%00" + get_end, 400},
                                    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 5.0);
    // The refused uploads stored nothing; a well-framed one is stored.
    EXPECT_EQ(status_of(server->port(), upload + "Transfer-Encoding: chunked\r\n\r\n" + chunked), 201);
    EXPECT_EQ(status_of(server->port(), upload + length + "\r\n" + trap), 200);
    EXPECT_EQ(server->stop(), 0);
}

// A chunked body past --max-upload is answered 413 as soon as it passes it,
// whatever its chunks say they hold: the rest is never read.
TEST_F(Requests, AChunkedBodyPastTheLimitIsRefusedAtOnce) {
    auto server = serve({"--upload-token-file", "token", "--max-upload", "4000"});
    const std::string upload = "POST /api/traps HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + TOKEN +
                               "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
                               "Transfer-Encoding: chunked\r\n\r\n";
    std::string chunks;
    for (int i = 0; i < 10; ++i) chunks += "3e8\r\n" + std::string(1000, 'y') + "\r\n";
    const auto started = std::chrono::steady_clock::now();
    expect_statuses(server->port(), {
                                        {upload + "FFFFFFFFFFFFFFFF\r\n" + std::string(5000, 'x'), 413},
                                        {upload + "ffffffffffff\r\n" + std::string(5000, 'x'), 413},
                                        {upload + chunks, 413},
                                    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 1.5);
    EXPECT_EQ(http(server->url("/releases")).status, 200);
    EXPECT_EQ(tool({"--store", "store.sqlite", "top", "--json"}).standard_output.find("\"traps\": 6"),
              std::string::npos);
    EXPECT_EQ(server->stop(), 0);
}

// Ids in either case, pids up to 4294967295, pages from 1 to the last (of
// at most 1000 traps each): what is not a page is refused rather than taken
// as page 1.
TEST_F(Requests, IdsPidsAndPagesAreTakenWhole) {
    auto server = serve({"--upload-token-file", "token"});
    const HttpAnswer uploaded =
        http(server->url("/api/traps"), "POST", text_of(fault_file(SQL_EXECUTE + 0x25, 4000000000u, DAY_6)),
             {upload_header(), "Content-Type: application/octet-stream"});
    ASSERT_EQ(uploaded.status, 201) << uploaded.body;
    const nlohmann::json answer = server_answer(uploaded.body);
    const std::string id = answer["trap_id"];
    const std::string signature_id = answer["signature_id"];
    std::string upper = id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(http(server->url("/api/traps/" + upper)).body, http(server->url("/api/traps/" + id)).body);
    EXPECT_EQ(http(server->url("/api/traps/" + upper.substr(0, 12) + "/file")).body,
              text_of(fault_file(SQL_EXECUTE + 0x25, 4000000000u, DAY_6)));
    EXPECT_EQ(http(server->url("/traps/" + upper)).status, 200);
    EXPECT_EQ(http(server->url("/signatures/" + signature_id.substr(0, 10) + "ABCDEF")).status, 404);

    EXPECT_EQ(rows_of(http(server->url("/search?pid=4000000000")).body, "traps").size(), 1u);
    EXPECT_EQ(rows_of(http(server->url("/search?pid=4294967295")).body, "traps").size(), 0u);
    const struct {
        std::string path;
        long status;
    } cases[] = {
        {"/search?pid=4294967296", 400},
        {"/search?pid=100&page=1&per_page=1000", 200},
        {"/search?pid=100&page=2", 400},  // past the last page
        {"/search?pid=100&per_page=1001", 400},
        {"/search?pid=100&per_page=0", 400},
        {"/search?pid=100&page=-1", 400},
        {"/search?pid=100&page=0", 400},
        {"/search?pid=100&page=99999999999", 400},
        {"/search?pid=100&page=1000001", 400},
        {"/signatures/" + signature_id + "?page=1", 200},
        {"/signatures/" + signature_id + "?page=4&per_page=1", 200},  // its fourth trap of four
        {"/signatures/" + signature_id + "?page=5&per_page=1", 400},
        {"/signatures/" + signature_id + "?page=2", 400},
        {"/signatures/" + signature_id + "?page=1000000", 400},
        {"/signatures/" + signature_id + "?per_page=1001", 400},
        {"/signatures/" + signature_id + "?page=-1", 400},
        {"/signatures/" + signature_id + "?page=x", 400},
    };
    for (const auto& one : cases) EXPECT_EQ(http(server->url(one.path)).status, one.status) << one.path;
    EXPECT_EQ(server->stop(), 0);
}

// A token file's line is taken without the spaces around the token.
TEST_F(Requests, ATokenFileWithSpacesAroundTheTokenMatches) {
    dir.write("spaced", "  " + TOKEN + " \t\r\n");
    std::filesystem::permissions(dir.file("spaced"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto server = serve({"--upload-token-file", "spaced"});
    const HttpAnswer answer =
        http(server->url("/api/traps"), "POST", text_of(fault_file(SQL_EXECUTE + 0x25, 5151, DAY_6)),
             {upload_header(), "Content-Type: application/octet-stream"});
    EXPECT_EQ(answer.status, 201) << answer.body;
    EXPECT_EQ(server->stop(), 0);
}

// --listen localhost:PORT listens on 127.0.0.1.
TEST_F(Requests, ListeningOnLocalhostIsTheLoopback) {
    ServerLaunch launch;
    launch.environment.emplace("TMPDIR", temporary_directory());
    Server server({"--store", "store.sqlite", "serve", "--listen", "localhost:0", "-p", "syms"}, dir.path(), launch);
    ASSERT_TRUE(server.up()) << server.first_line() << "\n" << server.log();
    EXPECT_EQ(http(server.url("/releases")).status, 200);
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace qmx
