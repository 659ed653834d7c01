// One run of the tool over its arguments: the whole program but for the
// process itself, so that tests and the fuzzer can run it in-process.
#pragma once

#include <cstdio>
#include <ctime>
#include <optional>
#include <span>
#include <string>

#include "driver/command_line.h"
#include "driver/exit_status.h"
#include "model/record_view.h"
#include "model/report_end.h"
#include "output/output_file.h"
#include "platform/file_access.h"
#include "platform/output_stream.h"
#include "signature/crash_signature.h"
#include "signature/signature_rules.h"
#include "symbols/symbol_file_locator.h"
#include "symbols/symbol_file_provider.h"
#include "symbols/symbol_image_source.h"

namespace qmx {

// The descriptor of the process's standard error.
inline constexpr int STANDARD_ERROR_DESCRIPTOR = 2;

// Runs the tool with the arguments after the program name, writing messages
// (and the report, when no outfile is named) to `standard_output` and its
// own lines (why a file could not be opened, warnings) to `standard_error`.
// `now` is the instant whose time-zone bias turns UTC stamps into local
// time. `shipped_rules` are the crash signature's shipped lists, for a caller
// that runs many files and reads them once; null reads them when a run needs
// them. Returns the exit status. A run keeps no state outside its arguments,
// so runs may go on in several threads at once.
int run_qmxtrap(std::span<const std::string> arguments, OutputStream& standard_output, OutputStream& standard_error,
                std::time_t now, const SignatureRules* shipped_rules = nullptr);

// The same with the process's standard error.
int run_qmxtrap(std::span<const std::string> arguments, OutputStream& standard_output, std::time_t now);

// What a run over a scanned command line is given besides it: where it
// writes, the instant of its local times, and what a caller that runs many
// trap files (a batch) shares among them or asks of each.
struct RunContext {
    OutputStream& standard_output;
    OutputStream& standard_error;
    std::time_t now = 0;
    // The crash signature's lists, when the command line names none; null
    // reads the shipped ones when the run needs them.
    const SignatureRules* shipped_rules = nullptr;
    // More files that no output of the run may replace, besides its infile;
    // sorted.
    std::span<const FileIdentity> guarded_files = {};
    // Whether an existing outfile or JSON report is replaced, as always, or
    // kept (the run then fails to open it).
    ExistingTarget existing_outputs = ExistingTarget::replace;
    // Whether a symbolic link under an output's name is written through (a
    // single run, as always) or replaced (a batch's outputs).
    OutputLinks output_links = OutputLinks::follow;
    // Whether opening the trap file waits for a FIFO's writer (a single run,
    // as always) or not (a batch, which must not hang on one input).
    InputWaiting input_waiting = InputWaiting::wait;
    // Views that get every record too, after the run's own.
    std::span<RecordView* const> extra_views = {};
    // Whether the run writes its text report (with no --brief and no report
    // file): a run made for its extra views alone, whose standard output no
    // one reads, leaves it out.
    bool text_report_wanted = true;
    // Make the crash signature even when no output of the run states it.
    bool signature_wanted = false;
    // Where the images of the symbol files come from: null for the files
    // themselves, read by this run; else a source shared with other runs
    // (a batch's cache), safe for several threads.
    const SymbolImageSource* symbol_images = nullptr;
    // The threads that load a module list's symbol files; 0: one per CPU.
    unsigned symbol_threads = 0;
    // The stores of symbol files, shared with other runs (a batch's, made
    // once for it); null: the run makes its own from its options (or
    // QMXTRAP_SYMBOL_STORES), when any are given.
    const SymbolFileLocator* symbol_stores = nullptr;
    // The bytes read as the infile when they are in memory, not in a file
    // (an upload's body, a trap read back from a store): the report still
    // names the infile. They must outlive the run.
    std::optional<std::span<const std::uint8_t>> input_bytes = std::nullopt;
    // An open stream read as the infile from its start (a trap too big for
    // memory, read back from a store into a spool file), when there are no
    // input_bytes: the report still names the infile. The caller closes it.
    std::FILE* input_stream = nullptr;
    // Where the symbol directory's files are found: null for the file
    // system; else files held elsewhere under its names (a stored trap's
    // symbol files, in memory), which must outlive the run. The directory's
    // name is the run's own (-p) all the same, in every line that states it.
    const SymbolFileProvider* symbol_files = nullptr;
    // The stream that takes the JSON report's document when the command line
    // names no file for it (a store's show writes it to its standard
    // output): written as the records are read, never flushed or closed by
    // the run. json_written then says it was written without a failure; the
    // caller flushes it and tells a failure of that.
    OutputStream* json_output = nullptr;
};

// How a run ended, for a caller that sums up many.
struct RunOutcome {
    int exit_status = 0;
    RunEnd end = RunEnd::normal_end;
    bool input_opened = false;    // the trap file was opened (so every failure after is an output's)
    bool report_written = false;  // the outfile was put in place whole
    bool json_written = false;    // the JSON report was put in place whole
    ReportEnd report_end;         // once the records were read: how, and how many
    std::optional<CrashSignature> signature;
};

// The run of one scanned command line: what run_qmxtrap does after the scan.
RunOutcome run_command_line(const CommandLine& line, const RunContext& context);

}  // namespace qmx
