/*
 * Bundles the files with their signature groups and totals; the span must outlive the result.
 */
#include "batch/batch_summary.h"

namespace qmx {

BatchSummary summarise_batch(const std::string& output_directory, std::span<const FileSummary> files) {
    return BatchSummary{output_directory, files, group_by_signature(files), batch_totals(files)};
}

}  // namespace qmx
