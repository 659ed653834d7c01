#include "server/http_server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "jobs/job_thread.h"
#include "json/iso_time.h"
#include "server/http_transport.h"
#include "server/page_parts.h"
#include "server/response_budget.h"
#include "server/site.h"
#include "server/uploads.h"
#include "store/crash_store.h"
#include "store/sha256.h"
#include "symbol_store/http_fetch.h"
#include "trapfile/release_text.h"

namespace qmx::server {

namespace {

// The body of POST /api/signatures/ID/fixed: a release.
constexpr std::size_t MAX_FIXED_BODY = 256;

// Changes ASCII letters only, whatever the locale, which is enough for header values: "Bearer"
// becomes "bearer" and other bytes stay as they are.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string utc_now_text() { return iso_unix_time(std::time(nullptr)); }

// A route's path: the text before '*' begins the path and the text after it
// ends it, '*' standing for what is between (empty where the two overlap);
// a pattern without '*' is the whole path. What '*' stands for is an id,
// taken in either case. What '*' stands for, when the
// path matches.
std::optional<std::string> matched(std::string_view pattern, std::string_view path) {
    const std::size_t star = pattern.find('*');
    if (star == std::string_view::npos) {
        if (path != pattern) return std::nullopt;
        return std::string();
    }
    const std::string_view before = pattern.substr(0, star);
    const std::string_view after = pattern.substr(star + 1);
    if (!path.starts_with(before) || !path.ends_with(after)) return std::nullopt;
    if (path.size() < before.size() + after.size()) return std::string();
    return std::string(path.substr(before.size(), path.size() - before.size() - after.size()));
}

// The answers a GET (or HEAD) may have, the first route that matches its
// path answering it; each is given what '*' stood for and the query.
struct ReadRoute {
    std::string_view pattern;
    Response (*answer)(Site& site, const std::string& part, const Query& query);
};

// The files that are the same whatever the store holds: answered without
// a connection to it, so that they never wait for one.
Response style_sheet_file() {
    Response response;
    response.content_type = "text/css; charset=utf-8";
    response.body = style_sheet();
    return response;
}

constexpr ReadRoute READ_ROUTES[] = {
    {"/", [](Site& site, const std::string&, const Query& query) { return site.home(query); }},
    {"/releases", [](Site& site, const std::string&, const Query&) { return site.releases_page(); }},
    {"/search", [](Site& site, const std::string&, const Query& query) { return site.search_page(query); }},
    {"/rejected", [](Site& site, const std::string&, const Query&) { return site.rejected_page(); }},
    {"/rejected/*", [](Site& site, const std::string& id, const Query&) { return site.rejected_file(id); }},
    {"/api/signatures", [](Site& site, const std::string&, const Query& query) { return site.api_signatures(query); }},
    {"/signatures/*",
     [](Site& site, const std::string& id, const Query& query) { return site.signature_page(id, query); }},
    {"/traps/*/report.txt", [](Site& site, const std::string& id, const Query&) { return site.trap_text(id); }},
    {"/traps/*", [](Site& site, const std::string& id, const Query&) { return site.trap_page(id); }},
    {"/api/signatures/*", [](Site& site, const std::string& id, const Query&) { return site.api_signature(id); }},
    {"/api/traps/*/file", [](Site& site, const std::string& id, const Query&) { return site.api_trap_file(id); }},
    {"/api/traps/*", [](Site& site, const std::string& id, const Query&) { return site.api_trap(id); }},
};

Response unauthorised() {
    Response response = json_error(401, "this needs the right token (Authorization: Bearer ...)");
    response.headers.emplace_back("WWW-Authenticate", "Bearer");
    return response;
}

std::string too_large_text(std::uint64_t max_upload) {
    return "the trap file is larger than the server takes (--max-upload " + std::to_string(max_upload) + ")";
}

// The bytes of the bodies the server holds at once, from their headers to
// their answers: two of the largest uploads (128 MiB by default).
std::uint64_t body_budget(std::uint64_t max_upload) { return 2 * max_upload; }

// An upload the server has no room for now: the client sends it again.
Response busy() {
    Response response = json_error(503, "the server holds as many uploads as it can now: send it again shortly");
    response.headers.emplace_back("Retry-After", "1");
    return response;
}

}  // namespace

bool same_token(const std::string& presented, const std::string& expected) {
    // Both hashed first, so that neither the length nor the first differing
    // byte shows in the time taken; the digests compared without a branch.
    const std::string a =
        store::sha256_hex({reinterpret_cast<const std::uint8_t*>(presented.data()), presented.size()});
    const std::string b = store::sha256_hex({reinterpret_cast<const std::uint8_t*>(expected.data()), expected.size()});
    // Differences are gathered with OR, so a later equal pair cannot clear an earlier unequal one:
    // 'a' against 'b' leaves 3 whatever follows. Being volatile, the value must be read and
    // written in each round, which keeps the loop from ending early.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        difference = static_cast<unsigned char>(difference | (a[i] ^ b[i]));
    }
    return difference == 0 && a.size() == b.size();
}

