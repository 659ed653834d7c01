// The pages and the JSON answers of the server, over one open crash store:
// what a GET asks, answered whole. Everything a page shows from a trap file,
// a symbol file or the request is escaped for where it goes (html.h); ids
// from the request are only ever looked up in the store.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json_writer.h"
#include "store/crash_store.h"

namespace qmx::server {

struct Response {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // besides the ones every answer has
};

struct Query {
    std::map<std::string, std::string> values;  // the first of each name
    std::optional<std::string> get(const std::string& name) const;
};

// A JSON answer: the server's schema and version, then the members that
// `members` writes.
Response json_response(int status, const std::function<void(JsonWriter&)>& members);
// The JSON of an error answer, and an error page.
Response json_error(int status, const std::string& message);
Response page_error(int status, const std::string& message);

// The constant style sheet the pages link to.
const std::string& style_sheet();

class Site {
public:
    // Not for several threads at once: the server calls it under the lock
    // of its one reading connection to the store (HttpServer's reader).
    explicit Site(store::CrashStore& store);

    // A GET (or HEAD) of `path`; none when no page or answer has that path.
    std::optional<Response> get(const std::string& path, const Query& query);

private:
    Response home(const Query& query);
    Response signature_page(const std::string& id, const Query& query);
    Response trap_page(const std::string& id);
    Response releases_page();
    Response search_page(const Query& query);
    Response api_signatures(const Query& query);
    Response api_signature(const std::string& id);
    Response api_trap(const std::string& id);
    Response api_trap_file(const std::string& id);

    std::optional<std::string> trap_report(const store::StoredTrap& trap, bool brief, std::string& error);

    store::CrashStore& store_;
};

// An id from a request: 8 to 64 hex digits, else none.
bool looks_like_id(const std::string& text);

}  // namespace qmx::server
