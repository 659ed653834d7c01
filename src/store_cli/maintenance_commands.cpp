// The store's upkeep: delete, resign, export, import.
#include "store_cli/command_support.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include "jobs/job_runner.h"
#include "output/output_file.h"
#include "platform/file_access.h"
#include "store/database.h"
#include "store/export_file.h"
#include "store_cli/add_pipeline.h"
#include "store_cli/rules_in_force.h"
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

namespace {

// The store's connections of resign's workers, each opened once and used by
// one worker at a time (a connection is no thread's to share).
class ReadingConnections {
public:
    ReadingConnections(const std::string& store, const store::StoreAccess& access) : store_(store), access_(access) {}
    std::unique_ptr<CrashStore> take() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                std::unique_ptr<CrashStore> connection = std::move(free_.back());
                free_.pop_back();
                return connection;
            }
        }
        return std::make_unique<CrashStore>(CrashStore::open(store_, false, access_));
    }
    void give_back(std::unique_ptr<CrashStore> connection) {
        const std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(std::move(connection));
    }

private:
    const std::string& store_;
    const store::StoreAccess access_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<CrashStore>> free_;
};

// One stored trap signed again: read back and analysed on a worker, its new
// signature and classification written by the writer, a group of them in
// each transaction.
class ResignedTrap final : public AddItem {
public:
    struct Shared {
        ReadingConnections& connections;
        const SignatureRules& rules;
        std::time_t now = 0;
        // The images of the stored symbol files, made once for the traps
        // that share them.
        store::StoredSymbolImages& images;
        std::size_t changed = 0;
        // The signatures the open group moved traps from and to, counted
        // again before it commits (a trap's old signature's counts are
        // its new one's when it keeps it).
        std::set<std::string> touched = {};
    };
    ResignedTrap(Shared& shared, std::string id) : shared_(shared), id_(std::move(id)) {}

    void analyse() override {
        std::unique_ptr<CrashStore> connection;
        try {
            connection = shared_.connections.take();
            const std::optional<store::StoredTrap> trap = connection->trap(id_);
            if (trap) {
                facts_ = store::reanalyse_stored_trap(*connection, *trap, shared_.rules, shared_.now, shared_.images,
                                                      error_);
                old_signature_id_ = trap->facts.signature_id;
                if (facts_) changed_ = facts_->signature_id != trap->facts.signature_id;
                found_ = true;
            }
        } catch (const StoreError& caught) {
            // A damaged blob is the store's fault, not a failed write.
            found_ = true;
            facts_.reset();
            error_ = caught.what();
            fault_ = caught.fault();
        } catch (const std::exception& caught) {
            found_ = true;
            facts_.reset();
            error_ = caught.what();
        }
        if (connection) shared_.connections.give_back(std::move(connection));
    }

    Placed store(CrashStore& store) override {
        // Deleted since it was listed: nothing to sign, but its place in
        // the group is kept, so that the groups stay GROUP_SIZE traps.
        if (!found_) return Placed::place_taken;
        if (!facts_) throw StoreError(fault_, error_);
        if (changed_) ++shared_.changed;
        // A trap deleted while it was analysed updates no row.
        store.set_signature(id_, facts_->signature, facts_->signature_id, facts_->rules_id, facts_->records);
        store.set_classification(id_, *facts_);
        // A trap that keeps its signature changes no count.
        if (changed_) {
            shared_.touched.insert(old_signature_id_);
            shared_.touched.insert(facts_->signature_id);
        }
        return Placed::place_taken;
    }

    std::unique_ptr<Leftover> leftover() override {
        return std::make_unique<LeftoverOf<std::optional<store::TrapFacts>>>(std::move(facts_));
    }

    void answer(const StoreError*) override {}

private:
    Shared& shared_;
    std::string id_;
    bool found_ = false;
    bool changed_ = false;
    std::string old_signature_id_;
    std::optional<store::TrapFacts> facts_;
    std::string error_;
    StoreFault fault_ = StoreFault::write_failed;
};

}  // namespace

