/*
 * Tallies files by how they ended and keeps the most severe end, starting from complete, which is
 * also the result for no files.
 */
#include "batch/batch_totals.h"

namespace qmx {

// Relies on BatchEnd's numeric values rising with severity.
BatchEnd more_severe(BatchEnd a, BatchEnd b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }

BatchTotals batch_totals(std::span<const FileSummary> files) {
    BatchTotals totals;
    totals.files = files.size();
    for (const FileSummary& file : files) {
        const BatchEnd end = batch_end_of(file);
        totals.end = more_severe(totals.end, end);
        // Tested before the state, so a file with a failed output counts here alone; each continue
        // moves on to the next file.
        if (end == BatchEnd::output_not_whole) {
            ++totals.not_written_whole;
            continue;
        }
        switch (file.state) {
            case InputState::unreadable:
                ++totals.unreadable;
                continue;
            case InputState::skipped:
                ++totals.skipped;
                continue;
            case InputState::refused:
                ++totals.refused;
                continue;
            case InputState::reported:
                break;
        }
        if (end == BatchEnd::cut_short) {
            ++totals.cut_short;
        } else {
            ++totals.complete;
        }
    }
    return totals;
}

}  // namespace qmx
