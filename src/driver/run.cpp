#include "driver/run.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "analysis/trap_analysis.h"
#include "analysis/trap_redaction.h"
#include "brief/brief_view.h"
#include "driver/command_line.h"
#include "platform/console_lines.h"
#include "driver/exit_status.h"
#include "driver/help_text.h"
#include "driver/symbol_directory.h"
#include "driver/version.h"
#include "jobs/job_runner.h"
#include "json/json_report.h"
#include "model/record_view.h"
#include "model/report_end.h"
#include "output/output_file.h"
#include "platform/console.h"
#include "platform/file_access.h"
#include "platform/file_closer.h"
#include "platform/output_file_calls.h"
#include "platform/time_conversion.h"
#include "report/text_report.h"
#include "signature/crash_signature.h"
#include "signature/signature_rules.h"
#include "symbol_store/symbol_stores.h"

namespace qmx {

namespace {

bool names_trp_file(const std::string& path) {
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".TRP") == 0;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

RunEnd usage_error(const Console& console, const std::optional<std::string>& problem) {
    console.out.write(USAGE_LINE);
    if (problem) console.say(*problem);
    return RunEnd::usage_error;
}

// The infile began with "--" but is no option: it stays the infile only when
// a file of that name exists, as it always did.
bool accept_unknown_option_as_infile(const Console& console, const std::string& input_path) {
    if (!path_exists(input_path)) return false;
    console.say("warning: " + input_path + " is no option; reading the file of that name (write -- " + input_path +
                " or ./" + input_path + " to say so)");
    return true;
}

void warn_about_ignored_arguments(const Console& console, const CommandLine& line) {
    if (line.output_path && looks_like_option(*line.output_path)) {
        console.say("warning: writing the report to a file named " + *line.output_path +
                    ": the argument after the infile is the outfile, whatever it reads; options go before the infile");
    }
    if (line.json.path && looks_like_option(*line.json.path)) {
        console.say("warning: writing the JSON report to a file named " + *line.json.path +
                    ": the argument after --json is its file, whatever it reads (--json=FILE says so)");
    }
    if (!line.extra_arguments.empty()) {
        console.say(
            std::string(line.extra_arguments.size() == 1 ? "ignoring extra argument: " : "ignoring extra arguments: ") +
            joined(line.extra_arguments) + " (one trap file per run)");
    }
}

// Standard output gets the messages of every run: when it is the trap file
// itself (qmxtrap a.trp >> a.trp), a symbol file, or a file with content
// whose name says it is a trap or symbol file (qmxtrap a.trp >> b.trp),
// nothing may be written. An empty one (qmxtrap a.trp > new.trp) has
// nothing to lose.
bool standard_output_is_guarded(const OutputStream& standard_output, const OutputGuard& guard) {
    const std::optional<OpenedFileFacts> facts = facts_of_descriptor(standard_output.descriptor());
    if (!facts || !facts->regular) return false;
    if (std::find(guard.inputs.begin(), guard.inputs.end(), facts->identity) != guard.inputs.end() ||
        std::binary_search(guard.sorted_inputs.begin(), guard.sorted_inputs.end(), facts->identity) ||
        std::binary_search(guard.symbol_files.begin(), guard.symbol_files.end(), facts->identity)) {
        return true;
    }
    if (facts->size == 0) return false;
    const std::optional<std::string> name = path_of_descriptor(standard_output.descriptor());
    return name && protected_name_refusal(*name) != OutputRefusal::none;
}

// --json=-: the JSON report goes to standard output, and the messages that
// go there otherwise go to standard error.
bool json_on_standard_output(const CommandLine& line) { return line.json.path && *line.json.path == "-"; }

// The JSON report would go where standard output goes (--json /dev/stdout),
// which carries the report or the messages. A device that takes any number
// of writers and is no terminal (/dev/null) may stand for both.
bool json_names_standard_output(const CommandLine& line, const OutputStream& standard_output) {
    if (json_on_standard_output(line)) return false;
    const std::optional<OpenedFileFacts> facts = facts_of_descriptor(standard_output.descriptor());
    if (!facts) return false;
    const std::optional<FileIdentity> json = file_identity(*line.json.path);
    if (!json || *json != facts->identity) return false;
    return !names_character_device(*line.json.path) || is_terminal(standard_output.descriptor());
}

// The JSON report of a run: its file, standard output (--json=-) or the
// caller's stream, and the view that writes it. The document is finished
// only when the exit status is known, after standard output has been
// flushed.
struct JsonOutput {
    std::unique_ptr<OutputFile> file;
    OutputStream* standard_output = nullptr;  // --json=-
    OutputStream* stream = nullptr;           // the caller's, when no file is named
    std::optional<JsonReport> report;

