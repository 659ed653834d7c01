// libFuzzer target: the server's handling of a request (qmxtrap --store STORE
// serve; server/http_server.h), in this process: the server is started once
// over a SQLite store that holds the examples' traps (uploaded through it),
// and each input is one request to it over the loopback, answered through
// its route table.
//
// Input layout: a flags byte, then the method, the request target (path and
// query), the header lines (one a line) and the body, apart by NUL bytes; a
// part that is missing is empty. In the target, "{signature}" and "{trap}"
// stand for the id of a stored signature and of a stored trap. The flags:
// 1 adds the upload token (Authorization: Bearer), 2 a Host of the server's
// own, 4 makes it HTTP/1.0. The request gets a Content-Length for its body
// and "Connection: close"; carriage returns and line feeds in a line are
// dropped.
//
// Checks: every request is answered or its connection closed within
// ANSWER_SECONDS; an answer has a status line with a status from 100 to 599,
// never 500 (the store is sound: every failure is the request's); an
// answer of the route table carries the policy headers every answer has; a
// page holds no element from the request (no "<script", "<img" or
// "<svg onload"); a request whose query has more arguments than the server
// takes (MAX_QUERY_NAMES) is refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/output_stream.h"
#include "scratch_files.h"
#include "server/http_server.h"
#include "server/http_transport.h"

