// The HTTP server of "qmxtrap --store STORE serve": the transport
// (http_transport.h: libmicrohttpd in its own poll/epoll threads, a bounded
// pool, none per connection) and a table of routes, each a path pattern and
// what answers it: the pages and answers of site.h, the uploads of
// uploads.h (analysed by the add pipeline's workers and committed in groups
// by its one writer), a signature marked fixed.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "driver/command_line.h"
#include "store/database.h"
#include "platform/output_stream.h"
#include "signature/signature_rules.h"

namespace qmx::server {

struct ServerSettings {
    std::string store;
    store::StoreAccess access;          // what the command line allows its connections
    std::string address = "127.0.0.1";  // an IPv4 or IPv6 address
    std::uint16_t port = 8080;
    std::optional<std::string> upload_token;  // uploads are off without it
    std::optional<std::string> read_token;    // every read needs it when set
    std::uint64_t max_upload = 64ull << 20;
    CommandLine per_file;  // the analysis' options (-p, signature lists, ...)
    SignatureRules rules;
    unsigned threads = 4;           // the server's poll threads, at most
    unsigned analysis_threads = 4;  // the workers that analyse uploads, at most
    unsigned connection_limit = 4096;
    unsigned connection_timeout = 30;  // seconds without traffic
    unsigned per_address_limit = 64;   // connections from one address at once; 0: any
    unsigned query_timeout = 2000;     // milliseconds a read's query may run
    // The bytes of the answers to reads held at once (response_budget.h).
    std::uint64_t max_response_bytes = 256ull << 20;
    // Uploads refused as no trap files are kept this many days.
    std::int64_t rejected_days = 30;
};

// Thread contract: made, stopped and destroyed by one thread, its owner
// (the one that takes the signals); port(), say(), reload_symbols() and
// stop() are the owner's, though say() and reload_symbols() are safe on any
// thread. The requests are answered on the transport's threads and the
// uploads' writer.
class HttpServer {
public:
    // Opens the store for writing (made first when it takes uploads and
    // there is none) and once more for each poll thread, for reading;
    // starts its threads and listens; throws std::runtime_error (or the store's error) when it
    // cannot, ThreadsNotStarted when a thread it needs cannot be started,
    // having ended the threads it started.
    explicit HttpServer(ServerSettings settings, OutputStream& log);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The port it listens on (the one chosen when 0 was asked).
    std::uint16_t port() const;
    // A line on the log (standard error), between the access log's lines.
    void say(const std::string& line);
    // Reads the symbol files again at their next use.
    void reload_symbols();
    // Stops taking connections, lets the requests in flight finish (for at
    // most `grace_seconds`) and commits what they stored.
    void stop(int grace_seconds);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Constant-time comparison of a presented token with the right one.
bool same_token(const std::string& presented, const std::string& expected);

}  // namespace qmx::server
