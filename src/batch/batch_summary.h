// What every summary of a batch is written from.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "batch/batch_totals.h"
#include "batch/file_facts.h"
#include "batch/signature_groups.h"

namespace qmx {

struct BatchSummary {
    std::string output_directory;  // as given
    std::span<const FileSummary> files;
    std::vector<SignatureGroup> groups;
    BatchTotals totals;
};

BatchSummary summarise_batch(const std::string& output_directory, std::span<const FileSummary> files);

}  // namespace qmx
