// qmxtrap --batch: many trap files at once, each reported as a single run
// with the same options would report it, then the summaries.
//
// The files are run in argument order by -j worker threads, one file per
// worker at a time, each with the same run as a single one (driver/run.h)
// in-process. What the batch shares among them: the options, the crash
// signature's lists (read once), the one instant of the local times, and the
// images of the symbol files (shared_symbol_images.h), made once for all.
// Each worker holds one trap file's run: one record at a time, its stack read
// in pieces from the file, four stream buffers of 1 MiB. The summaries are
// written once every file has ended, from about a kilobyte kept per file;
// everything is the same whatever -j is.
#pragma once

#include <ctime>
#include <span>
#include <string>

#include "platform/output_stream.h"

namespace qmx {

// The names of the summaries in the output directory.
inline constexpr const char* SUMMARY_TEXT_NAME = "summary.txt";
inline constexpr const char* SUMMARY_LINES_NAME = "summary.jsonl";
inline constexpr const char* SIGNATURE_LINES_NAME = "signatures.jsonl";
inline constexpr const char* SUMMARY_PAGE_NAME = "index.html";
// The file of OUTDIR whose lock the batch holds while it runs (removed at its
// end): a second batch into the same OUTDIR stops at once.
inline constexpr const char* BATCH_LOCK_NAME = ".qmxtrap.lock";

// Runs the batch that the arguments (after the program name; the first is
// "--batch") describe. Standard output gets the usage line of a usage error
// and the answers of --help and --version; standard error the lines of each
// file's run, in argument order, the batch's own, and on a terminal the
// progress line. `now` is the instant whose time-zone bias every file's local
// times use. Returns the batch's exit status.
int run_batch(std::span<const std::string> arguments, OutputStream& standard_output, OutputStream& standard_error,
              std::time_t now);

}  // namespace qmx
