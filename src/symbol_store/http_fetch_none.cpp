// A build without an HTTP client (Windows, where Debian has no libcurl for
// mingw-w64): HTTP stores are refused with a line that says so.
#include "symbol_store/http_fetch.h"

namespace qmx {

bool http_client_built() { return false; }

void stop_http_fetches() {}

HttpFetch http_get(const std::string&, int, const HttpSettings&) {
    HttpFetch fetch;
    fetch.problem = "this build has no HTTP client";
    return fetch;
}

}  // namespace qmx
