// The server's transport: libmicrohttpd, in a bounded pool of poll/epoll
// threads (none per connection), taking requests and their bodies and
// sending their answers (from memory, never copied, or in pieces from a
// file), with one line of access log for each request.
// What a request is answered with is its handler's: the transport knows no
// path.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "jobs/job_thread.h"
#include "platform/output_stream.h"
#include "server/http_message.h"

struct MHD_Connection;

namespace qmx::server {
// The query arguments a request may have; with more it is refused (400), and
// with more than MAX_QUERY_ARGUMENTS_HELD, which could not all be held in a
// request's memory, 431.
inline constexpr std::size_t MAX_QUERY_NAMES = 32;
inline constexpr std::size_t MAX_QUERY_ARGUMENTS_HELD = 256;
// The least rate of a body, in bytes a second (TransportSettings).
inline constexpr std::size_t MIN_BODY_RATE = 1024;
// The most of a body in a file (Response::file) that is read at once.
inline constexpr std::size_t RESPONSE_FILE_PIECE = 32 * 1024;
}  // namespace qmx::server

struct MHD_Daemon;

namespace qmx::server {

// One request, from its headers to its answer.
// Thread contract: made and read on the transport's thread that runs the
// request; answer() may be called once from any thread, the request's own
// or another (which then resumes the request). The exchange lives until
// answered: after answer() it is the transport's alone.
class HttpTransport;

class HttpExchange {
public:
    HttpExchange() = default;
    ~HttpExchange();
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;
    const std::string& method() const { return method_; }
    const std::string& path() const { return path_; }
    const std::string& client() const { return client_; }
    // The request line's version ("HTTP/1.1").
    const std::string& version() const { return version_; }
    // The port the connection came to.
    std::uint16_t port() const;
    // A header of the request; none when it has none of that name. Only
    // until answer().
    std::optional<std::string> header(const char* name) const;
    // The request's query (at most MAX_QUERY_NAMES names: a request with
    // more is malformed()). Only until answer().
    Query query() const;
    // What makes the request one that is answered by its status alone: a
    // NUL in its path or query, more query arguments than are taken, a body
    // framed twice (Content-Length with Transfer-Encoding, or two
    // Content-Lengths). None for a request that is well formed.
    struct Malformed {
        int status;
        std::string reason;
    };
    const std::optional<Malformed>& malformed() const { return malformed_; }

    // From begin(): the body is wanted, up to `limit` bytes; the handler's
    // body_received() is called once all of it has come (or when it is
    // refused as it comes: body_too_large(), body_without_room(),
    // body_too_slow()). The bytes it
    // declares (Content-Length) are counted against the transport's budget
    // of bodies held at once, from now until the exchange ends: false, with
    // no body taken, when the budget has no room for them now (a body sent
    // in chunks is counted as it comes, and is body_without_room() when it
    // passes the budget).
    bool take_body(std::size_t limit);
    bool body_too_large() const { return too_large_; }
    bool body_without_room() const { return without_room_; }
    // The body came more slowly than the least rate (min_body_rate).
    bool body_too_slow() const { return too_slow_; }
    std::string& body() { return body_; }

    void answer(Response response);

private:
    friend class HttpTransport;
    struct Access;

    // Counts `size` more bytes against the budget for this body.
    bool hold(std::size_t size);

    HttpTransport* transport_ = nullptr;
    MHD_Connection* connection_ = nullptr;
    bool begun_ = false;
    std::optional<Malformed> malformed_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point headers_came_;
    std::string method_, path_, version_, client_;
    bool body_wanted_ = false;
    bool answer_next_ = false;  // answered at the library's next call
    std::size_t body_limit_ = 0;
    bool too_large_ = false;
    bool without_room_ = false;
    bool too_slow_ = false;
    bool body_handed_ = false;
    std::size_t held_ = 0;           // bytes counted against the budget
    std::size_t body_received_ = 0;  // bytes of the body that came, kept or not
    std::string body_;
    // Between the handler's threads and the transport's.
    std::mutex mutex_;
    bool answered_ = false;
    std::optional<Response> response_;
    bool suspended_ = false;
    bool sent_ = false;
    int status_ = 0;
    std::size_t bytes_ = 0;
};

// What the transport calls, on its own threads, several at once.
class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    // The request's line and headers have come: answer() it now, or
    // take_body().
    virtual void begin(HttpExchange& exchange) = 0;
    // The body has come (or too much of it: body_too_large()): answer() it,
    // now or later from another thread.
    virtual void body_received(HttpExchange& exchange) = 0;
};

