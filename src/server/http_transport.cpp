#include "server/http_transport.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "platform/file_access.h"

namespace qmx::server {

namespace {

// What every answer says besides its own headers: no script at all, styles
// from the server's own sheet, nothing framed, nothing sniffed, nothing
// indexed.
constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; frame-ancestors 'none'; "
    "base-uri 'none'";
// The request line and headers of one request fit in this (a larger one is
// answered by the library with 431 or 414).
constexpr std::size_t CONNECTION_MEMORY = 64 * 1024;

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

std::string client_address(MHD_Connection* connection) {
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
    return address;
}

// What is wrong with a request's target as it came (before the library
// takes its query apart): a NUL (%00), which would cut a path or a value
// short, or too many query arguments. When there are too many, the query is
// cut off in place, so that the library holds none of them.
std::optional<HttpExchange::Malformed> target_problem(char* target) {
    if (target == nullptr) return std::nullopt;
    const std::size_t length = std::strlen(target);
    for (std::size_t i = 0; i + 2 < length; ++i) {
        if (target[i] == '%' && target[i + 1] == '0' && target[i + 2] == '0') {
            return HttpExchange::Malformed{400, "a NUL (%00) in the request's path or query"};
        }
    }
    char* const question = std::strchr(target, '?');
    if (question == nullptr) return std::nullopt;
    std::size_t arguments = 0;
    bool in_argument = false;
    for (const char* c = question + 1; *c != '\0'; ++c) {
        if (*c == '&') {
            in_argument = false;
        } else if (!in_argument) {
            in_argument = true;
            ++arguments;
        }
    }
    if (arguments <= MAX_QUERY_NAMES) return std::nullopt;
    question[1] = '\0';
    const std::string limit = std::to_string(MAX_QUERY_NAMES);
    if (arguments > MAX_QUERY_ARGUMENTS_HELD) {
        return HttpExchange::Malformed{431, "the query has far more arguments than the server takes (" + limit + ")"};
    }
    return HttpExchange::Malformed{400, "the query has more arguments than the server takes (" + limit + ")"};
}

// Whether a request says it has a body: a Content-Length other than 0, or a
// Transfer-Encoding.
bool has_body(MHD_Connection* connection) {
    if (MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding") != nullptr) return true;
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
    if (length == nullptr) return false;
    return std::string_view(length).find_first_not_of('0') != std::string_view::npos;
}

// A body framed twice is read one way here and another way by a proxy in
// front: Content-Length with Transfer-Encoding, or two Content-Lengths.
std::optional<HttpExchange::Malformed> framing_problem(MHD_Connection* connection) {
    struct Counts {
        int lengths = 0, encodings = 0;
    } counts;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* target, MHD_ValueKind, const char* key, const char*) -> MHD_Result {
            auto& found = *static_cast<Counts*>(target);
            if (key != nullptr && strcasecmp(key, "Content-Length") == 0) ++found.lengths;
            if (key != nullptr && strcasecmp(key, "Transfer-Encoding") == 0) ++found.encodings;
            return MHD_YES;
        },
        &counts);
    if (counts.lengths > 1) return HttpExchange::Malformed{400, "the request has two Content-Length headers"};
    if (counts.lengths > 0 && counts.encodings > 0) {
        return HttpExchange::Malformed{400, "the request has both Content-Length and Transfer-Encoding"};
    }
    return std::nullopt;
}

std::string reason_phrase(int status) {
    switch (status) {
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

// How often the watcher looks at the connections' deadlines.
constexpr std::chrono::milliseconds WATCH_PERIOD{250};

}  // namespace

// A connection, from its accept to its close, as the watcher sees it.
struct HttpTransport::Connection {
    int socket = -1;
    std::size_t index = 0;  // in connections_
    // Since when it has waited for a request's line and headers, while it
    // does.
    std::chrono::steady_clock::time_point since;
    bool reading_headers = true;
    bool shut = false;
};

std::optional<std::string> HttpExchange::header(const char* name) const {
    const char* value = MHD_lookup_connection_value(connection_, MHD_HEADER_KIND, name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

Query HttpExchange::query() const {
    Query query;
    MHD_get_connection_values(
        connection_, MHD_GET_ARGUMENT_KIND,
        [](void* target, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
            auto& values = static_cast<Query*>(target)->values;
            if (key != nullptr && values.size() < 32) values.emplace(key, value == nullptr ? "" : value);
            return MHD_YES;
        },
        &query);
    return query;
}

std::uint16_t HttpExchange::port() const {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection_, MHD_CONNECTION_INFO_DAEMON);
    if (info == nullptr || info->daemon == nullptr) return 0;
    const MHD_DaemonInfo* bound = MHD_get_daemon_info(info->daemon, MHD_DAEMON_INFO_BIND_PORT);
    return bound == nullptr ? 0 : bound->port;
}

bool HttpExchange::take_body(std::size_t limit) {
    body_wanted_ = true;
    body_limit_ = limit;
    const std::optional<std::string> length = header("Content-Length");
    if (!length || length->empty() || length->size() > 19) return true;
    std::uint64_t size = 0;
    for (const char c : *length) {
        if (c < '0' || c > '9') return true;  // the library refuses it
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // A body longer than the limit is refused as it comes.
    if (size > limit) return true;
    if (!hold(static_cast<std::size_t>(size))) {
        body_wanted_ = false;
        return false;
    }
    body_.reserve(static_cast<std::size_t>(size));
    return true;
}

bool HttpExchange::hold(std::size_t size) {
    if (transport_ == nullptr || !transport_->hold_body(size)) return false;
    held_ += size;
    return true;
}

HttpExchange::~HttpExchange() {
    if (transport_ != nullptr && held_ > 0) transport_->release_body(held_);
}

void HttpExchange::answer(Response response) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (answered_) return;  // answered once only
    answered_ = true;
    response_ = std::move(response);
    if (suspended_) {
        suspended_ = false;
        MHD_resume_connection(connection_);
    }
}

// The library's calls, each on one of its threads.
struct HttpTransport::Calls {
    // A body in a file, read a piece at a time as the connection sends it.
    static ssize_t read_piece(void* cls, std::uint64_t position, char* buffer, std::size_t room) {
        const Response& held = *static_cast<const Response*>(cls);
        if (position >= held.file_size) return MHD_CONTENT_READER_END_OF_STREAM;
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(room, held.file_size - position));
        if (!read_file_at(held.file.get(), position, buffer, size)) return MHD_CONTENT_READER_END_WITH_ERROR;
        return static_cast<ssize_t>(size);
    }
    static void release(void* cls) { delete static_cast<Response*>(cls); }

    // The answer is the library's from here, sent from where it is (never
    // copied) and kept until it is done with it.
    static MHD_Result send(HttpExchange& exchange, Response response) {
        exchange.sent_ = true;
        auto held = std::make_unique<Response>(std::move(response));
        MHD_Response* const answer = held->file
                                         ? MHD_create_response_from_callback(held->file_size, RESPONSE_FILE_PIECE,
                                                                             &read_piece, held.get(), &release)
                                         : MHD_create_response_from_buffer_with_free_callback_cls(
                                               held->body.size(), held->body.data(), &release, held.get());
        if (answer == nullptr) return MHD_NO;
        const Response& sent = *held.release();
        MHD_add_response_header(answer, "Content-Type", sent.content_type.c_str());
        MHD_add_response_header(answer, "X-Content-Type-Options", "nosniff");
        MHD_add_response_header(answer, "Content-Security-Policy", CONTENT_SECURITY_POLICY);
        MHD_add_response_header(answer, "X-Frame-Options", "DENY");
        MHD_add_response_header(answer, "Referrer-Policy", "no-referrer");
        MHD_add_response_header(answer, "Cache-Control", "no-store");
        MHD_add_response_header(answer, "X-Robots-Tag", "noindex");
        for (const auto& [name, value] : sent.headers) MHD_add_response_header(answer, name.c_str(), value.c_str());
        exchange.status_ = sent.status;
        exchange.bytes_ = static_cast<std::size_t>(sent.size());
        const MHD_Result queued = MHD_queue_response(exchange.connection_, static_cast<unsigned>(sent.status), answer);
        MHD_destroy_response(answer);
        return queued;
    }

    // An answer while the body is still coming: the library queues none
    // then, so it is written to the socket here, whole or not at all, and
    // the connection is closed without reading the rest.
    static MHD_Result send_and_close(HttpExchange& exchange) {
        std::optional<Response> response;
        {
            const std::lock_guard<std::mutex> lock(exchange.mutex_);
            response = std::move(exchange.response_);
            exchange.response_.reset();
        }
        exchange.sent_ = true;
        if (!response) return MHD_NO;
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(exchange.connection_, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info == nullptr) return MHD_NO;
        std::string text =
            "HTTP/1.1 " + std::to_string(response->status) + " " + reason_phrase(response->status) +
            "\r\nConnection: close\r\nContent-Type: " + response->content_type +
            "\r\nX-Content-Type-Options: nosniff\r\nContent-Security-Policy: " + CONTENT_SECURITY_POLICY +
            "\r\nX-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\nCache-Control: no-store\r\nX-Robots-Tag: "
            "noindex\r\n";
        for (const auto& [name, value] : response->headers) text += name + ": " + value + "\r\n";
        text += "Content-Length: " + std::to_string(response->body.size()) + "\r\n\r\n" + response->body;
        const ssize_t wrote = ::send(info->connect_fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote > 0) {
            exchange.status_ = response->status;
            exchange.bytes_ = response->body.size();
            shutdown(info->connect_fd, SHUT_WR);
        }
        return MHD_NO;
    }

    // Sends the answer when there is one; else (after the body was handed
    // over) the request waits, holding no thread, until answer().
    static MHD_Result answer_or_wait(HttpExchange& exchange, bool may_wait) {
        std::unique_lock<std::mutex> lock(exchange.mutex_);
        if (exchange.response_) {
            Response response = std::move(*exchange.response_);
            exchange.response_.reset();
            lock.unlock();
            return send(exchange, std::move(response));
        }
        if (may_wait) {
            exchange.suspended_ = true;
            MHD_suspend_connection(exchange.connection_);
        }
        return MHD_YES;
    }

    static MHD_Result access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char* upload_data, std::size_t* upload_data_size,
                             void** context) {
        auto& transport = *static_cast<HttpTransport*>(cls);
        if (*context == nullptr) *context = arrived(&transport, nullptr, connection);
        if (!static_cast<HttpExchange*>(*context)->begun_) {
            HttpExchange* const exchange = static_cast<HttpExchange*>(*context);
            exchange->begun_ = true;
            exchange->headers_came_ = std::chrono::steady_clock::now();
            reading_headers(transport, connection, false);
            if (!exchange->malformed_) exchange->malformed_ = framing_problem(connection);
            exchange->method_ = method == nullptr ? "" : method;
            exchange->path_ = url == nullptr ? "" : url;
            exchange->version_ = version == nullptr ? "" : version;
            exchange->client_ = client_address(connection);
            HttpExchange& made = *exchange;
            {
                const std::lock_guard<std::mutex> lock(transport.flight_mutex_);
                ++transport.in_flight_;
            }
            transport.handler_.begin(made);
            if (made.body_wanted_) {
                const std::lock_guard<std::mutex> lock(made.mutex_);
                if (!made.response_) return MHD_YES;
            }
            // An answer queued in this first call is one made before the
            // body, after which the library closes the connection and drops
            // the requests pipelined behind it: a request without a body is
            // answered in the call that follows at once, and its connection
            // kept open. One with a body is answered now, the body unread.
            if (!has_body(connection)) {
                made.answer_next_ = true;
                return MHD_YES;
            }
            const MHD_Result result = answer_or_wait(made, false);
            if (!made.sent_) return send(made, Response{500, "text/plain; charset=utf-8", "no answer\n", {}});
            return result;
        }
        auto& exchange = *static_cast<HttpExchange*>(*context);
        if (exchange.sent_) {
            *upload_data_size = 0;
            return MHD_YES;
        }
        if (exchange.answer_next_) {
            exchange.answer_next_ = false;
            *upload_data_size = 0;
            const MHD_Result result = answer_or_wait(exchange, false);
            if (!exchange.sent_) return send(exchange, Response{500, "text/plain; charset=utf-8", "no answer\n", {}});
            return result;
        }
        if (*upload_data_size != 0) {
            const std::size_t size = *upload_data_size;
            *upload_data_size = 0;
            exchange.body_received_ += size;
            if (too_slow(transport.settings_, exchange)) {
                // Answered now, the rest never read: a body that trickles
                // holds its connection and its bytes for nothing.
                exchange.too_slow_ = true;
                std::string().swap(exchange.body_);
                exchange.body_handed_ = true;
                transport.handler_.body_received(exchange);
                return send_and_close(exchange);
            }
            if (exchange.body_.size() + size > exchange.body_limit_) {
                // Answered now: the rest, however long it says it is, is
                // never read.
                exchange.too_large_ = true;
                std::string().swap(exchange.body_);
                exchange.body_handed_ = true;
                transport.handler_.body_received(exchange);
                return send_and_close(exchange);
            }
            if (exchange.body_.size() + size > exchange.held_) {
                // A body of no declared length: counted against the budget
                // in steps, as it grows.
                const std::size_t wanted =
                    std::min(exchange.body_limit_,
                             std::max({exchange.body_.size() + size, exchange.held_ * 2, std::size_t{64 * 1024}}));
                if (!exchange.hold(wanted - exchange.held_)) {
                    exchange.without_room_ = true;
                    std::string().swap(exchange.body_);
                    exchange.body_handed_ = true;
                    transport.handler_.body_received(exchange);
                    return send_and_close(exchange);
                }
                exchange.body_.reserve(exchange.held_);
            }
            exchange.body_.append(upload_data, size);
            return MHD_YES;
        }
        if (!exchange.body_handed_) {
            exchange.body_handed_ = true;
            transport.handler_.body_received(exchange);
        }
        return answer_or_wait(exchange, true);
    }

    // A request's target has come, before its query is taken apart or its
    // headers read: its exchange begins here.
    static void* arrived(void* cls, const char* uri, MHD_Connection* connection) {
        auto exchange = std::make_unique<HttpExchange>();
        exchange->transport_ = static_cast<HttpTransport*>(cls);
        exchange->connection_ = connection;
        // The target is the library's own buffer, which it takes apart in
        // place itself.
        exchange->malformed_ = target_problem(const_cast<char*>(uri));
        return exchange.release();
    }

    static void completed(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode) {
        auto& transport = *static_cast<HttpTransport*>(cls);
        // The next request on the connection has its own deadline.
        reading_headers(transport, connection, true);
        const std::unique_ptr<HttpExchange> exchange(static_cast<HttpExchange*>(*context));
        if (!exchange) return;
        *context = nullptr;
        if (!exchange->begun_) return;  // its headers never came whole
        const double milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - exchange->started_).count();
        char line[512];
        std::snprintf(line, sizeof line, "%s \"%s %s\" %d %zu %.1fms\n", exchange->client_.c_str(),
                      loggable(exchange->method_).c_str(), loggable(exchange->path_).c_str(), exchange->status_,
                      exchange->bytes_, milliseconds);
        {
            const std::lock_guard<std::mutex> lock(transport.log_mutex_);
            transport.log_.write(line);
            transport.log_.flush();
        }
        {
            const std::lock_guard<std::mutex> lock(transport.flight_mutex_);
            --transport.in_flight_;
        }
        transport.flight_changed_.notify_all();
    }