struct HttpServer::Impl final : HttpHandler {
    ServerSettings settings;
    OutputStream& log;
    std::mutex log_mutex;

    // The writer is opened first: a server that takes uploads makes its
    // store when there is none, as add does.
    store::CrashStore writer;
    std::mutex writer_mutex;
    // The connections that read, each with its pages, one request at a
    // time on each: as many as the transport has threads, so that a read
    // never waits for another (SQLite's readers in WAL mode, PostgreSQL's
    // sessions read beside each other and beside the writer).
    struct Reader {
        explicit Reader(store::CrashStore opened) : store(std::move(opened)), site(store) {}
        store::CrashStore store;
        Site site;
    };
    std::vector<std::unique_ptr<Reader>> readers;
    std::mutex readers_mutex;
    std::condition_variable reader_freed;
    std::vector<Reader*> free_readers;  // under readers_mutex
    Uploads uploads;
    // Made before the transport, which holds its shares until it has
    // ended.
    ResponseBudget budget;

    std::atomic<bool> stopping{false};
    bool stopped = false;
    std::unique_ptr<HttpTransport> transport;

    // The POSTs: checked at their headers (`admit`: an answer that refuses
    // it, else the body it takes), then given their body (`receive`).
    struct WriteRoute {
        std::string_view pattern;
        std::optional<Response> (Impl::*admit)(HttpExchange& exchange, const std::string& part);
        void (Impl::*receive)(HttpExchange& exchange, const std::string& part);
    };

    Impl(ServerSettings given, OutputStream& log_stream)
        : settings(std::move(given)),
          log(log_stream),
          writer(store::CrashStore::open(settings.store, settings.upload_token.has_value(), settings.access)),
          uploads(writer, writer_mutex, settings.per_file, settings.rules, settings.rejected_days,
                  [this](const std::string& line) { note(line); }),
          budget(settings.max_response_bytes) {
        // Rejected uploads kept beyond their days go first.
        if (settings.upload_token) {
            writer.remove_old_rejected(store::rejected_cutoff(std::time(nullptr), settings.rejected_days));
        }
        for (unsigned i = 0; i < std::max(1u, settings.threads); ++i) {
            readers.push_back(
                std::make_unique<Reader>(store::CrashStore::open(settings.store, false, settings.access)));
            readers.back()->store.database().set_query_timeout(settings.query_timeout);
            free_readers.push_back(readers.back().get());
        }
    }

    // A reader for one request, back in the pool when it is done.
    Reader& take_reader() {
        std::unique_lock<std::mutex> lock(readers_mutex);
        reader_freed.wait(lock, [&] { return !free_readers.empty(); });
        Reader& reader = *free_readers.back();
        free_readers.pop_back();
        return reader;
    }
    void give_back(Reader& reader) {
        {
            const std::lock_guard<std::mutex> lock(readers_mutex);
            free_readers.push_back(&reader);
        }
        reader_freed.notify_one();
    }

