#include "batch/batch_run.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "batch/batch_command_line.h"
#include "batch/batch_plan.h"
#include "batch/batch_summary.h"
#include "batch/file_run.h"
#include "batch/input_list.h"
#include "batch/progress_line.h"
#include "batch/shared_symbol_images.h"
#include "batch/summary_lines.h"
#include "batch/summary_page.h"
#include "batch/summary_text.h"
#include "symbol_store/symbol_stores.h"
#include "platform/console_lines.h"
#include "driver/exit_status.h"
#include "driver/help_text.h"
#include "jobs/job_runner.h"
#include "output/output_file.h"
#include "platform/console.h"
#include "platform/file_access.h"
#include "platform/file_lock.h"

namespace qmx {

namespace {

constexpr unsigned PROGRESS_MILLISECONDS = 100;

int usage_error(const Console& console, const std::string& problem) {
    console.out.write("qmxtrap --batch -o OUTDIR [options] [--] FILES...\n");
    console.out.flush();
    console.say(problem + " (qmxtrap --batch --help)");
    return batch_exit_status(BatchEnd::usage_error);
}

// The trap files: FILES, then each list's; the lists' files are guarded.
bool gather_inputs(const BatchCommandLine& line, std::vector<std::string>& inputs,
                   std::vector<FileIdentity>& list_files, std::string& error) {
    inputs = line.files;
    for (const std::string& list : line.lists) {
        std::optional<FileIdentity> identity;
        if (!read_input_list(list, inputs, identity, error)) return false;
        if (identity) list_files.push_back(*identity);
    }
    return true;
}

// Makes the output directory and the directories above it that are missing.
bool make_output_directory(const std::string& directory, std::string& error) {
    std::error_code failure;
    const std::filesystem::path path = native_path(directory);
    std::filesystem::create_directories(path, failure);
    if (!failure && std::filesystem::is_directory(path, failure)) return true;
    error = "cannot make the output directory " + directory + ": " +
            (failure ? failure.message() : std::string("it is no directory"));
    return false;
}

std::optional<SignatureRules> batch_signature_rules(const CommandLine& per_file, std::string& error) {
    const TriageOptions& triage = per_file.triage;
    std::optional<SignatureRules> rules =
        !triage.skip_list && !triage.prefix_list
            ? default_signature_rules()
            : load_signature_rules(triage.skip_list.value_or(""), triage.prefix_list.value_or(""), error);
    if (rules && !add_known_issues(*rules, triage.known_list, error)) return std::nullopt;
    return rules;
}

// Writes one summary file through its temporary name; false (after a line on
// standard error) when it could not be written whole.
// summary.txt is text for people, with the platform's line ends like the
// reports; the others are the same bytes on every platform.
bool write_summary_file(const Console& console, const BatchPlan& plan, const char* name, LineEnds line_ends,
                        const std::function<void(OutputStream&)>& write) {
    const std::string path = output_path(plan.output_directory, name);
    OutputOpenFailure failure;
    const std::unique_ptr<OutputFile> file =
        OutputFile::open(path, OutputGuard{{}, plan.guarded}, failure, line_ends,
                         plan.force ? ExistingTarget::replace : ExistingTarget::keep, OutputLinks::replace);
    if (!file) {
        console.say(describe_output_failure(path, failure));
        return false;
    }
    write(file->stream());
    if (const int error = file->finish(); error != 0) {
        console.say("the summary could not be written whole to " + path + ": " + file->failure_text(error));
        return false;
    }
    return true;
}

bool write_summaries(const Console& console, const BatchPlan& plan, const BatchSummary& summary) {
    bool whole = true;
    whole &= write_summary_file(console, plan, SUMMARY_TEXT_NAME, LineEnds::platform,
                                [&](OutputStream& out) { write_summary_text(out, summary); });
    whole &= write_summary_file(console, plan, SUMMARY_LINES_NAME, LineEnds::as_written,
                                [&](OutputStream& out) { write_file_lines(out, summary); });
    whole &= write_summary_file(console, plan, SIGNATURE_LINES_NAME, LineEnds::as_written,
                                [&](OutputStream& out) { write_signature_lines(out, summary); });
    whole &= write_summary_file(console, plan, SUMMARY_PAGE_NAME, LineEnds::as_written,
                                [&](OutputStream& out) { write_summary_page(out, summary); });
    return whole;
}

// A file's run, which must not end the batch: a failure it could not handle
// (no memory) leaves its outputs not written whole.
void run_guarded(const SharedRunSettings& shared, FileSummary& file) {
    try {
        run_batch_file(shared, file);
    } catch (const std::exception& error) {
        file.outputs_whole = false;
        file.messages.push_back(std::string("qmxtrap: ") + file.input + ": the run failed: " + error.what());
    }
}

// Runs every planned file; each file's lines on standard error are written
// in argument order as the files end.
void run_files(const Console& console, const SharedRunSettings& shared, std::vector<FileSummary>& files,
               unsigned jobs) {
    ProgressLine progress(console.errors, is_terminal(console.errors.descriptor()), files.size());
    std::size_t done = 0;
    run_jobs_in_order(
        files.size(), jobs,
        [&](std::size_t i) {
            if (files[i].state == InputState::reported) run_guarded(shared, files[i]);
        },
        [&](std::size_t i) {
            if (!files[i].messages.empty()) {
                progress.clear();
                for (const std::string& message : files[i].messages) console.errors.write(message + "\n");
                console.errors.flush();
            }
            progress.update(++done);
        },
        [&] { progress.update(done); }, PROGRESS_MILLISECONDS);
    progress.finish(done);
}

int run(const BatchCommandLine& line, const Console& console, std::time_t now) {
    std::string error;
    const std::optional<SignatureRules> rules = batch_signature_rules(line.per_file, error);
    if (!rules) return usage_error(console, error);
    std::vector<std::string> inputs;
    std::vector<FileIdentity> list_files;
    if (!gather_inputs(line, inputs, list_files, error)) return usage_error(console, error);
    if (!make_output_directory(*line.output_directory, error)) {
        console.say(error);
        return batch_exit_status(BatchEnd::output_not_whole);
    }
    // One batch at a time in an output directory: two would contradict each
    // other's outputs.
    const std::string lock_path = output_path(*line.output_directory, BATCH_LOCK_NAME);
    // A directory this batch cannot write needs no lock: none of its outputs
    // can be written there either, and each failure is said.
    const LockAttempt lock = lock_file(lock_path);
    const bool directory_not_writable = lock.error == EACCES || lock.error == EPERM || lock.error == EROFS;
    if (!lock.lock && !directory_not_writable) {
        console.say(lock.held_elsewhere
                        ? lock_path + ": another batch is writing into " + *line.output_directory +
                              " (it holds the lock on this file); wait for it to end or name another output directory"
                        : "cannot lock " + lock_path + ": " + error_text(lock.error));
        return batch_exit_status(BatchEnd::output_not_whole);
    }

    // The stores are one for the batch: each of their files is looked up
    // and fetched once, whichever file's run asks first.
    error.clear();
    const std::unique_ptr<SymbolStores> stores =
        SymbolStores::make(line.per_file.stores, symbol_stores_from_environment(), error);
    if (!stores && !error.empty()) return usage_error(console, error);

    BatchPlan plan = plan_batch(*line.output_directory, inputs, line.json, line.force, list_files);
    const unsigned jobs = line.jobs.value_or(default_worker_count());
    const SharedSymbolImages symbol_images;
    // The workers use the CPUs between them: a run loads its symbol files on
    // the CPUs that no other worker has, at least on its own thread.
    const SharedRunSettings shared{
        plan, line.per_file, *rules, now, symbol_images, std::max(1u, default_worker_count() / jobs), stores.get()};
    for (const FileSummary& file : plan.files) {
        if (file.state == InputState::skipped || file.state == InputState::refused) {
            console.say(file.input + ": skipped: " + file.reason);
        }
    }
    run_files(console, shared, plan.files, jobs);

    const BatchSummary summary = summarise_batch(plan.output_directory, plan.files);
    BatchEnd end = summary.totals.end;
    if (!write_summaries(console, plan, summary)) end = more_severe(end, BatchEnd::output_not_whole);
    return batch_exit_status(end);
}

}  // namespace

int run_batch(std::span<const std::string> arguments, OutputStream& standard_output, OutputStream& standard_error,
              std::time_t now) {
    const Console console{standard_output, standard_error};
    const BatchCommandLine line = scan_batch_command_line(arguments);
    if (line.show_help || line.show_version) {
        standard_output.write(line.show_help ? batch_help_text() : version_text());
        if (standard_output.flush()) return 0;
        console.say("standard output could not be written whole: " + error_text(standard_output.error_code()));
        return batch_exit_status(BatchEnd::output_not_whole);
    }
    if (line.usage_problem) return usage_error(console, *line.usage_problem);
    int status = 0;
    try {
        status = run(line, console, now);
    } catch (const std::bad_alloc&) {
        // Each file's run handles its own; this is the batch's (its plan or
        // its summaries, which are then dropped).
        console.say("out of memory while running the batch");
        status = batch_exit_status(BatchEnd::output_not_whole);
    }
    if (!standard_output.flush()) return batch_exit_status(BatchEnd::output_not_whole);
    return status;
}

}  // namespace qmx