struct TransportSettings {
    std::string address = "127.0.0.1";  // an IPv4 or IPv6 address
    std::uint16_t port = 8080;
    unsigned connection_limit = 4096;
    unsigned connection_timeout = 30;  // seconds without traffic
    // Connections from one address at once (0: any number, as behind a proxy).
    unsigned per_address_limit = 64;
    // The time a request's line and headers may take to come, from the
    // connection's start or the end of the request before; beyond it the
    // connection is shut down, however much trickles in.
    std::chrono::milliseconds header_deadline{10000};
    // The least rate of a body, in bytes a second, averaged from its start,
    // once body_grace has passed; a slower one is answered 408 and closed.
    std::size_t min_body_rate = MIN_BODY_RATE;
    std::chrono::milliseconds body_grace{10000};
    // The bytes of the bodies held at once, over every request.
    std::uint64_t body_budget = 128ull << 20;
};

// The transport could not start the threads it runs on.
class ThreadsNotStarted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thread contract: made, stopped and destroyed by one thread, its owner;
// port(), quiesce(), wait_idle() and stop() are the owner's. The handler
// and the log (under `log_mutex`) are called on the transport's threads.
// Besides the connection threads it runs one of its own, the watcher of
// the deadlines of requests' headers (none when no thread is left for it:
// the log says so).
class HttpTransport {
public:
    // Listens and starts one connection thread for each of `places` (at
    // least one), which it holds while they run. Throws ThreadsNotStarted
    // when no thread could be started, std::runtime_error when it cannot
    // listen.
    HttpTransport(const TransportSettings& settings, ThreadPlaces places, HttpHandler& handler, OutputStream& log,
                  std::mutex& log_mutex);
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // The port it listens on (the one chosen when 0 was asked).
    std::uint16_t port() const;
    // Takes no new connection from now on.
    void quiesce();
    // Waits until no request is in flight, for at most `seconds`.
    void wait_idle(int seconds);
    // Closes every connection and ends the threads.
    void stop();

    struct Calls;
    struct Connection;

private:
    friend class HttpExchange;
    MHD_Daemon* start(unsigned threads);
    // Counts bytes against the budget of bodies held; false when it has no
    // room for them.
    bool hold_body(std::size_t size);
    void release_body(std::size_t size);
    // Shuts down, every so often, the connections whose request line and
    // headers are late.
    void watch_deadlines();

    TransportSettings settings_;
    ThreadPlaces places_;
    HttpHandler& handler_;
    OutputStream& log_;
    std::mutex& log_mutex_;
    // While it starts: whether libmicrohttpd said it could not start a
    // thread, and what it said (written to the log once it has started, or
    // given up, without the lines of an attempt tried again).
    std::atomic<bool> starting_{true};
    std::atomic<bool> thread_failed_{false};
    std::string start_messages_;  // under log_mutex_

    std::mutex flight_mutex_;
    std::condition_variable flight_changed_;
    std::size_t in_flight_ = 0;

    std::mutex budget_mutex_;
    std::uint64_t bodies_held_ = 0;  // under budget_mutex_

    // The open connections, for their deadlines (under connections_mutex_,
    // which the watcher holds while it shuts one down, so that its socket
    // is not closed under it).
    std::mutex connections_mutex_;
    std::condition_variable watch_wakes_;
    bool watching_ = true;  // under connections_mutex_
    std::vector<Connection*> connections_;
    JobThread watcher_;

    MHD_Daemon* daemon_ = nullptr;
    // The listening socket, once quiesce() has taken it from the library.
    int listening_ = -1;
};

}  // namespace qmx::server
