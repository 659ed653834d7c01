/*
 * Runs one command of the store's command line and turns its outcome into an exit status.
 * run_store splits off the store's name, looks the command up in COMMANDS and passes an Invocation
 * to its function, which checks its arguments before it opens the store, so that a usage error
 * leaves the store untouched. Answers go to the console as text or JSON, and finish_output has the
 * last word on the status. A StoreError thrown below is caught in run_store. Adding is the
 * threaded part: workers analyse files ahead while one callback stores the results in input order,
 * the two sides sharing counters under a mutex.
 */
#include "store/store_command.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "batch/batch_command_line.h"
#include "batch/batch_totals.h"
#include "batch/input_list.h"
#include "batch/shared_symbol_images.h"
#include "platform/console_lines.h"
#include "driver/help_text.h"
#include "jobs/job_runner.h"
#include "json/json_writer.h"
#include "platform/file_access.h"
#include "store/crash_store.h"
#include "store/export_file.h"
#include "store/store_analysis.h"
#include "store/store_json.h"
#include "trapfile/release_text.h"

namespace qmx {

namespace {

using store::CrashStore;
using store::StoreError;
using store::StoreFault;

constexpr std::string_view STORE_USAGE_LINE =
    "qmxtrap --store STORE COMMAND [options] (qmxtrap --store STORE --help)\n";
constexpr int STORE_JSON_VERSION = 1;

// Maps a store's fault to an exit status. A damaged store counts as one that cannot be opened, and
// write_failed leaves the switch for the return below. With no default label, a compiler that
// checks enum switches can point out a fault added later.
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

// What a command function gets to work with. The console is held by reference, so it must outlive
// the call; run_store keeps both in its own frame. The time is fixed once per run, so that one
// command does not mix two clock readings.
struct Invocation {
    std::string store;
    std::string command;
    std::vector<std::string> arguments;  // after the command
    const Console& console;
    std::time_t now = 0;
};

// The usage line is flushed before the problem is said, which keeps the two in order when both
// streams end on one terminal. The result is the status itself, so that callers can return the
// call directly.
int usage_error(const Console& console, const std::string& problem) {
    console.out.write(std::string(STORE_USAGE_LINE));
    console.out.flush();
    console.say(problem);
    return STORE_USAGE;
}

// Uses gmtime_r, which fills the caller's own structure instead of a shared static one. A text
// such as 2026-12-01T08:00:00Z takes 20 characters and the closing null, well within the buffer.
std::string utc_text(std::time_t now) {
    std::tm fields{};
    gmtime_r(&now, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
    return text;
}


// The options of a query command: names with a value, and flags.
struct QueryOptions {
    // Values are kept as typed; the commands parse them later, so that each can word its own
    // complaint. An empty optional means that the option was not given.
    std::optional<std::string> release, since, until, limit, before, severity;
    bool json = false, undo = false, brief = false;
    std::optional<std::string> skip_list, prefix_list;
    std::vector<std::string> operands;
};

// Scans the options a command takes; a problem is a usage error.
std::optional<std::string> scan_query(const std::vector<std::string>& arguments,
                                      const std::vector<std::string_view>& allowed, QueryOptions& options) {
    // A command passes the names it takes, so one scanner serves them all. A new option needs its
    // name in the caller's list and a line of its own below as well: once flag is found null, the
    // value is stored through target without a further check.
    auto allows = [&](std::string_view name) {
        return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
    };
    bool operands_only = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Operands and options may be mixed. A word with a single dash, such as -x, counts as an
        // operand here.
        if (operands_only || !argument.starts_with("--")) {
            options.operands.push_back(argument);
            continue;
        }
        // From here on even words that start with two dashes are operands.
        if (argument == "--") {
            operands_only = true;
            continue;
        }
        std::string name = argument.substr(2);
        std::optional<std::string> value;
        // Splits at the first equals sign, so --since=a=b has the value a=b. With --limit= the
        // value is empty but given, and the next argument is not taken for it.
        if (const std::size_t equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.erase(equals);
        }
        if (!allows(name)) return "this command takes no option --" + name;
        // At most one of the two pointers gets set, which tells a flag from an option with a
        // value. An option given twice keeps its last value.
        std::optional<std::string>* target = nullptr;
        bool* flag = nullptr;
        if (name == "release") target = &options.release;
        if (name == "since") target = &options.since;
        if (name == "until") target = &options.until;
        if (name == "limit") target = &options.limit;
        if (name == "before") target = &options.before;
        if (name == "severity") target = &options.severity;
        if (name == "sig-skip") target = &options.skip_list;
        if (name == "sig-prefix") target = &options.prefix_list;
        if (name == "json") flag = &options.json;
        if (name == "undo") flag = &options.undo;
        if (name == "brief") flag = &options.brief;
        if (flag != nullptr) {
            if (value) return "option --" + name + " takes no value";
            *flag = true;
            continue;
        }
        if (!value) {
            // The next argument is taken whatever it looks like: in --limit --json the limit
            // becomes the text --json, which positive_count then refuses.
            if (i + 1 >= arguments.size()) return "option --" + name + " needs a value";
            value = arguments[++i];
        }
        *target = *value;
    }
    return std::nullopt;
}

// Reads a decimal count from 1 to 999999999; the bound of nine digits rules out overflow before
// any arithmetic. For "25" the value goes 0, 2, 25. Signs, blanks and zero give an empty result,
// while leading zeros are accepted, so "007" is 7.
std::optional<std::int64_t> positive_count(const std::string& text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value == 0) return std::nullopt;
    return value;
}

// ---- Answers: text for people, JSON for tools -------------------------------

void begin_answer(JsonWriter& json, std::string_view command, const std::string& store) {
    // Leaves the object open: the caller adds its own members after these four, then closes the
    // object and ends the document.
    json.begin_object();
    json.key("schema").string("qmxtrap-store");
    json.key("schema_version").number(STORE_JSON_VERSION);
    json.key("command").string(command);
    json.key("store").string(store);
}

void write_summary_json(JsonWriter& json, const store::SignatureSummary& summary) {
    // The object stays open here too, because run_regressed adds two more members to it. Whoever
    // calls this must call end_object.
    json.begin_object();
    store::write_signature_summary_members(json, summary);
}

// Joins the counts into one line: releases R1 with 5 traps and R2 with 2 give "R1: 5, R2: 2". No
// release gives an empty text.
std::string releases_text(const store::SignatureSummary& summary) {
    std::string text;
    for (const store::ReleaseCount& release : summary.releases) {
        if (!text.empty()) text += ", ";
        text += release.release + ": " + std::to_string(release.traps);
    }
    return text;
}

void write_summary_text(OutputStream& out, const store::SignatureSummary& summary) {
    // The count fills eight columns to stand under the heading that write_summaries prints, and
    // the second line is indented by ten so that it starts below the signature id. The cast
    // matches %lld on platforms where the 64-bit type is a plain long.
    out.printf("%8lld  %s  %s\n", static_cast<long long>(summary.traps), summary.signature_id.c_str(),
               summary.signature.c_str());
    out.write("          first " + summary.first_dump + " (" + summary.first_release + "), last " + summary.last_dump +
              " (" + summary.last_release + "); releases " + releases_text(summary) + "; severity " +
              summary.severity.value_or("-") + "\n");
}

// The JSON answer of `command` whose "signatures" are the summaries, after
// the members `before` writes.
void write_summaries_answer(OutputStream& out, std::string_view command, const std::string& store,
                            const std::vector<store::SignatureSummary>& summaries,
                            const std::function<void(JsonWriter&)>& before = {}) {
    JsonWriter json(out);
    begin_answer(json, command, store);
    // Calling an empty std::function throws, and an empty one is the default here, hence the test.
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

// Prints the table for people. When there is nothing to list, the text in empty takes the place of
// the heading too, so an empty result is not mistaken for a cut one.
void write_summaries(OutputStream& out, const std::vector<store::SignatureSummary>& summaries, const char* empty) {
    if (summaries.empty()) {
        out.write(std::string(empty) + "\n");
        return;
    }
    out.write("   Traps  Signature id      Signature\n");
    for (const store::SignatureSummary& summary : summaries) write_summary_text(out, summary);
}

// ---- The commands ------------------------------------------------------------

int finish_output(const Console& console, int status) {
    // Output is buffered, so a full disk or a closed pipe may come to light no earlier than at
    // this flush. A failed flush replaces whatever status the command had reached, since an answer
    // that did not arrive whole must not be reported as done.
    if (!console.out.flush()) {
        console.say("standard output could not be written whole");
        return STORE_WRITE_FAILED;
    }
    return status;
}

// Checks all options, then asks the store once and prints the result in one of two forms. Members
// of the filter whose option was not given keep their defaults.
int run_top(const Invocation& call) {
    QueryOptions options;
    if (auto problem =
            scan_query(call.arguments, {"release", "since", "until", "limit", "severity", "json"}, options)) {
        return usage_error(call.console, *problem);
    }
    if (!options.operands.empty()) return usage_error(call.console, "top takes no operand " + options.operands[0]);
    store::TopFilter filter;
    if (options.release) {
        // The parser's empty result stands for text that is no release. Without the next check it
        // would look like a filter without a release and list everything.
        filter.release_number = parse_release_number(*options.release);
        if (!filter.release_number) return usage_error(call.console, "invalid release \"" + *options.release + "\"");
    }
    // Pairs each option with the filter member it fills, so both bounds get the same treatment.
    // The pairs hold pointers, which is why the option's text is reached by two dereferences, and
    // why an assignment through target lands in the filter although the pairs are copies.
    for (auto [given, target] : {std::pair{&options.since, &filter.since}, std::pair{&options.until, &filter.until}}) {
        if (!*given) continue;
        *target = store::dump_key_of_time(**given);
        if (!*target)
            return usage_error(call.console, "invalid time \"" + **given + "\" (2026-12-01, 2026-12-01T08:00Z)");
    }
    if (options.limit) {
        const std::optional<std::int64_t> limit = positive_count(*options.limit);
        if (!limit) return usage_error(call.console, "invalid limit \"" + *options.limit + "\"");
        filter.limit = *limit;
    }
    if (options.severity) {
        // The comparison is exact, so "High" is refused. The word "none" is a level to filter by,
        // which is different from leaving the option out.
        if (*options.severity != "high" && *options.severity != "medium" && *options.severity != "low" &&
            *options.severity != "none") {
            return usage_error(call.console,
                               "invalid severity \"" + *options.severity + "\" (high, medium, low, none)");
        }
        filter.severity = *options.severity;
    }
    // Only add and import, the commands that bring traps in, pass true here.
    CrashStore crash_store = CrashStore::open(call.store, false);
    const std::vector<store::SignatureSummary> top = crash_store.top(filter);
    if (options.json) {
        write_summaries_answer(call.console.out, "top", call.store, top);
    } else {
        write_summaries(call.console.out, top, "No trap in the store matches.");
    }
    return finish_output(call.console, STORE_DONE);
}

int run_new(const Invocation& call) {
    QueryOptions options;
    if (auto problem = scan_query(call.arguments, {"release", "json"}, options))
        return usage_error(call.console, *problem);
    // The scanner knows which options are allowed but not which are required, so the command has
    // to ask for the release itself.
    if (!options.release) return usage_error(call.console, "new needs a release: new --release R");
    const std::optional<std::uint16_t> number = parse_release_number(*options.release);
    if (!number) return usage_error(call.console, "invalid release \"" + *options.release + "\"");
    CrashStore crash_store = CrashStore::open(call.store, false);
    const std::vector<store::SignatureSummary> found = crash_store.first_seen_in(*number);
    if (options.json) {
        // The release is written from its parsed number rather than as typed, so different
        // spellings of one release give the same answer. The lambda may capture by reference
        // because it is called before write_summaries_answer returns.
        write_summaries_answer(call.console.out, "new", call.store, found,
                               [&](JsonWriter& json) { json.key("release").string(release_text(*number)); });
    } else {
        // The temporary string lives until the end of the full expression, so the pointer that
        // c_str gives stays valid throughout the call.
        write_summaries(call.console.out, found,
                        ("No signature was first seen in release " + release_text(*number) + ".").c_str());
    }
    return finish_output(call.console, STORE_DONE);
}

int run_regressed(const Invocation& call) {
    QueryOptions options;
    if (auto problem = scan_query(call.arguments, {"json"}, options)) return usage_error(call.console, *problem);
    if (!options.operands.empty())
        return usage_error(call.console, "regressed takes no operand " + options.operands[0]);
    CrashStore crash_store = CrashStore::open(call.store, false);
    // Both lists are fetched before anything is written. If a query throws, standard output holds
    // no half-finished JSON.
    const std::vector<store::Regression> found = crash_store.regressed();
    const std::vector<store::Mark> orphans = crash_store.orphaned_marks();
    OutputStream& out = call.console.out;
    if (options.json) {
        JsonWriter json(out);
        begin_answer(json, "regressed", call.store);
        json.key("signatures").begin_array();
        for (const store::Regression& regression : found) {
            // Opens the signature's object and leaves it open for the two members about the fix;
            // end_object below belongs to it.
            write_summary_json(json, regression.summary);
            json.key("fixed_in").string(regression.fixed_in);
            json.key("traps_since_fix").number(static_cast<std::uint64_t>(regression.traps_since_fix));
            json.end_object();
        }
        json.end_array();
        json.key("marks_without_traps").begin_array();
        for (const store::Mark& mark : orphans) {
            json.begin_object(JsonWriter::Layout::line);
            json.key("signature").string(mark.signature);
            json.key("fixed_in").string(mark.release);
            json.end_object();
        }
        json.end_array();
        json.end_object();
        json.end_document();
    } else {
        // The marks without traps are listed whether or not a signature came back, so this
        // sentence can be followed by lines from the second loop.
        if (found.empty()) out.write("No signature marked fixed has been seen since.\n");
        for (const store::Regression& regression : found) {
            write_summary_text(out, regression.summary);
            out.write("          fixed in " + regression.fixed_in +
                      ", seen since: " + std::to_string(regression.traps_since_fix) + "\n");
        }
        for (const store::Mark& mark : orphans) {
            out.write("Marked fixed in " + mark.release + ", no trap has this signature: " + mark.signature + "\n");
        }
    }
    return finish_output(call.console, STORE_DONE);
}

// Resolves what the user typed, a full id or a prefix, to the full id. It reports a failure
// itself, so callers just return STORE_NOT_FOUND. The store answers an unknown prefix and an
// ambiguous one alike, which is why the message names both.
std::optional<std::string> find_signature(const Invocation& call, CrashStore& crash_store, const std::string& given) {
    const std::optional<std::string> id = crash_store.signature_id_of(given);
    if (!id)
        call.console.say(call.store + ": no signature id " + given +
                         " (or several begin with it; give 8 to 16 hex digits)");
    return id;
}

int run_mark_fixed(const Invocation& call) {
    QueryOptions options;
    if (auto problem = scan_query(call.arguments, {"release", "undo"}, options))
        return usage_error(call.console, *problem);
    if (options.operands.size() != 1) return usage_error(call.console, "mark-fixed takes one SIGNATURE_ID");
    std::optional<std::uint16_t> number;
    // Undoing needs no release, and one given with --undo is not looked at. The number then stays
    // empty, which is fine because the branch that dereferences it is the one without --undo.
    if (!options.undo) {
        if (!options.release) return usage_error(call.console, "mark-fixed needs the release: --release R");
        number = parse_release_number(*options.release);
        if (!number) return usage_error(call.console, "invalid release \"" + *options.release + "\"");
    }
    CrashStore crash_store = CrashStore::open(call.store, false);
    const std::optional<std::string> id = find_signature(call, crash_store, options.operands[0]);
    if (!id) return STORE_NOT_FOUND;
    if (options.undo) {
        // A false result means there was no mark to remove. It is reported as not found, so that a
        // script can tell it from a mark that was taken back.
        if (!crash_store.unmark(*id)) {
            call.console.say(call.store + ": signature " + *id + " is not marked fixed");
            return STORE_NOT_FOUND;
        }
        call.console.out.write("Signature " + *id + " is no longer marked fixed.\n");
    } else {
        // The mark carries the release both as text and as a number, the two derived from the same
        // parsed value so that they cannot disagree. The time comes from the Invocation.
        crash_store.mark_fixed(*id, release_text(*number), *number, utc_text(call.now));
        call.console.out.write("Signature " + *id + " marked fixed in release " + release_text(*number) + ".\n");
    }
    return finish_output(call.console, STORE_DONE);
}

int run_signature(const Invocation& call) {
    QueryOptions options;
    if (auto problem = scan_query(call.arguments, {"json"}, options)) return usage_error(call.console, *problem);
    if (options.operands.size() != 1) return usage_error(call.console, "signature takes one SIGNATURE_ID");
    CrashStore crash_store = CrashStore::open(call.store, false);
    const std::optional<std::string> id = find_signature(call, crash_store, options.operands[0]);
    if (!id) return STORE_NOT_FOUND;
    // A second lookup that may come back empty on its own, so it is tested before history is
    // dereferenced.
    const std::optional<store::SignatureHistory> history = crash_store.signature(*id);
    if (!history) return STORE_NOT_FOUND;
    OutputStream& out = call.console.out;
    if (options.json) {
        JsonWriter json(out);
        begin_answer(json, "signature", call.store);
        json.key("signature").begin_object();
        store::write_signature_history_members(json, *history);
        // Two objects are open at this point: the first end_object closes "signature", the next
        // the whole answer.
        json.end_object();
        json.end_object();
        json.end_document();
    } else {
        const store::SignatureSummary& summary = history->summary;
        out.write("Signature    " + summary.signature + "\n");
        out.write("Id           " + summary.signature_id + "\n");
        out.write("Traps        " + std::to_string(summary.traps) + "\n");
        out.write("First seen   " + summary.first_dump + " (" + summary.first_release + ")\n");
        out.write("Last seen    " + summary.last_dump + " (" + summary.last_release + ")\n");
        out.write("Severity     " + summary.severity.value_or("-") + "\n");
        // Printed for a marked signature; without a mark the line is left out instead of showing a
        // dash as the severity does.
        if (history->mark) out.write("Fixed in     " + history->mark->release + "\n");
        out.write("\nPer release\n");
        for (const store::ReleaseCount& release : summary.releases) {
            out.printf("  %s  %lld\n", release.release.c_str(), static_cast<long long>(release.traps));
        }
        out.write("\nPer day\n");
        for (const auto& [day, traps] : history->days)
            out.printf("  %s  %lld\n", day.c_str(), static_cast<long long>(traps));
        out.write("\nTraps\n");
        for (const std::string& trap : history->trap_ids) out.write("  " + trap + "\n");
    }
    return finish_output(call.console, STORE_DONE);
}

// The counterpart of find_signature for traps, used by show and delete. Trap ids are SHA-256
// digests, hence up to 64 hex digits, while signature ids have at most 16.
std::optional<std::string> find_trap(const Invocation& call, CrashStore& crash_store, const std::string& given) {
    const std::optional<std::string> id = crash_store.trap_id_of(given);
    if (!id)
        call.console.say(call.store + ": no trap id " + given + " (or several begin with it; give 8 to 64 hex digits)");
    return id;
}

// Copies a file to standard output.
bool copy_to(OutputStream& out, const std::string& path) {
    // Passes the file on piece by piece, so that its size does not matter for memory. The result
    // is that of read_file_pieces; whether the output took the bytes is settled by finish_output.
    return store::read_file_pieces(path, [&](std::span<const std::uint8_t> bytes) {
        out.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    });
}

// Runs the analysis of a stored trap again and shows its report, instead of printing a saved one.
// The run writes JSON to a path, so for --json the text goes to a discarding stream and the JSON
// takes a detour through a temporary file, which is then copied to standard output.
int run_show(const Invocation& call) {
    QueryOptions options;
    if (auto problem = scan_query(call.arguments, {"brief", "json"}, options))
        return usage_error(call.console, *problem);
    if (options.operands.size() != 1) return usage_error(call.console, "show takes one TRAP_ID");
    if (options.brief && options.json) return usage_error(call.console, "show takes --brief or --json, not both");
    CrashStore crash_store = CrashStore::open(call.store, false);
    const std::optional<std::string> id = find_trap(call, crash_store, options.operands[0]);
    if (!id) return STORE_NOT_FOUND;
    const std::optional<store::StoredTrap> trap = crash_store.trap(*id);
    if (!trap) return STORE_NOT_FOUND;
    // Filled in as if the options had come from a single run's command line. The UTC offset is
    // handed over when one was kept with the trap.
    CommandLine line;
    line.triage.brief = options.brief;
    if (trap->facts.utc_offset) line.json.dump_utc_offset = *trap->facts.utc_offset;
    std::string error;
    std::optional<std::string> json_copy;
    OutputStream discarded{OutputStream::Discarding{}};
    std::filesystem::path json_directory;
    if (options.json) {
        // Has to be an array and not a pointer to a literal, because mkdtemp overwrites the six X
        // in place. The directory it makes is open to its owner alone.
        char pattern[] = "/tmp/qmxtrap-show-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            call.console.say("cannot make a temporary directory");
            return STORE_WRITE_FAILED;
        }
        json_directory = pattern;
        json_copy = (json_directory / "report.json").string();
        line.json.path = json_copy;
    }
    // Both arms of the choice are streams of the same type, so the expression names one of them
    // and no stream is copied.
    RunContext context{options.json ? discarded : call.console.out, call.console.errors};
    context.now = call.now;
    const RunOutcome outcome = store::run_stored_trap(crash_store, *trap, line, context, error);
    int status = STORE_DONE;
    // The order matters: a negative status means the run did not come about, and error then holds
    // the reason. The other branches look at how a run that did happen ended. A trap that was cut
    // short still has its report printed, and the status alone tells of the damage.
    if (outcome.exit_status < 0) {
        call.console.say(error);
        status = STORE_WRITE_FAILED;
    } else if (outcome.end == RunEnd::write_failure) {
        status = STORE_WRITE_FAILED;
    } else if (outcome.end == RunEnd::record_cut_short || outcome.end == RunEnd::module_entry_cut_short) {
        status = STORE_DAMAGED_ADDED;
    }
    if (json_copy) {
        // The copy is made only when the run says it wrote the file; a failed copy overrides the
        // status found above.
        if (outcome.json_written && !copy_to(call.console.out, *json_copy)) status = STORE_WRITE_FAILED;
        std::error_code ignored;
        // The overload with an error code does not report through a filesystem exception, so a
        // directory that cannot be removed does not spoil an answer already given.
        std::filesystem::remove_all(json_directory, ignored);
    }
    return finish_output(call.console, status);
}

int run_search(const Invocation& call) {
    QueryOptions options;
    if (auto problem = scan_query(call.arguments, {"limit", "json"}, options))
        return usage_error(call.console, *problem);
    if (options.operands.size() != 1) return usage_error(call.console, "search takes one SYMBOL");
    // Used when --limit is absent. A limit that is given replaces it and may be larger.
    std::int64_t limit = 100;
    if (options.limit) {
        const std::optional<std::int64_t> given = positive_count(*options.limit);
        if (!given) return usage_error(call.console, "invalid limit \"" + *options.limit + "\"");
        limit = *given;
    }
    CrashStore crash_store = CrashStore::open(call.store, false);
    const std::vector<store::FrameHit> hits = crash_store.search(options.operands[0], limit);
    OutputStream& out = call.console.out;
    // No hit is not an error: JSON then has an empty "frames" array, the text form prints nothing,
    // and the status is STORE_DONE in both cases.
    if (options.json) {
        JsonWriter json(out);
        begin_answer(json, "search", call.store);
        json.key("frames").begin_array();
        for (const store::FrameHit& hit : hits) {
            json.begin_object(JsonWriter::Layout::line);
            json.key("trap_id").string(hit.trap_id);
            json.key("record").number(static_cast<std::uint64_t>(hit.record));
            json.key("frame").number(static_cast<std::uint64_t>(hit.position));
            json.key("module").string(hit.module);
            json.key("symbol").string(hit.symbol);
            json.end_object();
        }
        json.end_array();
        json.end_object();
        json.end_document();
    } else {
        for (const store::FrameHit& hit : hits) {
            out.printf("%s  record %lld frame %lld  %s!%s\n", hit.trap_id.c_str(), static_cast<long long>(hit.record),
                       static_cast<long long>(hit.position), hit.module.c_str(), hit.symbol.c_str());
        }
    }
    return finish_output(call.console, STORE_DONE);
}

int run_delete(const Invocation& call) {
    QueryOptions options;
    if (auto problem = scan_query(call.arguments, {"before"}, options)) return usage_error(call.console, *problem);
    // Exactly one way of choosing must be used. Refusing both together avoids guessing whether the
    // time should narrow the ids or add to them, and refusing neither keeps a bare "delete" from
    // meaning anything.
    if (options.before && !options.operands.empty()) {
        return usage_error(call.console, "delete takes TRAP_IDs or --before T, not both");
    }
    if (!options.before && options.operands.empty())
        return usage_error(call.console, "delete needs TRAP_IDs or --before T");
    std::optional<std::string> before;
    if (options.before) {
        before = store::dump_key_of_time(*options.before);
        if (!before) return usage_error(call.console, "invalid time \"" + *options.before + "\"");
    }
    CrashStore crash_store = CrashStore::open(call.store, false);
    std::vector<std::string> ids;
    if (before) {
        ids = crash_store.traps_before(*before);
    } else {
        // Every id is resolved before anything is deleted. If the third of three prefixes is
        // unknown or ambiguous, the first two traps stay in the store as well.
        for (const std::string& given : options.operands) {
            const std::optional<std::string> id = find_trap(call, crash_store, given);
            if (!id) return STORE_NOT_FOUND;
            ids.push_back(*id);
        }
    }
    // The number reported is what the store says it removed, not the length of the list.
    const std::int64_t removed = crash_store.delete_traps(ids);
    call.console.out.write("Deleted " + std::to_string(removed) + (removed == 1 ? " trap.\n" : " traps.\n"));
    return finish_output(call.console, STORE_DONE);
}

// Analyses the stored traps again under the given signature rules and writes the new signatures
// back. The work forms one group: it is finished after the aggregates are rebuilt, or abandoned
// when an analysis fails.
int run_resign(const Invocation& call) {
    QueryOptions options;
    if (auto problem = scan_query(call.arguments, {"sig-skip", "sig-prefix"}, options)) {
        return usage_error(call.console, *problem);
    }
    if (!options.operands.empty()) return usage_error(call.console, "resign takes no operand " + options.operands[0]);
    std::string error;
    // The default rules apply when neither list is given. As soon as one is, both places go
    // through load_signature_rules, with an empty text for the missing one, and a failure there
    // leaves its reason in error.
    const std::optional<SignatureRules> rules =
        (!options.skip_list && !options.prefix_list)
            ? std::optional<SignatureRules>(default_signature_rules())
            : load_signature_rules(options.skip_list.value_or(""), options.prefix_list.value_or(""), error);
    if (!rules) return usage_error(call.console, error);
    CrashStore crash_store = CrashStore::open(call.store, false);
    std::size_t changed = 0;
    const std::vector<std::string> ids = crash_store.all_trap_ids();
    // The ids were read in full beforehand, so the updates in the loop do not disturb a query that
    // is still running.
    for (const std::string& id : ids) {
        const std::optional<store::StoredTrap> trap = crash_store.trap(id);
        if (!trap) continue;
        const std::optional<store::TrapFacts> facts =
            store::reanalyse_stored_trap(crash_store, *trap, *rules, call.now, error);
        if (!facts) {
            // Gives up what the loop has changed so far. Otherwise some traps would carry
            // signatures by the new rules and others by the old ones.
            crash_store.abandon_group();
            call.console.say(error);
            return STORE_WRITE_FAILED;
        }
        // Compares with the facts loaded before the update, so that traps whose signature comes
        // out the same are rewritten but not counted as changed.
        if (facts->signature_id != trap->facts.signature_id) ++changed;
        crash_store.set_signature(id, facts->signature, facts->signature_id, facts->rules_id, facts->records);
        crash_store.set_classification(id, *facts);
    }
    // The counts move with the signatures, all in one transaction.
    crash_store.rebuild_aggregates();
    crash_store.finish_group();
    call.console.out.write("Signed " + std::to_string(ids.size()) + " traps again; " + std::to_string(changed) +
                           " changed signature.\n");
    // Marks belong to a signature, and new rules can leave a marked signature without traps. The
    // command does not move such marks; it lists them so that the user can mark the new signature.
    for (const store::Mark& mark : crash_store.orphaned_marks()) {
        call.console.out.write("Marked fixed in " + mark.release + ", no trap has this signature: " + mark.signature +
                               "\n");
    }
    return finish_output(call.console, STORE_DONE);
}

int run_export(const Invocation& call) {
    // The arguments are not scanned for options: exactly one word is expected, and it is used as
    // the file name as it stands.
    if (call.arguments.size() != 1) return usage_error(call.console, "export takes one FILE");
    CrashStore crash_store = CrashStore::open(call.store, false);
    std::string error;
    // export_store reports failure through its result and the text in error, so that case is
    // handled here rather than by the handlers in run_store.
    if (!store::export_store(crash_store, call.arguments[0], error)) {
        call.console.say(error);
        return STORE_WRITE_FAILED;
    }
    return finish_output(call.console, STORE_DONE);
}

int run_import(const Invocation& call) {
    if (call.arguments.size() != 1) return usage_error(call.console, "import takes one FILE");
    CrashStore crash_store = CrashStore::open(call.store, true);
    std::string error;
    // Filled in by import_store, and printed only after the import has ended as done.
    std::int64_t traps = 0;
    const store::ImportEnd end = store::import_store(crash_store, call.arguments[0], traps, error);
    if (end != store::ImportEnd::done) {
        call.console.say(error);
        // A file that cannot be read, or is no export: nothing was added.
        return STORE_NOT_FOUND;
    }
    call.console.out.write("Imported " + std::to_string(traps) + (traps == 1 ? " trap.\n" : " traps.\n"));
    return finish_output(call.console, STORE_DONE);
}

// ---- add -----------------------------------------------------------------------

struct AddLine {
    // The result of scan_add. When problem is set, the command must stop with a usage error and
    // leave the other members alone.
    BatchCommandLine batch;
    std::string source;
    std::optional<std::string> problem;
};

// The add's options are the batch's, less -o, --force and --json, with
// --source: the batch's scan takes them, after --source is taken out.
AddLine scan_add(const std::vector<std::string>& arguments) {
    AddLine line;
    // The batch's scanner expects a batch command line, so one is built for it with an output
    // directory put in. run_add takes the files, lists, jobs and per-file options from the result
    // and does not look at that directory.
    std::vector<std::string> rest{"--batch", "-o", "."};
    std::size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The "--" itself is left in place and copied with the rest at the end, so the batch's
        // scanner sees it too and treats what follows as file names.
        if (argument == "--") break;
        if (argument == "--source" || argument.starts_with("--source=")) {
            if (argument == "--source") {
                if (i + 1 >= arguments.size()) {
                    line.problem = "option --source needs a value (--source LABEL)";
                    return line;
                }
                line.source = arguments[++i];
            } else {
                // Nine is the length of "--source=".
                line.source = argument.substr(9);
            }
            continue;
        }
        // These are refused here because the batch's scanner knows them and would accept them. The
        // check covers the words before the first file.
        if (argument == "-o" || argument == "--force" || argument == "--json" || argument.starts_with("--json=")) {
            line.problem = "add takes no " + argument + ": what it keeps goes into the store";
            return line;
        }
        const bool is_option = legacy_option_named(argument) != nullptr || argument.starts_with("-j") ||
                               argument == "--files-from" || is_long_option_form(argument);
        // The first word that is no option starts the files. What follows is handed on unread, so
        // --source is recognised only before it.
        if (!is_option) break;
        rest.push_back(argument);
        // An option's value has to be copied along with the option. In "--files-from list --source
        // lab a" the word list would otherwise pass for the first file, the loop would stop there
        // and --source would reach the batch's scanner. A value missing at the end is left for
        // that scanner to complain about.
        if (const LegacyOption* legacy = legacy_option_named(argument)) {
            if (legacy->takes_path && i + 1 < arguments.size()) rest.push_back(arguments[++i]);
            continue;
        }
        if (argument == "-j" || argument == "--files-from") {
            if (i + 1 < arguments.size()) rest.push_back(arguments[++i]);
            continue;
        }
        // Here the count is attached, as in -j4, so there is no further word to take.
        if (argument.starts_with("-j")) continue;
        // A long option of a single run, with its value when that is the next argument.
        if (argument.find('=') != std::string::npos) continue;
        for (const LongOption& option : long_options()) {
            if (argument.substr(2) == option.name && option.value == OptionValue::required &&
                i + 1 < arguments.size()) {
                rest.push_back(arguments[++i]);
                break;
            }
        }
    }
    for (; i < arguments.size(); ++i) rest.push_back(arguments[i]);
    line.batch = scan_batch_command_line(rest);
    if (line.batch.usage_problem) {
        line.problem = *line.batch.usage_problem;
        // The user did not have to type --batch, since it was put in front above, so a complaint
        // about it is reworded in terms of this command line.
        if (line.problem->starts_with("--batch")) line.problem = "--store is given once, as the first argument";
    }
    if (line.batch.show_help || line.batch.show_version)
        line.problem = "add takes no --help (qmxtrap --store STORE --help)";
    return line;
}

