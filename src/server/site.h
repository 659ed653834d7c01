// The pages and the JSON answers of the server, over one open crash store:
// what a GET asks, answered from memory or from a spool file. Everything a page shows from a trap file,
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
#include "server/http_message.h"
#include "store/crash_store.h"

namespace qmx::server {

// A JSON answer: the server's schema and version, then the members that
// `members` writes.
Response json_response(int status, const std::function<void(JsonWriter&)>& members);
// The JSON of an error answer, and an error page.
Response json_error(int status, const std::string& message);
Response page_error(int status, const std::string& message);

// The constant style sheet the pages link to.
const std::string& style_sheet();

// Thread contract: one call at a time, whatever the thread: the caller
// holds a lock around every call (one store connection for reading).
class Site {
public:
    explicit Site(store::CrashStore& store);

    // The answers to a GET (or HEAD), each of the paths its route names (the
    // route table of http_server.cpp), given the id the path holds.
    Response home(const Query& query);
    Response signature_page(const std::string& id, const Query& query);
    // The trap's page shows the first MiBs of its report; the whole report
    // is trap_text(), and with api_trap() and api_trap_file() is made into a
    // spool file and sent from it in pieces: none is held in memory whole.
    Response trap_page(const std::string& id);
    Response trap_text(const std::string& id);
    Response releases_page();
    Response search_page(const Query& query);
    Response api_signatures(const Query& query);
    Response api_signature(const std::string& id);
    Response api_trap(const std::string& id);
    Response api_trap_file(const std::string& id);
    // The files refused as no trap files, and the bytes kept of one.
    Response rejected_page();
    Response rejected_file(const std::string& id);

private:
    // What the trap page says after a trap's rules id.
    std::string rules_note(const std::string& trap_rules_id);
    // A run's text (the report, or the brief) as far as its first `limit`
    // bytes; `total` is the length of the whole.
    std::optional<std::string> trap_report(const store::StoredTrap& trap, bool brief, std::size_t limit,
                                           std::uint64_t& total, std::string& error);
    // The report (or the JSON report) in a spool file, as the answer.
    Response spooled_run(const store::StoredTrap& trap, bool json);

    store::CrashStore& store_;
};

// An id from a request: 8 to 64 hex digits, else none.
bool looks_like_id(const std::string& text);

}  // namespace qmx::server
