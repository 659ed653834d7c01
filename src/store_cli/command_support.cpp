/*
 * Gives the store commands their shared steps: scanning arguments against tables of option rows,
 * opening the store, resolving id prefixes and writing answers as text or JSON. The scan has to
 * come before open_store, because it leaves the connection's permission in the invocation that
 * open_store reads. The same tables feed the scan and the help listing, so an option is described
 * in one place. Text answers pass stored strings through shown, while JSON answers hand them to
 * the writer as they are. A command ends with finish_output, which may replace its status.
 */
#include "store_cli/command_support.h"

#include <cstdio>

#include "brief/brief_view.h"
#include "json/iso_time.h"
#include "store/crash_store.h"
#include "store/store_json.h"
#include "store/stored_names.h"
#include "store_cli/store_analysis.h"

namespace qmx::store_cli {

// A damaged item gets the same status as a missing one. The switch has no default, so a compiler
// that warns of unhandled enumerators points here when StoreFault grows; write_failed leaves by
// the last return.
int status_of(StoreFault fault) {
    switch (fault) {
        case StoreFault::not_found:
        case StoreFault::damaged:
            return STORE_NOT_FOUND;
        case StoreFault::usage:
            return STORE_USAGE;
        case StoreFault::write_failed:
            break;
    }
    return STORE_WRITE_FAILED;
}


std::string shown(std::string_view text) { return printable_text(text); }

std::string shown_dump_time(const std::string& dump) {
    return store::is_dump_time(dump) ? shown(dump) : std::string("no date");
}

// The flush comes before the problem is said, so that on a terminal showing both streams the usage
// line stands first. Returning the status lets a caller refuse its arguments in one return
// statement.
int usage_error(const Console& console, const std::string& problem) {
    console.out.write(std::string(STORE_USAGE_LINE));
    console.out.flush();
    console.say(problem);
    return STORE_USAGE;
}

std::string utc_text(std::time_t now) { return iso_unix_time(now); }


namespace {

std::string unknown_store_option(std::string_view argument) {
    return "this command takes no option " + std::string(argument);
}

// Takes a value into one of the options.
template <std::optional<std::string> QueryOptions::*FIELD>
bool take_value(QueryOptions& options, std::string_view value) {
    // The value is copied, since the view belongs to the caller, and a later value replaces an
    // earlier one. Nothing is checked here: "--limit abc" is stored as it stands and refused by
    // the command that reads it.
    options.*FIELD = std::string(value);
    return true;
}

// The field is a template argument, so each row gets a plain function of its own and needs no
// captured state.
template <bool QueryOptions::*FIELD>
bool take_flag(QueryOptions& options, std::string_view) {
    options.*FIELD = true;
    return true;
}

// The rows of all query commands together; a command picks its own by name. The order here is the
// order in which help lists them. A new option needs a row, a field in QueryOptions and its name
// in the list of each command that takes it.
const OptionRow<QueryOptions> QUERY_OPTIONS[] = {
    {{"--release", "", OptionValue::required, "R", "the release R, as the report prints it (001a)", OPTION_SPACED},
     take_value<&QueryOptions::release>},
    {{"--since", "", OptionValue::required, "T", "only the traps dumped at T or later", OPTION_SPACED},
     take_value<&QueryOptions::since>},
    {{"--until", "", OptionValue::required, "T", "only the traps dumped before T", OPTION_SPACED},
     take_value<&QueryOptions::until>},
    {{"--limit", "", OptionValue::required, "N", "at most N answers (top: 20, search: 100)", OPTION_SPACED},
     take_value<&QueryOptions::limit>},
    {{"--severity", "", OptionValue::required, "LEVEL",
      "only the signatures of LEVEL (high, medium, low, none) or higher", OPTION_SPACED},
     take_value<&QueryOptions::severity>},
    {{"--exact-symbols", "", OptionValue::none, "",
      "leave out the traps whose symbol files were of another time stamp (the date-mismatch warning)", OPTION_SPACED},
     take_flag<&QueryOptions::exact_symbols>},
    {{"--before", "", OptionValue::required, "T", "the traps dumped before T", OPTION_SPACED},
     take_value<&QueryOptions::before>},
    {{"--sig-skip", "", OptionValue::required, "FILE",
      "frames the crash signature passes over (default: share/qmxtrap/sig_skip.txt)", OPTION_SPACED},
     take_value<&QueryOptions::skip_list>},
    {{"--sig-prefix", "", OptionValue::required, "FILE",
      "frames the crash signature keeps and looks past (default: share/qmxtrap/sig_prefix.txt)", OPTION_SPACED},
     take_value<&QueryOptions::prefix_list>},
    {{"--undo", "", OptionValue::none, "", "take the mark back", OPTION_SPACED}, take_flag<&QueryOptions::undo>},
    {{"--brief", "", OptionValue::none, "", "the brief summary instead of the report", OPTION_SPACED},
     take_flag<&QueryOptions::brief>},
    {{"--json", "", OptionValue::none, "", "the answer in JSON (schema/qmxtrap-store.schema.json)", OPTION_SPACED},
     take_flag<&QueryOptions::json>},
};

// A table of its own, because its row fills AccessOptions and is offered even to a command that
// names no query option.
const OptionRow<AccessOptions> ACCESS_OPTIONS[] = {
    {{"--allow-cleartext-password", "", OptionValue::none, "",
      "a password from PGPASSWORD or ~/.pgpass may go to a PostgreSQL server off this machine with the sslmode the "
      "URI names, though it does not verify the server",
      OPTION_SPACED},
     [](AccessOptions& access, std::string_view) {
         access.allowed.cleartext_password = true;
         return true;
     }},
};

}  // namespace

std::span<const OptionRow<AccessOptions>> store_access_options() { return ACCESS_OPTIONS; }

const ScanRules& store_scan_rules() {
    // Static, so that the reference returned stays valid after the call.
    static constexpr ScanRules rules{.operands = OperandPlace::anywhere,
                                     .unknown_option = unknown_store_option,
                                     .refused = nullptr,
                                     .empty_value_invalid = false,
                                     .missing_legacy_value_allowed = false};
    return rules;
}

std::span<const OptionRow<QueryOptions>> query_options() { return QUERY_OPTIONS; }

ScanResult scan_query(Invocation& call, std::span<const std::string_view> names) {
    // Both structs start from their defaults, so nothing from an earlier scan of the same
    // invocation stays set.
    call.options = QueryOptions{};
    call.access = AccessOptions{};
    // An empty list of names has to mean no query option. The access group below is given no names
    // and still offers its row, so the rows themselves are emptied here.
    const std::span<const OptionRow<QueryOptions>> rows = names.empty()
                                                              ? std::span<const OptionRow<QueryOptions>>()
                                                              : std::span<const OptionRow<QueryOptions>>(QUERY_OPTIONS);
    ScanResult scanned =
        scan_options(call.arguments, 0, store_scan_rules(), OptionGroup<QueryOptions>{rows, call.options, names},
                     OptionGroup<AccessOptions>{ACCESS_OPTIONS, call.access});
    // The commands read their operands from call.options, not from the scan's result.
    call.options.operands = scanned.operands;
    return scanned;
}

std::vector<OptionSection> query_sections(std::span<const std::string_view> names) {
    std::vector<OptionInfo> options;
    for (const OptionRow<QueryOptions>& row : QUERY_OPTIONS) {
        // The table decides the order, not the names given, and a name without a row adds nothing.
        if (is_among(names, row.option.name)) options.push_back(row.option);
    }
    for (const OptionRow<AccessOptions>& row : ACCESS_OPTIONS) options.push_back(row.option);
    return {{"Options:", options}};
}

CrashStore open_store(const Invocation& call, bool create) {
    return CrashStore::open(call.store, create, call.access.allowed);
}

std::optional<std::int64_t> positive_count(const std::string& text) {
    // The length is tested first: nine digits reach at most 999,999,999, so the sum below cannot
    // overflow.
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        // Digits alone pass, so "+5", "-5" and " 5" are refused. "20" goes from 0 to 2 to 20.
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // Catches "0" and also "000"; "007" passes as 7.
    if (value == 0) return std::nullopt;
    return value;
}

// ---- Answers: text for people, JSON for tools -------------------------------

void begin_answer(JsonWriter& json, std::string_view command, const std::string& store) {
    // Leaves the outermost object open: the caller adds its members, then closes it and ends the
    // document.
    json.begin_object();
    json.key("schema").string("qmxtrap-store");
    json.key("schema_version").number(STORE_JSON_VERSION);
    json.key("command").string(command);
    json.key("store").string(store);
}

void write_summary_json(JsonWriter& json, const store::SignatureSummary& summary) {
    // The object stays open so that a caller can add members of its own, as run_regressed does;
    // each caller must close it.
    json.begin_object();
    store::write_signature_summary_members(json, summary);
}

// Two releases give, for example, "001a: 3, 002b: 1", and no releases give an empty text. The
// names are not escaped here; the caller passes the whole text through shown.
std::string releases_text(const store::SignatureSummary& summary) {
    std::string text;
    for (const store::ReleaseCount& release : summary.releases) {
        if (!text.empty()) text += ", ";
        text += release.release + ": " + std::to_string(release.traps);
    }
    return text;
}

void write_summary_text(OutputStream& out, const store::SignatureSummary& summary) {
    // The count is eight wide to stand under the "Traps" heading of write_summaries, and the
    // second line is indented by ten to start under the id.
    out.printf("%8lld  %s  %s\n", static_cast<long long>(summary.traps), shown(summary.signature_id).c_str(),
               shown(summary.signature).c_str());
    out.write("          first " + shown_dump_time(summary.first_dump) + " (" + shown(summary.first_release) +
              "), last " + shown_dump_time(summary.last_dump) + " (" + shown(summary.last_release) + "); releases " +
              shown(releases_text(summary)) + "; severity " + store::severity_text(summary.severity, "-") + "\n");
}

// The JSON answer of `command` whose "signatures" are the summaries, after
// the members `before` writes.
void write_summaries_answer(OutputStream& out, std::string_view command, const std::string& store,
                            const std::vector<store::SignatureSummary>& summaries,
                            const std::function<void(JsonWriter&)>& before) {
    JsonWriter json(out);
    begin_answer(json, command, store);
    // An empty function, the default in the header, would throw if called.
    if (before) before(json);
    json.key("signatures").begin_array();
    for (const store::SignatureSummary& summary : summaries) {
        write_summary_json(json, summary);
        json.end_object();
    }
    json.end_array();
    json.end_object();
    json.end_document();
}

void write_summaries(OutputStream& out, const std::vector<store::SignatureSummary>& summaries, const char* empty) {
    // With nothing to list, the caller's sentence replaces the column headings too.
    if (summaries.empty()) {
        out.write(std::string(empty) + "\n");
        return;
    }
    out.write("   Traps  Signature id      Signature\n");
    for (const store::SignatureSummary& summary : summaries) write_summary_text(out, summary);
}

// ---- The commands ------------------------------------------------------------

int finish_output(const Console& console, int status) {
    // Buffered output may fail only when flushed, so a command cannot claim success before this
    // point. A failure overrides whatever status was passed in.
    if (!console.out.flush()) {
        console.say("standard output could not be written whole");
        return STORE_WRITE_FAILED;
    }
    return status;
}

// The lookup yields one id or none, so an unknown prefix and an ambiguous one share a message. It
// is said here, and callers need only return STORE_NOT_FOUND.
std::optional<std::string> find_signature(const Invocation& call, CrashStore& crash_store, const std::string& given) {
    const std::optional<std::string> id = crash_store.signature_id_of(given);
    if (!id)
        call.console.say(call.store + ": no signature id " + given +
                         " (or several begin with it; give 8 to 16 hex digits)");
    return id;
}

// Works as find_signature does, but for trap ids, which may be up to 64 digits long; run_delete
// calls it once for each operand.
std::optional<std::string> find_trap(const Invocation& call, CrashStore& crash_store, const std::string& given) {
    const std::optional<std::string> id = crash_store.trap_id_of(given);
    if (!id)
        call.console.say(call.store + ": no trap id " + given + " (or several begin with it; give 8 to 64 hex digits)");
    return id;
}

}  // namespace qmx::store_cli