    // A body that has come more slowly than the least rate, on average
    // since its headers, once its grace has passed.
    static bool too_slow(const TransportSettings& settings, const HttpExchange& exchange) {
        const auto elapsed = std::chrono::steady_clock::now() - exchange.headers_came_;
        if (elapsed < settings.body_grace) return false;
        const double seconds = std::chrono::duration<double>(elapsed).count();
        return static_cast<double>(exchange.body_received_) < seconds * static_cast<double>(settings.min_body_rate);
    }

    // A connection accepted or closed: kept in the list the watcher of the
    // deadlines reads.
    static void connection_changed(void* cls, MHD_Connection* connection, void** socket_context,
                                   MHD_ConnectionNotificationCode code) {
        auto& transport = *static_cast<HttpTransport*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (info == nullptr) return;
            auto* tracked = new (std::nothrow) Connection;
            if (tracked == nullptr) return;
            tracked->socket = info->connect_fd;
            tracked->since = std::chrono::steady_clock::now();
            const std::lock_guard<std::mutex> lock(transport.connections_mutex_);
            try {
                tracked->index = transport.connections_.size();
                transport.connections_.push_back(tracked);
            } catch (const std::bad_alloc&) {
                delete tracked;
                return;
            }
            *socket_context = tracked;
            return;
        }
        auto* tracked = static_cast<Connection*>(*socket_context);
        if (code != MHD_CONNECTION_NOTIFY_CLOSED || tracked == nullptr) return;
        {
            const std::lock_guard<std::mutex> lock(transport.connections_mutex_);
            std::vector<Connection*>& list = transport.connections_;
            list[tracked->index] = list.back();
            list[tracked->index]->index = tracked->index;
            list.pop_back();
        }
        delete tracked;
        *socket_context = nullptr;
    }

    // Whether the connection waits for a request's line and headers (from
    // now) or has had them.
    static void reading_headers(HttpTransport& transport, MHD_Connection* connection, bool reading) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        if (info == nullptr || info->socket_context == nullptr) return;
        auto* tracked = static_cast<Connection*>(info->socket_context);
        const std::lock_guard<std::mutex> lock(transport.connections_mutex_);
        tracked->reading_headers = reading;
        tracked->since = std::chrono::steady_clock::now();
    }

    // The library's own messages, on the log as it would write them; while
    // it starts, whether it could not start a thread.
    static void logger(void* cls, const char* format, va_list arguments) {
        auto& transport = *static_cast<HttpTransport*>(cls);
        char text[1024];
        std::vsnprintf(text, sizeof text, format, arguments);
        const std::string_view message(text);
        const std::lock_guard<std::mutex> lock(transport.log_mutex_);
        if (transport.starting_) {
            if (message.find("thread") != std::string_view::npos) transport.thread_failed_ = true;
            transport.start_messages_ += message;
            return;
        }
        transport.log_.write(message);
        transport.log_.flush();
    }
};

