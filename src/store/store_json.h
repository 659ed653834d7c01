// The members of a signature's summary as the store's JSON answers write
// it, for the command line's answers and the server's alike.
#pragma once

#include "json/json_writer.h"
#include "store/crash_store.h"

namespace qmx::store {

// signature_id, signature, traps, severity, first_seen, last_seen and
// releases, into the object the caller has begun.
void write_signature_summary_members(JsonWriter& json, const SignatureSummary& summary);

// The summary's members, then days, trap_ids and fixed_in.
void write_signature_history_members(JsonWriter& json, const SignatureHistory& history);

}  // namespace qmx::store
