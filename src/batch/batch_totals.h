// The counts of a batch's files by how each ended, and the batch's end.
#pragma once

#include <cstddef>
#include <span>

#include "batch/file_facts.h"

namespace qmx {

struct BatchTotals {
    std::size_t files = 0;
    // Each file counts in one of these (batch_end_of and its state).
    std::size_t complete = 0;
    std::size_t cut_short = 0;
    std::size_t not_written_whole = 0;
    std::size_t unreadable = 0;
    std::size_t skipped = 0;
    std::size_t refused = 0;
    BatchEnd end = BatchEnd::complete;  // the most severe
};

BatchTotals batch_totals(std::span<const FileSummary> files);

// The more severe of two ends.
BatchEnd more_severe(BatchEnd a, BatchEnd b);

}  // namespace qmx
