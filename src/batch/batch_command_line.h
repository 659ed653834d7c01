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

// An option of the batch itself, spelled exactly. A value is the next
// argument, or after "=" for a long one.
struct BatchOption {
    std::string_view name;
    bool takes_value;
    std::string_view value_name;
    std::string_view help;
    bool (*apply)(BatchCommandLine& line, std::string_view value);
};
std::span<const BatchOption> batch_options();

// "-o OUTDIR", as --help spells it.
std::string spelled_batch_option(const BatchOption& option);

// What the batch's --help says of an option of a single run; empty for one
// the batch does not take from the single run (--help, --version, --json,
// --batch).
std::string_view batch_help_for(const LongOption& option);

// What "--" means in a batch's --help and the man page.
inline constexpr std::string_view BATCH_END_OF_OPTIONS_HELP =
    "end of the options: every argument after it is a trap file";

// What "qmxtrap --batch --help" writes.
std::string batch_help_text();

}  // namespace qmx
