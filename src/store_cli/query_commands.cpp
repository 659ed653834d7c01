// The store's questions: top, new, regressed, mark-fixed, signature, show, search.
#include "store_cli/command_support.h"

#include "store/store_json.h"
#include "store/stored_names.h"
#include "store_cli/store_analysis.h"
#include "trapfile/release_text.h"

namespace qmx::store_cli {

// Turns the options into a TopFilter, asks the store once and prints the summaries. All options
// are checked before the store is opened, so a mistyped one is reported without a connection. An
// option left out leaves its filter field at the default of TopFilter.
int run_top(const Invocation& call) {
    const QueryOptions& options = call.options;
    if (!options.operands.empty()) return usage_error(call.console, "top takes no operand " + options.operands[0]);
    store::TopFilter filter;
    if (options.release) {
        filter.release_number = parse_release_number(*options.release);
        if (!filter.release_number) return usage_error(call.console, "invalid release \"" + *options.release + "\"");
    }
    // Both times go through the same parsing and the same message. The pairs hold pointers, so
    // that the loop writes into the filter itself and not into a copy.
    for (auto [given, target] : {std::pair{&options.since, &filter.since}, std::pair{&options.until, &filter.until}}) {
        // An option not given leaves its bound unset: with --since alone, filter.until is not
        // touched.
        if (!*given) continue;
        *target = store::dump_key_of_time(**given);
        if (!*target)
            return usage_error(call.console, "invalid time \"" + **given + "\" (2026-12-01, 2026-12-01T08:00Z)");
    }
    if (options.limit) {
        // Text such as "0", "-3" or "1000000000" gives no count and ends as a usage error, so the
        // filter receives a number from 1 to 999,999,999.
        const std::optional<std::int64_t> limit = positive_count(*options.limit);
        if (!limit) return usage_error(call.console, "invalid limit \"" + *options.limit + "\"");
        filter.limit = *limit;
    }
    if (options.severity) {
        filter.severity = store::severity_named(*options.severity);
        if (!filter.severity) {
            return usage_error(call.console,
                               "invalid severity \"" + *options.severity + "\" (high, medium, low, none)");
        }
    }
    filter.exact_symbols = options.exact_symbols;
    CrashStore crash_store = open_store(call, false);
    const std::vector<store::SignatureSummary> top = crash_store.top(filter);
    if (options.json) {
        // Read for the JSON answer alone, since the text answer does not show the rules.
        const std::optional<store::StoreRules> rules = crash_store.rules();
        // The lambda runs inside this call, so capturing the rules by reference is sound. Its
        // member lands between "store" and "signatures".
        write_summaries_answer(call.console.out, "top", call.store, top, [&](JsonWriter& json) {
            if (rules) {
                json.key("rules_id").string(rules->rules_id);
            } else {
                // A store without rules still gets the key, as null, so that a reader of the JSON
                // finds "rules_id" in either case.
                json.key("rules_id").null();
            }
        });
    } else {
        write_summaries(call.console.out, top, "No trap in the store matches.");
    }
    return finish_output(call.console, STORE_DONE);
}

// Lists the signatures first seen in one release, which is the one given or else the store's
// default. A release that was given is parsed before the store is opened; the default can only be
// asked for afterwards.
int run_new(const Invocation& call) {
    const QueryOptions& options = call.options;
    std::optional<std::uint16_t> number;
    if (options.release) {
        number = parse_release_number(*options.release);
        if (!number) return usage_error(call.console, "invalid release \"" + *options.release + "\"");
    }
    CrashStore crash_store = open_store(call, false);
    if (!number) {
        // The release the server's home page shows when none is asked for.
        const std::optional<std::int64_t> chosen = crash_store.default_release();
        // No default release means there is nothing to look at, which counts as an answer and not
        // as a failure: the status is STORE_DONE. The JSON form keeps its usual shape, with a null
        // release and an empty list of signatures.
        if (!chosen) {
            if (options.json) {
                write_summaries_answer(call.console.out, "new", call.store, {},
                                       [](JsonWriter& json) { json.key("release").null(); });
            } else {
                call.console.out.write("No trap in the store: no release to look at.\n");
            }
            return finish_output(call.console, STORE_DONE);
        }
        // The store hands out a 64-bit value, while release numbers are 16 bits wide in these
        // commands. From here on number is set on both paths, so it can be dereferenced below.
        number = static_cast<std::uint16_t>(*chosen);
        // Tells the reader which release was chosen. With --json the line must stay out, or
        // standard output would no longer be one JSON document; there the "release" member says
        // it.
        if (!options.json) call.console.out.write("Release " + release_text(*number) + " (the default release)\n");
    }
    const std::vector<store::SignatureSummary> found = crash_store.first_seen_in(*number);
    if (options.json) {
        write_summaries_answer(call.console.out, "new", call.store, found,
                               [&](JsonWriter& json) { json.key("release").string(release_text(*number)); });
    } else {
        // The temporary string lives until the call returns, so the pointer from c_str() stays
        // valid while write_summaries uses it.
        write_summaries(call.console.out, found,
                        ("No signature was first seen in release " + release_text(*number) + ".").c_str());
    }
    return finish_output(call.console, STORE_DONE);
}

// Answers with two lists: the signatures seen again after their fix, and the marks whose signature
// no trap has. The JSON is put together here because write_summaries_answer closes each summary
// itself and leaves no room for the members about the fix.
int run_regressed(const Invocation& call) {
    const QueryOptions& options = call.options;
    if (!options.operands.empty())
        return usage_error(call.console, "regressed takes no operand " + options.operands[0]);
    CrashStore crash_store = open_store(call, false);
    const std::vector<store::Regression> found = crash_store.regressed();
    const std::vector<store::Mark> orphans = crash_store.orphaned_marks();
    OutputStream& out = call.console.out;
    if (options.json) {
        JsonWriter json(out);
        begin_answer(json, "regressed", call.store);
        json.key("signatures").begin_array();
        for (const store::Regression& regression : found) {
            write_summary_json(json, regression.summary);
            // Still inside the object that write_summary_json opened; the end_object below closes
            // it.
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
        // This sentence speaks only of regressions. Marks without traps are listed after it all
        // the same, so no regression and two such marks make three lines.
        if (found.empty()) out.write("No signature marked fixed has been seen since.\n");
        for (const store::Regression& regression : found) {
            write_summary_text(out, regression.summary);
            out.write("          fixed in " + shown(regression.fixed_in) +
                      ", seen since: " + std::to_string(regression.traps_since_fix) + "\n");
        }
        for (const store::Mark& mark : orphans) {
            out.write("Marked fixed in " + shown(mark.release) +
                      ", no trap has this signature: " + shown(mark.signature) + "\n");
        }
    }
    return finish_output(call.console, STORE_DONE);
}

// Sets a mark on one signature or takes it back. The release is required only for setting, so
// number stays empty with --undo; the branch further down tests the same flag and reads number
// only when it was filled.
int run_mark_fixed(const Invocation& call) {
    const QueryOptions& options = call.options;
    if (options.operands.size() != 1) return usage_error(call.console, "mark-fixed takes one SIGNATURE_ID");
    std::optional<std::uint16_t> number;
    if (!options.undo) {
        if (!options.release) return usage_error(call.console, "mark-fixed needs the release: --release R");
        number = parse_release_number(*options.release);
        if (!number) return usage_error(call.console, "invalid release \"" + *options.release + "\"");
    }
    CrashStore crash_store = open_store(call, false);
    // A short prefix becomes the full id here, and the mark is set or removed under that full id.
    const std::optional<std::string> id = find_signature(call, crash_store, options.operands[0]);
    if (!id) return STORE_NOT_FOUND;
    if (options.undo) {
        // Nothing was there to take back, so a second --undo in a row ends as not found instead of
        // passing for a change.
        if (!crash_store.unmark(*id)) {
            call.console.say(call.store + ": signature " + *id + " is not marked fixed");
            return STORE_NOT_FOUND;
        }
        call.console.out.write("Signature " + *id + " is no longer marked fixed.\n");
    } else {
        // The release text is made from the parsed number and not taken from the command line, so
        // different spellings of one release are stored alike. The time is the invocation's, not
        // read anew from the clock.
        crash_store.mark_fixed(*id, release_text(*number), *number, utc_text(call.now));
        call.console.out.write("Signature " + *id + " marked fixed in release " + release_text(*number) + ".\n");
    }
    return finish_output(call.console, STORE_DONE);
}

// Shows one signature with its counts per release and per day and its traps. The prefix is
// resolved first, then the history is read with the full id.
int run_signature(const Invocation& call) {
    const QueryOptions& options = call.options;
    if (options.operands.size() != 1) return usage_error(call.console, "signature takes one SIGNATURE_ID");
    CrashStore crash_store = open_store(call, false);
    const std::optional<std::string> id = find_signature(call, crash_store, options.operands[0]);
    if (!id) return STORE_NOT_FOUND;
    const std::optional<store::SignatureHistory> history = crash_store.signature(*id);
    // The history is a second lookup and may come back empty although the id was just found, for
    // instance when its traps were deleted in between. Without this test the code below would
    // dereference nothing.
    if (!history) return STORE_NOT_FOUND;
    OutputStream& out = call.console.out;
    if (options.json) {
        JsonWriter json(out);
        begin_answer(json, "signature", call.store);
        // The history sits in an object of its own under "signature", which is why two objects are
        // closed before the document ends.
        json.key("signature").begin_object();
        store::write_signature_history_members(json, *history);
        json.end_object();
        json.end_object();
        json.end_document();
    } else {
        const store::SignatureSummary& summary = history->summary;
        // The labels are padded to 13 columns so that the values line up; a new label has to keep
        // to that width.
        out.write("Signature    " + shown(summary.signature) + "\n");
        out.write("Id           " + shown(summary.signature_id) + "\n");
        out.write("Traps        " + std::to_string(summary.traps) + "\n");
        out.write("First seen   " + shown_dump_time(summary.first_dump) + " (" + shown(summary.first_release) + ")\n");
        out.write("Last seen    " + shown_dump_time(summary.last_dump) + " (" + shown(summary.last_release) + ")\n");
        out.write("Severity     " + store::severity_text(summary.severity, "-") + "\n");
        if (history->mark) out.write("Fixed in     " + shown(history->mark->release) + "\n");
        out.write("\nPer release\n");
        for (const store::ReleaseCount& release : summary.releases) {
            out.printf("  %s  %lld\n", shown(release.release).c_str(), static_cast<long long>(release.traps));
        }
        out.write("\nPer day\n");
        for (const auto& [day, traps] : history->days)
            out.printf("  %s  %lld\n", (store::is_impossible_day(day) ? std::string("no date") : shown(day)).c_str(),
                       static_cast<long long>(traps));
        // Each trap with its dump time, release, source ("-" for none) and
        // the first name it was added under, last: a name may hold spaces.
        out.write("\nTraps\n");
        for (const store::SignatureHistory::Trap& trap : history->traps) {
            // The dash keeps a trap without a source at the same number of columns as the others.
            out.write("  " + shown(trap.trap_id) + "  " + shown_dump_time(trap.dump_time) + "  " + shown(trap.release) +
                      "  " + (trap.source.empty() ? std::string("-") : shown(trap.source)) + "  " + shown(trap.name) +
                      "\n");
        }
    }
    return finish_output(call.console, STORE_DONE);
}

// Analyses a stored trap again and prints the report, the brief or the JSON. The stored trap is
// run through run_stored_trap with a command line built here, so what is shown comes from a fresh
// run, and the way that run ended decides the status.
int run_show(const Invocation& call) {
    const QueryOptions& options = call.options;
    if (options.operands.size() != 1) return usage_error(call.console, "show takes one TRAP_ID");
    if (options.brief && options.json) return usage_error(call.console, "show takes --brief or --json, not both");
    CrashStore crash_store = open_store(call, false);
    const std::optional<std::string> id = find_trap(call, crash_store, options.operands[0]);
    if (!id) return STORE_NOT_FOUND;
    const std::optional<store::StoredTrap> trap = crash_store.trap(*id);
    if (!trap) return STORE_NOT_FOUND;
    CommandLine line;
    line.triage.brief = options.brief;
    // The offset stored with the trap is handed to the run's JSON options; a trap without one
    // leaves the option at its default.
    if (trap->facts.utc_offset) line.json.dump_utc_offset = *trap->facts.utc_offset;
    std::string error;
    // With --json standard output carries the JSON document alone: the
    // report and its messages are left out.
    OutputStream discarded{OutputStream::Discarding{}};
    // The discarding stream is declared before the context, so it lives at least as long. Without
    // --json the report goes straight to standard output.
    RunContext context{options.json ? discarded : call.console.out, call.console.errors};
    context.now = call.now;
    if (options.json) context.json_output = &call.console.out;
    const RunOutcome outcome = store::run_stored_trap(crash_store, *trap, line, context, error);
    int status = STORE_DONE;
    // A negative exit status is tested first, because only then is the error text said here; the
    // cases after it go by how the run ended.
    if (outcome.exit_status < 0) {
        call.console.say(error);
        status = STORE_WRITE_FAILED;
    } else if (outcome.end == RunEnd::write_failure) {
        status = STORE_WRITE_FAILED;
    } else if (outcome.end == RunEnd::record_cut_short || outcome.end == RunEnd::module_entry_cut_short) {
        // A trap cut short gets a status of its own, with no message added here, so a script can
        // tell it from a whole one.
        status = STORE_DAMAGED_ADDED;
    }
    // The flush may still turn any of these statuses into STORE_WRITE_FAILED.
    return finish_output(call.console, status);
}

// Looks for the frames that name one symbol and prints a line or a JSON object for each.
int run_search(const Invocation& call) {
    const QueryOptions& options = call.options;
    if (options.operands.size() != 1) return usage_error(call.console, "search takes one SYMBOL");
    // Search has its own default, because it passes a plain number to the store and uses no
    // TopFilter.
    std::int64_t limit = 100;
    if (options.limit) {
        const std::optional<std::int64_t> given = positive_count(*options.limit);
        if (!given) return usage_error(call.console, "invalid limit \"" + *options.limit + "\"");
        limit = *given;
    }
    CrashStore crash_store = open_store(call, false);
    // The limit goes to the store with the question. As many hits as the limit allows may
    // therefore mean that there are more; the answer does not say so.
    const std::vector<store::FrameHit> hits = crash_store.search(options.operands[0], limit);
    OutputStream& out = call.console.out;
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
            out.printf("%s  record %lld frame %lld  %s!%s\n", shown(hit.trap_id).c_str(),
                       static_cast<long long>(hit.record), static_cast<long long>(hit.position),
                       shown(hit.module).c_str(), shown(hit.symbol).c_str());
        }
    }
    // Holds for both forms. With --json the document with an empty "frames" list has already been
    // written, and this sentence goes through the console's messages, so the JSON stays whole. The
    // separate status lets a script tell "no match" from a failure.
    if (hits.empty()) {
        call.console.say("no frame names " + options.operands[0]);
        return finish_output(call.console, STORE_NO_FRAME_MATCHED);
    }
    return finish_output(call.console, STORE_DONE);
}

}  // namespace qmx::store_cli