// Analyses the input files on several threads and stores them from a single callback, in input
// order. Rules and input lists are settled first, because they can still end in a usage error.
// After the threads are done, the last group is finished or abandoned, and the worst thing that
// happened to a file decides the status.
int run_add(const Invocation& call) {
    const AddLine line = scan_add(call.arguments);
    if (line.problem) return usage_error(call.console, *line.problem);
    std::string error;
    const CommandLine& per_file = line.batch.per_file;
    const std::optional<SignatureRules> rules =
        (!per_file.triage.skip_list && !per_file.triage.prefix_list)
            ? std::optional<SignatureRules>(default_signature_rules())
            : load_signature_rules(per_file.triage.skip_list.value_or(""), per_file.triage.prefix_list.value_or(""),
                                   error);
    if (!rules) return usage_error(call.console, error);
    std::vector<std::string> inputs = line.batch.files;
    for (const std::string& list : line.batch.lists) {
        std::optional<FileIdentity> identity;
        if (!read_input_list(list, inputs, identity, error)) return usage_error(call.console, error);
    }
    CrashStore crash_store = CrashStore::open(call.store, true);
    crash_store.database().write_in_bulk();

    // Without -j the default number of workers is used. It is a divisor below and sets the size of
    // the window, so it must be at least 1.
    const unsigned jobs = line.batch.jobs.value_or(default_worker_count());
    const SharedSymbolImages images;
    const store::SymbolFileHashes hashes;
    // The last value shares the default worker count out among the jobs: 8 workers and 3 jobs give
    // 2, and with 16 jobs the quotient 0 is raised to 1. The images and hashes exist once for the
    // whole run, so all workers draw on the same ones.
    const store::AddSettings settings{per_file, *rules, call.now,
                                      images,   hashes, std::max(1u, default_worker_count() / jobs)};
    // Made once, so all traps of one run carry the same time of adding.
    const std::string added = utc_text(call.now);
    // A worker fills slot i and the storing callback empties it. The vector has its full size from
    // the start, so no slot moves while another thread writes to its own.
    std::vector<std::optional<store::AnalysedFile>> results(inputs.size());
    BatchEnd end = BatchEnd::complete;
    std::size_t stored = 0, already = 0;
    // Keeps the first error of the store. Exceptions are not allowed to cross the callbacks, so
    // the error waits here until the threads are done and is thrown then.
    std::optional<StoreError> failure;
    // The workers run at most a window of files ahead of the writer, so that
    // what waits to be stored stays a few files per worker: 16 each, enough
    // to go on analysing while the writer commits a group.
    const std::size_t window = 16 * static_cast<std::size_t>(jobs);
    // Guards written, held_back and to_free. The other variables of the storing side, such as
    // stored and end, are touched by its callback and not by the workers.
    std::mutex progress;
    std::condition_variable stored_one;
    std::size_t written = 0;
    std::size_t held_back = 0;                 // workers waiting for the writer
    std::vector<store::AnalysedFile> to_free;  // stored, for a worker to free
    const std::size_t wake_step = std::max<std::size_t>(1, jobs);
    run_jobs_in_order(
        inputs.size(), jobs,
        [&](std::size_t i) {
            {
                std::unique_lock<std::mutex> lock(progress);
                // With 4 jobs the window is 64: while written is 10, file 73 may start and file 74
                // waits. The file the writer needs next has the index written itself and so is not
                // held back, which keeps the two sides from waiting for each other.
                if (i >= written + window) {
                    ++held_back;
                    // The wait gives up the mutex while it sleeps and tests the condition again on
                    // waking, so being woken too early does no harm. held_back changes under the
                    // same mutex, which lets the writer trust it.
                    stored_one.wait(lock, [&] { return i < written + window; });
                    --held_back;
                }
            }
            // What the writer has stored is freed here, off its thread.
            std::vector<store::AnalysedFile> stored_files;
            {
                const std::lock_guard<std::mutex> lock(progress);
                // A swap is all that happens under the lock. Freeing the files follows outside it,
                // where it does not delay the writer or other workers.
                stored_files.swap(to_free);
            }
            stored_files.clear();
            // The storing callback dereferences slot i without asking, so a file whose analysis
            // throws must leave a result too: one without a trap, with the reason to print.
            try {
                results[i] = store::analyse_for_store(settings, inputs[i], line.source, added);
                // Called on the worker while the writer may be busy with add_trap on the same
                // store, so known_symbol_keys has to remain usable from several threads at once.
                if (results[i]->trap) crash_store.known_symbol_keys(*results[i]->trap);
            } catch (const std::exception& caught) {
                store::AnalysedFile failed;
                failed.path = inputs[i];
                failed.reason = inputs[i] + ": the run failed: " + caught.what();
                results[i] = std::move(failed);
            }
        },
        [&](std::size_t i) {
            // Takes the result out of its slot, so that memory does not pile up in results over a
            // long run.
            store::AnalysedFile file = std::move(*results[i]);
            results[i].reset();
            // However this file's turn ends, a worker frees it.
            struct HandedOn {
                // Declared after file and therefore destroyed before it, so the reference is still
                // good when the destructor runs, also on the early returns below. The destructor
                // catches everything because an exception that left it would end the program.
                store::AnalysedFile& file;
                std::mutex& mutex;
                std::vector<store::AnalysedFile>& to_free;
                ~HandedOn() {
                    try {
                        const std::lock_guard<std::mutex> lock(mutex);
                        to_free.push_back(std::move(file));
                    } catch (...) {
                        // Freed here, then.
                    }
                }
            } handed_on{file, progress, to_free};
            bool wake = false;
            {
                const std::lock_guard<std::mutex> lock(progress);
                // Counts the files the writer has taken up, including those that turn out not to
                // be stored; otherwise a failed file would hold the workers back. The assignment
                // relies on the files arriving in order.
                written = i + 1;
                wake = held_back != 0 && written % wake_step == 0;
            }
            // The workers held back are woken together, once every
            // wake_step files and only when some wait: the writer's thread
            // stays out of the kernel for most files. A worker waits for
            // written to pass i - window, and every window-long run of
            // values of written holds a multiple of wake_step.
            if (wake) stored_one.notify_all();
            // Written before the test for a failure, so the messages of a file appear even when it
            // is no longer stored.
            for (const std::string& message : file.messages) call.console.errors.write(message + "\n");
            // After an error of the store the remaining files pass through here without being
            // added, while their slots are still emptied and the workers still let on.
            if (failure) return;
            if (!file.trap) {
                call.console.say(file.reason);
                // more_severe keeps the worse of the two ends, so a good file later on does not
                // cover up a bad one.
                end = more_severe(end, BatchEnd::input_not_reported);
                return;
            }
            try {
                // A damaged trap is stored and counted but affects the status. One already in the
                // store is mentioned and changes nothing, so adding the same files twice is no
                // failure. A file that changed while it was read is refused, since its contents
                // and its analysis might not belong together.
                switch (crash_store.add_trap(*file.trap)) {
                    case store::AddOutcome::added:
                        ++stored;
                        if (file.trap->facts.damaged) end = more_severe(end, BatchEnd::cut_short);
                        break;
                    case store::AddOutcome::already_stored:
                        ++already;
                        call.console.errors.write("qmxtrap: " + file.path + ": already stored as " +
                                                  file.trap->trap_id + "\n");
                        break;
                    case store::AddOutcome::changed_while_read:
                        call.console.say(file.path + ": not stored: the file changed while it was read");
                        end = more_severe(end, BatchEnd::input_not_reported);
                        break;
                }
            } catch (const StoreError& caught) {
                // Kept as it is, because its fault decides the exit status later. Other exceptions
                // are wrapped as a failed write by the next handler.
                failure = caught;
            } catch (const std::exception& caught) {
                // Nothing may leave this callback while the workers run.
                failure = StoreError(StoreFault::write_failed, call.store + ": the store failed: " + caught.what());
            }
            call.console.errors.flush();
        },
        [] {}, 100);
    // The group still open at the end has to be finished as well, and a failure in doing so is
    // handled like one during the run.
    if (!failure) {
        try {
            crash_store.finish_group();
        } catch (const StoreError& caught) {
            failure = caught;
        }
    }
    // No worker is running any more, so throwing is allowed again. The open group is dropped
    // first, then run_store prints the message and picks the status.
    if (failure) {
        crash_store.abandon_group();
        throw *failure;
    }
    call.console.out.write("Stored " + std::to_string(stored) + (stored == 1 ? " trap" : " traps") + " in " +
                           call.store +
                           (already != 0 ? "; " + std::to_string(already) + " already stored" : std::string()) + ".\n");
    return finish_output(call.console, batch_exit_status(end));
}

