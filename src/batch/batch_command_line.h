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

// What "qmxtrap --batch --help" writes.
std::string batch_help_text();

}  // namespace qmx
