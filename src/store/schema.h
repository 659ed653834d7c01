// The tables of the store, made and upgraded by the tool itself. The
// version row says which form the tables have; a store of a newer version
// than this build knows is refused, never written.
#pragma once

#include "store/database.h"

namespace qmx::store {

// 1: the first form. 2: the traps' classification of their failing record
// (severity_rule, severity, severity_certainty, severity_summary). 3: a
// chunk's bytes may be packed (blob_chunks.packing, chunk_packing.h). 4: a
// signature's first and last trap, with its release (sig_totals.first_*,
// last_*). 5: what each trap found of its symbol files (trap_symbol_files,
// trap_symbol_slots), the lists the store's signatures are made with,
// their text and rules id (store_rules), the files refused as no trap
// files (rejected_files), and the traps by release and received time (the
// default release).
inline constexpr int SCHEMA_VERSION = 5;

// Makes the tables of a new store, or upgrades an older one, in one
// transaction; refuses a store of a newer version or a database that is no
// store. `may_create`: an empty database becomes a store (add, import).
void prepare_schema(Database& database, bool may_create);

}  // namespace qmx::store
