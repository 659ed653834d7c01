// The store's upkeep: delete, resign, export, import.
#include "store_cli/command_support.h"

#include "store/export_file.h"
#include "store_cli/store_analysis.h"

namespace qmx::store_cli {

int run_delete(const Invocation& call) {
    const QueryOptions& options = call.options;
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
    CrashStore crash_store = open_store(call, false);
    std::vector<std::string> ids;
    if (before) {
        ids = crash_store.traps_before(*before);
    } else {
        for (const std::string& given : options.operands) {
            const std::optional<std::string> id = find_trap(call, crash_store, given);
            if (!id) return STORE_NOT_FOUND;
            ids.push_back(*id);
        }
    }
    const std::int64_t removed = crash_store.delete_traps(ids);
    call.console.out.write("Deleted " + std::to_string(removed) + (removed == 1 ? " trap.\n" : " traps.\n"));
    return finish_output(call.console, STORE_DONE);
}

int run_resign(const Invocation& call) {
    const QueryOptions& options = call.options;
    if (!options.operands.empty()) return usage_error(call.console, "resign takes no operand " + options.operands[0]);
    std::string error;
    const std::optional<SignatureRules> rules =
        (!options.skip_list && !options.prefix_list)
            ? std::optional<SignatureRules>(default_signature_rules())
            : load_signature_rules(options.skip_list.value_or(""), options.prefix_list.value_or(""), error);
    if (!rules) return usage_error(call.console, error);
    CrashStore crash_store = CrashStore::open(call.store, false);
    std::size_t changed = 0;
    const std::vector<std::string> ids = crash_store.all_trap_ids();
    for (const std::string& id : ids) {
        const std::optional<store::StoredTrap> trap = crash_store.trap(id);
        if (!trap) continue;
        const std::optional<store::TrapFacts> facts =
            store::reanalyse_stored_trap(crash_store, *trap, *rules, call.now, error);
        if (!facts) {
            crash_store.abandon_group();
            call.console.say(error);
            return STORE_WRITE_FAILED;
        }
        if (facts->signature_id != trap->facts.signature_id) ++changed;
        crash_store.set_signature(id, facts->signature, facts->signature_id, facts->rules_id, facts->records);
        crash_store.set_classification(id, *facts);
    }
    // The counts move with the signatures, all in one transaction.
    crash_store.rebuild_aggregates();
    crash_store.finish_group();
    call.console.out.write("Signed " + std::to_string(ids.size()) + " traps again; " + std::to_string(changed) +
                           " changed signature.\n");
    for (const store::Mark& mark : crash_store.orphaned_marks()) {
        call.console.out.write("Marked fixed in " + mark.release + ", no trap has this signature: " + mark.signature +
                               "\n");
    }
    return finish_output(call.console, STORE_DONE);
}

int run_export(const Invocation& call) {
    const std::vector<std::string>& operands = call.options.operands;
    if (operands.size() != 1) return usage_error(call.console, "export takes one FILE");
    CrashStore crash_store = CrashStore::open(call.store, false);
    std::string error;
    if (!store::export_store(crash_store, operands[0], error)) {
        call.console.say(error);
        return STORE_WRITE_FAILED;
    }
    return finish_output(call.console, STORE_DONE);
}

int run_import(const Invocation& call) {
    const std::vector<std::string>& operands = call.options.operands;
    if (operands.size() != 1) return usage_error(call.console, "import takes one FILE");
    CrashStore crash_store = open_store(call, true);
    std::string error;
    store::ImportCounts counts;
    const store::ImportEnd end = store::import_store(crash_store, operands[0], counts, error);
    if (end != store::ImportEnd::done) {
        // A file that cannot be read, is no export, is cut short, holds a
        // damaged item or a row the store holds otherwise: nothing was added.
        call.console.say(error + " (nothing was imported)");
        return STORE_NOT_FOUND;
    }
    for (const std::string& blob : counts.replaced) {
        call.console.say(crash_store.name() + ": the " + blob +
                         " was damaged in the store: the file's bytes replace it");
    }
    if (!counts.checked_whole) {
        call.console.say((operands[0] == "-" ? std::string("standard input") : operands[0]) +
                         ": an export of an older qmxtrap, without an end record: it could not be checked whole");
    }
    const std::int64_t traps = counts.traps;
    call.console.out.write("Imported " + std::to_string(traps) + (traps == 1 ? " trap.\n" : " traps.\n"));
    return finish_output(call.console, STORE_DONE);
}

}  // namespace qmx::store_cli
