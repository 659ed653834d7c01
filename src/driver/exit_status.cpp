/*
 * Maps the way a run ended to the number the process returns, through one table that holds both
 * styles side by side and also supplies the meanings for --help.
 */
#include "driver/exit_status.h"

#include <array>

namespace qmx {

namespace {

// Each RunEnd needs its own row, and the array size has to grow with the enum. The legacy column
// is ambiguous: 4 stands for a normal end, an unopened file and a usage error, which the
// conventional column separates as 0, 2 and 64.
constexpr std::array<ExitStatusRow, 7> EXIT_STATUSES{{
    {RunEnd::normal_end, 4, 0, "normal end: every record reported, or version information written"},
    {RunEnd::record_cut_short, 0, 1, "a record is cut short (\"Invalid input file detected ...\")"},
    {RunEnd::module_entry_cut_short, 8, 3, "a module entry is cut short"},
    {RunEnd::file_not_opened, 4, 2, "the infile or outfile cannot be opened, or is refused"},
    {RunEnd::write_failure, 12, 12, "the report, the JSON report or standard output could not be written whole"},
    {RunEnd::usage_error, 4, 64, "usage error"},
    {RunEnd::answered, 0, 0, "--help or --version answered"},
}};

}  // namespace

std::span<const ExitStatusRow> exit_status_table() { return EXIT_STATUSES; }

int exit_status_of(RunEnd end, ExitStatusStyle style) {
    for (const ExitStatusRow& row : EXIT_STATUSES) {
        if (row.end == end) return style == ExitStatusStyle::conventional ? row.conventional : row.legacy;
    }
    return style == ExitStatusStyle::conventional ? 70 : 4;  // not reached: every end has its row
}

std::optional<ExitStatusStyle> exit_status_style_named(std::string_view name) {
    if (name == "legacy") return ExitStatusStyle::legacy;
    if (name == "conventional") return ExitStatusStyle::conventional;
    return std::nullopt;
}

}  // namespace qmx
