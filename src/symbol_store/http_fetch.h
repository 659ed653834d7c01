// One GET of a store's file over HTTP or HTTPS, into an open file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qmx {

struct HttpSettings {
    long connect_timeout_ms = 5000;
    long total_timeout_ms = 60000;
    std::uint64_t max_bytes = 64ull << 20;
    std::optional<std::string> ca_file;       // a private authority, besides none of the system's
    std::optional<std::string> bearer_token;  // sent as "Authorization: Bearer ..."; never shown
};

// A transfer that brings fewer than LOW_SPEED_BYTES a second for
// LOW_SPEED_SECONDS on end is ended: a store that trickles.
inline constexpr long LOW_SPEED_BYTES = 1024;
inline constexpr long LOW_SPEED_SECONDS = 10;

struct HttpFetch {
    enum class Outcome { fetched, missing, failed };
    Outcome outcome = Outcome::failed;
    std::string problem;  // why it failed (or "HTTP status 404" for a missing file)
    // A failure of the store or of the way to it (a timeout, a status of
    // 500 or more, a body cut short, no connection), which asking again
    // soon would most likely meet again.
    // A fetch ended by stop_http_fetches() is none: it says nothing of the
    // store.
    bool store_failed = false;
};

// False in a build without an HTTP client (Windows).
bool http_client_built();

// GETs the URL into the file open for writing as `descriptor`: TLS
// verification always on, at most 5 redirects and none from https to
// http, the proxy that libcurl's usual variables name, the low-speed limit
// above, the timeouts and the size cap of `settings`. 200 is fetched, 404
// and 410 missing, anything else failed. Safe in several threads at once. The token appears in no
// problem's text.
HttpFetch http_get(const std::string& url, int descriptor, const HttpSettings& settings);

// Ends the fetches under way within about a second (through each
// transfer's progress callback), and fails every later one at once, for
// the rest of the process: a server that is stopping. Safe on any thread.
void stop_http_fetches();

}  // namespace qmx