// One entry serves both the lookup and the help. An entry whose run is null is listed in the help
// but not started from here.
struct Command {
    std::string_view name;
    std::string_view usage;
    std::string_view help;
    int (*run)(const Invocation&);
};

// The order is the one the help shows. The size is written out, so it has to grow with a new
// entry: too small a number does not compile, and too large a one leaves blank entries at the end.
const std::array<Command, 14> COMMANDS{{
    {"add", "add [-j N] [--source LABEL] [--files-from LIST] [options] [--] FILES...",
     "analyse the trap files as --batch does and keep them, by SHA-256", run_add},
    {"top", "top [--release R] [--since T] [--until T] [--limit N] [--severity LEVEL] [--json]",
     "signatures by count, with first and last seen and the count per release", run_top},
    {"new", "new --release R [--json]", "signatures first seen in release R", run_new},
    {"regressed", "regressed [--json]", "signatures marked fixed and seen in that release or later", run_regressed},
    {"mark-fixed", "mark-fixed SIGNATURE_ID --release R [--undo]", "mark a signature fixed in R (--undo: take it back)",
     run_mark_fixed},
    {"signature", "signature SIGNATURE_ID [--json]", "one signature's history: per release, per day, its traps",
     run_signature},
    {"show", "show TRAP_ID [--brief | --json]", "the report of a stored trap, as a single run of its first name",
     run_show},
    {"search", "search SYMBOL [--limit N] [--json]", "the frames that name a symbol", run_search},
    {"resign", "resign [--sig-skip FILE] [--sig-prefix FILE]", "every signature again with these lists", run_resign},
    {"delete", "delete TRAP_ID... | --before T", "remove traps and what only they used", run_delete},
    {"export", "export FILE", "write the whole store to FILE (to move or back it up)", run_export},
    {"import", "import FILE", "add what an export holds", run_import},
    // Run by the server's library (src/server), where the build has it.
    {"serve", "serve [--listen ADDRESS:PORT] [options]",
     "pages and JSON API over HTTP, uploads with a token (docs/server.md)", nullptr},
    {"--help", "--help", "this help", nullptr},
}};

}  // namespace

