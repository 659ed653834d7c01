// add: trap files analysed as a batch analyses them, kept in the store.
#include "store_cli/command_support.h"

#include <map>
#include <memory>

#include "batch/batch_command_line.h"
#include "batch/batch_totals.h"
#include "batch/input_list.h"
#include "batch/shared_symbol_images.h"
#include "jobs/job_runner.h"
#include "store_cli/add_pipeline.h"
#include "store_cli/rules_in_force.h"
#include "store_cli/store_analysis.h"

namespace qmx::store_cli {

namespace {

struct AddLine {
    BatchCommandLine batch;
    std::string source;
    AccessOptions access;
    std::optional<std::string> rejected_days;
    std::optional<std::string> problem;
    bool help = false, version = false;
    std::optional<std::string> usage_problem;  // of a row's value
};

const OptionRow<AddLine> ADD_OPTIONS[] = {
    {{"--source", "", OptionValue::required, "LABEL", "where the files come from, kept with each trap", OPTION_SPACED},
     [](AddLine& line, std::string_view value) {
         line.source = std::string(value);
         return true;
     }},
    {{"--rejected-days", "", OptionValue::required, "N",
      "how many days files refused as no trap files are kept for inspection (30)", OPTION_SPACED},
     [](AddLine& line, std::string_view value) {
         line.rejected_days = std::string(value);
         return true;
     }},
};

// The batch's options that add takes.
constexpr std::string_view FROM_THE_BATCH[] = {"-j", "--files-from"};

// What add refuses: the batch's outputs, and what the batch refuses.
std::optional<std::string> add_refusal(std::string_view argument) {
    if (argument == "-o" || argument == "--force" || argument.starts_with("--force=") || argument == "--json" ||
        argument.starts_with("--json=")) {
        return "add takes no " + std::string(argument) + ": what it keeps goes into the store";
    }
    if (argument == "--batch" || argument.starts_with("--batch="))
        return "--store is given once, as the first argument";
    return batch_refusal(argument);
}

// The add's options are the batch's -j and --files-from, --source, and the
// options of a single run for every file; then the files.
AddLine scan_add(const std::vector<std::string>& arguments) {
    AddLine line;
    ScanRules rules = store_scan_rules();
    rules.refused = add_refusal;
    rules.empty_value_invalid = true;
    const ScanResult scanned = scan_options(arguments, 0, rules, OptionGroup<AddLine>{ADD_OPTIONS, line},
                                            OptionGroup<BatchCommandLine>{batch_options(), line.batch, FROM_THE_BATCH},
                                            OptionGroup<CommandLine>{single_run_options(), line.batch.per_file},
                                            OptionGroup<AccessOptions>{store_access_options(), line.access});
    line.help = scanned.help;
    line.version = scanned.version;
    line.problem = scanned.problem;
    line.batch.files = scanned.operands;
    if (!line.problem && !line.help && !line.version && line.batch.files.empty() && line.batch.lists.empty())
        line.problem = "no trap file given (FILES... or --files-from LIST)";
    return line;
}

// One file of an add: analysed on a worker, stored by the writer, its
// lines written once its group has committed.
class AddedFile final : public AddItem {
public:
    struct Shared {
        // The add's settings; their lists are those of `rules`.
        const store::AddSettings& settings;
        RulesInForce& rules;
        CrashStore& store;
        const std::string& source;
        const std::string& added;
        // Rejected files received before this are removed.
        const std::string& rejected_before;
        const Console& console;
        BatchEnd end = BatchEnd::complete;
        std::size_t stored = 0, already = 0;
        // Traps stored without a symbol file, by the module it was for.
        std::map<std::string, std::size_t> without_symbol_files = {};
        // Traps stored with a symbol file of another time stamp, by module.
        std::map<std::string, std::size_t> with_other_stamps = {};
    };
    AddedFile(Shared& shared, const std::string& path) : shared_(shared), path_(path) {}