HttpTransport::HttpTransport(const TransportSettings& settings, ThreadPlaces places, HttpHandler& handler,
                             OutputStream& log, std::mutex& log_mutex)
    : settings_(settings), places_(std::move(places)), handler_(handler), log_(log), log_mutex_(log_mutex) {
    if (places_.count() == 0) {
        throw ThreadsNotStarted("cannot start a thread for the server's connections: no more threads can be started");
    }
    daemon_ = start(static_cast<unsigned>(places_.count()));
    // A pool that could not be had whole: one thread, then.
    if (daemon_ == nullptr && thread_failed_ && places_.count() > 1) {
        places_.keep(1);
        daemon_ = start(1);
    }
    const int error = errno;
    {
        const std::lock_guard<std::mutex> lock(log_mutex_);
        starting_ = false;
        if (!start_messages_.empty()) {
            log_.write(start_messages_);
            log_.flush();
        }
        start_messages_.clear();
    }
    errno = error;
    if (daemon_ != nullptr) {
        watcher_ = JobThread([this] { watch_deadlines(); });
        if (!watcher_.started()) {
            const std::lock_guard<std::mutex> lock(log_mutex_);
            log_.write(
                "qmxtrap: warning: no thread is left to watch the connections: a request's headers have no "
                "deadline but the connection's silence\n");
            log_.flush();
        }
    }
    if (daemon_ == nullptr) {
        if (thread_failed_) {
            throw ThreadsNotStarted(
                "cannot start a thread for the server's connections: no more threads can be started");
        }
        throw std::runtime_error("cannot listen on " + settings_.address + ":" + std::to_string(settings_.port) + ": " +
                                 std::strerror(errno));
    }
}