    // A line on the log, between the access log's lines.
    void note(const std::string& line) {
        const std::lock_guard<std::mutex> lock(log_mutex);
        log.write(line + "\n");
        log.flush();
    }

    // An answer made from the store by `reader`. A connection lost
    // since the last request (a PostgreSQL server that restarted) is made
    // again, once; while the store cannot be reached the answer is 503.
    // What failed names the store (a PostgreSQL server's socket, database
    // and user): the log has it, the answer says only that it failed.
    Response from_store(Reader& reader, const std::function<Response(Site&)>& answer, bool api) {
        store::Database& database = reader.store.database();
        const auto unreachable = [&] {
            const std::string text = "the store cannot be reached now: try again later";
            return api ? json_error(503, text) : page_error(503, text);
        };
        if (database.lost() && !database.reconnect()) return unreachable();
        for (int attempt = 0;; ++attempt) {
            try {
                return answer(reader.site);
            } catch (const store::QueryTooLong& error) {
                note(std::string("qmxtrap: a read took too long: ") + error.what());
                const std::string text = "the query took too long (--query-timeout " +
                                         std::to_string(settings.query_timeout) + " ms): try a narrower one";
                return api ? json_error(503, text) : page_error(503, text);
            } catch (const std::exception& error) {
                const bool lost = database.lost();
                if (lost && attempt == 0 && database.reconnect()) continue;
                note(std::string("qmxtrap: a read failed: ") + error.what());
                if (lost) return unreachable();
                const std::string text = "the store failed (the server's log says why)";
                return api ? json_error(500, text) : page_error(500, text);
            }
        }
    }

    static std::optional<std::string> bearer(const HttpExchange& exchange) {
        const std::optional<std::string> value = exchange.header("Authorization");
        if (!value || value->size() < 7 || lower(value->substr(0, 7)) != "bearer ") return std::nullopt;
        std::string token = value->substr(7);
        while (!token.empty() && token.front() == ' ') token.erase(0, 1);
        return token;
    }

    bool may_read(const HttpExchange& exchange) const {
        if (!settings.read_token) return true;
        const std::optional<std::string> token = bearer(exchange);
        if (!token) return false;
        return same_token(*token, *settings.read_token) ||
               (settings.upload_token && same_token(*token, *settings.upload_token));
    }

    bool may_write(const HttpExchange& exchange) const {
        const std::optional<std::string> token = bearer(exchange);
        return token && settings.upload_token && same_token(*token, *settings.upload_token);
    }

    // The Origin of a browser's request names this server (as the Host it
    // was sent to), or there is none (a client that is not a browser).
    static bool origin_is_own(const HttpExchange& exchange) {
        const std::optional<std::string> origin = exchange.header("Origin");
        if (!origin) return true;
        const std::optional<std::string> host = exchange.header("Host");
        if (!host) return false;
        return *origin == "http://" + *host || *origin == "https://" + *host;
    }

    // The names this server answers to without a read token: the local
    // host's and the listen address, each with or without the port it
    // listens on. Any other Host is a page of another site that had its name
    // pointed here (DNS rebinding).
    bool host_is_own(const std::string& host, std::uint16_t port) const {
        const std::string listen =
            settings.address.find(':') != std::string::npos ? "[" + settings.address + "]" : settings.address;
        const std::string port_text = ":" + std::to_string(port);
        for (const std::string& name :
             {std::string("127.0.0.1"), std::string("[::1]"), std::string("localhost"), listen}) {
            if (host == name || host == name + port_text) return true;
        }
        return false;
    }

    // A refusal as the request would have its answer: a page, or JSON for
    // the API and the uploads.
    static Response refusal(const HttpExchange& exchange, int status, const std::string& text) {
        const bool page = !exchange.path().starts_with("/api/") && exchange.method() != "POST";
        return page ? page_error(status, text) : json_error(status, text);
    }