    void analyse() override {
        rules_ = shared_.rules.current();
        try {
            const store::AddSettings& base = shared_.settings;
            const store::AddSettings settings{base.per_file,      *rules_,     base.now,
                                              base.symbol_images, base.hashes, base.symbol_threads};
            file_ = store::analyse_for_store(settings, path_, shared_.source, shared_.added);
            if (file_.trap) shared_.store.known_symbol_keys(*file_.trap);
        } catch (const std::exception& caught) {
            file_ = store::AnalysedFile();
            file_.path = path_;
            file_.reason = path_ + ": the run failed: " + caught.what();
        }
    }

    Placed store(CrashStore& store) override {
        if (file_.rejected) {
            // Kept apart, in the group: it takes no trap's place.
            store.add_rejected(*file_.rejected, shared_.rejected_before);
            return Placed::written_without_place;
        }
        // A resign set other lists after this file was analysed: it is
        // analysed again with them, here, before its group commits.
        if (rules_ != shared_.rules.current()) analyse();
        if (!file_.trap) return Placed::nothing_written;
        outcome_ = store.add_trap(*file_.trap);
        return *outcome_ == store::AddOutcome::changed_while_read ? Placed::written_without_place : Placed::place_taken;
    }

    std::unique_ptr<Leftover> leftover() override {
        damaged_ = file_.trap && file_.trap->facts.damaged;
        if (file_.trap) trap_id_ = file_.trap->trap_id;
        return std::make_unique<LeftoverOf<std::optional<store::TrapToStore>>>(std::move(file_.trap));
    }