// One thread is the daemon's own; more are a pool.
MHD_Daemon* HttpTransport::start(unsigned threads) {
    {
        const std::lock_guard<std::mutex> lock(log_mutex_);
        start_messages_.clear();
        thread_failed_ = false;
    }
    sockaddr_storage address{};
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (settings_.address.find(':') != std::string::npos) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(settings_.port);
        if (inet_pton(AF_INET6, settings_.address.c_str(), &v6->sin6_addr) != 1) {
            throw std::runtime_error("invalid address " + settings_.address);
        }
        flags |= MHD_USE_IPv6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(settings_.port);
        if (inet_pton(AF_INET, settings_.address.c_str(), &v4->sin_addr) != 1) {
            throw std::runtime_error("invalid address " + settings_.address);
        }
    }
    // The pool's size is given only for a pool: the library says it ignores
    // a size of 0 or 1.
    MHD_OptionItem pool[] = {{threads > 1 ? MHD_OPTION_THREAD_POOL_SIZE : MHD_OPTION_END, threads, nullptr},
                             {settings_.per_address_limit > 0 ? MHD_OPTION_PER_IP_CONNECTION_LIMIT : MHD_OPTION_END,
                              settings_.per_address_limit, nullptr},
                             {MHD_OPTION_END, 0, nullptr}};
    // The items after an MHD_OPTION_END are not read: the ones not wanted
    // go last.
    if (pool[0].option == MHD_OPTION_END) std::swap(pool[0], pool[1]);
    return MHD_start_daemon(flags, settings_.port, nullptr, nullptr, &Calls::access, this, MHD_OPTION_EXTERNAL_LOGGER,
                            &Calls::logger, this, MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
                            MHD_OPTION_ARRAY, pool, MHD_OPTION_CONNECTION_LIMIT, settings_.connection_limit,
                            MHD_OPTION_CONNECTION_TIMEOUT, settings_.connection_timeout,
                            MHD_OPTION_CONNECTION_MEMORY_LIMIT, CONNECTION_MEMORY, MHD_OPTION_LISTEN_BACKLOG_SIZE,
                            1024u, MHD_OPTION_NOTIFY_COMPLETED, &Calls::completed, this, MHD_OPTION_URI_LOG_CALLBACK,
                            &Calls::arrived, this, MHD_OPTION_NOTIFY_CONNECTION, &Calls::connection_changed, this,
                            MHD_OPTION_END);
}

