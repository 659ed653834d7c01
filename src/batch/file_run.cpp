/*
 * Runs one planned trap file in-process and turns what came back into its summary. The batch's
 * options are copied and given this file's paths; the run then writes its standard output to a
 * file and its standard error to memory, while a facts view gathers the failing record and any cut
 * as the records go by. The outcome is copied into the summary before the standard output file is
 * finished, since a failure there must still be able to mark the outputs as not whole. The error
 * text is split into messages last, so that it holds the lines added here too.
 */
#include "batch/file_run.h"

#include <memory>
#include <string>

#include "driver/run.h"
#include "output/output_file.h"

namespace qmx {

namespace {

constexpr std::string_view PROGRAM_PREFIX = "qmxtrap: ";

// The command line of the file's run: the batch's options, its infile and
// outputs.
CommandLine file_command_line(const SharedRunSettings& shared, const FileSummary& file) {
    // A copy, because the shared options are read by runs on other threads at the same time; only
    // the copy gets this file's paths.
    CommandLine line = shared.per_file;
    line.input_path = file.input;
    line.output_path =
        output_path(shared.plan.output_directory, file.name + (line.redact ? REDACTED_EXTENSION : REPORT_EXTENSION));
    // An input named "a.2" gets "a.2.json" here, beside its "a.2" report, so one name ties all
    // outputs of an input together.
    if (shared.plan.json) line.json.path = output_path(shared.plan.output_directory, file.name + JSON_EXTENSION);
    // The lists were read once for the whole batch: the run takes them as given.
    line.triage.skip_list.reset();
    line.triage.prefix_list.reset();
    line.triage.known_list.reset();
    return line;
}

// The state of a file whose run is over.
void take_outcome(const RunOutcome& outcome, const FileFactsView& facts, FileSummary& file) {
    file.exit_status = outcome.exit_status;
    file.end = outcome.end;
    file.report_end = outcome.report_end;
    file.signature = outcome.signature;
    file.failing = facts.failing();
    file.cut_short = facts.cut_short();
    file.report_written = outcome.report_written;
    file.json_written = outcome.json_written;
    // The same end means two things. With the input not opened, file_not_opened is the input's own
    // failure and does not count against the outputs; once the input was opened, it means that an
    // output could not be, so the outputs are not whole.
    if (!outcome.input_opened) {
        file.state = InputState::unreadable;
        file.outputs_whole = outcome.end != RunEnd::write_failure;
        return;
    }
    file.state = InputState::reported;
    file.outputs_whole = outcome.end != RunEnd::write_failure && outcome.end != RunEnd::file_not_opened;
}

}  // namespace

// Splits at "\n" and keeps empty lines between others: "a\n\nb\n" gives "a", "" and "b". The last
// line end adds no empty line, and a last line without one is still returned.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string without_program_name(std::string_view line) {
    if (line.starts_with(PROGRAM_PREFIX)) line.remove_prefix(PROGRAM_PREFIX.size());
    return std::string(line);
}

void run_batch_file(const SharedRunSettings& shared, FileSummary& file) {
    const BatchPlan& plan = shared.plan;
    const ExistingTarget existing = plan.force ? ExistingTarget::replace : ExistingTarget::keep;
    const OutputGuard guard{{}, plan.guarded};
    const std::string standard_output_path = output_path(plan.output_directory, file.name + STANDARD_OUTPUT_EXTENSION);

    std::string errors;
    OutputStream standard_error(errors);
    OutputOpenFailure failure;
    std::unique_ptr<OutputFile> standard_output_file =
        OutputFile::open(standard_output_path, guard, failure, LineEnds::platform, existing, OutputLinks::replace);
    // Without its standard output the file is still reported; the run sees
    // a standard output that has failed, as a single run would.
    OutputStream unwritable{OutputStream::Discarding{}};
    // A refusal that carries no system error number is passed on as EEXIST, so that the stream is
    // marked with a nonzero error either way.
    if (!standard_output_file) unwritable.mark_failed(failure.error != 0 ? failure.error : EEXIST);

    FileFactsView facts;
    RecordView* const views[] = {&facts};
    RunContext context{standard_output_file ? standard_output_file->stream() : unwritable, standard_error};
    context.now = shared.now;
    context.shipped_rules = &shared.rules;
    context.guarded_files = plan.guarded;
    context.existing_outputs = existing;
    // The output directory may be shared: a link planted there is replaced,
    // never written through; and no input may hang the batch.
    context.output_links = OutputLinks::replace;
    context.input_waiting = InputWaiting::none;
    // The views and the facts are locals of this function, so they outlive the run that fills
    // them; the facts are read only after it returns.
    context.extra_views = views;
    context.signature_wanted = true;
    context.symbol_images = &shared.symbol_images;
    context.symbol_threads = shared.symbol_threads;
    context.symbol_stores = shared.symbol_stores;
    const RunOutcome outcome = run_command_line(file_command_line(shared, file), context);
    // Must come before the standard output is finished: this sets outputs_whole afresh, and the
    // steps below may only turn it to false.
    take_outcome(outcome, facts, file);
    if (file.state == InputState::unreadable) {
        const std::vector<std::string> lines = lines_of(errors);
        if (!lines.empty()) file.reason = without_program_name(lines.front());
    }

    if (standard_output_file) {
        // The output counts as written only once finish() has returned 0; the summary page links
        // to it on the strength of that flag.
        if (const int error = standard_output_file->finish(); error != 0) {
            standard_error.write(std::string(PROGRAM_PREFIX) + "the standard output could not be written whole to " +
                                 standard_output_path + ": " + error_text(error) + "\n");
            file.outputs_whole = false;
        } else {
            file.standard_output_written = true;
        }
    } else {
        standard_error.write(std::string(PROGRAM_PREFIX) + describe_output_failure(standard_output_path, failure) +
                             "\n");
        file.outputs_whole = false;
    }
    // Flushed before the split, so that lines the stream may still hold reach the messages.
    standard_error.flush();
    file.messages = lines_of(errors);
}

}  // namespace qmx