// Builds the help from the table of commands, so a new entry shows up without a change here. The
// exit statuses in the closing text are written by hand and must be kept in step with status_of
// and the commands.
std::string store_help_text() {
    std::string text = "qmxtrap --store STORE COMMAND [options]\n";
    text +=
        "Keeps every trap file added, by its SHA-256, with its analysis, grouped by\n"
        "crash signature and release. STORE is an SQLite file (made by the first add)\n"
        "or a postgresql:// URI (no password in it: PGPASSWORD or ~/.pgpass). T is a\n"
        "UTC date or time (2026-12-01, 2026-12-01T08:00Z); ids may be given by a\n"
        "unique prefix of at least 8 hex digits.\n"
        "\nCommands:\n";
    for (const Command& command : COMMANDS) {
        // A usage too long for a line of 79 goes on at a deeper indent.
        std::string usage(command.usage);
        // Leaves room for the indent of two within a line of 79.
        constexpr std::size_t WIDTH = 79 - 2;
        while (usage.size() > WIDTH) {
            // Finds the last blank at which the piece before it still fits. The usage of top has
            // 81 characters; its last blank is at index 72, so the line ends after [--severity
            // LEVEL] and [--json] moves to the next.
            const std::size_t blank = usage.rfind(' ', WIDTH);
            if (blank == std::string::npos || blank == 0) break;
            text += "  " + usage.substr(0, blank) + "\n";
            usage = "  " + usage.substr(blank + 1);
        }
        add_help_line(text, usage, command.help);
    }
    text +=
        "\nExit status:\n"
        "  0   done\n"
        "  1   some trap added was damaged (cut short); show: the trap is damaged\n"
        "  2   a store, trap id or signature id that cannot be opened or found; add:\n"
        "      some file not stored\n"
        "  12  a write that failed (disk full, read-only, locked beyond the timeout)\n"
        "  64  usage error\n";
    return text;
}