    // A request without Host (HTTP/1.1 needs one: 400), or with another
    // site's Host when no read token guards the server (421).
    std::optional<Response> host_refusal(const HttpExchange& exchange) const {
        const std::optional<std::string> host = exchange.header("Host");
        if (!host) {
            if (exchange.version() == "HTTP/1.0") return std::nullopt;
            return refusal(exchange, 400, "a request of HTTP/1.1 names its Host");
        }
        if (settings.read_token || host_is_own(lower(*host), exchange.port())) return std::nullopt;
        return refusal(exchange, 421,
                       "this server answers only to the names of this machine (Host 127.0.0.1, [::1], localhost or "
                       "the address it listens on)");
    }

    Response read(const HttpExchange& exchange) {
        const std::string& path = exchange.path();
        const bool api = path.starts_with("/api/");
        // The same for everyone, and telling nothing of the store.
        if (std::optional<Response> file = constant_file(path)) return std::move(*file);
        if (!may_read(exchange)) {
            if (api) return unauthorised();
            Response response = page_error(401, "this server needs a token to read (Authorization: Bearer ...)");
            response.headers.emplace_back("WWW-Authenticate", "Bearer");
            return response;
        }
        if (path == "/style.css") return style_sheet_file();
        const Query query = exchange.query();
        for (const ReadRoute& route : READ_ROUTES) {
            if (const std::optional<std::string> part = matched(route.pattern, path)) {
                Reader& reader = take_reader();
                Response response = from_store(
                    reader, [&](Site& site) { return route.answer(site, lower(*part), query); }, api);
                give_back(reader);
                return response;
            }
        }
        return api ? json_error(404, "no such answer") : page_error(404, "no such page");
    }

    // A read's answer, sent only when its bytes fit in the response budget
    // beside the answers still going out (one sent from a file holds the
    // piece it is read in); else refused, 503.
    Response within_budget(const HttpExchange& exchange, Response response) {
        const std::uint64_t bytes = response.file ? RESPONSE_FILE_PIECE : response.body.size();
        if (std::shared_ptr<void> share = budget.take(bytes)) {
            response.hold = std::move(share);
            return response;
        }
        return refusal(exchange, 503,
                       "the server is sending as many answers as it may at once (--max-response-bytes " +
                           std::to_string(budget.limit()) + "): try again later");
    }

    // The first route that matches the path, with what its '*' stood for.
    static const WriteRoute* write_route(const std::string& path, std::string& part);

    void begin(HttpExchange& exchange) override {
        if (stopping) return exchange.answer(json_error(503, "the server is stopping"));
        if (const std::optional<HttpExchange::Malformed>& malformed = exchange.malformed()) {
            return exchange.answer(refusal(exchange, malformed->status, malformed->reason));
        }
        if (std::optional<Response> refused = host_refusal(exchange)) return exchange.answer(std::move(*refused));
        const std::string& method = exchange.method();
        if (method == "GET" || method == "HEAD") return exchange.answer(within_budget(exchange, read(exchange)));
        if (method != "POST") {
            Response response = json_error(405, "this server takes GET, HEAD and POST");
            response.headers.emplace_back("Allow", "GET, HEAD, POST");
            return exchange.answer(std::move(response));
        }
        std::string part;
        const WriteRoute* route = write_route(exchange.path(), part);
        if (route == nullptr) return exchange.answer(json_error(404, "no such answer"));
        if (!settings.upload_token) {
            return exchange.answer(json_error(403, "uploads are off (the server has no --upload-token-file)"));
        }
        if (!may_write(exchange)) return exchange.answer(unauthorised());
        if (std::optional<Response> refusal = (this->*route->admit)(exchange, part)) {
            exchange.answer(std::move(*refusal));
        }
    }

