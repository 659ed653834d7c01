#include "server/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "batch/shared_symbol_images.h"
#include "driver/run.h"
#include "json/json_writer.h"
#include "server/site.h"
#include "trapfile/release_text.h"
#include "store/crash_store.h"
#include "store/sha256.h"
#include "store_cli/store_analysis.h"

namespace qmx::server {

namespace {

// What every answer says besides its own headers: no script at all, styles
// from the server's own sheet, nothing framed, nothing sniffed.
constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; frame-ancestors 'none'; "
    "base-uri 'none'";
// The body of POST /api/signatures/ID/fixed: a release.
constexpr std::size_t MAX_FIXED_BODY = 256;
// The request line and headers of one request fit in this (a larger one is
// answered by the library with 431 or 414).
constexpr std::size_t CONNECTION_MEMORY = 64 * 1024;
// The name an upload is stored and reported under.
constexpr const char* UPLOAD_NAME = "upload.trp";

enum class Kind { read, upload, mark_fixed, answered };

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string utc_now_text() {
    const std::time_t now = std::time(nullptr);
    std::tm fields{};
    gmtime_r(&now, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
    return text;
}

// A path for the access log: controls and bytes past ASCII as \xNN, at most
// 200 characters.
std::string loggable(std::string_view path) {
    std::string out;
    for (const char c : path) {
        if (out.size() >= 200) {
            out += "...";
            break;
        }
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte >= 0x7f || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

bool same_token(const std::string& presented, const std::string& expected) {
    // Both hashed first, so that neither the length nor the first differing
    // byte shows in the time taken; the digests compared without a branch.
    const std::string a =
        store::sha256_hex({reinterpret_cast<const std::uint8_t*>(presented.data()), presented.size()});
    const std::string b = store::sha256_hex({reinterpret_cast<const std::uint8_t*>(expected.data()), expected.size()});
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        difference = static_cast<unsigned char>(difference | (a[i] ^ b[i]));
    }
    return difference == 0 && a.size() == b.size();
}

struct Request {
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::string method, path, client;
    Kind kind = Kind::read;
    std::string body;
    bool too_large = false;
    std::string signature_id;          // mark_fixed
    std::optional<Response> response;  // an answer made by the workers
    int status = 0;
    std::size_t bytes = 0;
};

struct Upload {
    Request* request = nullptr;
    MHD_Connection* connection = nullptr;
    std::string temporary;
    std::optional<store::TrapToStore> trap;
    std::string brief;
};

struct Symbols {
    SharedSymbolImages images;
    store::SymbolFileHashes hashes;
};

struct HttpServer::Impl {
    ServerSettings settings;
    OutputStream& log;
    std::mutex log_mutex;

    store::CrashStore reader;
    std::mutex reader_mutex;
    Site site;
    store::CrashStore writer;
    std::mutex writer_mutex;

    std::mutex symbols_mutex;
    std::shared_ptr<Symbols> symbols = std::make_shared<Symbols>();

    std::string temporary_directory;
    std::atomic<std::uint64_t> upload_number{0};

    // Uploads to analyse, and analysed ones to commit.
    std::mutex queue_mutex;
    std::condition_variable analysis_ready, commit_ready;
    std::deque<Upload*> to_analyse, to_commit;
    bool pipeline_stopping = false;
    std::vector<std::thread> analysts;
    std::thread committer;

    std::atomic<bool> stopping{false};
    std::mutex flight_mutex;
    std::condition_variable flight_changed;
    std::size_t in_flight = 0;

    MHD_Daemon* daemon = nullptr;

    Impl(ServerSettings given, OutputStream& log_stream)
        : settings(std::move(given)),
          log(log_stream),
          reader(store::CrashStore::open(settings.store, false)),
          site(reader),
          writer(store::CrashStore::open(settings.store, false)) {
        // The log is copied into the store beside the committer, as in add.
        writer.database().write_in_bulk();
    }

    std::shared_ptr<Symbols> current_symbols() {
        std::lock_guard lock(symbols_mutex);
        return symbols;
    }

    void log_line(const Request& request) {
        const double milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request.started).count();
        char line[512];
        std::snprintf(line, sizeof line, "%s \"%s %s\" %d %zu %.1fms\n", request.client.c_str(),
                      loggable(request.method).c_str(), loggable(request.path).c_str(), request.status, request.bytes,
                      milliseconds);
        std::lock_guard lock(log_mutex);
        log.write(line);
        log.flush();
    }

    MHD_Result send(MHD_Connection* connection, Request& request, const Response& response) {
        MHD_Response* answer = MHD_create_response_from_buffer(
            response.body.size(), const_cast<char*>(response.body.data()), MHD_RESPMEM_MUST_COPY);
        if (answer == nullptr) return MHD_NO;
        MHD_add_response_header(answer, "Content-Type", response.content_type.c_str());
        MHD_add_response_header(answer, "X-Content-Type-Options", "nosniff");
        MHD_add_response_header(answer, "Content-Security-Policy", CONTENT_SECURITY_POLICY);
        MHD_add_response_header(answer, "X-Frame-Options", "DENY");
        MHD_add_response_header(answer, "Referrer-Policy", "no-referrer");
        MHD_add_response_header(answer, "Cache-Control", "no-store");
        for (const auto& [name, value] : response.headers) MHD_add_response_header(answer, name.c_str(), value.c_str());
        const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(response.status), answer);
        MHD_destroy_response(answer);
        request.status = response.status;
        request.bytes = response.body.size();
        request.kind = Kind::answered;
        return queued;
    }

    static std::optional<std::string> header(MHD_Connection* connection, const char* name) {
        const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    }

    static std::optional<std::string> bearer(MHD_Connection* connection) {
        const std::optional<std::string> value = header(connection, "Authorization");
        if (!value || value->size() < 7 || lower(value->substr(0, 7)) != "bearer ") return std::nullopt;
        std::string token = value->substr(7);
        while (!token.empty() && token.front() == ' ') token.erase(0, 1);
        return token;
    }

    bool may_read(MHD_Connection* connection) {
        if (!settings.read_token) return true;
        const std::optional<std::string> token = bearer(connection);
        if (!token) return false;
        return same_token(*token, *settings.read_token) ||
               (settings.upload_token && same_token(*token, *settings.upload_token));
    }

    bool may_write(MHD_Connection* connection) {
        const std::optional<std::string> token = bearer(connection);
        return token && settings.upload_token && same_token(*token, *settings.upload_token);
    }

    // The Origin of a browser's request names this server (as the Host it
    // was sent to), or there is none (a client that is not a browser).
    static bool origin_is_own(MHD_Connection* connection) {
        const std::optional<std::string> origin = header(connection, "Origin");
        if (!origin) return true;
        const std::optional<std::string> host = header(connection, "Host");
        if (!host) return false;
        return *origin == "http://" + *host || *origin == "https://" + *host;
    }

    static Response unauthorised() {
        Response response = json_error(401, "this needs the right token (Authorization: Bearer ...)");
        response.headers.emplace_back("WWW-Authenticate", "Bearer");
        return response;
    }

    Query query_of(MHD_Connection* connection) {
        Query query;
        MHD_get_connection_values(
            connection, MHD_GET_ARGUMENT_KIND,
            [](void* target, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
                auto& values = static_cast<Query*>(target)->values;
                if (key != nullptr && values.size() < 32) values.emplace(key, value == nullptr ? "" : value);
                return MHD_YES;
            },
            &query);
        return query;
    }

    Response answer_read(MHD_Connection* connection, const std::string& path) {
        const bool api = path.starts_with("/api/");
        if (!may_read(connection)) {
            if (api) return unauthorised();
            Response response = page_error(401, "this server needs a token to read (Authorization: Bearer ...)");
            response.headers.emplace_back("WWW-Authenticate", "Bearer");
            return response;
        }
        try {
            std::lock_guard lock(reader_mutex);
            std::optional<Response> response = site.get(path, query_of(connection));
            if (response) return *response;
        } catch (const std::exception& error) {
            return api ? json_error(500, error.what()) : page_error(500, error.what());
        }
        return api ? json_error(404, "no such answer") : page_error(404, "no such page");
    }

    Response mark_fixed(const Request& request) {
        std::string text = request.body;
        if (text.starts_with("release=")) text.erase(0, 8);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        const std::optional<std::uint16_t> number = parse_release_number(text);
        if (!number)
            return json_error(400, "the body is the release the signature was fixed in (one to four hex digits)");
        try {
            std::lock_guard lock(writer_mutex);
            const std::optional<std::string> id = writer.signature_id_of(request.signature_id);
            if (!id) return json_error(404, "no such signature");
            writer.mark_fixed(*id, release_text(*number), *number, utc_now_text());
            return Response{200,
                            "application/json",
                            "{\n  \"schema\": \"qmxtrap-server\",\n  \"schema_version\": 1,\n  \"signature_id\": \"" +
                                *id + "\",\n  \"fixed_in\": \"" + release_text(*number) + "\"\n}\n",
                            {}};
        } catch (const std::exception& error) {
            return json_error(503, error.what());
        }
    }

    MHD_Result first_call(MHD_Connection* connection, Request& request) {
        if (stopping) return send(connection, request, json_error(503, "the server is stopping"));
        const std::string& path = request.path;
        if (request.method == "GET" || request.method == "HEAD") {
            return send(connection, request, answer_read(connection, path));
        }
        if (request.method != "POST") {
            Response response = json_error(405, "this server takes GET, HEAD and POST");
            response.headers.emplace_back("Allow", "GET, HEAD, POST");
            return send(connection, request, response);
        }
        const bool upload = path == "/api/traps";
        const bool fixed = path.starts_with("/api/signatures/") && path.ends_with("/fixed");
        if (!upload && !fixed) return send(connection, request, json_error(404, "no such answer"));
        if (!settings.upload_token) {
            return send(connection, request,
                        json_error(403, "uploads are off (the server has no --upload-token-file)"));
        }
        if (!may_write(connection)) return send(connection, request, unauthorised());
        if (fixed) {
            request.signature_id = path.substr(16, path.size() - 16 - 6);
            if (!looks_like_id(request.signature_id))
                return send(connection, request, json_error(404, "no such signature"));
            if (!origin_is_own(connection)) {
                return send(connection, request, json_error(403, "a request from another site's page"));
            }
            request.kind = Kind::mark_fixed;
            return MHD_YES;
        }
        const std::optional<std::string> type = header(connection, "Content-Type");
        std::string media = type ? lower(type->substr(0, type->find(';'))) : "";
        while (!media.empty() && media.back() == ' ') media.pop_back();
        if (media != "application/octet-stream") {
            return send(connection, request, json_error(415, "a trap file is sent as application/octet-stream"));
        }
        if (const std::optional<std::string> length = header(connection, "Content-Length")) {
            errno = 0;
            char* end = nullptr;
            const unsigned long long size = std::strtoull(length->c_str(), &end, 10);
            if (errno != 0 || size > settings.max_upload) {
                return send(connection, request,
                            json_error(413, "the trap file is larger than the server takes (--max-upload " +
                                                std::to_string(settings.max_upload) + ")"));
            }
        }
        request.kind = Kind::upload;
        return MHD_YES;
    }

    MHD_Result handle(MHD_Connection* connection, const char* upload_data, std::size_t* upload_data_size,
                      Request& request) {
        if (request.response) {
            const Response response = std::move(*request.response);
            request.response.reset();
            return send(connection, request, response);
        }
        if (*upload_data_size != 0) {
            const std::size_t limit = request.kind == Kind::upload ? settings.max_upload : MAX_FIXED_BODY;
            if (request.body.size() + *upload_data_size > limit) {
                request.too_large = true;
            } else if (!request.too_large) {
                request.body.append(upload_data, *upload_data_size);
            }
            *upload_data_size = 0;
            return MHD_YES;
        }
        if (request.kind == Kind::mark_fixed) {
            if (request.too_large) return send(connection, request, json_error(413, "the body is only a release"));
            return send(connection, request, mark_fixed(request));
        }
        if (request.kind != Kind::upload) return MHD_YES;
        if (request.too_large) {
            return send(connection, request,
                        json_error(413, "the trap file is larger than the server takes (--max-upload " +
                                            std::to_string(settings.max_upload) + ")"));
        }
        if (request.body.empty())
            return send(connection, request, json_error(400, "the body is empty: send the trap file"));
        // Analysed and committed by the workers; the connection waits,
        // holding no thread, until its answer is made.
        auto* upload = new Upload{&request, connection, {}, std::nullopt, {}};
        MHD_suspend_connection(connection);
        {
            std::lock_guard lock(queue_mutex);
            to_analyse.push_back(upload);
        }
        analysis_ready.notify_one();
        return MHD_YES;
    }

    void finish(Upload* upload, Response response) {
        if (!upload->temporary.empty()) std::remove(upload->temporary.c_str());
        upload->request->response = std::move(response);
        MHD_Connection* connection = upload->connection;
        delete upload;
        MHD_resume_connection(connection);
    }

    Response upload_answer(int status, const Upload& upload) {
        const store::TrapToStore& trap = *upload.trap;
        return json_response(status, [&](JsonWriter& json) {
            json.key("trap_id").string(trap.trap_id);
            json.key("stored").string(status == 201 ? "new" : "already stored");
            json.key("signature").string(trap.facts.signature);
            json.key("signature_id").string(trap.facts.signature_id);
            json.key("damaged").boolean(trap.facts.damaged);
            json.key("brief").string(upload.brief);
        });
    }

    void analyse(Upload* upload) {
        Request& request = *upload->request;
        upload->temporary = temporary_directory + "/upload-" + std::to_string(++upload_number) + ".trp";
        {
            std::ofstream out(upload->temporary, std::ios::binary | std::ios::trunc);
            out.write(request.body.data(), static_cast<std::streamsize>(request.body.size()));
            if (!out.flush()) {
                finish(upload, json_error(503, "the upload could not be written to a temporary file"));
                return;
            }
        }
        request.body.clear();
        request.body.shrink_to_fit();
        const std::shared_ptr<Symbols> shared = current_symbols();
        const store::AddSettings add{settings.per_file, settings.rules, std::time(nullptr),
                                     shared->images,    shared->hashes, 1};
        store::AnalysedFile file;
        std::string brief;
        try {
            file = store::analyse_for_store_with_brief(add, upload->temporary, UPLOAD_NAME, "upload", utc_now_text(),
                                                       brief);
        } catch (const std::exception& error) {
            finish(upload, json_error(500, std::string("the analysis failed: ") + error.what()));
            return;
        }
        if (!file.trap) {
            finish(upload, json_error(file.refused ? 400 : 500,
                                      file.refused ? "not a trap file: it holds no whole record header" : file.reason));
            return;
        }
        file.trap->name = UPLOAD_NAME;
        // Bytes held packed in memory need their file no more.
        if (!file.trap->packed.empty()) {
            std::remove(upload->temporary.c_str());
            upload->temporary.clear();
        }
        // The frames' names the store has numbered are looked up here, not
        // by the one committer.
        writer.known_symbol_keys(*file.trap);
        upload->brief = std::move(brief);
        upload->trap = std::move(file.trap);
        {
            std::lock_guard lock(queue_mutex);
            to_commit.push_back(upload);
        }
        commit_ready.notify_one();
    }

    void analyst_loop() {
        for (;;) {
            Upload* upload = nullptr;
            {
                std::unique_lock lock(queue_mutex);
                analysis_ready.wait(lock, [&] { return pipeline_stopping || !to_analyse.empty(); });
                if (to_analyse.empty()) return;
                upload = to_analyse.front();
                to_analyse.pop_front();
            }
            analyse(upload);
        }
    }

    // Commits what has been analysed, all that waits at once in one group:
    // each answer goes out after its group committed.
    void committer_loop() {
        for (;;) {
            std::vector<Upload*> group;
            {
                std::unique_lock lock(queue_mutex);
                commit_ready.wait(lock, [&] {
                    return !to_commit.empty() || (pipeline_stopping && to_analyse.empty() && analysts_done);
                });
                if (to_commit.empty()) return;
                while (!to_commit.empty() && group.size() < store::GROUP_SIZE) {
                    group.push_back(to_commit.front());
                    to_commit.pop_front();
                }
            }
            std::vector<int> statuses;
            std::optional<std::string> failure;
            {
                std::lock_guard lock(writer_mutex);
                try {
                    writer.begin_group();
                    for (Upload* upload : group) {
                        switch (writer.add_trap(*upload->trap)) {
                            case store::AddOutcome::added:
                                statuses.push_back(201);
                                break;
                            case store::AddOutcome::already_stored:
                                statuses.push_back(200);
                                break;
                            case store::AddOutcome::changed_while_read:
                                statuses.push_back(500);
                                break;
                        }
                    }
                    writer.finish_group();
                } catch (const std::exception& error) {
                    writer.abandon_group();
                    failure = error.what();
                }
            }
            for (std::size_t i = 0; i < group.size(); ++i) {
                if (failure) {
                    finish(group[i], json_error(503, "not stored: " + *failure));
                } else if (statuses[i] == 500) {
                    finish(group[i], json_error(500, "not stored: the upload changed while it was read"));
                } else {
                    finish(group[i], upload_answer(statuses[i], *group[i]));
                }
            }
        }
    }
    bool analysts_done = false;
};

namespace {

MHD_Result access_handler(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                          const char* upload_data, std::size_t* upload_data_size, void** context) {
    auto& impl = *static_cast<HttpServer::Impl*>(cls);
    if (*context == nullptr) {
        auto* request = new Request;
        request->method = method == nullptr ? "" : method;
        request->path = url == nullptr ? "" : url;
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        char address[INET6_ADDRSTRLEN] = "-";
        if (info != nullptr && info->client_addr != nullptr) {
            if (info->client_addr->sa_family == AF_INET) {
                inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(info->client_addr)->sin_addr, address,
                          sizeof address);
            } else if (info->client_addr->sa_family == AF_INET6) {
                inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(info->client_addr)->sin6_addr, address,
                          sizeof address);
            }
        }
        request->client = address;
        *context = request;
        {
            std::lock_guard lock(impl.flight_mutex);
            ++impl.in_flight;
        }
        return impl.first_call(connection, *request);
    }
    auto& request = *static_cast<Request*>(*context);
    if (request.kind == Kind::answered) {
        *upload_data_size = 0;
        return MHD_YES;
    }
    return impl.handle(connection, upload_data, upload_data_size, request);
}

void request_completed(void* cls, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
    auto& impl = *static_cast<HttpServer::Impl*>(cls);
    auto* request = static_cast<Request*>(*context);
    if (request == nullptr) return;
    *context = nullptr;
    impl.log_line(*request);
    delete request;
    {
        std::lock_guard lock(impl.flight_mutex);
        --impl.in_flight;
    }
    impl.flight_changed.notify_all();
}

}  // namespace