// Expects at least one argument, the first being --store or --store=STORE; arguments[0] is read
// without a test. Options are not looked at here beyond a --help, since they belong to the
// commands.
int run_store(std::span<const std::string> arguments, OutputStream& standard_output, OutputStream& standard_error,
              std::time_t now) {
    const Console console{standard_output, standard_error};
    // The index of the command: 1 for "--store=S top", 2 for "--store S top". A lone --store
    // leaves the name empty, which is reported further down.
    std::size_t next = 1;
    std::string store;
    if (arguments[0].starts_with("--store=")) {
        store = arguments[0].substr(8);
    } else if (arguments.size() > 1) {
        store = arguments[1];
        next = 2;
    }
    // Help is answered in the store's place or the command's, before the name is checked and
    // without opening anything.
    if (store == "--help" || (next < arguments.size() && arguments[next] == "--help")) {
        standard_output.write(store_help_text());
        return standard_output.flush() ? STORE_DONE : STORE_WRITE_FAILED;
    }
    if (store.empty()) return usage_error(console, "--store needs the store: --store STORE COMMAND");
    // A PostgreSQL URI is not repeated in the message, which says "URI" in its place; a file name
    // is shown as given.
    if (next >= arguments.size())
        return usage_error(
            console, "no command given after --store " + (store::names_postgresql(store) ? std::string("URI") : store));
    // Copies the arguments after the command, so the command function sees its own words and
    // nothing of the store's.
    Invocation call{store,
                    arguments[next],
                    {arguments.begin() + static_cast<std::ptrdiff_t>(next) + 1, arguments.end()},
                    console,
                    now};
    const Command* command = nullptr;
    for (const Command& known : COMMANDS) {
        // Entries without a function are skipped, so a command found here can be called without
        // another test.
        if (known.name == call.command && known.run != nullptr) command = &known;
    }
    if (command == nullptr) return usage_error(console, "unknown store command " + call.command);
    // By the time a handler runs, unwinding has destroyed the command's locals, its CrashStore
    // among them. A lack of memory is reported with the status of a failed write; exceptions of
    // other types go on to the caller.
    try {
        return command->run(call);
    } catch (const StoreError& error) {
        console.say(error.what());
        return status_of(error.fault());
    } catch (const std::bad_alloc&) {
        console.say(call.store + ": no memory");
        return STORE_WRITE_FAILED;
    }
}

}  // namespace qmx
