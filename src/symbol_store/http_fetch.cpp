// The client is libcurl: TLS, redirects, proxies and timeouts as every
// other tool on the system takes them.
#include "symbol_store/http_fetch.h"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "jobs/job_thread.h"
#include "platform/output_file_calls.h"
#include "symbol_store/symbol_store_layout.h"

namespace qmx {

namespace {

std::atomic<bool> fetches_stopped{false};

// Called by libcurl about once a second, and as bytes come: a nonzero
// answer ends the transfer.
int check_stopped(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return fetches_stopped.load() ? 1 : 0; }

// The static flag is shared by all threads: the first caller runs libcurl's global set-up and the
// others wait until it is done, so http_get can be called from several threads without a set-up
// call of its own.
void initialise_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What write_body keeps between its calls for one transfer. libcurl reports a failed callback with
// one and the same code, so the two flags hold the reason apart for http_get's message.
struct Sink {
    int descriptor = -1;
    std::uint64_t max_bytes = 0;
    std::uint64_t written = 0;
    bool over_cap = false;
    bool write_failed = false;
};

// libcurl calls this for each piece of the body. Returning a count other than size * count makes
// the transfer fail, which is how both error paths stop it.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    Sink& sink = *static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    // Checked before writing, so that the cap also holds when the server announces no length. With
    // a cap of 100 and 90 written, a piece of 10 passes, while one of 11 ends the transfer with 90
    // bytes in the file.
    if (sink.written + bytes > sink.max_bytes) {
        sink.over_cap = true;
        return 0;  // ends the transfer
    }
    std::size_t done = 0;
    while (done < bytes) {
        // A write may take fewer bytes than it was given, so the rest is offered again. Zero
        // counts as a failure, or the loop might not end.
        const long long put = write_descriptor(sink.descriptor, data + done, bytes - done);
        if (put <= 0) {
            sink.write_failed = true;
            return 0;
        }
        done += static_cast<std::size_t>(put);
    }
    sink.written += bytes;
    return bytes;
}

// What the headers of the answers said: the target of the last redirect,
// for the message when it is refused, and the content coding of the last
// answer. No coding is asked for, so a body sent encoded (gzip) is refused:
// it is not the file.
struct Headers {
    std::string location;
    std::string encoding;
};

bool starts_with_name(std::string_view line, std::string_view name) {
    if (line.size() <= name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] - 'A' + 'a') : line[i];
        if (c != name[i]) return false;
    }
    return true;
}

constexpr std::string_view IDENTITY = "identity";  // the one coding that is the file itself

std::string value_of(std::string_view line, std::size_t name_size) {
    std::string_view value = line.substr(name_size);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
        value.remove_suffix(1);
    }
    return std::string(value.substr(0, 2048));
}

std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
    Headers& headers = *static_cast<Headers*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    constexpr std::string_view LOCATION = "location:";
    constexpr std::string_view ENCODING = "content-encoding:";
    if (line.starts_with("HTTP/")) {
        headers.encoding.clear();  // a new answer (after a redirect)
    } else if (starts_with_name(line, LOCATION)) {
        headers.location = value_of(line, LOCATION.size());
    } else if (starts_with_name(line, ENCODING)) {
        headers.encoding = value_of(line, ENCODING.size());
    }
    return bytes;
}

struct EasyCloser {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct ListCloser {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

bool http_client_built() { return true; }

void stop_http_fetches() { fetches_stopped.store(true); }

HttpFetch http_get(const std::string& url, int descriptor, const HttpSettings& settings) {
    initialise_once();
    HttpFetch fetch;
    if (fetches_stopped.load()) {
        fetch.problem = "not fetched: the program is stopping";
        return fetch;
    }
    const std::unique_ptr<CURL, EasyCloser> handle(curl_easy_init());
    if (!handle) {
        fetch.problem = "the HTTP client could not be started";
        return fetch;
    }
    CURL* curl = handle.get();
    char error[CURL_ERROR_SIZE] = {};
    Sink sink{descriptor, settings.max_bytes};
    const bool https = url.starts_with("https://");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Never from https to http: a redirect keeps to the scheme it began with
    // or goes up to https.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, settings.connect_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, settings.total_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, LOW_SPEED_BYTES);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, LOW_SPEED_SECONDS);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_stopped);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.ca_file->c_str());
    if (settings.bearer_token) {
        // Sent to the store's own host alone: libcurl drops it on a redirect
        // to another host.
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
        curl_easy_setopt(curl, CURLOPT_XOAUTH2_BEARER, settings.bearer_token->c_str());
    }
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.max_bytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "qmxtrap");
    Headers headers;
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, read_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    // libcurl looks a host name up on a thread of its own: that thread has
    // its place in the program's budget while the fetch goes on. Without
    // one the fetch is tried all the same (an address needs no lookup); a
    // lookup whose thread the system refuses is a failed fetch.
    const ThreadPlaces lookup_thread = ThreadPlaces::take(1);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (result == CURLE_OK) {
        const bool encoded = !headers.encoding.empty() && !(headers.encoding.size() == IDENTITY.size() &&
                                                            starts_with_name(headers.encoding + " ", IDENTITY));
        if (status == 200 && encoded) {
            fetch.problem = "sent with Content-Encoding " + headers.encoding + ", which is refused";
        } else if (status == 200) {
            fetch.outcome = HttpFetch::Outcome::fetched;
        } else {
            fetch.outcome = status == 404 || status == 410 ? HttpFetch::Outcome::missing : HttpFetch::Outcome::failed;
            fetch.problem = "HTTP status " + std::to_string(status);
            fetch.store_failed = status >= 500;
        }
        return fetch;
    }
    if (result == CURLE_ABORTED_BY_CALLBACK) {
        fetch.problem = "stopped: the program is stopping";
        return fetch;
    }
    // What asking again soon would meet again: the store or the way to it.
    fetch.store_failed = result == CURLE_OPERATION_TIMEDOUT || result == CURLE_PARTIAL_FILE ||
                         result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
                         result == CURLE_COULDNT_RESOLVE_PROXY || result == CURLE_RECV_ERROR ||
                         result == CURLE_SEND_ERROR || result == CURLE_GOT_NOTHING;
    if (sink.over_cap || result == CURLE_FILESIZE_EXCEEDED) {
        fetch.problem = "larger than the size cap of " + std::to_string(settings.max_bytes) + " bytes";
    } else if (sink.write_failed) {
        fetch.problem = "the cache file could not be written";
    } else if (result == CURLE_UNSUPPORTED_PROTOCOL && status >= 300 && status < 400) {
        fetch.problem = "redirected to " +
                        (headers.location.empty() ? std::string("another scheme") : shown_store(headers.location)) +
                        ", which is refused (never from https to http)";
    } else if (result == CURLE_TOO_MANY_REDIRECTS) {
        fetch.problem = "more than 5 redirects";
    } else if (result == CURLE_OPERATION_TIMEDOUT && std::string_view(error).starts_with("Operation too slow")) {
        fetch.problem = "too slow (fewer than " + std::to_string(LOW_SPEED_BYTES) + " bytes a second for " +
                        std::to_string(LOW_SPEED_SECONDS) + " seconds)";
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
        fetch.problem = "timed out (" + std::string(error[0] != 0 ? error : curl_easy_strerror(result)) + ")";
    } else {
        fetch.problem = error[0] != 0 ? std::string(error) : std::string(curl_easy_strerror(result));
    }
    return fetch;
}

}  // namespace qmx
