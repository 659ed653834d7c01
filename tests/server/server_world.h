// What the server's tests share: a store made by the tool from trap files
// and symbol files of the triage world (with hostile names), the server
// started by the test on a free loopback port and stopped by a signal, and
// requests sent by libcurl.
#pragma once

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "json_documents.h"
#include "tool_runner.h"
#include "triage_world.h"

namespace qmx::server_testing {

using namespace testing::world;
using testing::Bytes;
using testing::DumpTime;
using testing::RecordFields;
using testing::ScratchDirectory;
using testing::ToolOptions;
using testing::ToolRun;

// Builds the world the server tests run in and the means to look at it from outside. ServerTest
// writes trap and symbol files to a scratch directory and has the tool add them to a store; its
// serve() forks a Server there, whose port is read from the first line it prints. http() sends
// requests to that port, and rows_of(), pre_text() and server_answer() turn the bodies into values
// to compare. A Server's url() is of use only once up() is true, since the port is 0 until then.
// The names with markup go in as routine names, so a page that did not escape them would give
// itself away.
inline const std::string SCRIPT_NAME = "<script>alert(\"x\")</script>";
// The leading quote and bracket would close a quoted attribute and its tag, so this name tries
// escaping inside attributes, not only in text.
inline const std::string IMG_NAME = "\"><img src=x onerror=alert(1)>";
inline const std::string TOKEN = "upload-token-7f3e9a";
inline const std::string READ_TOKEN = "read-token-0b2c44";

// Matches the entry at 0x1c00 in the QMXSRV.dbg that ServerTest writes: 0x400000 + 0x1c00 =
// 0x401c00.
inline constexpr std::uint32_t IMG_ROUTINE = 0x401c00;

inline const DumpTime DAY_3{2027, 1, 0, 3, 9, 30, 0, 250};
inline const DumpTime DAY_5{2027, 1, 0, 5, 10, 0, 0, 0};
inline const DumpTime DAY_6{2027, 1, 0, 6, 11, 15, 0, 0};

// A thread that fails at `eip` in the executable, in release `release`.
inline RecordFields fault_at(std::uint32_t eip, std::uint32_t pid, DumpTime time, std::uint16_t release = 0x001a) {
    RecordFields record = thread_at(eip);
    record.header.pid = pid;
    record.header.dump_time = time;
    record.header.release = release;
    // The first 0 makes it a read, hence ACCESS_VIOLATION_READ in the signatures the tests expect.
    record.exception = access_violation(eip, 0, 0);
    // The caller is the same for each fault, so two traps get different signatures only through
    // `eip`.
    record.frames = {frame(0, SERVER_LOOP + 0x10)};
    return record;
}

// Equal arguments have to give equal bytes: the upload tests rebuild a.trp from its values and
// expect it to be known already.
inline Bytes fault_file(std::uint32_t eip, std::uint32_t pid, DumpTime time, std::uint16_t release = 0x001a) {
    return testing::build_trap_file({fault_at(eip, pid, time, release)});
}

// Copies by range, so zero bytes inside a trap file do not end the text.
inline std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// When no response arrives status is 0 and `code` holds libcurl's reason. header() compares names
// exactly, so ask for them in lower case; an absent header gives an empty string.
struct HttpAnswer {
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
    CURLcode code = CURLE_OK;
    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

// One request by libcurl: never through a proxy, bounded in time; from
// `source` when one is given (127.0.0.N: a client of another address).
inline HttpAnswer http(const std::string& url, const std::string& method = "GET", const std::string& body = "",
                       const std::vector<std::string>& headers = {}, const std::string& source = "") {
    HttpAnswer answer;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (!source.empty()) curl_easy_setopt(curl, CURLOPT_INTERFACE, source.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_slist* list = nullptr;
    for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* target) {
            static_cast<std::string*>(target)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(
        curl, CURLOPT_HEADERFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* target) {
            std::string line(data, size * count);
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                std::string value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
                while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
                (*static_cast<std::map<std::string, std::string>*>(target))[name] = value;
            }
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
    answer.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return answer;
}

// A raw connection to the server on the loopback, for requests libcurl
// would not send.
inline int connect_to(int port) {
    const int socket_descriptor = socket(AF_INET, SOCK_STREAM, 0);
    if (socket_descriptor < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socket_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(socket_descriptor);
        return -1;
    }
    return socket_descriptor;
}

// A connection to the server's port on the loopback from `source`
// (127.0.0.N: every address of 127/8 is this machine's).
inline int connect_from(const std::string& source, int port) {
    const int socket_descriptor = socket(AF_INET, SOCK_STREAM, 0);
    if (socket_descriptor < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(socket_descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(socket_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(socket_descriptor);
        return -1;
    }
    return socket_descriptor;
}

inline void send_text(int socket_descriptor, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t wrote = send(socket_descriptor, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) return;
        sent += static_cast<std::size_t>(wrote);
    }
}

// What the server answers before it closes, or within 2 s (bytes that are
// no request at all are held until the connection's timeout).
inline std::string read_answer(int socket_descriptor) {
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd ready{socket_descriptor, POLLIN, 0};
        if (poll(&ready, 1, 2000) <= 0) break;
        const ssize_t got = recv(socket_descriptor, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// How the server is started besides its arguments: through a wrapper
// (setpriv, prlimit), from another copy of the tool, with more environment.
struct ServerLaunch {
    std::vector<std::string> wrapper;
    std::string executable = QMXTRAP_EXECUTABLE;
    std::map<std::string, std::string> environment;
};

// The server, started with `arguments` after the program name; its first
// line on standard output names the port it listens on.
class Server {
public:
    Server(const std::vector<std::string>& arguments, const std::string& directory, const ServerLaunch& launch = {})
        : log_(directory + "/server.log") {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            // The server ends with the test program, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (chdir(directory.c_str()) != 0) _exit(127);
            dup2(out[1], 1);
            const int err = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            close(out[0]);
            setenv("TZ", "UTC0", 1);
            for (const auto& [name, value] : launch.environment) setenv(name.c_str(), value.c_str(), 1);
            std::vector<std::string> words = launch.wrapper;
            words.push_back(launch.executable);
            words.insert(words.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (std::string& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        output_ = out[0];
        const std::string line = read_line(std::chrono::seconds(60));
        const std::smatch found = [&] {
            std::smatch match;
            std::regex_search(line, match, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/"));
            return match;
        }();
        first_line_ = line;
        if (found.size() == 2) port_ = std::stoi(found[1]);
    }
    ~Server() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) close(output_);
    }
    bool up() const { return port_ != 0; }
    const std::string& first_line() const { return first_line_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string log() const { return testing::read_whole(log_); }
    void signal(int number) const { kill(pid_, number); }
    // Stops it with `number` and waits (at most a minute): its exit status,
    // -1 when it had to be killed.
    int stop(int number = SIGTERM) {
        kill(pid_, number);
        for (int i = 0; i < 600; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                waited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }
    // What it wrote on standard output after its first line.
    std::string rest_of_output() {
        std::string text;
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(output_, buffer, sizeof buffer);
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }

private:
    // Takes one byte at a time so that nothing after the newline is consumed and rest_of_output()
    // can still return it. poll waits at most 200 ms, so the limit is looked at even when the
    // server stays silent. At end of file or at the limit the part read so far is returned.
    std::string read_line(std::chrono::seconds limit) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd ready{output_, POLLIN, 0};
            if (poll(&ready, 1, 200) <= 0) continue;
            char c = 0;
            if (read(output_, &c, 1) != 1) break;
            if (c == '\n') break;
            line += c;
        }
        return line;
    }

    std::string log_;
    pid_t pid_ = -1;
    int output_ = -1;
    int port_ = 0;
    bool waited_ = false;
    std::string first_line_;
};

// A JSON answer parsed, and kept for the suite's check against the schema.
inline nlohmann::json server_answer(const std::string& text) {
    // Written before parsing, so a text that is not JSON is kept as well.
    std::ofstream(testing::kept_document_path(QMXTRAP_SERVER_DOCUMENTS, "json"), std::ios::binary) << text;
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        ADD_FAILURE() << "not JSON: " << error.what() << "\n" << text;
    }
    // The failure is recorded, but the test goes on with a JSON null.
    return {};
}

// The text of an HTML fragment: tags dropped, references turned back.
inline std::string text_of_html(std::string html) {
    // Tags go first: once "&lt;b&gt;" has become "<b>" it would be dropped as a tag.
    html = std::regex_replace(html, std::regex("<[^>]*>"), "");
    // "&amp;" has to be last. "&amp;lt;" stands for the text "&lt;"; with the ampersand turned
    // back first, it would go on to become "<".
    const std::pair<const char*, const char*> references[] = {{"&lt;", "<"},
                                                              {"&gt;", ">"},
                                                              {"&quot;", "\""},
                                                              {"&#39;", "'"},
                                                              {"&amp;", "&"}};
    for (const auto& [reference, character] : references) {
        // Searching on from at + 1 keeps the character just put in from being read as the start of
        // another reference.
        for (std::size_t at = html.find(reference); at != std::string::npos; at = html.find(reference, at + 1)) {
            html.replace(at, std::strlen(reference), character);
        }
    }
    return html;
}

// The rows of the first table with `table_class`, each its cells' text.
inline std::vector<std::vector<std::string>> rows_of(const std::string& dom, const std::string& table_class) {
    std::vector<std::vector<std::string>> rows;
    // The opening tag must match exactly, with the class as its only attribute. A table that is
    // not found gives no rows, so tests check the number of rows before indexing.
    const std::size_t table = dom.find("<table class=\"" + table_class + "\">");
    if (table == std::string::npos) return rows;
    const std::size_t body = dom.find("<tbody>", table);
    const std::size_t end = dom.find("</tbody>", body);
    // Limited to the body of this table, so its heading row and later tables are not counted.
    const std::string rows_html = dom.substr(body, end - body);
    // [\s\S] stands in for the dot, which does not match line breaks in this regex dialect, and
    // the lazy *? stops at the first closing tag, so that rows do not run together.
    const std::regex row("<tr[^>]*>([\\s\\S]*?)</tr>");
    const std::regex cell("<t[dh][^>]*>([\\s\\S]*?)</t[dh]>");
    for (auto r = std::sregex_iterator(rows_html.begin(), rows_html.end(), row); r != std::sregex_iterator(); ++r) {
        // A named copy, because the cell iterator below keeps referring to it.
        const std::string cells_html = (*r)[1];
        std::vector<std::string> cells;
        for (auto c = std::sregex_iterator(cells_html.begin(), cells_html.end(), cell); c != std::sregex_iterator();
             ++c) {
            cells.push_back(text_of_html((*c)[1]));
        }
        rows.push_back(cells);
    }
    return rows;
}

// The text inside <pre class="NAME">...</pre>, unescaped.
inline std::string pre_text(const std::string& page, const std::string& name) {
    const std::string open = "<pre class=\"" + name + "\">";
    const std::size_t start = page.find(open);
    // A readable marker in place of an empty text, so a failed comparison shows which block was
    // absent.
    if (start == std::string::npos) return "(no pre " + name + ")";
    const std::size_t end = page.find("</pre>", start);
    return text_of_html(page.substr(start + open.size(), end - start - open.size()));
}

// A store of the triage world's traps: two of the sample's fault in 001a,
// one a day later in 001b, one in a routine named "<script>..." and one in
// a routine named "\"><img ...>" (001b). The tool and the server take
// their temporary files in a TMPDIR of their own, which they leave empty.
class ServerTest : public ::testing::Test {
protected:
    ServerTest() {
        std::filesystem::create_directories(temporary_directory());
        std::filesystem::create_directories(dir.file("syms"));
        for (const auto& [name, bytes] : symbol_files()) dir.write("syms/" + name, bytes);
        dir.write("syms/QMXSRV.dbg", testing::build_symbol_file(BUILD_TIME, {{0x1000, "main", "qmxsrv.c"},
                                                                             {0x1200, "server_loop", "qmxsrv.c"},
                                                                             {0x1800, SCRIPT_NAME, "<b>.c"},
                                                                             {0x1c00, IMG_NAME, "img.c"}}));
        dir.write("a.trp", fault_file(SQL_EXECUTE + 0x25, 100, DAY_3));
        dir.write("b.trp", fault_file(SQL_EXECUTE + 0x25, 101, DAY_5));
        dir.write("c.trp", fault_file(SQL_EXECUTE + 0x25, 102, DAY_6, 0x001b));
        dir.write("script.trp", fault_file(DISPATCH_REQUEST + 4, 103, DAY_6, 0x001b));
        dir.write("img.trp", fault_file(IMG_ROUTINE + 4, 104, DAY_5, 0x001b));
        dir.write("token", TOKEN + "\n");
        std::filesystem::permissions(dir.file("token"),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        dir.write("read-token", READ_TOKEN + "\n");
        std::filesystem::permissions(dir.file("read-token"),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        const ToolRun added =
            tool({"--store", "store.sqlite", "add", "-p", "syms", "a.trp", "b.trp", "c.trp", "script.trp", "img.trp"});
        EXPECT_EQ(added.status, 0) << added.standard_error;
    }
    // The servers of the test have ended by now (the members of the test
    // that hold them are gone).
    ~ServerTest() override {
        std::vector<std::string> left;
        std::error_code error;
        for (auto entry = std::filesystem::directory_iterator(temporary_directory(), error);
             !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
            left.push_back(entry->path().filename().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{}) << "left in TMPDIR";
    }
    std::string temporary_directory() const { return dir.file("tmp"); }
    ToolRun tool(const std::vector<std::string>& arguments) const {
        ToolOptions options;
        options.working_directory = dir.path();
        options.environment["TZ"] = "UTC0";
        options.environment["TMPDIR"] = temporary_directory();
        return testing::run_tool(arguments, options);
    }
    // qmxtrap --store store.sqlite serve --listen 127.0.0.1:0 -p syms EXTRA...
    std::unique_ptr<Server> serve(const std::vector<std::string>& extra = {}) const {
        auto server = start_server(extra, {});
        EXPECT_TRUE(server->up()) << server->first_line() << "\n" << server->log();
        return server;
    }
    // The same, started as `launch` says, up or not.
    std::unique_ptr<Server> start_server(const std::vector<std::string>& extra, ServerLaunch launch,
                                         const std::string& store = "store.sqlite") const {
        std::vector<std::string> arguments{"--store", store, "serve", "--listen", "127.0.0.1:0", "-p", "syms"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        launch.environment.emplace("TMPDIR", temporary_directory());
        return std::make_unique<Server>(arguments, dir.path(), launch);
    }
    std::string upload_header() const { return "Authorization: Bearer " + TOKEN; }

    // A member of the base class, so it outlives the members of derived fixtures: the server held
    // by Uploads is ended before its directory is given up.
    ScratchDirectory dir;
};

}  // namespace qmx::server_testing