HttpServer::HttpServer(ServerSettings settings, OutputStream& log)
    : impl_(std::make_unique<Impl>(std::move(settings), log)) {
    Impl& impl = *impl_;
    char pattern[] = "/tmp/qmxtrap-serve-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a temporary directory for uploads");
    impl.temporary_directory = pattern;

    sockaddr_storage address{};
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (impl.settings.address.find(':') != std::string::npos) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(impl.settings.port);
        if (inet_pton(AF_INET6, impl.settings.address.c_str(), &v6->sin6_addr) != 1) {
            throw std::runtime_error("invalid address " + impl.settings.address);
        }
        flags |= MHD_USE_IPv6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(impl.settings.port);
        if (inet_pton(AF_INET, impl.settings.address.c_str(), &v4->sin_addr) != 1) {
            throw std::runtime_error("invalid address " + impl.settings.address);
        }
    }
    for (unsigned i = 0; i < std::max(1u, impl.settings.analysis_threads); ++i) {
        impl.analysts.emplace_back([&impl] { impl.analyst_loop(); });
    }
    impl.committer = std::thread([&impl] { impl.committer_loop(); });

    impl.daemon = MHD_start_daemon(
        flags, impl.settings.port, nullptr, nullptr, &access_handler, &impl, MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr*>(&address), MHD_OPTION_THREAD_POOL_SIZE,
        static_cast<unsigned>(impl.settings.threads), MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned>(impl.settings.connection_limit), MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(impl.settings.connection_timeout), MHD_OPTION_CONNECTION_MEMORY_LIMIT, CONNECTION_MEMORY,
        MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u, MHD_OPTION_NOTIFY_COMPLETED, &request_completed, &impl, MHD_OPTION_END);
    if (impl.daemon == nullptr) {
        stop(0);
        throw std::runtime_error("cannot listen on " + impl.settings.address + ":" +
                                 std::to_string(impl.settings.port) + ": " + std::strerror(errno));
    }
}