HttpTransport::~HttpTransport() { stop(); }

std::uint16_t HttpTransport::port() const {
    const MHD_DaemonInfo* info = daemon_ == nullptr ? nullptr : MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    return info == nullptr ? settings_.port : info->port;
}

void HttpTransport::quiesce() {
    if (daemon_ == nullptr) return;
    // The library still watches the listening socket until it has stopped:
    // it is closed after MHD_stop_daemon, never before.
    const MHD_socket listening = MHD_quiesce_daemon(daemon_);
    if (listening != MHD_INVALID_SOCKET) listening_ = listening;
}

void HttpTransport::wait_idle(int seconds) {
    std::unique_lock<std::mutex> lock(flight_mutex_);
    flight_changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return in_flight_ == 0; });
}

bool HttpTransport::hold_body(std::size_t size) {
    const std::lock_guard<std::mutex> lock(budget_mutex_);
    // One body alone is always held, whatever its size.
    if (bodies_held_ > 0 && bodies_held_ + size > settings_.body_budget) return false;
    bodies_held_ += size;
    return true;
}

void HttpTransport::release_body(std::size_t size) {
    const std::lock_guard<std::mutex> lock(budget_mutex_);
    bodies_held_ -= std::min<std::uint64_t>(size, bodies_held_);
}

void HttpTransport::watch_deadlines() {
    std::unique_lock<std::mutex> lock(connections_mutex_);
    while (watching_) {
        watch_wakes_.wait_for(lock, WATCH_PERIOD);
        const auto now = std::chrono::steady_clock::now();
        for (Connection* connection : connections_) {
            if (!connection->reading_headers || connection->shut ||
                now - connection->since <= settings_.header_deadline)
                continue;
            // The library sees the end of the connection and closes it; its
            // socket stays open until the library has been told it closed,
            // which waits for this lock.
            ::shutdown(connection->socket, SHUT_RDWR);
            connection->shut = true;
        }
    }
}

void HttpTransport::stop() {
    {
        const std::lock_guard<std::mutex> lock(connections_mutex_);
        watching_ = false;
    }
    watch_wakes_.notify_all();
    watcher_.join();
    if (daemon_ == nullptr) return;
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    places_ = ThreadPlaces();
    if (listening_ >= 0) close(listening_);
    listening_ = -1;
}

}  // namespace qmx::server