    bool wanted() const { return file || standard_output != nullptr || stream != nullptr; }
    OutputStream& target() const {
        if (file) return file->stream();
        return standard_output != nullptr ? *standard_output : *stream;
    }
};

// What a run keeps until its end: how the report ended, the JSON report, the
// brief summary, and the crash signature the two of them state.
struct RunOutputs {
    JsonOutput json;
    std::optional<BriefView> brief;
    std::optional<SignatureRules> rules;
    std::optional<SignatureCollector> signatures;
    ReportEnd end;
    // The record being read, for the message when memory runs out.
    std::optional<std::size_t> reading_record;
    bool input_opened = false;
    bool report_written = false;
    bool json_written = false;
    int spool_error = 0;  // a stack, or a look-ahead over the call chain, could not be spooled
    bool spool_error_in_look_ahead = false;

    std::optional<CrashSignature> signature() const { return signatures ? signatures->result() : std::nullopt; }
};

// Opens an output file for `path`; null after the "could not output file"
// line and the reason on standard error.
std::unique_ptr<OutputFile> open_output(const std::string& path, const OutputGuard& guard, const Console& console,
                                        LineEnds line_ends, const RunContext& context) {
    OutputOpenFailure failure;
    std::unique_ptr<OutputFile> file =
        OutputFile::open(path, guard, failure, line_ends, context.existing_outputs, context.output_links);
    if (!file) {
        console.out.printf("could not output file %s\n", path.c_str());
        console.say(describe_output_failure(path, failure));
    }
    return file;
}

// The JSON document would replace the outfile: the two name one file, which
// exists or is about to be made (with --json=-, standard output is that
// file). A device that takes any number of writers (/dev/null) may stand
// for both.
bool json_names_outfile(const CommandLine& line, const OutputStream& standard_output) {
    if (!line.output_path) return false;
    if (json_on_standard_output(line)) {
        const std::optional<OpenedFileFacts> facts = facts_of_descriptor(standard_output.descriptor());
        const std::optional<FileIdentity> outfile = file_identity(*line.output_path);
        return facts && facts->regular && outfile && *outfile == facts->identity;
    }
    return names_same_target(*line.output_path, *line.json.path) && !names_character_device(*line.json.path);
}

JsonRunInfo json_run_info(const CommandLine& line, const InputFile& input, const AnalysisSettings& settings) {
    JsonRunInfo info;
    info.tool_version = QMXTRAP_VERSION;
    info.input_path = *line.input_path;
    info.input_size = input.size;
    info.module_list_every_record = settings.module_list_every_record;
    info.version_mode = line.version_mode;
    info.symbol_directory = settings.symbol_directory;
    info.utc_offset_seconds = line.json.dump_utc_offset.value_or(settings.utc_bias_seconds);
    info.utc_offset_from_option = line.json.dump_utc_offset.has_value();
    info.stack_hex = line.json.stack_hex;
    return info;
}

ReportEnd report_end(ReportEnd::Reason reason, const TrapAnalysis& analysis) {
    ReportEnd end;
    end.reason = reason;
    end.records = analysis.records_read();
    if (reason == ReportEnd::Reason::end_of_file) end.trailing_bytes = analysis.trailing_bytes();
    return end;
}

// Reports every record (or, in version mode, the first) through the views,
// one record at a time, and says how the run ended. A report that can no
// longer be written ends the run; when only standard output or the JSON
// report has failed, the report is still written whole and the failure shows
// in the exit status at the end. Without a text report (--brief with no
// outfile) `text` is null.
RunEnd report_records(TrapAnalysis& analysis, const TrapReader& trap, bool version_mode, TextReport* text,
                      std::span<RecordView* const> views, const OutputStream& report, RunOutputs& outputs) {
    ReportEnd& end = outputs.end;
    for (;;) {
        outputs.reading_record = analysis.records_read();
        std::optional<PresentedRecord> presented;
        if (version_mode) {
            if (std::optional<RecordModel> first = analysis.version_record()) {
                presented.emplace();
                presented->record = std::move(*first);
                presented->stack_whole = present_record(presented->record, views);
            }
        } else {
            // A chain without end (an endless input) stops once the report
            // can no longer be written.
            presented = analysis.present_next_record(views, [&report] { return report.failed(); });
        }
        if (trap.spool_error() != 0) {
            // Not the trap file's fault: the run cannot go on, as when the
            // report cannot be written.
            outputs.spool_error = trap.spool_error();
            outputs.spool_error_in_look_ahead = trap.spool_error_in_look_ahead();
            end = report_end(ReportEnd::Reason::write_failure, analysis);
            return RunEnd::write_failure;
        }
        if (!presented) {
            if (text != nullptr) text->end_of_file();
            end = report_end(ReportEnd::Reason::end_of_file, analysis);
            return RunEnd::normal_end;
        }
        const RecordModel* record = &presented->record;
        const bool stack_whole = presented->stack_whole;
        if (outputs.signatures && !version_mode) outputs.signatures->add(*record);
        if (record->cut_short || !stack_whole) {
            end = report_end(ReportEnd::Reason::cut_short, analysis);
            return record->cut_short == RecordElement::module_entry ? RunEnd::module_entry_cut_short
                                                                    : RunEnd::record_cut_short;
        }
        if (version_mode) {
            end = report_end(ReportEnd::Reason::version_mode, analysis);
            return RunEnd::normal_end;
        }
        if (report.failed()) {
            end = report_end(ReportEnd::Reason::write_failure, analysis);
            return RunEnd::write_failure;
        }
    }
}

// Every run that gets as far as a report ends here: the report file is put in
// place (or dropped when it could not be written whole), and a failure turns
// the end into a write failure.
RunEnd end_report(const Console& console, RunEnd end, OutputFile* report_file, RunOutputs& outputs) {
    if (outputs.spool_error != 0) {
        console.say(std::string(outputs.spool_error_in_look_ahead ? "the call chain" : "the stack dump") +
                    " could not be spooled to a temporary file in " + spool_directory() + ": " +
                    error_text(outputs.spool_error) + " (set TMPDIR to a directory with room)");
        if (report_file != nullptr) report_file->abandon();
        return RunEnd::write_failure;
    }
    if (report_file != nullptr) {
        if (const int error = report_file->finish(); error != 0) {
            console.say("the report could not be written whole to " + report_file->path() + ": " +
                        report_file->failure_text(error));
            end = RunEnd::write_failure;
        } else {
            outputs.report_written = true;
        }
    }
    return end;
}

// With --redact the outfile gets the trap file's bytes, its stack words
// zeroed where the redaction found them, once every record has been read;
// standard output says how many were zeroed.
RunEnd finish_redaction(const Console& console, RunEnd end, const InputFile& input, StackRedaction& redaction,
                        RedactedCopy& copy, OutputFile& outfile, RunOutputs& outputs) {
    if (end != RunEnd::write_failure && outputs.spool_error == 0 &&
        !(redaction.hand_on_rest() && copy.finish(*input.size))) {
        console.say("the trap file could not be read again whole to redact it: " + error_text(EIO));
        outfile.abandon();
        return RunEnd::write_failure;
    }
    const RunEnd finished = end_report(console, end, &outfile, outputs);
    if (outputs.report_written) {
        console.out.printf("%llu of %llu stack words zeroed in %s\n",
                           static_cast<unsigned long long>(redaction.zeroed_words()),
                           static_cast<unsigned long long>(redaction.stack_words()), outfile.path().c_str());
    }
    return finished;
}

// The lists of the crash signature and the known issues, when the run
// states signatures (the JSON report, the brief summary), names a list or is
// asked for the signature; a list that cannot be read (or a known-issues
// file with a bad line) is a usage error, with its reason in `error`.
bool set_up_signature_rules(const CommandLine& line, const RunContext& context, RunOutputs& outputs,
                            std::string& error) {
    const TriageOptions& triage = line.triage;
    const bool named = triage.skip_list || triage.prefix_list;
    const bool json = line.json.path || context.json_output != nullptr;
    if (!named && !triage.known_list && !json && !triage.brief && !context.signature_wanted) return true;
    if (!named && context.shipped_rules != nullptr) {
        outputs.rules = *context.shipped_rules;
        if (triage.known_list && !add_known_issues(*outputs.rules, triage.known_list, error)) return false;
    } else {
        outputs.rules = load_signature_rules(triage.skip_list.value_or(""), triage.prefix_list.value_or(""), error);
        if (!outputs.rules || !add_known_issues(*outputs.rules, triage.known_list, error)) return false;
    }
    outputs.signatures.emplace();
    return true;
}

// The trap file as the context gives it: bytes in memory, a stream of the
// caller's, or the infile.
std::optional<InputFile> open_run_input(const RunContext& context, const std::string& input_path, int& error) {
    if (context.input_bytes) return open_memory_input(*context.input_bytes, error);
    if (context.input_stream != nullptr) return input_of_stream(context.input_stream, error);
    return open_input_file(input_path, error, context.input_waiting);
}

// `console.out` carries the messages: standard output, or standard error
// with --json=-.
RunEnd run(const CommandLine& line, const Console& console, const RunContext& context, RunOutputs& outputs) {
    OutputStream& standard_output = console.out;
    if (line.usage_problem) return usage_error(console, line.usage_problem);
    if (line.show_help) {
        context.standard_output.write(help_text());
        return RunEnd::answered;
    }
    if (line.show_version) {
        context.standard_output.write(version_text());
        return RunEnd::answered;
    }
    if (!line.input_path) return usage_error(console, std::nullopt);
    if (json_on_standard_output(line) && !line.output_path) {
        return usage_error(console, "--json=- writes the JSON report on standard output: the report needs an outfile");
    }
    if (json_on_standard_output(line) && line.triage.brief) {
        return usage_error(console,
                           "--json=- writes the JSON report on standard output, where --brief writes its "
                           "summary; give --json a file");
    }
    const std::string& input_path = *line.input_path;
    if (line.input_is_unknown_option && !accept_unknown_option_as_infile(console, input_path)) {
        return usage_error(console, "unknown option " + input_path + " (a file of that name is read as ./" +
                                        input_path + " or -- " + input_path + ")");
    }
    if (line.redact && (line.version_mode || line.triage.brief || line.json.path)) {
        return usage_error(console, "--redact writes a trap file; it cannot be given with -v, --brief or --json");
    }
    if (line.redact && !line.output_path) {
        return usage_error(console, "--redact writes the redacted trap file to the outfile: name one");
    }
    if (line.triage.brief && line.version_mode) {
        return usage_error(console, "--brief summarises the full report; it cannot be given with -v");
    }
    if (std::string error; !set_up_signature_rules(line, context, outputs, error)) {
        return usage_error(console, error);
    }
    std::unique_ptr<SymbolStores> own_stores;
    const SymbolFileLocator* stores = context.symbol_stores;
    if (stores == nullptr && !line.version_mode) {
        std::string error;
        own_stores = SymbolStores::make(line.stores, symbol_stores_from_environment(), error);
        if (!own_stores && !error.empty()) return usage_error(console, error);
        stores = own_stores.get();
    }
    warn_about_ignored_arguments(console, line);

    int input_error = 0;
    const std::optional<InputFile> input = open_run_input(context, input_path, input_error);
    if (!input) {
        standard_output.printf("could not input file %s\n", input_path.c_str());
        console.say("cannot open " + input_path + ": " + error_text(input_error));
        return RunEnd::file_not_opened;
    }
    // A stream of the caller's is the caller's to close.
    const bool callers_stream = input->stream == context.input_stream;
    const std::unique_ptr<std::FILE, FileCloser> trap_stream(callers_stream ? nullptr : input->stream);
    outputs.input_opened = true;
    // The trap file and the symbol files the run may load are never written,
    // whatever name reaches them; files found elsewhere than on disk need no
    // guard.
    // The directory is listed once: the guard's listing is the one the
    // loads look names up in.
    const std::string symbol_directory = set_up_symbol_directory(line.symbol_path);
    DirectoryListingCache symbol_listings;
    const OutputGuard guard{{input->facts.identity},
                            context.guarded_files,
                            context.symbol_files != nullptr
                                ? std::vector<FileIdentity>()
                                : symbol_file_identities(symbol_directory, symbol_listings)};
    if (standard_output_is_guarded(context.standard_output, guard)) {
        console.say(input_path + ": input file is output file (standard output); nothing written");
        return RunEnd::file_not_opened;
    }

    // Nothing is put in place before every output has been opened; an output
    // opened before one that fails is dropped with it.
    JsonOutput& json = outputs.json;
    if (line.json.path && json_names_outfile(line, context.standard_output)) {
        standard_output.printf("could not output file %s\n", line.json.path->c_str());
        console.say(json_on_standard_output(line)
                        ? "-: standard output is the outfile, which the JSON report would replace; name a file for it"
                        : *line.json.path + ": the JSON report would replace the report; name another file for it");
        return RunEnd::file_not_opened;
    }
    if (line.json.path && json_names_standard_output(line, standard_output)) {
        standard_output.printf("could not output file %s\n", line.json.path->c_str());
        console.say(*line.json.path + ": the JSON report would go to standard output, which carries the " +
                    (line.output_path ? "messages" : "report") + "; name a file for it");
        return RunEnd::file_not_opened;
    }
    if (line.redact && !input->size) {
        standard_output.printf("could not input file %s\n", input_path.c_str());
        console.say(input_path + ": --redact reads a regular file, whose bytes it copies");
        return RunEnd::file_not_opened;
    }
    std::unique_ptr<OutputFile> report_file;
    if (line.output_path) {
        report_file = open_output(*line.output_path, guard, console,
                                  line.redact ? LineEnds::as_written : LineEnds::platform, context);
        if (!report_file) return RunEnd::file_not_opened;
    }
    // The JSON document is the same bytes on every platform: JSON takes CR LF
    // and LF alike, and programs compare and hash what they read.
    if (json_on_standard_output(line)) {
        json.standard_output = &context.standard_output;
        if (const int descriptor = context.standard_output.descriptor(); descriptor >= 0) {
            set_line_ends(descriptor, LineEnds::as_written);
        }
    } else if (line.json.path) {
        json.file = open_output(*line.json.path, guard, console, LineEnds::as_written, context);
        if (!json.file) return RunEnd::file_not_opened;
    } else {
        json.stream = context.json_output;
    }
    OutputStream& report = report_file ? report_file->stream() : standard_output;

    TrapReader trap(input->stream, input->size);
    AnalysisSettings settings;
    settings.symbol_directory = symbol_directory;
    settings.module_list_every_record = names_trp_file(input_path);
    settings.utc_bias_seconds = local_time_bias_seconds(context.now);
    settings.scan_bytes = line.triage.scan_bytes;
    settings.near_null_bound = line.triage.near_null.value_or(NEAR_NULL_BOUND);
    if (outputs.rules) settings.signature_rules = &*outputs.rules;
    settings.symbol_images = context.symbol_images;
    settings.symbol_files = context.symbol_files;
    if (context.symbol_files == nullptr) settings.symbol_listings = &symbol_listings;
    settings.symbol_stores = stores;
    settings.store_message = [&console](const std::string& text) { console.say(text); };
    settings.symbol_threads = context.symbol_threads != 0 ? context.symbol_threads : default_worker_count();
    TrapAnalysis analysis(trap, settings);

    // With --brief standard output carries the summary alone: the messages
    // the report would write there are left out (the summary says the same),
    // and the report itself goes only to an outfile.
    OutputStream left_out{OutputStream::Discarding{}};
    std::optional<TextReport> text;
    std::vector<RecordView*> views;
    std::optional<StackRedaction> redaction;
    std::optional<RedactedCopy> redacted_copy;
    if (line.redact) {
        views.push_back(&redaction.emplace(trap, analysis, *input->size));
        // The copy is written as the zeroed bytes are found.
        redacted_copy.emplace(input->stream, report_file->stream());
        redaction->set_sink(
            [&copy = *redacted_copy](std::span<const ZeroedBytes> zeroed) { return copy.write(zeroed); });
    } else if (!line.triage.brief) {
        if (context.text_report_wanted || report_file) {
            views.push_back(&text.emplace(standard_output, report, input_path, settings.utc_bias_seconds));
        }
    } else {
        if (report_file) views.push_back(&text.emplace(left_out, report, input_path, settings.utc_bias_seconds));
        views.push_back(&outputs.brief.emplace(standard_output, BriefRunInfo{input_path}));
    }
    if (json.wanted()) {
        views.push_back(&json.report.emplace(json.target(), json_run_info(line, *input, settings)));
    }
    views.insert(views.end(), context.extra_views.begin(), context.extra_views.end());
    const RunEnd end =
        report_records(analysis, trap, line.version_mode, text ? &*text : nullptr, views, report, outputs);
    if (redaction) return finish_redaction(console, end, *input, *redaction, *redacted_copy, *report_file, outputs);
    return end_report(console, end, report_file.get(), outputs);
}

// Writes the brief summary, which states how the run ended, on standard
// output before it is flushed: its exit status is the one known then (a
// failure of the JSON report or of standard output itself comes later and
// shows on standard error and in the exit status).
void finish_brief(RunEnd end, const CommandLine& line, RunOutputs& outputs) {
    if (!outputs.brief) return;
    ReportEnd brief_end = outputs.end;
    brief_end.exit_status = exit_status_of(end, line.exit_status_style);
    if (end == RunEnd::write_failure) brief_end.reason = ReportEnd::Reason::write_failure;
    outputs.brief->finish(brief_end, outputs.signature());
}

// Ends the JSON document with how the run ended and puts it in place; a
// document that could not be written whole turns the end into a write
// failure.
RunEnd finish_json(const Console& console, RunEnd end, const CommandLine& line, RunOutputs& outputs) {
    JsonOutput& json = outputs.json;
    if (!json.wanted()) return end;
    if (!json.report) {
        if (json.file) json.file->abandon();
        return end;
    }
    ReportEnd json_end = outputs.end;
    json_end.exit_status = exit_status_of(end, line.exit_status_style);
    if (end == RunEnd::write_failure) json_end.reason = ReportEnd::Reason::write_failure;
    std::vector<std::string> end_messages;
    if (json_end.reason == ReportEnd::Reason::end_of_file) end_messages.push_back(end_of_file_line(*line.input_path));
    json.report->finish(json_end, end_messages, outputs.signature());
    if (json.standard_output != nullptr) {
        if (!json.standard_output->flush()) {
            console.say("the JSON report could not be written whole to standard output: " +
                        error_text(json.standard_output->error_code()));
            return RunEnd::write_failure;
        }
        outputs.json_written = true;
        return end;
    }
    if (!json.file) {
        // The caller's stream: flushed, and its failure told, by the caller.
        outputs.json_written = !json.stream->failed();
        return end;
    }
    if (const int error = json.file->finish(); error != 0) {
        console.say("the report could not be written whole to " + json.file->path() + ": " +
                    json.file->failure_text(error));
        return RunEnd::write_failure;
    }
    outputs.json_written = true;
    return end;
}

}  // namespace

// A failed allocation anywhere in a run ends it like a write failure: the
// report and the JSON report are dropped (the report file was removed when
// the run unwound), and standard error says what was being read.
RunEnd out_of_memory(const Console& console, const CommandLine& line, RunOutputs& outputs) {
    std::string what = line.input_path ? *line.input_path : std::string("the command line");
    if (line.input_path && outputs.reading_record) {
        what = "record " + std::to_string(*outputs.reading_record) + " of " + what;
    }
    console.say("out of memory while reading " + what);
    outputs.json.report.reset();
    outputs.report_written = false;
    outputs.end.reason = ReportEnd::Reason::write_failure;
    return RunEnd::write_failure;
}

RunOutcome run_command_line(const CommandLine& line, const RunContext& context) {
    const bool json_out = json_on_standard_output(line);
    const Console console{json_out ? context.standard_error : context.standard_output, context.standard_error};
    RunOutputs outputs;
    RunEnd end = RunEnd::write_failure;
    try {
        end = run(line, console, context, outputs);
    } catch (const std::bad_alloc&) {
        end = out_of_memory(console, line, outputs);
    }
    try {
        finish_brief(end, line, outputs);
    } catch (const std::bad_alloc&) {
        end = out_of_memory(console, line, outputs);
    }
    if (json_out) {
        // The messages; standard output is flushed with the JSON document.
        console.out.flush();
    } else if (!context.standard_output.flush()) {
        console.say("standard output could not be written whole: " + error_text(context.standard_output.error_code()));
        end = RunEnd::write_failure;
    }
    try {
        end = finish_json(console, end, line, outputs);
    } catch (const std::bad_alloc&) {
        end = out_of_memory(console, line, outputs);
        outputs.json.file.reset();
        outputs.json_written = false;
    }
    RunOutcome outcome;
    outcome.exit_status = exit_status_of(end, line.exit_status_style);
    outcome.end = end;
    outcome.input_opened = outputs.input_opened;
    outcome.report_written = outputs.report_written;
    outcome.json_written = outputs.json_written;
    outcome.report_end = outputs.end;
    outcome.signature = outputs.signature();
    return outcome;
}

int run_qmxtrap(std::span<const std::string> arguments, OutputStream& standard_output, OutputStream& standard_error,
                std::time_t now, const SignatureRules* shipped_rules) {
    RunContext context{standard_output, standard_error};
    context.now = now;
    context.shipped_rules = shipped_rules;
    CommandLine line;
    try {
        line = scan_command_line(arguments);
    } catch (const std::bad_alloc&) {
        // Not even the arguments could be taken: both tables give 12.
        Console{standard_output, standard_error}.say("out of memory while reading the command line");
        return exit_status_of(RunEnd::write_failure, ExitStatusStyle::conventional);
    }
    return run_command_line(line, context).exit_status;
}

int run_qmxtrap(std::span<const std::string> arguments, OutputStream& standard_output, std::time_t now) {
    OutputStream standard_error(STANDARD_ERROR_DESCRIPTOR, false);
    return run_qmxtrap(arguments, standard_output, standard_error, now);
}

}  // namespace qmx