HttpServer::~HttpServer() { stop(0); }

std::uint16_t HttpServer::port() const {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_BIND_PORT);
    return info == nullptr ? impl_->settings.port : info->port;
}

void HttpServer::say(const std::string& line) {
    std::lock_guard lock(impl_->log_mutex);
    impl_->log.write(line + "\n");
    impl_->log.flush();
}

void HttpServer::reload_symbols() {
    auto fresh = std::make_shared<Symbols>();
    std::lock_guard lock(impl_->symbols_mutex);
    impl_->symbols = std::move(fresh);
}

void HttpServer::stop(int grace_seconds) {
    Impl& impl = *impl_;
    if (impl.stopping.exchange(true) && impl.analysts.empty() && !impl.committer.joinable()) return;
    if (impl.daemon != nullptr) {
        const MHD_socket listening = MHD_quiesce_daemon(impl.daemon);
        if (listening != MHD_INVALID_SOCKET) close(listening);
        std::unique_lock lock(impl.flight_mutex);
        impl.flight_changed.wait_for(lock, std::chrono::seconds(grace_seconds), [&] { return impl.in_flight == 0; });
    }
    // The uploads under way are analysed and committed before the workers end.
    {
        std::lock_guard lock(impl.queue_mutex);
        impl.pipeline_stopping = true;
    }
    impl.analysis_ready.notify_all();
    for (std::thread& analyst : impl.analysts) analyst.join();
    impl.analysts.clear();
    {
        std::lock_guard lock(impl.queue_mutex);
        impl.analysts_done = true;
    }
    impl.commit_ready.notify_all();
    if (impl.committer.joinable()) impl.committer.join();
    if (impl.daemon != nullptr) {
        // The answers the last group made go out before the connections close.
        std::unique_lock lock(impl.flight_mutex);
        impl.flight_changed.wait_for(lock, std::chrono::seconds(grace_seconds), [&] { return impl.in_flight == 0; });
        lock.unlock();
        MHD_stop_daemon(impl.daemon);
        impl.daemon = nullptr;
    }
    if (!impl.temporary_directory.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(impl.temporary_directory, ignored);
        impl.temporary_directory.clear();
    }
}

}  // namespace qmx::server
