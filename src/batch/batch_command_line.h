// The command line of a batch:
//
//   qmxtrap --batch -o OUTDIR [-j N] [--force] [--json] [--files-from LIST]
//           [options of a single run] [--] FILES...
//
// "--batch" is the first argument. Options come before the files; the first
// argument that is none of them (or the one after "--") is the first file,
// and every argument after it is a file too, whatever it reads. The options of
// a single run (-p, -f, --exit-status, --json-stack, --dump-utc-offset,
// --brief, --scan, --sig-skip, --sig-prefix) are taken as a single run takes
// them and apply to every file; --json takes no value here (each file's JSON
// report is OUTDIR/<name>.json); -v is refused, since a batch sums up full
// reports.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.h"
#include "options/option_rows.h"

namespace qmx {

inline constexpr unsigned MAX_BATCH_JOBS = 1024;

struct BatchCommandLine {
    // The options every file's run takes: no infile, outfile or JSON path.
    CommandLine per_file;
    std::optional<std::string> output_directory;  // -o OUTDIR
    std::optional<unsigned> jobs;                 // -j N; none: one per CPU
    bool force = false;                           // --force: replace existing outputs
    bool json = false;                            // --json: OUTDIR/<name>.json too
    std::vector<std::string> lists;               // --files-from LIST, in order; "-": standard input
    std::vector<std::string> files;               // FILES, in order
    bool show_help = false;
    bool show_version = false;
    std::optional<std::string> usage_problem;
};

// Scans the arguments after the program name; arguments[0] is "--batch".
BatchCommandLine scan_batch_command_line(std::span<const std::string> arguments);

// The options of the batch itself, spelled exactly. A value is the next
// argument, or after "=" for a long one ("-jN" too).
std::span<const OptionRow<BatchCommandLine>> batch_options();

// The option of a single run as the batch's --help lists it (and takes it
// for every file); none for one it does not take from the single run (-v,
// --help, --version, --json, --batch and the other modes).
std::optional<OptionInfo> batch_form_of(const OptionInfo& single_run_info);

// The batch's own reason to refuse an argument before its rows are asked
// (-v, a second --batch, --json with a value); none for any other. The
// store's add, which takes the batch's options, refuses the same.
std::optional<std::string> batch_refusal(std::string_view argument);

// What "--" means in a batch's --help and the man page.
inline constexpr std::string_view BATCH_END_OF_OPTIONS_HELP =
    "end of the options: every argument after it is a trap file";

// What "qmxtrap --batch --help" writes.
std::string batch_help_text();

// The batch as a row of the command table.
const CommandInfo& batch_command();

}  // namespace qmx
