// What the store's commands ask of the analysis: the run of one trap file
// for add (the batch's run of a file: the same options, the shared images of
// the symbol files, one instant), with the facts the store keeps taken from
// its records by a view; and the run again over a stored trap's bytes and
// symbol files, read back in memory, for show, resign and the server.
#pragma once

#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/run.h"
#include "signature/signature_rules.h"
#include "store/crash_store.h"
#include "store_cli/stored_symbol_files.h"
#include "symbols/symbol_image_source.h"

namespace qmx::store {

// The SHA-256 and size of each symbol file an add has used, hashed once per
// path for the whole add; safe for several threads.
class SymbolFileHashes {
public:
    struct Hash {
        std::string sha;
        std::uint64_t size = 0;
    };
    // None when the file cannot be read now.
    std::optional<Hash> of(const std::string& path) const;
    // The files that could be hashed among `paths` (in order) and the id of
    // their set, made once for each list of paths and shared by every trap
    // that used them.
    struct Files {
        std::shared_ptr<const std::vector<UsedSymbolFile>> files;
        std::string set_id;
    };
    Files files_of(const std::vector<std::string>& paths) const;

private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::optional<Hash>> hashes_;
    mutable std::map<std::vector<std::string>, Files> files_;
};

// What the runs of one add share (read-only but for the caches).
struct AddSettings {
    const CommandLine& per_file;
    const SignatureRules& rules;
    std::time_t now = 0;
    const SymbolImageSource& symbol_images;
    const SymbolFileHashes& hashes;
    unsigned symbol_threads = 1;
};

// One trap file's run for add.
struct AnalysedFile {
    std::string path;
    bool opened = false;  // the file could be read (else `reason` says why)
    // Not a trap file (no whole first record header, or one that is not
    // plausible): not stored as a trap; `reason` says why, and `rejected`
    // is what the store keeps of it apart.
    bool refused = false;
    std::string reason;
    std::optional<RejectedFile> rejected;
    RunOutcome outcome;
    std::optional<TrapToStore> trap;    // when it is to be stored
    std::vector<std::string> messages;  // the run's lines on standard error
    // A damaged trap stored: how ("cut short in the stack dump").
    std::optional<std::string> damage;
    // The modules whose symbol file the run could not load, by name.
    std::vector<std::string> without_symbol_files;
    // The modules whose symbol file was of another time stamp, by name.
    std::vector<std::string> with_other_stamps;
};

AnalysedFile analyse_for_store(const AddSettings& settings, const std::string& path, const std::string& source,
                               const std::string& added);
// The same run over bytes in memory named `name` (an upload's body), which
// also writes the brief (--brief) into `brief`: one analysis for the
// server's uploads, with no file. The bytes are hashed and packed for the
// store here; they need only outlive the call.
AnalysedFile analyse_bytes_for_store_with_brief(const AddSettings& settings, std::span<const std::uint8_t> bytes,
                                                const std::string& name, const std::string& source,
                                                const std::string& added, std::string& brief);

// Reads a whole file into `sink` in pieces; false when it could not.
bool read_file_pieces(const std::string& path, const std::function<void(std::span<const std::uint8_t>)>& sink);

// The run of a stored trap: the single run of its first name with the
// symbol directory it was added with, as `line` asks (a report on standard
// output, --brief, --json, or the JSON document on context.json_output),
// over its bytes and its stored symbol files read back from the store, in
// memory: the report and its messages are those of the run over the
// original files, a symbol file the trap's run could not load read as
// missing, and nothing is written to disk (a trap of more than 64 MiB is
// read back into a spool file, removed when closed). `line.input_path` and
// `line.symbol_path` are set here; the signature's lists are the run's own.
// The images of the symbol files come from `images` (the process's own
// unless given) and are kept there. Returns the run's outcome; an
// exit_status of -1 when the bytes could not be read back (with `error`).
RunOutcome run_stored_trap(CrashStore& store, const StoredTrap& trap, CommandLine line, const RunContext& context,
                           std::string& error);
RunOutcome run_stored_trap(CrashStore& store, const StoredTrap& trap, CommandLine line, const RunContext& context,
                           StoredSymbolImages& images, std::string& error);
// The same, with the trap's bytes read back into memory only when it has at
// most `memory_bytes` of them (else into a spool file): for a server that
// runs several stored traps at once.
RunOutcome run_stored_trap(CrashStore& store, const StoredTrap& trap, CommandLine line, const RunContext& context,
                           std::uint64_t memory_bytes, std::string& error);

// The facts of a stored trap anew from its bytes (resign): its signature
// with `rules`, each record's thread signature. Runs as run_stored_trap.
std::optional<TrapFacts> reanalyse_stored_trap(CrashStore& store, const StoredTrap& trap, const SignatureRules& rules,
                                               std::time_t now, std::string& error);
std::optional<TrapFacts> reanalyse_stored_trap(CrashStore& store, const StoredTrap& trap, const SignatureRules& rules,
                                               std::time_t now, StoredSymbolImages& images, std::string& error);

}  // namespace qmx::store