int run_resign(const Invocation& call) {
    const QueryOptions& options = call.options;
    if (!options.operands.empty()) return usage_error(call.console, "resign takes no operand " + options.operands[0]);
    std::string error;
    const std::optional<SignatureRules> rules =
        (!options.skip_list && !options.prefix_list)
            ? std::optional<SignatureRules>(default_signature_rules())
            : load_signature_rules(options.skip_list.value_or(""), options.prefix_list.value_or(""), error);
    if (!rules) return usage_error(call.console, error);
    CrashStore crash_store = open_store(call, false);
    // The new lists first, in a transaction of their own: every group an
    // add commits from then on is signed with them (rules_in_force.h), and
    // every trap listed after it is signed again here.
    crash_store.begin_group();
    try {
        crash_store.set_rules(stored_form(*rules, call.now));
        crash_store.finish_group();
    } catch (...) {
        crash_store.abandon_group();
        throw;
    }
    const std::vector<std::string> ids = crash_store.all_trap_ids();
    ReadingConnections connections(call.store, call.access.allowed);
    store::StoredSymbolImages images;
    ResignedTrap::Shared shared{connections, *rules, call.now, images, 0};
    const unsigned workers = default_worker_count();
    AddPipelineSettings settings;
    // A group is written once it is analysed whole, while the workers go on
    // with the next: the store's lock is held for the writes alone, and
    // let go between groups, so that an add alongside goes on.
    settings.whole_groups = true;
    settings.window = 2 * store::GROUP_SIZE + 16 * static_cast<std::size_t>(workers);
    settings.pause_between_groups =
        std::chrono::milliseconds(crash_store.database().dialect().kind == store::DialectKind::sqlite ? 5 : 0);
    // Another resign's lists set since: this one stops, and that one signs
    // every trap again with its own.
    settings.group_start = [&](CrashStore& store) {
        const std::optional<store::StoreRules> stored = store.rules();
        if (!stored || stored->rules_id != rules->rules_id) {
            throw StoreError(StoreFault::write_failed, store.name() + ": another resign set the lists of rules id " +
                                                           (stored ? stored->rules_id : std::string("-")) +
                                                           " while this one ran");
        }
    };
    // The counts move with the signatures, in the group that moves them.
    settings.before_commit = [&](CrashStore& store) {
        if (shared.touched.empty()) return;
        store.recount_signatures(shared.touched);
        shared.touched.clear();
    };
    std::optional<StoreError> failure;
    {
        AddPipeline pipeline(crash_store, std::move(settings));
        std::size_t next = 0;
        failure = pipeline.run(
            [&]() -> std::unique_ptr<AddItem> {
                if (next >= ids.size()) return nullptr;
                return std::make_unique<ResignedTrap>(shared, ids[next++]);
            },
            workers);
    }
    if (failure) {
        call.console.say(failure->what());
        return status_of(failure->fault());
    }
    call.console.out.write("Signed " + std::to_string(ids.size()) + " traps again; " + std::to_string(shared.changed) +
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
    CrashStore crash_store = open_store(call, false);
    std::string error;
    const std::string& path = operands[0];
    if (path == "-") {
        // Standard output, as the rows come.
        if (!store::export_store(crash_store, call.console.out, "standard output", error)) {
            call.console.say(error);
            return STORE_WRITE_FAILED;
        }
        return finish_output(call.console, STORE_DONE);
    }
    // The rules of the single run's outfile: a plain file (or one a link
    // leads to) is replaced once whole, a FIFO or device is written to and
    // never replaced. Neither the store's file nor its logs may be the file.
    OutputGuard guard;
    if (!store::names_postgresql(call.store)) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            if (const std::optional<FileIdentity> identity = file_identity(call.store + suffix)) {
                guard.inputs.push_back(*identity);
            }
        }
    }
    OutputOpenFailure failure;
    std::unique_ptr<OutputFile> file = OutputFile::open(path, guard, failure, LineEnds::as_written);
    if (!file) {
        call.console.say(describe_output_failure(path, failure));
        return STORE_WRITE_FAILED;
    }
    if (!store::export_store(crash_store, file->stream(), path, error)) {
        file->abandon();
        call.console.say(error);
        return STORE_WRITE_FAILED;
    }
    if (const int failed = file->finish(); failed != 0) {
        call.console.say("cannot write " + path + ": " + file->failure_text(failed));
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
