/*
 * Answers the server's requests from one crash store: HTML pages for people, JSON and raw files
 * for programs. Query values are checked into filters and page numbers, where a bad one ends in a
 * 400; ids are checked for their form, then resolved by the store, and an unknown one ends in a
 * 404. Lists come from store queries, while a trap's brief and report are made anew by running the
 * analysis over the stored trap. Pages hold a bounded start of that text; whole reports and trap
 * files go through a spool file that the answer holds. The page frame takes its body as markup, so
 * each builder escapes what it inserts.
 */
#include "server/site.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "driver/command_line.h"
#include "driver/run.h"
#include "json/json_writer.h"
#include "platform/file_access.h"
#include "platform/output_stream.h"
#include "server/html.h"
#include "server/page_charts.h"
#include "server/page_parts.h"
#include "trapfile/release_text.h"
#include "store/store_json.h"
#include "store_cli/store_analysis.h"
#include "store/store_browse.h"
#include "store/stored_names.h"

namespace qmx::server {

namespace {

// The page size when a request names none. search_page also falls back to it after a refused
// per_page, to go on collecting problems.
constexpr std::int64_t PAGE_SIZE = 50;
// The most signatures one request can ask for. The home page also reads this many before it
// filters them by text.
constexpr std::int64_t API_LIMIT_MAX = 1000;
constexpr int SERVER_JSON_VERSION = 1;
// The most of a trap's report, and of its brief, a page shows (escaped);
// the whole of them is the text at /traps/ID/report.txt, the JSON and the
// trap file.
constexpr std::size_t PAGE_REPORT_BYTES = 4u << 20;
constexpr std::size_t PAGE_BRIEF_BYTES = 1u << 20;
// A stored trap is run from its bytes in memory up to this size, else from a
// spool file: each poll thread may be running one.
constexpr std::uint64_t MEMORY_TRAP_BYTES = 4u << 20;
// The text of a run, escaped, is made a piece at a time, so that none is
// escaped far past what a page shows.
constexpr std::size_t ESCAPED_PIECE = 4096;
// The home page's trend: the days it shows without a period, and at most.
constexpr std::int64_t TREND_DAYS = 30;
constexpr std::size_t CHART_DAYS = 400;

// The title is escaped here but the body is not: it must be finished markup, with values from the
// store or the request escaped by the caller.
std::string page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head>" + page_head() + "<title>" + html(title) +
           " - qmxtrap</title></head>\n<body><header><nav>"
           "<a href=\"/\">Top crashes</a> <a href=\"/releases\">Releases</a> <a href=\"/search\">Search</a>"
           "</nav></header>\n<main>\n" +
           body + "</main></body></html>\n";
}

// Status and content type stay as Response sets them by default; a caller with another status sets
// it afterwards, as page_error does.
Response html_response(const std::string& title, const std::string& body) {
    Response response;
    response.body = page(title, body);
    return response;
}

// Eight digits with leading zeros, so that codes line up: 5 becomes 00000005. A trap without a
// code gives an empty cell.
std::string hex_code(std::optional<std::uint32_t> code) {
    if (!code) return "";
    char text[16];
    std::snprintf(text, sizeof text, "%08x", *code);
    return text;
}

// "2027-01-05T10:00:00.000" as "2027-01-05 10:00:00"; fields of no time as
// "no date".
std::string shown_time(const std::string& dump) {
    // The check comes first because the cut below relies on the fixed layout: the first 19
    // characters are the date and the time to the second, with the T at index 10.
    if (!store::is_dump_time(dump)) return "no date";
    std::string text = dump.substr(0, 19);
    if (text.size() > 10 && text[10] == 'T') text[10] = ' ';
    return text;
}

// "1 trap", "2 traps".
std::string counted(std::int64_t count, const std::string& thing) {
    // Adds only a plain s, so it suits regular nouns; zero takes the plural too, as in "0 traps".
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// The first ten characters are the date, YYYY-MM-DD. Days in this form compare as text in the
// order of time, which the home page relies on.
std::string day_of(const std::string& dump) { return dump.substr(0, 10); }

// Reads a decimal count and lowers it to the maximum: with a maximum of 1000, 5000 gives 1000. Ten
// digits or more are refused and not lowered, which also keeps the sum from overflowing. Zero
// comes back as 0, for the caller to judge.
std::optional<std::int64_t> count_of(const std::optional<std::string>& text, std::int64_t maximum) {
    if (!text || text->empty() || text->size() > 9) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return std::min(value, maximum);
}

// A decimal number from 0 to `maximum`, else none (nothing is clamped).
std::optional<std::int64_t> number_of(const std::optional<std::string>& text, std::int64_t maximum) {
    // Twelve digits stay far below the 64-bit limit, so the sum cannot overflow, and they leave
    // room for the largest process id, 4294967295, which has ten.
    if (!text || text->empty() || text->size() > 12) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > maximum) return std::nullopt;
    return value;
}

// The page a list is asked for: 1 when none is given, none when it is not
// a number from 1 to MAX_PAGE.
constexpr std::int64_t MAX_PAGE = 1000000;
constexpr const char* INVALID_PAGE = "invalid page (a number from 1 to 1000000)";
std::optional<std::int64_t> page_of(const Query& query) {
    const std::optional<std::string> text = query.get("page");
    // An empty value counts as not given, as a form sends its blank fields with empty values.
    if (!text || text->empty()) return 1;
    const std::optional<std::int64_t> page = number_of(text, MAX_PAGE);
    // number_of accepts zero, but pages count from 1: page 0 would make the offset computed from
    // it negative.
    if (!page || *page == 0) return std::nullopt;
    return page;
}

// How many traps a page of a list shows: PAGE_SIZE when not given, none
// when it is not a number from 1 to MAX_PER_PAGE.
constexpr std::int64_t MAX_PER_PAGE = 1000;
constexpr const char* INVALID_PER_PAGE = "invalid per_page (a number from 1 to 1000)";
std::optional<std::int64_t> per_page_of(const Query& query) {
    // Follows the rule of page_of: blank means the default, and zero is refused, here because it
    // would be a divisor in the count of pages.
    const std::optional<std::string> text = query.get("per_page");
    if (!text || text->empty()) return PAGE_SIZE;
    const std::optional<std::int64_t> size = number_of(text, MAX_PER_PAGE);
    if (!size || *size == 0) return std::nullopt;
    return size;
}

// The last page is named only when the caller knows it. A signature has a trap count to work it
// out from; a search does not count its matches and passes none.
std::string past_the_last_page(std::int64_t page, std::optional<std::int64_t> last) {
    return "there is no page " + std::to_string(page) + (last ? " (the last is " + std::to_string(*last) + ")" : "");
}

// Reads a 32-bit hex number, with or without 0x: 0xC0000005 and c0000005 give the same value. The
// text is taken by value because the prefix is cut from it. "0x" alone leaves nothing and is
// refused, and the limit of eight digits keeps the value from losing its high bits.
std::optional<std::uint32_t> hex32_of(std::string text) {
    if (text.starts_with("0x") || text.starts_with("0X")) text.erase(0, 2);
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        // The digit is still -1 when none of the three ranges matched, so any other character
        // refuses the whole text.
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

// A form's text field, its value kept.
std::string field(const std::string& label, const std::string& name, const Query& query, const char* type = "text") {
    // Only the label and the value are escaped; name and type go in as they are and must be
    // constants of the code. The value from the request is put back so that a form keeps what was
    // typed.
    return "<label>" + html(label) + " <input type=\"" + type + "\" name=\"" + name + "\" value=\"" +
           html_path_text(query.get(name).value_or("")) + "\"></label> ";
}

// The query as a URL's query, with `name` set to `value`.
std::string with_value(const std::string& path, const Query& query, const std::string& name, const std::string& value) {
    // Works on a copy of the values, so the request's query stays as it was. Blank ones are
    // dropped to keep links short, and names and values are encoded one by one. With
    // module=abc&page=2 and page set to 3, the result for /search is /search?module=abc&page=3.
    std::string url = path + "?";
    bool first = true;
    std::map<std::string, std::string> values = query.values;
    values[name] = value;
    for (const auto& [key, given] : values) {
        if (given.empty()) continue;
        if (!first) url += "&";
        url += url_part(key) + "=" + url_part(given);
        first = false;
    }
    return url;
}

// Links to the previous and the next page of a list.
std::string pager(const std::string& path, const Query& query, std::int64_t page_number, bool more) {
    // The links carry the whole query, so the filters and the page size hold from page to page.
    // The finished URL is escaped once more, because its & must be written &amp; inside an
    // attribute.
    std::string links = "<p class=\"pager\">";
    if (page_number > 1) {
        links += "<a rel=\"prev\" href=\"" + html(with_value(path, query, "page", std::to_string(page_number - 1))) +
                 "\">Newer</a> ";
    }
    links += "Page " + std::to_string(page_number);
    // `more` comes from the caller, which asks the store for one row beyond the page to find out;
    // no count of all rows is needed.
    if (more) {
        links += " <a rel=\"next\" href=\"" + html(with_value(path, query, "page", std::to_string(page_number + 1))) +
                 "\">Older</a>";
    }
    return links + "</p>\n";
}

std::string signature_link(const std::string& id, const std::string& text) {
    return "<a href=\"/signatures/" + url_part(id) + "\">" + html(text) + "</a>";
}

// The text shows the first 16 characters of the id, while the link holds all of it.
std::string trap_link(const std::string& id) {
    return "<a class=\"id\" href=\"/traps/" + url_part(id) + "\">" + html(id.substr(0, 16)) + "</a>";
}

// The search page asks for the signature column. A signature's own page leaves it out, since the
// rows there share one signature. The header and the cells test the same flag and must stay in
// step.
std::string trap_table(const std::vector<store::TrapLine>& traps, bool with_signature) {
    std::string table =
        "<table class=\"traps\"><thead><tr><th>Trap</th><th>Dump time</th><th>Release</th>"
        "<th>Pid</th><th>Exception</th>";
    if (with_signature) table += "<th>Signature</th>";
    table += "<th>Likely cause</th></tr></thead><tbody>\n";
    for (const store::TrapLine& trap : traps) {
        table += "<tr><td>" + trap_link(trap.trap_id) + (trap.damaged ? " <span class=\"mark\">cut short</span>" : "") +
                 "</td><td>" + html(shown_time(trap.dump_time)) + "</td><td>" + html(trap.release) + "</td><td>" +
                 std::to_string(trap.pid) + "</td><td>" + html(hex_code(trap.exception_code)) + "</td>";
        if (with_signature) table += "<td>" + signature_link(trap.signature_id, trap.signature) + "</td>";
        table += "<td>" + html(trap.likely_cause.value_or("")) + "</td></tr>\n";
    }
    return table + "</tbody></table>\n";
}

// The start of a run's text for a <pre>, escaped: at most `limit` bytes of
// it, cut after the last whole line that fits (inside the first line when
// not even that one does). `shown` is how many bytes of the text it holds.
std::string escaped_start(std::string_view text, std::size_t limit, std::size_t& shown) {
    // Works line by line and counts the limit in escaped bytes but `shown` in bytes of the text,
    // as the two differ where a character becomes an entity.
    std::string escaped;
    shown = 0;
    while (shown < text.size()) {
        const std::size_t line_end = text.find('\n', shown);
        const std::size_t end = line_end == std::string_view::npos ? text.size() : line_end + 1;
        std::string line;
        std::size_t at = shown;
        // `at` passes the end only when each piece of the line fitted. A line of 5000 bytes takes
        // pieces of 4096 and 904 and leaves `at` 8192 past its start.
        for (; at < end; at += ESCAPED_PIECE) {
            std::string piece = html(text.substr(at, std::min(ESCAPED_PIECE, end - at)));
            if (escaped.size() + line.size() + piece.size() > limit) break;
            line += piece;
        }
        // The loop was left early, so this line does not fit. With whole lines before it, the text
        // ends at the last of them.
        if (at < end) {
            if (!escaped.empty()) break;
            // Not even the first line fits: as much of it as does.
            escaped = std::move(line);
            // Keeps the pieces that fitted, then goes on a byte at a time, so that an entity goes
            // in whole or not at all. With a limit of 10, "abcdefg<xyz" gives "abcdefg": the 4
            // bytes of &lt; would make 11, so `shown` is 7.
            shown = at;
            for (; shown < end; ++shown) {
                const std::string one = html(text.substr(shown, 1));
                if (escaped.size() + one.size() > limit) break;
                escaped += one;
            }
            break;
        }
        escaped += line;
        shown = end;
    }
    return escaped;
}

// Where the whole of a trap's report is, for a page that shows only its start.
std::string whole_report_links(const std::string& id) {
    // Of the three links, the first two make the report again in full when they are followed, and
    // the last gives the stored bytes.
    return "<a href=\"/traps/" + url_part(id) + "/report.txt\">text</a>, <a href=\"/api/traps/" + url_part(id) +
           "\">JSON report</a>, <a href=\"/api/traps/" + url_part(id) + "/file\">trap file</a>";
}

// Appends a run's text in a <pre class="`name`">, or its start and a note
// that says where the rest is when it is longer than `limit`.
void append_pre(std::string& body, const std::string& name, const std::string& text, std::uint64_t total,
                std::size_t limit, const std::string& id) {
    std::size_t shown = 0;
    const std::string escaped = escaped_start(text, limit, shown);
    // `total` is the size of the whole output, whereas `text` may already have been cut at the
    // limit when it was captured. Comparing with the total catches both that cut and one made here
    // because escaping made the text longer.
    if (shown < total) {
        body += "<p class=\"cut\">This " + name + " is " + std::to_string(total) +
                " bytes long: the page shows its first " + std::to_string(shown) +
                ". The whole of it: " + whole_report_links(id) + ".</p>\n";
    }
    body += "<pre class=\"" + name + "\">";
    body += escaped;
    body += "</pre>\n";
}

// A spool file for an answer's body; none (with the answer that says why)
// when none can be made.
std::shared_ptr<std::FILE> spool_for_answer(std::optional<Response>& failed, bool api) {
    // The caller must test the result before using it: exactly when it is null, `failed` holds the
    // answer to send. `api` chooses between a JSON error and an error page.
    int error = 0;
    std::FILE* const stream = open_spool_file(error);
    if (stream == nullptr) {
        const std::string text =
            std::string("the answer could not be made: no spool file (") + std::strerror(error) + ")";
        failed = api ? json_error(503, text) : page_error(503, text);
        return nullptr;
    }
    // The deleter closes the file once its last holder is gone. The answer keeps a share, so the
    // file outlives the function that filled it.
    return std::shared_ptr<std::FILE>(stream, [](std::FILE* opened) { std::fclose(opened); });
}

void write_summary(JsonWriter& json, const store::SignatureSummary& summary) {
    store::write_signature_summary_members(json, summary);
}


// The filter of the home page and of GET /api/signatures; a problem is the
// text of a 400.
std::optional<std::string> top_filter(store::CrashStore& store, const Query& query, store::TopFilter& filter,
                                      bool default_release) {
    // "all" is an explicit wish for no release filter and keeps the default below from applying. A
    // blank release counts as not given.
    if (const std::optional<std::string> release = query.get("release"); release && !release->empty()) {
        if (*release != "all") {
            filter.release_number = parse_release_number(*release);
            if (!filter.release_number) return "invalid release (one to four hex digits, or all)";
        }
    } else if (default_release && !query.get("since") && !query.get("until")) {
        filter.release_number = store.default_release();
    }
    // Both ends are parsed alike into keys in the store's form of time. A blank field leaves its
    // end open.
    for (auto [name, target] : {std::pair{"since", &filter.since}, std::pair{"until", &filter.until}}) {
        const std::optional<std::string> given = query.get(name);
        if (!given || given->empty()) continue;
        *target = store::dump_key_of_time(*given);
        if (!*target) return std::string("invalid ") + name + " (2027-01-05 or 2027-01-05T08:00Z)";
    }
    // The keys are text in one fixed layout, so comparing them compares the times. Equal ends are
    // allowed.
    if (filter.since && filter.until && *filter.since > *filter.until) {
        return "invalid period (since is after until)";
    }
    // At least this severity; "all" or nothing for every signature.
    if (const std::optional<std::string> severity = query.get("severity");
        severity && !severity->empty() && *severity != "all") {
        filter.severity = store::severity_named(*severity);
        if (!filter.severity) return "invalid severity (high, medium, low, none or all)";
    }
    if (const std::optional<std::string> limit = query.get("limit"); limit && !limit->empty()) {
        // A limit above the maximum is lowered to it without a message, although the problem text
        // gives the range; zero, letters and ten or more digits are refused.
        const std::optional<std::int64_t> count = count_of(limit, API_LIMIT_MAX);
        if (!count || *count == 0) return "invalid limit (1 to 1000)";
        filter.limit = *count;
    }
    return std::nullopt;
}

// What the trap's symbol files were when it was added, slot by slot; a
// trap stored before the store kept this says so.
std::string symbol_files_section(const std::vector<store::SymbolSlotFacts>& slots) {
    std::string section = "<h2>Symbol files</h2>\n";
    // No slots at all means that the facts were not kept, which is not the same as files that were
    // missing, so the page says so in words and shows no empty table.
    if (slots.empty()) return section + "<p>Not known: the trap was stored before the store kept them.</p>\n";
    section +=
        "<table class=\"symbol-files\"><thead><tr><th>Slot</th><th>Module</th><th>Symbol file</th>"
        "<th>Trap's time stamp</th><th>Symbol file's time stamp</th></tr></thead><tbody>\n";
    for (const store::SymbolSlotFacts& slot : slots) {
        std::string state;
        switch (slot.state) {
            case store::SymbolFileState::found:
                state = "found";
                break;
            case store::SymbolFileState::missing:
                state = "missing";
                // The reason is optional even for a missing file; without one the cell says just
                // "missing".
                if (slot.reason) {
                    switch (*slot.reason) {
                        case store::MissingReason::no_file:
                            state += ": no file";
                            break;
                        case store::MissingReason::unreadable:
                            state += ": unreadable";
                            break;
                        case store::MissingReason::damaged:
                            state += ": damaged";
                            break;
                    }
                }
                break;
            case store::SymbolFileState::other_stamp:
                state = "another time stamp";
                break;
        }
        // A row whose file was not found in order gets a class of its own, so that a style can set
        // it apart. A time stamp that is not known shows as a dash.
        section += std::string("<tr") + (slot.state == store::SymbolFileState::found ? "" : " class=\"lacking\"") +
                   "><td class=\"n\">" + std::to_string(slot.slot) + "</td><td>" + html(slot.module) + "</td><td>" +
                   html(state) + "</td><td>" + html(slot.trap_stamp.value_or("-")) + "</td><td>" +
                   html(slot.symbol_stamp.value_or("-")) + "</td></tr>\n";
    }
    return section + "</tbody></table>\n";
}

}  // namespace

// Keeps "not given" apart from "given but blank": the first is no value, the second an empty
// string. Most callers treat them alike, but the default release depends on the difference.
std::optional<std::string> Query::get(const std::string& name) const {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

// Wraps the members written by the callback in an object that begins with the schema's name and
// version. The callback runs inside the open object, so it must close each array and object that
// it opens itself.
Response json_response(int status, const std::function<void(JsonWriter&)>& members) {
    Response response;
    response.status = status;
    response.content_type = "application/json";
    {
        // The stream writes into the body of the answer. The block ends its life, after the flush,
        // before the answer is returned, so no writer is left pointing at a body that moves.
        OutputStream out(response.body);
        JsonWriter json(out);
        json.begin_object();
        json.key("schema").string("qmxtrap-server");
        json.key("schema_version").number(SERVER_JSON_VERSION);
        members(json);
        json.end_object();
        json.end_document();
        out.flush();
    }
    return response;
}

Response json_error(int status, const std::string& message) {
    return json_response(status, [&](JsonWriter& json) { json.key("error").string(message); });
}

// The status is set after the page is built, because html_response leaves it at its default.
Response page_error(int status, const std::string& message) {
    Response response = html_response(error_title(status), error_body(status, message));
    response.status = status;
    return response;
}

const std::string& style_sheet() {
    static const std::string sheet =
        "body{font-family:sans-serif;margin:0;color:#222;background:#fff}\n"
        "header{background:#2c3e50;padding:.5em 1em}header a{color:#fff;margin-right:1.5em;text-decoration:none}\n"
        "main{padding:1em}table{border-collapse:collapse;margin:.5em 0}\n"
        "th,td{border-bottom:1px solid #ddd;padding:.25em .6em;text-align:left;vertical-align:top}\n"
        "th{background:#f4f4f4}td.n{text-align:right}pre{background:#f8f8f8;padding:.5em;overflow:auto}\n"
        ".mark{background:#f39c12;color:#fff;border-radius:3px;padding:0 .3em;font-size:.85em}\n"
        ".mark.regressed{background:#c0392b}.id{font-family:monospace}form label{margin-right:1em}\n"
        ".totals{color:#555}\n";
    return sheet;
}

// Accepts 8 to 64 lower-case hex digits: a whole id or a piece of one, which the store then
// resolves. Upper case is refused. Checking the form first keeps other text out of the lookups.
bool looks_like_id(const std::string& text) {
    if (text.size() < 8 || text.size() > 64) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Site::Site(store::CrashStore& store) : store_(store) {}

// Builds the list of top signatures in stages: the filter, the rows, the days of the trend, then
// the markup. The form, the totals and the charts all take their values from the one filter, so
// they describe the same selection.
Response Site::home(const Query& query) {
    store::TopFilter filter;
    filter.limit = 50;
    if (const auto problem = top_filter(store_, query, filter, true)) return page_error(400, *problem);
    const std::string text = query.get("text").value_or("");
    // The text filter is applied here and not by the store. With a text, the top 1000 are
    // therefore read first and cut to the limit after the match; cutting first would lose matches
    // ranked below 50. A signature ranked beyond the 1000 is not found by its text.
    store::TopFilter wide = filter;
    if (!text.empty()) wide.limit = API_LIMIT_MAX;
    std::vector<store::SignatureSummary> top = store_.top(wide);
    if (!text.empty()) {
        std::string lower_text = text;
        // The cast to unsigned char is needed: tolower is undefined for the negative values that a
        // plain char may hold for bytes above 127.
        std::transform(lower_text.begin(), lower_text.end(), lower_text.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        std::erase_if(top, [&](const store::SignatureSummary& summary) {
            std::string signature = summary.signature;
            std::transform(signature.begin(), signature.end(), signature.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            return signature.find(lower_text) == std::string::npos;
        });
        if (top.size() > static_cast<std::size_t>(filter.limit)) top.resize(static_cast<std::size_t>(filter.limit));
    }
    // Both conditions count. An empty list alone may come from a filter that matches nothing, and
    // then the form must stay on the page.
    if (top.empty() && store::stored_trap_count(store_) == 0) return html_response("Top crashes", empty_store_body());
    // Collected once as a set, so that each row needs only a lookup and not a query.
    std::set<std::string> regressed;
    for (const store::Regression& regression : store_.regressed()) regressed.insert(regression.summary.signature_id);
    const std::vector<store::ReleaseSummary> releases = store::releases(store_);

    // The trend's period: the filter's, else the 30 days up to the newest
    // trap shown; at most the days a chart holds, the last ones. Its bars
    // count the traps the rows count (the filter's release and period).
    std::string last_day, first_day;
    // A period that ends at midnight exactly takes in nothing of the day it names, so the chart
    // ends a day earlier: 2027-01-05T00:00:00.000 gives 2027-01-04, while 2027-01-05T08:00:00.000
    // gives 2027-01-05.
    if (filter.until) {
        std::int64_t number = 0;
        day_number(day_of(*filter.until), number);
        last_day = day_text(number - (filter.until->substr(10) == "T00:00:00.000" ? 1 : 0));
    } else {
        // With a release chosen, a row's last dump may belong to another release, and the chart
        // would end in days without a bar. The newest dump that the filter counts is asked for
        // instead.
        for (const store::SignatureSummary& summary : top) {
            const std::optional<std::string> newest =
                filter.release_number ? store::newest_dump_counted(store_, summary.signature_id, filter)
                                      : summary.last_dump;
            if (newest) last_day = std::max(last_day, day_of(*newest));
        }
    }
    // Without an end of the period and without rows there is no day to show. Both days then stay
    // empty, and the line of totals leaves the trend out.
    if (!last_day.empty()) {
        std::int64_t last = 0, first = 0;
        day_number(last_day, last);
        // Both ends are counted, hence the 29: a last day of 2027-01-30 gives a first day of
        // 2027-01-01.
        first = last - (TREND_DAYS - 1);
        // The call also writes `first`, replacing the 30-day default with the start of the period.
        // A start more than 399 days before the end is then moved up, so that a chart spans 400
        // days at most.
        if (filter.since && day_number(day_of(*filter.since), first))
            first = std::max(first, last - static_cast<std::int64_t>(CHART_DAYS - 1));
        first_day = day_text(first);
    }

    std::string body =
        "<h1>Top crashes</h1>\n<form method=\"get\" action=\"/\"><label>Release <select name=\"release\">";
    // Compared below with the release texts from the store, so it must come from the same
    // formatting, whatever case or leading zeros the request used. The cast loses nothing, as a
    // release has at most four hex digits.
    const std::string chosen =
        filter.release_number ? release_text(static_cast<std::uint16_t>(*filter.release_number)) : "all";
    body += std::string("<option value=\"all\"") + (chosen == "all" ? " selected" : "") + ">all</option>";
    for (const store::ReleaseSummary& release : releases) {
        body += "<option value=\"" + html(release.release) + "\"" + (chosen == release.release ? " selected" : "") +
                ">" + html(release.release) + "</option>";
    }
    body += "</select></label> <label>Severity <select name=\"severity\">";
    const std::string severity = store::severity_text(filter.severity, "all");
    // The filter means "at least", which the labels say with "and above"; "all" and "none" stand
    // without it.
    for (const char* level : {"all", "high", "medium", "low", "none"}) {
        body += std::string("<option value=\"") + level + "\"" + (severity == level ? " selected" : "") + ">" +
                (std::string_view(level) == "all" || std::string_view(level) == "none"
                     ? level
                     : std::string(level) + " and above") +
                "</option>";
    }
    body += "</select></label> " + field("Since", "since", query, "date") + field("Until", "until", query, "date") +
            field("Text", "text", query) + "<button type=\"submit\">Show</button></form>\n";
    // Sums the rows that are left after the filter and the limit, so it can be less than the count
    // of the whole store printed beside it.
    std::int64_t shown_traps = 0;
    for (const store::SignatureSummary& summary : top) shown_traps += summary.traps;
    body += "<p class=\"totals\">" + counted(store::stored_trap_count(store_), "trap") + " in the store, " +
            counted(static_cast<std::int64_t>(releases.size()), "release") +
            "; shown: " + counted(static_cast<std::int64_t>(top.size()), "signature") + ", " +
            counted(shown_traps, "trap") + (filter.release_number ? " in release " + html(chosen) : std::string()) +
            (first_day.empty() ? std::string() : "; trend " + html(first_day) + " to " + html(last_day)) + ".</p>\n";
    // Returned after the form was added, so that the filter can be changed from this page.
    if (top.empty()) {
        body += "<p>No trap matches.</p>\n";
        return html_response("Top crashes", body);
    }
    body +=
        "<table class=\"top\"><thead><tr><th>#</th><th>Traps</th><th>Signature</th><th>Trend</th>"
        "<th>First seen</th><th>Last seen</th><th>Newest release</th><th>Severity</th>"
        "<th>Likely cause</th></tr></thead><tbody>\n";
    std::size_t rank = 0;
    for (const store::SignatureSummary& summary : top) {
        std::string marks;
        // A signature is new when its oldest release is the one chosen. Without a chosen release
        // the word has no meaning, so the mark is left out.
        if (filter.release_number && summary.oldest_release == chosen) marks += " <span class=\"mark new\">new</span>";
        if (regressed.contains(summary.signature_id)) marks += " <span class=\"mark regressed\">regressed</span>";
        // Each row costs queries of its own, for its likely cause and possibly for its trend; the
        // row limit keeps that bounded.
        body += "<tr><td class=\"n\">" + std::to_string(++rank) + "</td><td class=\"n\">" +
                std::to_string(summary.traps) + "</td><td>" + signature_link(summary.signature_id, summary.signature) +
                marks + "</td><td>" + signature_trend(store_, summary, first_day, last_day, filter, CHART_DAYS) +
                "</td><td>" + html(shown_time(summary.first_dump)) + " (" + html(summary.first_release) + ")</td><td>" +
                html(shown_time(summary.last_dump)) + " (" + html(summary.last_release) + ")</td><td>" +
                html(summary.newest_release) + "</td><td>" + html(store::severity_text(summary.severity, "")) +
                "</td><td>" + html(store::newest_likely_cause(store_, summary.signature_id).value_or("")) +
                "</td></tr>\n";
    }
    body += "</tbody></table>\n";
    return html_response("Top crashes", body);
}

// Runs the analysis again over a stored trap and captures its text. At most `limit` bytes are
// kept, while `total` gets the size of all that was written, so that a page can tell how much it
// leaves out. None comes back when the trap could not be run, with the reason in `error`.
std::optional<std::string> Site::trap_report(const store::StoredTrap& trap, bool brief, std::size_t limit,
                                             std::uint64_t& total, std::string& error) {
    CommandLine line;
    line.triage.brief = brief;
    // The offset kept with the trap is handed to the run when there is one, as spooled_run does
    // too, so that page and report use the same.
    if (trap.facts.utc_offset) line.json.dump_utc_offset = *trap.facts.utc_offset;
    std::string text, errors;
    OutputStream out(text, limit);
    OutputStream err(errors, limit);
    RunContext context{out, err};
    context.now = std::time(nullptr);
    const RunOutcome outcome = store::run_stored_trap(store_, trap, line, context, MEMORY_TRAP_BYTES, error);
    out.flush();
    total = out.written();
    // Only a negative status means that no run took place. Any other, zero or not, comes with text
    // worth showing.
    if (outcome.exit_status < 0) return std::nullopt;
    return text;
}

// Shows one signature with its facts, its chart and a page of its traps. The id and the page
// values are settled first, so the error answers come before the chart and the analysis run, which
// cost more.
Response Site::signature_page(const std::string& given, const Query& query) {
    if (!looks_like_id(given)) return page_error(404, "no such signature");
    const std::optional<std::string> id = store_.signature_id_of(given);
    if (!id) return page_error(404, "no such signature");
    const std::optional<store::SignatureHistory> history = store_.signature(*id);
    if (!history) return page_error(404, "no such signature");
    const store::SignatureSummary& summary = history->summary;
    const std::optional<std::int64_t> page = page_of(query);
    if (!page) return page_error(400, INVALID_PAGE);
    const std::optional<std::int64_t> per_page = per_page_of(query);
    if (!per_page) return page_error(400, INVALID_PER_PAGE);
    const std::int64_t page_number = *page;
    // Rounds up: 120 traps at 50 a page give (120 + 49) / 50 = 3 pages. A signature without traps
    // still has a page 1, so that its first page is no error.
    const std::int64_t last_page = std::max<std::int64_t>(1, (summary.traps + *per_page - 1) / *per_page);
    if (page_number > last_page) return page_error(400, past_the_last_page(page_number, last_page));
    // Asks for one trap more than the page holds: page 2 of 50 skips 50 and asks for 51. A full
    // answer proves that an older page exists, and the extra row is then dropped.
    std::vector<store::TrapLine> traps =
        store::signature_traps(store_, *id, (page_number - 1) * *per_page, *per_page + 1);
    const bool more = traps.size() > static_cast<std::size_t>(*per_page);
    if (more) traps.pop_back();

    std::string body = "<h1>Signature</h1>\n<p class=\"signature\"><code>" + html(summary.signature) + "</code></p>\n";
    body += "<table class=\"facts\"><tbody>";
    body += "<tr><th>Id</th><td class=\"id\">" + html(summary.signature_id) + "</td></tr>";
    body += "<tr><th>Traps</th><td>" + std::to_string(summary.traps) + "</td></tr>";
    body += "<tr><th>First seen</th><td>" + html(shown_time(summary.first_dump)) + " (" + html(summary.first_release) +
            ")</td></tr>";
    body += "<tr><th>Last seen</th><td>" + html(shown_time(summary.last_dump)) + " (" + html(summary.last_release) +
            ")</td></tr>";
    body +=
        "<tr><th>Fixed in</th><td>" + (history->mark ? html(history->mark->release) : std::string("-")) + "</td></tr>";
    body += "<tr><th>Severity</th><td>" + html(store::severity_text(summary.severity, "-")) + "</td></tr>";
    body +=
        "<tr><th>Likely cause</th><td>" + html(store::newest_likely_cause(store_, *id).value_or("-")) + "</td></tr>";
    body += "</tbody></table>\n<h2>Traps per day</h2>\n";
    body += signature_chart(store_, *history);
    body +=
        "\n<h2>Per release</h2>\n<table "
        "class=\"releases\"><thead><tr><th>Release</th><th>Traps</th></tr></thead><tbody>";
    for (const store::ReleaseCount& release : summary.releases) {
        body +=
            "<tr><td>" + html(release.release) + "</td><td class=\"n\">" + std::to_string(release.traps) + "</td></tr>";
    }
    body += "</tbody></table>\n<h2>Traps, newest first</h2>\n" + trap_table(traps, false) +
            pager("/signatures/" + url_part(*id), query, page_number, more);
    // Only on the first page is the front of the list the newest trap of all. Later pages are also
    // spared the analysis run.
    if (!traps.empty() && page_number == 1) {
        if (const std::optional<store::StoredTrap> newest =
                store_.trap(traps.front().trap_id, store::CrashStore::Frames::left_out)) {
            std::string error;
            std::uint64_t total = 0;
            const std::optional<std::string> brief = trap_report(*newest, true, PAGE_BRIEF_BYTES, total, error);
            body += "<h2>The newest trap, in brief</h2>\n";
            // A trap that cannot be run shows its error in the place of the brief; the rest of the
            // page is still good and is sent.
            if (brief) {
                append_pre(body, "brief", *brief, total, PAGE_BRIEF_BYTES, newest->trap_id);
            } else {
                body += "<pre class=\"brief\">" + html(error) + "</pre>\n";
            }
        }
    }
    return html_response("Signature " + summary.signature, body);
}

// After a trap's rules id: the store's when it keeps other lists (a trap
// that a resign has yet to sign again).
std::string Site::rules_note(const std::string& trap_rules_id) {
    // Tells apart a store without lists, a trap signed with the store's own lists and one signed
    // with others. The result goes into the page as it is, so the id is escaped here.
    const std::optional<store::StoreRules> rules = store_.rules();
    if (!rules) return " (the store keeps no lists yet)";
    if (rules->rules_id == trap_rules_id) return " (the store's lists)";
    return " (the store's lists are rules id " + html(rules->rules_id) + ")";
}

// Shows one trap: links, facts and symbol files from the store, then its brief and its report,
// each from a run of its own. The trap is loaded once and serves both runs.
Response Site::trap_page(const std::string& given) {
    if (!looks_like_id(given)) return page_error(404, "no such trap");
    const std::optional<std::string> id = store_.trap_id_of(given);
    if (!id) return page_error(404, "no such trap");
    const std::optional<store::StoredTrap> trap = store_.trap(*id, store::CrashStore::Frames::left_out);
    if (!trap) return page_error(404, "no such trap");
    std::string body = "<h1>Trap <span class=\"id\">" + html(*id) + "</span></h1>\n";
    body += "<p><a href=\"/api/traps/" + url_part(*id) + "\">JSON report</a> <a href=\"/api/traps/" + url_part(*id) +
            "/file\">Trap file</a> (" + std::to_string(trap->size) + " bytes) <a href=\"/traps/" + url_part(*id) +
            "/report.txt\">Report as text</a></p>\n";
    body += "<table class=\"facts\"><tbody><tr><th>Signature</th><td>" +
            signature_link(trap->facts.signature_id, trap->facts.signature) + "</td></tr><tr><th>Release</th><td>" +
            html(trap->facts.release) + "</td></tr><tr><th>Dump time</th><td>" +
            html(shown_time(trap->facts.dump_time)) + "</td></tr><tr><th>Rules id</th><td>" +
            html(trap->facts.rules_id) + rules_note(trap->facts.rules_id) + "</td></tr><tr><th>Names</th><td>";
    for (const store::StoredTrap::Name& name : trap->names) {
        body += html_path_text(name.name) +
                (name.source.empty() ? std::string() : " (" + html_path_text(name.source) + ")") + "<br>";
    }
    body += "</td></tr></tbody></table>\n" + symbol_files_section(trap->facts.symbol_slots) + "<h2>Brief</h2>\n";
    // Each run's text only as far as the page shows it: a long report is
    // never held whole.
    for (const bool brief : {true, false}) {
        // The two runs differ in their limit, their heading and the name, which is the class of
        // the block as well as the word in the note about a cut.
        const std::size_t limit = brief ? PAGE_BRIEF_BYTES : PAGE_REPORT_BYTES;
        const std::string name = brief ? "brief" : "report";
        std::string error;
        std::uint64_t total = 0;
        // The heading of the brief already stands at the end of the markup added before the loop.
        if (!brief) body += "<h2>Report</h2>\n";
        if (const std::optional<std::string> text = trap_report(*trap, brief, limit, total, error)) {
            append_pre(body, name, *text, total, limit, *id);
        } else {
            body += "<pre class=\"" + name + "\">" + html(error) + "</pre>\n";
        }
    }
    return html_response("Trap " + id->substr(0, 16), body);
}

// Lists the releases with their trap counts and the signatures new in each, with a chart of all of
// them below. The release name links to the home page filtered by it.
Response Site::releases_page() {
    const std::vector<store::ReleaseSummary> releases = store::releases(store_);
    std::string body =
        "<h1>Releases</h1>\n<table class=\"releases\"><thead><tr><th>Release</th><th>Traps</th>"
        "<th>New signatures</th></tr></thead><tbody>\n";
    for (const store::ReleaseSummary& release : releases) {
        body += "<tr><td><a href=\"/?release=" + url_part(release.release) + "\">" + html(release.release) +
                "</a></td><td class=\"n\">" + std::to_string(release.traps) + "</td><td>" +
                std::to_string(release.new_signature_ids.size());
        std::size_t listed = 0;
        for (const std::string& id : release.new_signature_ids) {
            // The number before the list counts all new signatures; ten at most are named, and the
            // eleventh only adds the dots and ends the loop. This also bounds the lookups, one for
            // each name.
            if (++listed > 10) {
                body += "<br>...";
                break;
            }
            const std::optional<store::SignatureHistory> history = listed <= 10 ? store_.signature(id) : std::nullopt;
            // An id without a history gets no line, though it is still in the count.
            if (history) body += "<br>" + signature_link(id, history->summary.signature);
        }
        body += "</td></tr>\n";
    }
    body += "</tbody></table>\n" + releases_chart(store_);
    return html_response("Releases", body);
}

// Answers the empty form, a refused form and a result with the same page. Problems are collected
// and not returned at the first, so that all bad fields are named at once above a form that still
// holds what was typed.
Response Site::search_page(const Query& query) {
    store::TrapSearch search;
    std::vector<std::string> problems;
    // A blank field counts as not given, so an untouched form sets no condition.
    const auto text = [&](const char* name) -> std::optional<std::string> {
        const std::optional<std::string> value = query.get(name);
        if (!value || value->empty()) return std::nullopt;
        return value;
    };
    search.signature = text("signature");
    search.module = text("module");
    search.symbol = text("symbol");
    if (const auto value = text("exception")) {
        search.exception_code = hex32_of(*value);
        if (!search.exception_code) problems.push_back("invalid exception code (hex, as c0000005)");
    }
    if (const auto value = text("pid")) {
        // The bound is the largest 32-bit value, so the cast below cannot lose bits.
        const std::optional<std::int64_t> pid = number_of(value, 0xffffffffLL);
        if (!pid) problems.push_back("invalid pid (a decimal number up to 4294967295)");
        if (pid) search.pid = static_cast<std::uint32_t>(*pid);
    }
    for (auto [name, target] : {std::pair{"since", &search.since}, std::pair{"until", &search.until}}) {
        if (const auto value = text(name)) {
            *target = store::dump_key_of_time(*value);
            if (!*target) problems.push_back(std::string("invalid ") + name + " (2027-01-05 or 2027-01-05T08:00Z)");
        }
    }
    if (const auto value = text("release")) {
        search.release_number = parse_release_number(*value);
        if (!search.release_number) problems.push_back("invalid release (one to four hex digits)");
    }
    const std::optional<std::int64_t> page = page_of(query);
    if (!page) problems.push_back(INVALID_PAGE);
    // Stands in for a refused page only so that the checks can go on; the search is not reached
    // then, because the problem is already on the list.
    const std::int64_t page_number = page.value_or(1);
    const std::optional<std::int64_t> per_page = per_page_of(query);
    if (!per_page) problems.push_back(INVALID_PER_PAGE);
    const std::int64_t page_size = per_page.value_or(PAGE_SIZE);
    std::string body =
        "<h1>Search</h1>\n<form method=\"get\" action=\"/search\">" + field("Signature", "signature", query) +
        field("Module", "module", query) + field("Symbol", "symbol", query) + field("Exception", "exception", query) +
        field("Pid", "pid", query) + field("Since", "since", query, "date") + field("Until", "until", query, "date") +
        field("Release", "release", query) + "<button type=\"submit\">Search</button></form>\n";
    if (!problems.empty()) {
        for (const std::string& problem : problems) body += "<p class=\"problem\">" + html(problem) + "</p>\n";
        Response response = html_response("Search", body);
        response.status = 400;
        return response;
    }
    // Without a condition no search is made and the page shows only the form, rather than each
    // trap in the store. A page number alone is no condition.
    const bool asked = search.signature || search.module || search.symbol || search.exception_code || search.pid ||
                       search.since || search.until || search.release_number;
    if (asked) {
        // One row beyond the page is asked for, as on a signature's page, to learn whether an
        // older page follows.
        std::vector<store::TrapLine> traps =
            store::search_traps(store_, search, (page_number - 1) * page_size, page_size + 1);
        // Past the last page of what matches: the page asked for is none.
        if (traps.empty() && page_number > 1) {
            // A first page without rows is a good answer that says nothing matches; a later one is
            // a page that does not exist, hence the 400. The last page is not named, because the
            // matches are not counted.
            body += "<p class=\"problem\">" + html(past_the_last_page(page_number, std::nullopt)) + "</p>\n";
            Response response = html_response("Search", body);
            response.status = 400;
            return response;
        }
        const bool more = traps.size() > static_cast<std::size_t>(page_size);
        if (more) traps.pop_back();
        body += traps.empty() ? std::string("<p>No trap matches.</p>\n") : trap_table(traps, true);
        body += pager("/search", query, page_number, more);
    }
    return html_response("Search", body);
}

// Takes the same filter as the home page but without the default release: a program that names
// none gets the signatures of all. Without a limit in the query, the filter keeps its own default.
Response Site::api_signatures(const Query& query) {
    store::TopFilter filter;
    if (const auto problem = top_filter(store_, query, filter, false)) return json_error(400, *problem);
    const std::vector<store::SignatureSummary> top = store_.top(filter);
    return json_response(200, [&](JsonWriter& json) {
        json.key("signatures").begin_array();
        for (const store::SignatureSummary& summary : top) {
            json.begin_object();
            write_summary(json, summary);
            json.end_object();
        }
        json.end_array();
    });
}

Response Site::api_signature(const std::string& given) {
    if (!looks_like_id(given)) return json_error(404, "no such signature");
    const std::optional<std::string> id = store_.signature_id_of(given);
    // The second lookup is made only when the id was resolved, so one test below covers both an
    // unknown id and a missing history.
    const std::optional<store::SignatureHistory> history = id ? store_.signature(*id) : std::nullopt;
    if (!history) return json_error(404, "no such signature");
    return json_response(200, [&](JsonWriter& json) {
        json.key("signature").begin_object();
        store::write_signature_history_members(json, *history);
        json.end_object();
    });
}

// The run's messages are kept only this far: they are not answered.
constexpr std::size_t KEPT_MESSAGES = 64 * 1024;

// Runs the analysis with its output going to a spool file, so that a report of any length takes
// little memory. The answer is built only after the run has ended well, so a failure can still be
// sent with a proper status.
Response Site::spooled_run(const store::StoredTrap& trap, bool json) {
    std::optional<Response> failed;
    const std::shared_ptr<std::FILE> spool = spool_for_answer(failed, json);
    if (!spool) return std::move(*failed);
    CommandLine line;
    if (trap.facts.utc_offset) line.json.dump_utc_offset = *trap.facts.utc_offset;
    std::string errors, error;
    OutputStream discarded{OutputStream::Discarding{}};
    OutputStream err(errors, KEPT_MESSAGES);
    OutputStream spooled(descriptor_of_stream(spool.get()), false);
    // For JSON the text report is thrown away and the file gets the JSON stream; for text the file
    // takes the main output. Only one of the two writes to it.
    RunContext context{json ? discarded : spooled, err};
    context.now = std::time(nullptr);
    if (json) context.json_output = &spooled;
    const RunOutcome outcome = store::run_stored_trap(store_, trap, line, context, MEMORY_TRAP_BYTES, error);
    // Flushed before the outcome is judged, since a full disk may show only when the last bytes go
    // out. The size is read after it as well.
    const bool written = spooled.flush();
    if (outcome.exit_status < 0 || (json && !outcome.json_written) || !written) {
        // The run's own message is preferred. Without one the text names what was being made, and
        // adds the system's reason only when it was the writing that failed.
        const std::string text = !error.empty()
                                     ? error
                                     : std::string(json ? "the JSON report" : "the report") + " could not be made" +
                                           (written ? "" : std::string(": ") + std::strerror(spooled.error_code()));
        return json ? json_error(500, text) : page_error(500, text);
    }
    Response response;
    // The text is labelled as a character set in which each byte stands for one character, so no
    // byte of it makes an invalid sequence.
    response.content_type = json ? "application/json" : "text/plain; charset=iso-8859-1";
    // The answer takes a share of the file, which stays open after this function has let go of its
    // own.
    response.file = spool;
    response.file_size = spooled.written();
    return response;
}

// Finds the trap as trap_text does, but answers errors as JSON, for programs; the run behind both
// is the same.
Response Site::api_trap(const std::string& given) {
    if (!looks_like_id(given)) return json_error(404, "no such trap");
    const std::optional<std::string> id = store_.trap_id_of(given);
    const std::optional<store::StoredTrap> trap =
        id ? store_.trap(*id, store::CrashStore::Frames::left_out) : std::nullopt;
    if (!trap) return json_error(404, "no such trap");
    return spooled_run(*trap, true);
}

// The whole report, where the trap's page shows only its start. Errors are pages, as this address
// is linked from one.
Response Site::trap_text(const std::string& given) {
    if (!looks_like_id(given)) return page_error(404, "no such trap");
    const std::optional<std::string> id = store_.trap_id_of(given);
    const std::optional<store::StoredTrap> trap =
        id ? store_.trap(*id, store::CrashStore::Frames::left_out) : std::nullopt;
    if (!trap) return page_error(404, "no such trap");
    return spooled_run(*trap, false);
}

Response Site::api_trap_file(const std::string& given) {
    if (!looks_like_id(given)) return json_error(404, "no such trap");
    const std::optional<std::string> id = store_.trap_id_of(given);
    if (!id) return json_error(404, "no such trap");
    std::optional<Response> failed;
    const std::shared_ptr<std::FILE> spool = spool_for_answer(failed, true);
    if (!spool) return std::move(*failed);
    // The blob comes a chunk at a time and goes to the spool file as it
    // comes; the answer is sent from there.
    std::uint64_t size = 0;
    bool written = true;
    if (!store_.read_blob(*id, [&](std::span<const std::uint8_t> bytes) {
            // After a failed write no more is written, but the chunks still come and are counted.
            // The flag keeps the failure until it is looked at below.
            written = written && std::fwrite(bytes.data(), 1, bytes.size(), spool.get()) == bytes.size();
            size += bytes.size();
        })) {
        return json_error(404, "no such trap");
    }
    // The flush pushes out what stdio still buffers. Without it the end of the trap could be
    // missing from the file while the size below counts it.
    if (!written || std::fflush(spool.get()) != 0) {
        return json_error(500, std::string("the trap file could not be spooled: ") + std::strerror(errno));
    }
    Response response;
    response.content_type = "application/octet-stream";
    response.file = spool;
    response.file_size = size;
    // The file name uses the id that the store resolved, not the text of the request.
    response.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + *id + ".trp\"");
    return response;
}

Response Site::rejected_page() {
    // Read from the store's database directly, as rejected files are no traps and are missing from
    // the trap lists.
    const std::vector<store::RejectedFile> files = store::rejected_files(store_.database());
    std::string body =
        "<h1>Rejected files</h1>\n<p>Files refused as no trap files (their first record header is not "
        "plausible): never counted as traps, kept for inspection.</p>\n";
    if (files.empty()) return html_response("Rejected files", body + "<p>No file was rejected.</p>\n");
    body +=
        "<table class=\"rejected\"><thead><tr><th>Received</th><th>Bytes</th><th>Times</th><th>Source</th>"
        "<th>Name</th><th>Reason</th><th>File</th></tr></thead><tbody>\n";
    for (const store::RejectedFile& file : files) {
        // The name and the source came with the file, so they go through the escaper for path
        // texts; the link holds the whole hash and shows its first 16 characters.
        body += "<tr><td>" + html(file.received) + "</td><td class=\"n\">" + std::to_string(file.size) +
                "</td><td class=\"n\">" + std::to_string(file.times) + "</td><td>" + html_path_text(file.source) +
                "</td><td>" + html_path_text(file.name) + "</td><td>" + html(file.reason) +
                "</td><td><a href=\"/rejected/" + url_part(file.sha) + "\" class=\"id\">" +
                html(file.sha.substr(0, 16)) + "</a></td></tr>\n";
    }
    body += "</tbody></table>\n";
    return html_response("Rejected files", body);
}

Response Site::rejected_file(const std::string& given) {
    if (!looks_like_id(given)) return page_error(404, "no such rejected file");
    const std::optional<store::RejectedFile> file = store::rejected_file(store_.database(), given);
    if (!file) return page_error(404, "no such rejected file");
    Response response;
    response.content_type = "application/octet-stream";
    // The kept bytes are copied into the body unchanged, without a spool file, so the answer holds
    // them in memory.
    response.body.assign(reinterpret_cast<const char*>(file->kept.data()), file->kept.size());
    // Sent as an attachment of no particular type, so that a browser saves the bytes and does not
    // try to show them as a page.
    response.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + file->sha + ".bin\"");
    return response;
}

}  // namespace qmx::server
