// The ends of a run and the exit status of each: the statuses callers have
// always had, and the conventional ones that --exit-status=conventional
// selects for scripts.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace qmx {

enum class RunEnd {
    normal_end,        // every record reported; version mode done
    record_cut_short,  // a failure pair
    module_entry_cut_short,
    file_not_opened,  // an infile or outfile that cannot be opened or is refused
    write_failure,    // the report or standard output not written whole
    usage_error,
    answered,  // --help, --version
};

enum class ExitStatusStyle { legacy, conventional };

struct ExitStatusRow {
    RunEnd end;
    int legacy;
    int conventional;
    std::string_view meaning;  // for --help
};

// One row per end, in the order --help lists them.
std::span<const ExitStatusRow> exit_status_table();

// The status of an end in a style.
int exit_status_of(RunEnd end, ExitStatusStyle style);

// The ends of a batch (qmxtrap --batch), with the conventional statuses
// whatever --exit-status says (that option sets each file's own status, as
// the summaries give it). A batch ends with the most severe end of its files,
// most severe last; a usage error ends it before any file.
enum class BatchEnd { complete, cut_short, input_not_reported, output_not_whole, usage_error };

struct BatchStatusRow {
    BatchEnd end;
    int status;
    std::string_view meaning;  // for --help
};

// One row per end, in the order --help lists them.
std::span<const BatchStatusRow> batch_status_table();
int batch_exit_status(BatchEnd end);

// The style that an --exit-status value names ("legacy", "conventional").
std::optional<ExitStatusStyle> exit_status_style_named(std::string_view name);

}  // namespace qmx