    void body_received(HttpExchange& exchange) override {
        if (exchange.body_too_slow()) {
            return exchange.answer(json_error(
                408, "the body came too slowly (under " + std::to_string(MIN_BODY_RATE) + " bytes a second)"));
        }
        std::string part;
        const WriteRoute* route = write_route(exchange.path(), part);
        if (route == nullptr) return exchange.answer(json_error(404, "no such answer"));
        (this->*route->receive)(exchange, part);
    }

    std::optional<Response> admit_upload(HttpExchange& exchange, const std::string&) {
        const std::optional<std::string> type = exchange.header("Content-Type");
        std::string media = type ? lower(type->substr(0, type->find(';'))) : "";
        while (!media.empty() && media.back() == ' ') media.pop_back();
        if (media != "application/octet-stream") {
            return json_error(415, "a trap file is sent as application/octet-stream");
        }
        if (const std::optional<std::string> length = exchange.header("Content-Length")) {
            errno = 0;
            char* end = nullptr;
            const unsigned long long size = std::strtoull(length->c_str(), &end, 10);
            if (errno != 0 || size > settings.max_upload) return json_error(413, too_large_text(settings.max_upload));
        }
        if (!exchange.take_body(settings.max_upload)) return busy();
        return std::nullopt;
    }

    void receive_upload(HttpExchange& exchange, const std::string&) {
        if (exchange.body_too_large()) return exchange.answer(json_error(413, too_large_text(settings.max_upload)));
        if (exchange.body_without_room()) return exchange.answer(busy());
        if (exchange.body().empty()) return exchange.answer(json_error(400, "the body is empty: send the trap file"));
        // Analysed and committed by the pipeline; the request waits, holding
        // no thread, until its answer is made.
        uploads.add(std::move(exchange.body()),
                    [&exchange](Response response) { exchange.answer(std::move(response)); });
    }

    std::optional<Response> admit_fixed(HttpExchange& exchange, const std::string& signature_id) {
        if (!looks_like_id(signature_id)) return json_error(404, "no such signature");
        if (!origin_is_own(exchange)) return json_error(403, "a request from another site's page");
        if (!exchange.take_body(MAX_FIXED_BODY)) return busy();
        return std::nullopt;
    }

    void receive_fixed(HttpExchange& exchange, const std::string& signature_id) {
        if (exchange.body_too_large()) return exchange.answer(json_error(413, "the body is only a release"));
        if (exchange.body_without_room()) return exchange.answer(busy());
        exchange.answer(mark_fixed(signature_id, exchange.body()));
    }

    Response mark_fixed(const std::string& signature_id, std::string text) {
        if (text.starts_with("release=")) text.erase(0, 8);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        const std::optional<std::uint16_t> number = parse_release_number(text);
        if (!number)
            return json_error(400, "the body is the release the signature was fixed in (one to four hex digits)");
        try {
            const std::lock_guard<std::mutex> lock(writer_mutex);
            // No group is open while the lock is held: a lost connection is
            // made again here, once.
            if (writer.database().lost()) writer.database().reconnect();
            const std::optional<std::string> id = writer.signature_id_of(signature_id);
            if (!id) return json_error(404, "no such signature");
            writer.mark_fixed(*id, release_text(*number), *number, utc_now_text());
            return Response{200,
                            "application/json",
                            "{\n  \"schema\": \"qmxtrap-server\",\n  \"schema_version\": 1,\n  \"signature_id\": \"" +
                                *id + "\",\n  \"fixed_in\": \"" + release_text(*number) + "\"\n}\n",
                            {}};
        } catch (const std::exception& error) {
            note(std::string("qmxtrap: a signature was not marked fixed: ") + error.what());
            return json_error(503, "not marked: the store cannot be written now (the server's log says why)");
        }
    }
};

