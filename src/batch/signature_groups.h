// The files of a batch grouped by crash signature, for the summaries.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "batch/file_facts.h"

namespace qmx {

struct SignatureGroup {
    CrashSignature signature;  // as the first file of the group has it
    // The files, in argument order; an input that is the same file as an
    // earlier one is counted once, as that one.
    std::vector<std::size_t> files;
    // The earliest and latest dump time of the failing records, ISO 8601 as
    // stored ("2026-12-01T22:14:03.512"); none when no file has a valid one.
    std::optional<std::string> first_dump;
    std::optional<std::string> last_dump;
    // The most severe classification among the files' failing records (the
    // first file's rule among equals); none when no file has one.
    std::optional<Classification> classification;
    // The files' distinct detail ids, in the order of their first file: more
    // than one is the same top reached by more than one path.
    std::vector<std::string> detail_ids;
};

// The groups, the most files first; equal counts in the order of their first
// file.
std::vector<SignatureGroup> group_by_signature(std::span<const FileSummary> files);

// The dump time of the file's failing record, ISO 8601 as stored; none when
// there is none or it is no valid time.
std::optional<std::string> failing_dump_time(const FileSummary& file);

// The ISO 8601 time as the text summary writes it: "2026-12-01 22:14:03.512".
std::string readable_time(const std::string& iso_time);

}  // namespace qmx
