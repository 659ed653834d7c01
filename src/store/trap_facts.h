// What the store keeps of one trap file: the facts of its analysis, its
// records and frames, the symbol files it used, and the trap as the writer
// (store_writer.h) is given it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/classification.h"
#include "model/record.h"
#include "store/chunk_packing.h"

namespace qmx::store {

struct StoredRecord {
    std::int64_t index = 0;
    std::string release;
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    std::optional<std::uint32_t> exception_code;
    std::string signature;                 // the record's own thread signature
    std::optional<std::string> cut_short;  // the element it was cut short in
};

struct StoredFrame {
    std::int64_t record = 0;
    std::int64_t position = 0;  // 0 for the top frame (the record's Eip)
    std::uint32_t address = 0;  // kept for a frame that no symbol names (else 0 when read back)
    std::optional<std::string> module;
    std::optional<std::string> symbol;
    std::optional<std::uint32_t> offset;
    // From an analysis: the frame's module and symbol as an index into
    // TrapFacts::frame_names (module and symbol are then not set).
    std::optional<std::uint32_t> name;
};

// Whether the symbol file of one slot of a trap's module list (or of its
// executable) was found when the trap was analysed, and if not, why.
enum class SymbolFileState {
    found,        // loaded, and of the trap's time stamp (or none to compare)
    missing,      // not loaded: `reason` says why
    other_stamp,  // loaded, but of another time stamp (the date-mismatch warning)
};

// Why a slot's symbol file is missing.
enum class MissingReason {
    no_file,     // no file under its name in the symbol directory or a store
    unreadable,  // a file that could not be opened or read
    damaged,     // a file that is no symbol file
};

// The slot of the executable; 0 to 53 are the module table's rows.
inline constexpr std::int64_t EXECUTABLE_SLOT = 54;

struct SymbolSlotFacts {
    std::int64_t slot = 0;  // the module table's slot: 0 to 53 its rows, EXECUTABLE_SLOT the executable
    std::string module;     // the name its symbol file was asked for under
    SymbolFileState state = SymbolFileState::found;
    std::optional<MissingReason> reason;  // for missing
    // For a slot whose file was not found: the module's time stamp in the
    // trap and that of the symbol file loaded into its slot, as UTC ISO
    // 8601 texts; none where there is none (a missing file has none). The
    // store keeps none for a found slot.
    std::optional<std::string> trap_stamp, symbol_stamp;
    bool operator==(const SymbolSlotFacts&) const = default;
};

// What the analysis of one trap file gives the store. Its row holds the
// values' names (stored_names.h).
struct TrapFacts {
    std::string release;  // as the report prints it: "001a"
    std::int64_t release_number = 0;
    std::string program;
    std::string dump_time;                // as stored: "2026-12-01T22:14:03.512"
    std::optional<std::string> dump_utc;  // with --dump-utc-offset: "...Z"
    std::optional<std::int64_t> utc_offset;
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    std::optional<std::uint32_t> exception_code;
    std::optional<AccessKind> access;  // for an access violation
    std::string signature;
    std::string signature_id;
    std::string rules_id;
    std::optional<std::string> likely_cause;
    // The classification of the failing record: none for a trap stored
    // before the store kept it, until `resign` analyses it again.
    std::optional<std::string> severity_rule;  // "freed-memory"
    std::optional<Severity> severity;
    std::optional<RuleCertainty> severity_certainty;
    std::optional<std::string> severity_summary;  // "write through esi = FEEEFEEE (freed-heap fill)"
    std::string run_end;                          // "end_of_file" or "cut_short"
    bool damaged = false;
    std::int64_t record_count = 0;
    std::vector<StoredRecord> records;
    std::vector<StoredFrame> frames;
    // The distinct module and symbol names the frames use, each once.
    std::vector<std::pair<std::string, std::string>> frame_names;
    // Each slot of the module list once, and the executable, in slot order:
    // none for a trap stored before the store kept them.
    std::vector<SymbolSlotFacts> symbol_slots;
};

// Reads bytes from the start, in pieces, into `sink`; false when they could
// not be read whole.
using ByteReader = std::function<bool(const std::function<void(std::span<const std::uint8_t>)>& sink)>;

// A symbol file an analysis used: the name it was found by in its
// directory, and the bytes.
struct UsedSymbolFile {
    std::string name;
    std::string sha;
    std::uint64_t size = 0;
    ByteReader read;
};

// The id of a set of symbol files: SHA-256 of their names and ids, in name
// order; "" for none.
std::string symbol_set_id(const std::vector<UsedSymbolFile>& files);

// One trap for the writer. Which bytes the writer trusts and which it
// checks: store_writer.h, 5.
struct TrapToStore {
    std::string trap_id;  // SHA-256 of the bytes
    std::uint64_t size = 0;
    std::string name;         // as given
    std::string source;       // --source LABEL, or ""
    std::string added;        // UTC, "2026-12-01T08:00:00Z"
    std::string symbol_path;  // the -p it was analysed with
    TrapFacts facts;
    // The same list for every trap analysed with the same symbol files:
    // shared, with the id of their set (symbol_set_id()).
    std::shared_ptr<const std::vector<UsedSymbolFile>> symbol_files;
    std::string symbol_set;
    // The trap's bytes, read from the start.
    ByteReader read;
    // `read` gives the very bytes trap_id was computed from (held in
    // memory): they are not hashed again.
    bool read_hashed = false;
    // The bytes already cut and packed (pack_chunks()), as read_hashed
    // bytes: when there are any, they are stored and `read` is not called.
    std::vector<PackedChunk> packed;
    // The numbers of facts.frame_names that the store had given when the
    // trap was analysed (known_symbol_keys()), in the same order, and
    // their generation (store_writer.h, 7).
    std::vector<std::optional<std::int64_t>> name_keys;
    std::uint64_t name_keys_generation = 0;
};

enum class AddOutcome { added, already_stored, changed_while_read };

}  // namespace qmx::store