    void answer(const store::StoreError* failure) override {
        const Console& console = shared_.console;
        for (const std::string& message : file_.messages) console.errors.write(message + "\n");
        if (!file_.trap && !outcome_) {
            if (failure == nullptr) {
                console.say(file_.reason);
                shared_.end = more_severe(shared_.end, BatchEnd::input_not_reported);
            }
        } else if (outcome_ && failure == nullptr) {
            switch (*outcome_) {
                case store::AddOutcome::added:
                    ++shared_.stored;
                    if (damaged_) {
                        console.say(file_.path + ": stored damaged: " + file_.damage.value_or("cut short"));
                        shared_.end = more_severe(shared_.end, BatchEnd::cut_short);
                    }
                    for (const std::string& module : file_.without_symbol_files) ++shared_.without_symbol_files[module];
                    for (const std::string& module : file_.with_other_stamps) ++shared_.with_other_stamps[module];
                    break;
                case store::AddOutcome::already_stored:
                    ++shared_.already;
                    console.errors.write("qmxtrap: " + file_.path + ": already stored as " + trap_id_ + "\n");
                    break;
                case store::AddOutcome::changed_while_read:
                    console.say(file_.path + ": not stored: the file changed while it was read");
                    shared_.end = more_severe(shared_.end, BatchEnd::input_not_reported);
                    break;
            }
        }
        console.errors.flush();
    }

private:
    Shared& shared_;
    std::string path_;
    std::shared_ptr<const SignatureRules> rules_;
    store::AnalysedFile file_;
    std::optional<store::AddOutcome> outcome_;
    bool damaged_ = false;
    std::string trap_id_;
};

}  // namespace

ScanResult scan_add_options(Invocation& call) {
    const AddLine line = scan_add(call.arguments);
    call.access = line.access;
    ScanResult scanned;
    scanned.problem = line.problem;
    scanned.help = line.help;
    scanned.version = line.version;
    return scanned;
}

std::vector<OptionSection> add_sections() {
    std::vector<OptionSection> sections{{"Options of add:", {}},
                                        {"Options of a single run, for every file (see qmxtrap --help):", {}, true}};
    for (const OptionRow<BatchCommandLine>& row : batch_options()) {
        if (is_among(FROM_THE_BATCH, row.option.name)) sections[0].options.push_back(row.option);
    }
    for (const OptionRow<AddLine>& row : ADD_OPTIONS) sections[0].options.push_back(row.option);
    for (const OptionRow<AccessOptions>& row : store_access_options()) sections[0].options.push_back(row.option);
    for (const OptionRow<CommandLine>& row : single_run_options()) {
        if (const std::optional<OptionInfo> option = batch_form_of(row.option)) sections[1].options.push_back(*option);
    }
    return sections;
}

int run_add(const Invocation& call) {
    const AddLine line = scan_add(call.arguments);
    if (line.problem) return usage_error(call.console, *line.problem);
    std::string error;
    const CommandLine& per_file = line.batch.per_file;
    // The lists named, if any: a store signs every trap with its own.
    std::optional<SignatureRules> given;
    if (per_file.triage.skip_list || per_file.triage.prefix_list) {
        given = load_signature_rules(per_file.triage.skip_list.value_or(""), per_file.triage.prefix_list.value_or(""),
                                     error);
        if (!given) return usage_error(call.console, error);
    }
    std::vector<std::string> inputs = line.batch.files;
    for (const std::string& list : line.batch.lists) {
        std::optional<FileIdentity> identity;
        if (!read_input_list(list, inputs, identity, error)) return usage_error(call.console, error);
    }
    std::int64_t rejected_days = store::DEFAULT_REJECTED_DAYS;
    if (line.rejected_days) {
        const std::optional<std::int64_t> days = positive_count(*line.rejected_days);
        if (!days) return usage_error(call.console, "invalid --rejected-days \"" + *line.rejected_days + "\"");
        rejected_days = *days;
    }
    CrashStore crash_store = CrashStore::open(call.store, true, line.access.allowed);
    SignatureRules rules;
    if (const std::optional<std::string> problem = rules_for_add(crash_store, given, rules))
        return usage_error(call.console, *problem);
    RulesInForce in_force(std::move(rules), call.now);
    crash_store.database().write_in_bulk();
    // Rejected files kept beyond their days go first.
    const std::string rejected_before = store::rejected_cutoff(call.now, rejected_days);
    crash_store.remove_old_rejected(rejected_before);

    const unsigned jobs = line.batch.jobs.value_or(default_worker_count());
    const SharedSymbolImages images;
    const store::SymbolFileHashes hashes;
    const std::shared_ptr<const SignatureRules> first_rules = in_force.current();
    const store::AddSettings settings{per_file, *first_rules, call.now,
                                      images,   hashes,       std::max(1u, default_worker_count() / jobs)};
    const std::string added = utc_text(call.now);
    AddedFile::Shared shared{settings, in_force, crash_store, line.source, added, rejected_before, call.console};
    AddPipelineSettings pipeline_settings;
    // The workers run at most a window of files ahead of the writer, so
    // that what waits to be stored stays a few files per worker: 16 each,
    // enough to go on analysing while the writer commits a group.
    pipeline_settings.window = 16 * static_cast<std::size_t>(jobs);
    // Each group is signed with the lists the store has as it begins.
    pipeline_settings.group_start = [&](CrashStore& store) { in_force.at_group_start(store); };
    AddPipeline pipeline(crash_store, std::move(pipeline_settings));
    std::size_t next = 0;
    const std::optional<StoreError> failure = pipeline.run(
        [&]() -> std::unique_ptr<AddItem> {
            if (next >= inputs.size()) return nullptr;
            return std::make_unique<AddedFile>(shared, inputs[next++]);
        },
        jobs);
    // A failed add still says what it kept: the groups committed before
    // the failure stay in the store.
    if (failure) call.console.say(failure->what());
    call.console.out.write(
        "Stored " + std::to_string(shared.stored) + (shared.stored == 1 ? " trap" : " traps") + " in " + call.store +
        (failure ? " before the failure" : "") +
        (shared.already != 0 ? "; " + std::to_string(shared.already) + " already stored" : std::string()) + ".\n");
    for (const auto& [module, traps] : shared.without_symbol_files) {
        call.console.say(std::to_string(traps) + (traps == 1 ? " trap" : " traps") +
                         " stored without a symbol file for " + module);
    }
    for (const auto& [module, traps] : shared.with_other_stamps) {
        call.console.say(std::to_string(traps) + (traps == 1 ? " trap" : " traps") +
                         " stored with another time stamp's symbol file for " + module);
    }
    if (failure) {
        finish_output(call.console, STORE_DONE);
        return status_of(failure->fault());
    }
    return finish_output(call.console, batch_exit_status(shared.end));
}

}  // namespace qmx::store_cli
