// add: trap files analysed as a batch analyses them, kept in the store.
#include "store_cli/command_support.h"

#include <condition_variable>
#include <mutex>

#include "batch/batch_command_line.h"
#include "batch/batch_totals.h"
#include "batch/input_list.h"
#include "batch/shared_symbol_images.h"
#include "jobs/job_runner.h"
#include "store_cli/store_analysis.h"

namespace qmx::store_cli {

namespace {

struct AddLine {
    BatchCommandLine batch;
    std::string source;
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
                                            OptionGroup<CommandLine>{single_run_options(), line.batch.per_file});
    line.help = scanned.help;
    line.version = scanned.version;
    line.problem = scanned.problem;
    line.batch.files = scanned.operands;
    if (!line.problem && !line.help && !line.version && line.batch.files.empty() && line.batch.lists.empty())
        line.problem = "no trap file given (FILES... or --files-from LIST)";
    return line;
}

}  // namespace

ScanResult scan_add_options(Invocation& call) {
    const AddLine line = scan_add(call.arguments);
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
    const std::optional<SignatureRules> rules =
        (!per_file.triage.skip_list && !per_file.triage.prefix_list)
            ? std::optional<SignatureRules>(default_signature_rules())
            : load_signature_rules(per_file.triage.skip_list.value_or(""), per_file.triage.prefix_list.value_or(""),
                                   error);
    if (!rules) return usage_error(call.console, error);
    std::vector<std::string> inputs = line.batch.files;
    for (const std::string& list : line.batch.lists) {
        std::optional<FileIdentity> identity;
        if (!read_input_list(list, inputs, identity, error)) return usage_error(call.console, error);
    }
    CrashStore crash_store = CrashStore::open(call.store, true);
    crash_store.database().write_in_bulk();

    const unsigned jobs = line.batch.jobs.value_or(default_worker_count());
    const SharedSymbolImages images;
    const store::SymbolFileHashes hashes;
    const store::AddSettings settings{per_file, *rules, call.now,
                                      images,   hashes, std::max(1u, default_worker_count() / jobs)};
    const std::string added = utc_text(call.now);
    std::vector<std::optional<store::AnalysedFile>> results(inputs.size());
    BatchEnd end = BatchEnd::complete;
    std::size_t stored = 0, already = 0;
    std::optional<StoreError> failure;
    // The workers run at most a window of files ahead of the writer, so that
    // what waits to be stored stays a few files per worker: 16 each, enough
    // to go on analysing while the writer commits a group.
    const std::size_t window = 16 * static_cast<std::size_t>(jobs);
    std::mutex progress;
    std::condition_variable stored_one;
    std::size_t written = 0;
    std::size_t held_back = 0;                 // workers waiting for the writer
    std::vector<store::AnalysedFile> to_free;  // stored, for a worker to free
    const std::size_t wake_step = std::max<std::size_t>(1, jobs);
    run_jobs_in_order(
        inputs.size(), jobs,
        [&](std::size_t i) {
            {
                std::unique_lock<std::mutex> lock(progress);
                if (i >= written + window) {
                    ++held_back;
                    stored_one.wait(lock, [&] { return i < written + window; });
                    --held_back;
                }
            }
            // What the writer has stored is freed here, off its thread.
            std::vector<store::AnalysedFile> stored_files;
            {
                const std::lock_guard<std::mutex> lock(progress);
                stored_files.swap(to_free);
            }
            stored_files.clear();
            try {
                results[i] = store::analyse_for_store(settings, inputs[i], line.source, added);
                if (results[i]->trap) crash_store.known_symbol_keys(*results[i]->trap);
            } catch (const std::exception& caught) {
                store::AnalysedFile failed;
                failed.path = inputs[i];
                failed.reason = inputs[i] + ": the run failed: " + caught.what();
                results[i] = std::move(failed);
            }
        },
        [&](std::size_t i) {
            store::AnalysedFile file = std::move(*results[i]);
            results[i].reset();
            // However this file's turn ends, a worker frees it.
            struct HandedOn {
                store::AnalysedFile& file;
                std::mutex& mutex;
                std::vector<store::AnalysedFile>& to_free;
                ~HandedOn() {
                    try {
                        const std::lock_guard<std::mutex> lock(mutex);
                        to_free.push_back(std::move(file));
                    } catch (...) {
                        // Freed here, then.
                    }
                }
            } handed_on{file, progress, to_free};
            bool wake = false;
            {
                const std::lock_guard<std::mutex> lock(progress);
                written = i + 1;
                wake = held_back != 0 && written % wake_step == 0;
            }
            // The workers held back are woken together, once every
            // wake_step files and only when some wait: the writer's thread
            // stays out of the kernel for most files. A worker waits for
            // written to pass i - window, and every window-long run of
            // values of written holds a multiple of wake_step.
            if (wake) stored_one.notify_all();
            for (const std::string& message : file.messages) call.console.errors.write(message + "\n");
            if (failure) return;
            if (!file.trap) {
                call.console.say(file.reason);
                end = more_severe(end, BatchEnd::input_not_reported);
                return;
            }
            try {
                switch (crash_store.add_trap(*file.trap)) {
                    case store::AddOutcome::added:
                        ++stored;
                        if (file.trap->facts.damaged) end = more_severe(end, BatchEnd::cut_short);
                        break;
                    case store::AddOutcome::already_stored:
                        ++already;
                        call.console.errors.write("qmxtrap: " + file.path + ": already stored as " +
                                                  file.trap->trap_id + "\n");
                        break;
                    case store::AddOutcome::changed_while_read:
                        call.console.say(file.path + ": not stored: the file changed while it was read");
                        end = more_severe(end, BatchEnd::input_not_reported);
                        break;
                }
            } catch (const StoreError& caught) {
                failure = caught;
            } catch (const std::exception& caught) {
                // Nothing may leave this callback while the workers run.
                failure = StoreError(StoreFault::write_failed, call.store + ": the store failed: " + caught.what());
            }
            call.console.errors.flush();
        },
        [] {}, 100);
    if (!failure) {
        try {
            crash_store.finish_group();
        } catch (const StoreError& caught) {
            failure = caught;
        }
    }
    if (failure) {
        crash_store.abandon_group();
        throw *failure;
    }
    call.console.out.write("Stored " + std::to_string(stored) + (stored == 1 ? " trap" : " traps") + " in " +
                           call.store +
                           (already != 0 ? "; " + std::to_string(already) + " already stored" : std::string()) + ".\n");
    return finish_output(call.console, batch_exit_status(end));
}

}  // namespace qmx::store_cli