namespace {

namespace fs = std::filesystem;

// How long a request may wait for its answer.
constexpr int ANSWER_SECONDS = 10;
const std::string TOKEN = "fuzz-upload-token";

int connect_to(std::uint16_t port) {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// Sends the request whole, ends the sending side and reads the answer until
// the server closes; none when that takes longer than ANSWER_SECONDS.
std::optional<std::string> send_request(std::uint16_t port, const std::string& request) {
    const int descriptor = connect_to(port);
    if (descriptor < 0) std::abort();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ANSWER_SECONDS);
    std::string answer;
    std::size_t sent = 0;
    bool sending = true;
    char buffer[16384];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::close(descriptor);
            return std::nullopt;
        }
        pollfd ready{descriptor, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        if (sending && (ready.revents & POLLOUT) != 0) {
            const ssize_t wrote = ::send(descriptor, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (wrote > 0) sent += static_cast<std::size_t>(wrote);
            if (wrote <= 0 || sent == request.size()) {
                ::shutdown(descriptor, SHUT_WR);
                sending = false;
            }
        }
        if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t got = ::recv(descriptor, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(descriptor);
    return answer;
}

std::string request_of(const std::string& method, const std::string& target, const std::vector<std::string>& headers,
                       const std::string& body, bool http10) {
    std::string request = method + " " + target + (http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    for (const std::string& header : headers) request += header + "\r\n";
    if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "Connection: close\r\n\r\n";
    return request + body;
}

// The value of "NAME": "VALUE" in a JSON answer, or empty.
std::string json_text(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\": \"";
    const std::size_t at = json.find(key);
    if (at == std::string::npos) return "";
    const std::size_t end = json.find('"', at + key.size());
    return end == std::string::npos ? "" : json.substr(at + key.size(), end - at - key.size());
}

struct World {
    std::unique_ptr<qmx::OutputStream> log;
    std::unique_ptr<qmx::server::HttpServer> server;
    std::uint16_t port = 0;
    std::string signature_id, trap_id;
};

// The server over a new store, with the examples' traps uploaded; stopped
// when the process exits.
World& world() {
    static World* const made = [] {
        auto* built = new World;
        const fs::path& work = qmx::fuzz::work_directory();
        const fs::path examples = fs::path(QMXTRAP_SOURCE_DIR) / "examples";
        qmx::server::ServerSettings settings;
        settings.store = (work / "served.sqlite").string();
        settings.address = "127.0.0.1";
        settings.port = 0;
        settings.upload_token = TOKEN;
        settings.per_file.symbol_path = (examples / "symbols").string();
        settings.threads = 2;
        settings.analysis_threads = 1;
        settings.connection_timeout = 2;
        built->log = std::make_unique<qmx::OutputStream>(qmx::OutputStream::Discarding{});
        built->server = std::make_unique<qmx::server::HttpServer>(std::move(settings), *built->log);
        built->port = built->server->port();
        for (const char* name : {"sample.trp", "null-read.trp", "cut-short.trp"}) {
            std::ifstream file(examples / name, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (bytes.empty()) std::abort();
            const std::optional<std::string> answer =
                send_request(built->port, request_of("POST", "/api/traps",
                                                     {"Host: 127.0.0.1", "Authorization: Bearer " + TOKEN,
                                                      "Content-Type: application/octet-stream"},
                                                     bytes, false));
            if (!answer || answer->find(" 201 ") == std::string::npos) std::abort();
            if (built->signature_id.empty()) {
                built->signature_id = json_text(*answer, "signature_id");
                built->trap_id = json_text(*answer, "trap_id");
            }
        }
        if (built->signature_id.empty() || built->trap_id.empty()) std::abort();
        std::atexit([] { world().server->stop(2); });
        return built;
    }();
    return *made;
}

std::string_view next_part(std::string_view& rest) {
    const std::size_t nul = rest.find('\0');
    const std::string_view part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return part;
}

std::string without_line_ends(std::string_view text) {
    std::string kept;
    for (const char c : text) {
        if (c != '\r' && c != '\n') kept += c;
    }
    return kept;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The arguments of the target's query: the parts between '&' that are not
// empty.
std::size_t query_arguments(const std::string& target) {
    const std::size_t question = target.find('?');
    if (question == std::string::npos) return 0;
    std::size_t arguments = 0;
    bool in_argument = false;
    for (std::size_t i = question + 1; i < target.size(); ++i) {
        if (target[i] == '&') {
            in_argument = false;
        } else if (!in_argument) {
            in_argument = true;
            ++arguments;
        }
    }
    return arguments;
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& served = world();
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string method = without_line_ends(next_part(rest));
    std::string target = without_line_ends(next_part(rest));
    const std::string_view header_text = next_part(rest);
    const std::string body(rest);
    if (method.empty()) method = "GET";
    if (target.empty()) target = "/";
    replace_all(target, "{signature}", served.signature_id);
    replace_all(target, "{trap}", served.trap_id);
    std::vector<std::string> headers;
    for (std::string_view lines = header_text; !lines.empty();) {
        const std::size_t end = lines.find('\n');
        std::string line = without_line_ends(lines.substr(0, end));
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
        // The framing is the target's own: its length and "Connection: close".
        const std::string name = lower(line.substr(0, line.find(':')));
        if (line.empty() || name == "content-length" || name == "transfer-encoding" || name == "connection") continue;
        headers.push_back(std::move(line));
    }
    if ((flags & 1) != 0) headers.push_back("Authorization: Bearer " + TOKEN);
    if ((flags & 2) != 0) headers.push_back("Host: 127.0.0.1:" + std::to_string(served.port));

    const std::optional<std::string> answer =
        send_request(served.port, request_of(method, target, headers, body, (flags & 4) != 0));
    if (!answer) std::abort();      // a hang
    if (answer->empty()) return 0;  // closed unanswered: a request line the library refuses
    if (answer->size() < 12 || !(answer->starts_with("HTTP/1.1 ") || answer->starts_with("HTTP/1.0 "))) std::abort();
    const std::string code = answer->substr(9, 3);
    for (const char c : code) {
        if (c < '0' || c > '9') std::abort();
    }
    const int status = std::stoi(code);
    if (status < 100 || status > 599 || status == 500) std::abort();

    const std::size_t head_end = answer->find("\r\n\r\n");
    if (head_end == std::string::npos) std::abort();
    const std::string head = lower(answer->substr(0, head_end));
    const std::string page = lower(answer->substr(head_end + 4));
    // The route table's answers (and its refusals) carry the policy; the
    // library's own refusals of what it cannot parse are 400, 413, 414, 431
    // and 505.
    const bool library_refusal = status == 400 || status == 413 || status == 414 || status == 431 || status == 505;
    if (!library_refusal && (head.find("\r\ncontent-security-policy: default-src 'none'") == std::string::npos ||
                             head.find("\r\nx-content-type-options: nosniff") == std::string::npos)) {
        std::abort();
    }
    if (head.find("\r\ncontent-type: text/html") != std::string::npos) {
        for (const char* element : {"<script", "<img", "<svg onload", "<iframe"}) {
            if (page.find(element) != std::string::npos) std::abort();
        }
    }
    if (query_arguments(target) > qmx::server::MAX_QUERY_NAMES && status < 400) std::abort();
    return 0;
}