namespace {

constexpr HttpServer::Impl::WriteRoute WRITE_ROUTES[] = {
    {"/api/traps", &HttpServer::Impl::admit_upload, &HttpServer::Impl::receive_upload},
    {"/api/signatures/*/fixed", &HttpServer::Impl::admit_fixed, &HttpServer::Impl::receive_fixed},
};

}  // namespace

const HttpServer::Impl::WriteRoute* HttpServer::Impl::write_route(const std::string& path, std::string& part) {
    for (const WriteRoute& route : WRITE_ROUTES) {
        if (std::optional<std::string> found = matched(route.pattern, path)) {
            part = lower(std::move(*found));
            return &route;
        }
    }
    return nullptr;
}

HttpServer::HttpServer(ServerSettings settings, OutputStream& log)
    : impl_(std::make_unique<Impl>(std::move(settings), log)) {
    Impl& impl = *impl_;
    // The threads it cannot do without first: the writer, then the
    // connections' threads (one at least); then the checkpointer and the
    // workers, as many as are left.
    if (!impl.uploads.start_writer()) {
        throw ThreadsNotStarted("cannot start the thread that stores the uploads: no more threads can be started");
    }
    ThreadPlaces connection_places = ThreadPlaces::take(std::max(1u, impl.settings.threads));
    if (connection_places.count() == 0) {
        throw ThreadsNotStarted("cannot start a thread for the server's connections: no more threads can be started");
    }
    {
        // The log is copied into the store beside the writer, as in add.
        const std::lock_guard<std::mutex> lock(impl.writer_mutex);
        impl.writer.database().write_in_bulk();
    }
    // The watcher of the connections' deadlines comes before the workers,
    // which take what is left.
    ThreadPlaces watcher_place = ThreadPlaces::take(1);
    impl.uploads.start_workers(std::max(1u, impl.settings.analysis_threads));
    watcher_place = ThreadPlaces();
    TransportSettings transport;
    transport.address = impl.settings.address;
    transport.port = impl.settings.port;
    transport.connection_limit = impl.settings.connection_limit;
    transport.connection_timeout = impl.settings.connection_timeout;
    transport.per_address_limit = impl.settings.per_address_limit;
    transport.body_budget = body_budget(impl.settings.max_upload);
    impl.transport =
        std::make_unique<HttpTransport>(transport, std::move(connection_places), impl, impl.log, impl.log_mutex);
}

// With a grace of 0 the waits for requests look once and go on. After an earlier complete stop
// this does nothing.
HttpServer::~HttpServer() { stop(0); }

std::uint16_t HttpServer::port() const { return impl_->transport->port(); }

void HttpServer::say(const std::string& line) {
    const std::lock_guard<std::mutex> lock(impl_->log_mutex);
    impl_->log.write(line + "\n");
    impl_->log.flush();
}

void HttpServer::reload_symbols() { impl_->uploads.reload_symbols(); }

void HttpServer::stop(int grace_seconds) {
    Impl& impl = *impl_;
    if (impl.stopped) return;
    impl.stopped = true;
    impl.stopping = true;
    const auto end_of_grace = std::chrono::steady_clock::now() + std::chrono::seconds(grace_seconds);
    // The fetches of symbol files under way end now, and no more are made:
    // the uploads not yet analysed, and those whose fetch was stopped, are
    // answered 503; those analysed are committed.
    impl.uploads.stop_analysing();
    stop_http_fetches();
    if (impl.transport) {
        impl.transport->quiesce();
        impl.transport->wait_idle(grace_seconds);
    }
    impl.uploads.finish();
    if (impl.transport) {
        // The answers the last group made go out before the connections
        // close, within what is left of the grace (a second at least).
        const auto left =
            std::chrono::duration_cast<std::chrono::seconds>(end_of_grace - std::chrono::steady_clock::now()).count();
        impl.transport->wait_idle(
            static_cast<int>(std::clamp<std::int64_t>(left, grace_seconds > 0 ? 1 : 0, std::max(grace_seconds, 1))));
        impl.transport->stop();
    }
}

}  // namespace qmx::server
