// The members of a signature's summary as the store's JSON answers write
// it, for the command line's answers and the server's alike.
#pragma once

#include "json/json_writer.h"
#include "store/crash_store.h"

namespace qmx::store {

// signature_id, signature, traps, severity, first_seen, last_seen and
// releases, into the object the caller has begun.
void write_signature_summary_members(JsonWriter& json, const SignatureSummary& summary);

// A trap's symbol file facts as an array, one object a slot: slot, module,
// state (found, missing, other_stamp), reason (for missing: no_file,
// unreadable, damaged; else null), trap_time_stamp and
// symbol_file_time_stamp (UTC, or null: a found slot has neither).
void write_symbol_slots(JsonWriter& json, const std::vector<SymbolSlotFacts>& slots);

// The summary's members, then days, trap_ids, trap_list (each trap with its
// symbol_files, null where the store kept none) and fixed_in.
void write_signature_history_members(JsonWriter& json, const SignatureHistory& history);

}  // namespace qmx::store
