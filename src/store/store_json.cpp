/*
 * Turns the store's summaries, symbol slot facts and histories into JSON members through a
 * JsonWriter the caller owns. The member writers open no object of their own: the caller has begun
 * one and ends it, which lets the history put the summary's members first and add its own after
 * them. Values the store lacks are written as null under their key, so the set of keys does not
 * change with the data. Nothing is kept between calls; the order of the calls is the order of the
 * output.
 */
#include "store/store_json.h"

#include <cstdint>
#include <string>

#include "model/value_names.h"
#include "store/stored_names.h"

namespace qmx::store {

namespace {

// A dump time, or null for fields of no date.
void dump_time_member(JsonWriter& json, const std::string& dump) {
    // The key goes out before the choice, so a reader tells an unknown time by null and not by a
    // missing member.
    json.key("dump_time");
    if (is_dump_time(dump)) {
        json.string(dump);
    } else {
        json.null();
    }
}

}  // namespace

void write_signature_summary_members(JsonWriter& json, const SignatureSummary& summary) {
    json.key("signature_id").string(summary.signature_id);
    json.key("signature").string(summary.signature);
    // The counts are signed in the structs and cast for the writer; they must not be negative,
    // since -1 would come out as 18446744073709551615.
    json.key("traps").number(static_cast<std::uint64_t>(summary.traps));
    json.key("severity");
    if (summary.severity) {
        json.string(severity_name(*summary.severity));
    } else {
        json.null();
    }
    json.key("first_seen").begin_object(JsonWriter::Layout::line);
    dump_time_member(json, summary.first_dump);
    json.key("release").string(summary.first_release);
    json.end_object();
    json.key("last_seen").begin_object(JsonWriter::Layout::line);
    dump_time_member(json, summary.last_dump);
    json.key("release").string(summary.last_release);
    json.end_object();
    json.key("newest_release").string(summary.newest_release);
    json.key("releases").begin_array();
    for (const ReleaseCount& release : summary.releases) {
        json.begin_object(JsonWriter::Layout::line);
        json.key("release").string(release.release);
        json.key("traps").number(static_cast<std::uint64_t>(release.traps));
        json.end_object();
    }
    json.end_array();
}

// Writes a value and no key: the caller must have written the key before. No slots give an empty
// array.
void write_symbol_slots(JsonWriter& json, const std::vector<SymbolSlotFacts>& slots) {
    const auto optional_text = [&](const char* name, const std::optional<std::string>& text) {
        json.key(name);
        if (text) {
            json.string(*text);
        } else {
            json.null();
        }
    };
    json.begin_array(JsonWriter::Layout::line);
    for (const SymbolSlotFacts& slot : slots) {
        json.begin_object(JsonWriter::Layout::line);
        json.key("slot").number(static_cast<std::uint64_t>(slot.slot));
        json.key("module").string(slot.module);
        json.key("state").string(symbol_file_state_name(slot.state));
        json.key("reason");
        if (slot.reason) {
            json.string(missing_reason_name(*slot.reason));
        } else {
            json.null();
        }
        optional_text("trap_time_stamp", slot.trap_stamp);
        optional_text("symbol_file_time_stamp", slot.symbol_stamp);
        json.end_object();
    }
    json.end_array();
}

void write_signature_history_members(JsonWriter& json, const SignatureHistory& history) {
    write_signature_summary_members(json, history.summary);
    json.key("days").begin_array();
    for (const auto& [day, traps] : history.days) {
        json.begin_object(JsonWriter::Layout::line);
        json.key("day");
        // The day becomes null but its count is still written, so those traps are not lost from
        // the list.
        if (is_impossible_day(day)) {
            json.null();
        } else {
            json.string(day);
        }
        json.key("traps").number(static_cast<std::uint64_t>(traps));
        json.end_object();
    }
    json.end_array();
    json.key("trap_ids").begin_array();
    for (const std::string& trap : history.trap_ids) json.string(trap);
    json.end_array();
    json.key("trap_list").begin_array();
    for (const SignatureHistory::Trap& trap : history.traps) {
        json.begin_object(JsonWriter::Layout::line);
        json.key("trap_id").string(trap.trap_id);
        json.key("name").string(trap.name);
        dump_time_member(json, trap.dump_time);
        json.key("release").string(trap.release);
        json.key("source").string(trap.source);
        json.key("symbol_files");
        // Null says that no facts were kept for the trap, which an empty array would not.
        if (trap.symbol_slots) {
            write_symbol_slots(json, *trap.symbol_slots);
        } else {
            json.null();
        }
        json.end_object();
    }
    json.end_array();
    json.key("fixed_in");
    if (history.mark) {
        json.string(history.mark->release);
    } else {
        json.null();
    }
}

}  // namespace qmx::store
