// What a batch will do with each input, decided before any file is run, in
// argument order: its outputs' names, and whether it is run at all.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "batch/file_facts.h"
#include "platform/output_file_calls.h"

namespace qmx {

// The extensions of a file's outputs: the report, its standard output, the
// JSON report.
inline constexpr const char* REPORT_EXTENSION = ".txt";
// With --redact: the redacted trap file, in place of the report.
inline constexpr const char* REDACTED_EXTENSION = ".trp";
inline constexpr const char* STANDARD_OUTPUT_EXTENSION = ".out";
inline constexpr const char* JSON_EXTENSION = ".json";

struct BatchPlan {
    std::string output_directory;  // as given
    bool json = false;
    bool force = false;
    // Every file the batch reads (the inputs, the lists), which no output may
    // replace: sorted.
    std::vector<FileIdentity> guarded;
    // One per input, in argument order: index, input, name, and for an input
    // that is not to be run, its state and reason; duplicate_of.
    std::vector<FileSummary> files;
};

// A path in the output directory.
std::string output_path(const std::string& output_directory, const std::string& file_name);

// The plan for `inputs`. An input whose output would be one of the files
// the batch reads is refused; without `force`, one with an output that exists
// already is skipped. `more_guarded` are the lists' identities.
BatchPlan plan_batch(const std::string& output_directory, std::span<const std::string> inputs, bool json, bool force,
                     std::span<const FileIdentity> more_guarded);

// The outputs of a file in the plan (report, standard output, JSON report),
// as paths.
std::vector<std::string> planned_outputs(const BatchPlan& plan, const FileSummary& file);

}  // namespace qmx
