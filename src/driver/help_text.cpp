/*
 * Builds the texts of --help and --version and describes the single run as a row for the command
 * table. Options and exit statuses are read from the tables that other code uses, so a new row
 * there shows up here without a change, while the prose between them is fixed text. The help text
 * and the command row draw on the same tables separately, and the heading of the options is
 * written out in both, so a change of its wording has to be made twice.
 */
#include "driver/help_text.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "decoder/instruction_decoder.h"
#include "driver/command_line.h"
#include "driver/exit_status.h"
#include "driver/version.h"
#include "platform/install_dir.h"

namespace qmx {

namespace {

// The width of the format below: 2 + 11 + 2 + 12 + 4 = 31. It must change together with the
// format, or wrapped lines no longer line up with the first.
constexpr std::size_t EXIT_STATUS_COLUMN = 31;
// The same sum for the batch table's single number: 2 + 11 + 4 = 17.
constexpr std::size_t BATCH_STATUS_COLUMN = 17;

std::string exit_status_lines() {
    std::string text = "Exit status:   default  --exit-status=conventional\n";
    for (const ExitStatusRow& row : exit_status_table()) {
        char line[160];
        // A 32-bit int prints in at most 11 characters, so neither field outgrows its width and
        // the prefix keeps its length, far below the buffer's size.
        std::snprintf(line, sizeof line, "  %11d  %12d    ", row.legacy, row.conventional);
        add_wrapped(text, line, row.meaning, EXIT_STATUS_COLUMN);
    }
    return text;
}

}  // namespace

std::string batch_exit_status_lines() {
    std::string text = "Exit status of a batch (whatever --exit-status says):\n";
    for (const BatchStatusRow& row : batch_status_table()) {
        char line[160];
        std::snprintf(line, sizeof line, "  %11d    ", row.status);
        add_wrapped(text, line, row.meaning, BATCH_STATUS_COLUMN);
    }
    return text;
}

std::string help_text() {
    // USAGE_LINE brings its own line break, so the prose can follow directly.
    std::string text = USAGE_LINE;
    text +=
        "Writes the report of a trap file on outfile, or on standard output without\n"
        "one.\n"
        "\n"
        "Options, before the infile; the short ones in any letter case:\n";
    for (const OptionRow<CommandLine>& row : single_run_options())
        add_help_line(text, spelled_option(row.option), row.option.help);
    // "--" is no row of the option table, so it is added by hand after the loop.
    add_help_line(text, "--", END_OF_OPTIONS_HELP);
    text +=
        "\n"
        "The argument after the infile is the outfile, whatever it reads; later ones\n"
        "are ignored. An existing outfile whose name ends in .trp or .dbg (any letter\n"
        "case) is never replaced, nor is the infile, nor standard output when it is\n"
        "the infile.\n"
        "\n";
    text += exit_status_lines();
    text +=
        "\n"
        "qmxtrap --batch -o OUTDIR [options] FILES... reports on many trap files at\n"
        "once, each as a single run would, with a summary; qmxtrap --batch --help\n"
        "lists its options.\n";
    text += batch_exit_status_lines();
    text += "\nEnvironment:\n";
    add_help_line(text, INSTALL_DIR_VARIABLE, "installation directory; without -p, symbol files are read from its BIN");
    add_help_line(text, "TZ", "time zone of the local times in the report");
    add_help_line(text, "QMXTRAP_SYMBOL_STORES", "symbol stores, ';'-separated, when no --symbol-store is given");
    return text;
}

namespace {

// The statuses of --exit-status=conventional, in the table's order.
std::span<const StatusRow> conventional_statuses() {
    // Built once, at the first call, and not changed afterwards; being static, it outlives the
    // span returned below, which would dangle with a local vector.
    static const std::vector<StatusRow> statuses = [] {
        std::vector<StatusRow> rows;
        for (const ExitStatusRow& row : exit_status_table()) rows.push_back({row.conventional, row.meaning});
        return rows;
    }();
    return statuses;
}

// Copies the option descriptions without their handlers, into a new vector at each call.
std::vector<OptionSection> single_run_sections() {
    std::vector<OptionInfo> options;
    for (const OptionRow<CommandLine>& row : single_run_options()) options.push_back(row.option);
    return {{"Options, before the infile; the short ones in any letter case:", options}};
}

}  // namespace

const CommandInfo& single_run_command() {
    // Holds the two functions themselves and not their results, so sections and statuses are made
    // only when a reader of the row calls them.
    static const CommandInfo command{"",
                                     "qmxtrap [/p path] [/v] infile [outfile]",
                                     "the report of a trap file",
                                     "Writes the report of a trap file on outfile, or on standard output without one.",
                                     single_run_sections,
                                     conventional_statuses,
                                     END_OF_OPTIONS_HELP};
    return command;
}

// Starting with a std::string makes each + a string concatenation; two plain character arrays
// could not be added.
std::string version_text() { return std::string("qmxtrap ") + QMXTRAP_VERSION + "\n" + decoder_version_text() + "\n"; }

}  // namespace qmx
