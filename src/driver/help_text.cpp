/*
 * Builds the texts of --help and --version as strings and leaves the writing to the caller. The
 * option and status lists are generated from the same tables that the scan and the exit statuses
 * use, so a new row there shows up here without a change. Each entry is laid out as a padded start
 * of line, and add_wrapped then fills in the words up to HELP_WIDTH.
 */
#include "driver/help_text.h"

#include <cstdio>
#include <string_view>

#include "decoder/instruction_decoder.h"
#include "driver/command_line.h"
#include "driver/exit_status.h"
#include "driver/version.h"
#include "platform/install_dir.h"

namespace qmx {

namespace {

constexpr std::size_t OPTION_COLUMN = 24;
// Must equal the width of the snprintf prefix in exit_status_lines, 2 + 11 + 2 + 12 + 4 = 31, or
// wrapped lines would not align with the first. The batch column follows in the same way from 2 +
// 11 + 4 = 17.
constexpr std::size_t EXIT_STATUS_COLUMN = 31;
constexpr std::size_t BATCH_STATUS_COLUMN = 17;

}  // namespace

// Expects `line` to be padded to `column` already; only the lines after it are indented here.
// Empty `words` still writes `line` and a newline.
void add_wrapped(std::string& text, std::string line, std::string_view words, std::size_t column) {
    // Words go on the line while it stays within HELP_WIDTH; a word longer
    // than a whole line stands on a line of its own.
    bool first_word = true;
    while (!words.empty()) {
        const std::size_t space = words.find(' ');
        const std::string_view word = words.substr(0, space);
        // The last word has to empty `words` explicitly: npos + 1 wraps to 0, and substr(0) would
        // repeat the same text forever.
        words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
        if (word.empty()) continue;
        // The 1 is the joining space: after a line of 70 characters, a word of 8 makes 79 and
        // stays, while one of 9 wraps. The first word of a line is exempt, otherwise an overlong
        // word would wrap again and again.
        if (!first_word && line.size() + 1 + word.size() > HELP_WIDTH) {
            text += line + "\n";
            line.assign(column, ' ');
            first_word = true;
        }
        if (!first_word) line += ' ';
        line += word;
        first_word = false;
    }
    text += line + "\n";
}

std::string spelled_long_option(const LongOption& option) {
    std::string spelled = "--" + std::string(option.name);
    if (option.value == OptionValue::required) spelled += "=" + std::string(option.value_name);
    if (option.value == OptionValue::optional) spelled += "[=" + std::string(option.value_name) + "]";
    return spelled;
}

std::string spelled_legacy_option(const LegacyOption& option) {
    std::string spelled = std::string(option.dash_form) + ", " + std::string(option.slash_form);
    if (option.takes_path) spelled += " path";
    return spelled;
}

namespace {

// "  name" padded to the help column, or on a line of its own when longer;
// the help wrapped at the help column.
void add_option_line(std::string& text, const std::string& spelled, std::string_view help) {
    std::string line = "  " + spelled;
    // The 1 keeps at least one space before the help, so names of up to 21 characters share its
    // line. "--exit-status=conventional" has 26 and stands alone; the cleared line is then filled
    // with 24 spaces.
    if (line.size() + 1 > OPTION_COLUMN) {
        text += line + "\n";
        line.clear();
    }
    line.resize(OPTION_COLUMN, ' ');
    add_wrapped(text, line, help, OPTION_COLUMN);
}

std::string exit_status_lines() {
    std::string text = "Exit status:   default  --exit-status=conventional\n";
    for (const ExitStatusRow& row : exit_status_table()) {
        char line[160];
        std::snprintf(line, sizeof line, "  %11d  %12d    ", row.legacy, row.conventional);
        add_wrapped(text, line, row.meaning, EXIT_STATUS_COLUMN);
    }
    return text;
}

}  // namespace

void add_help_line(std::string& text, const std::string& spelled, std::string_view help) {
    add_option_line(text, spelled, help);
}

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
    std::string text = USAGE_LINE;
    text +=
        "Writes the report of a trap file on outfile, or on standard output without\n"
        "one.\n"
        "\n"
        "Options, before the infile; the short ones in any letter case:\n";
    for (const LegacyOption& option : legacy_options())
        add_option_line(text, spelled_legacy_option(option), option.help);
    for (const LongOption& option : long_options()) add_option_line(text, spelled_long_option(option), option.help);
    // "--" is added by hand because scan_command_line handles it directly and it has no row in
    // either table.
    add_option_line(text, "--", END_OF_OPTIONS_HELP);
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
    add_option_line(text, INSTALL_DIR_VARIABLE,
                    "installation directory; without -p, symbol files are read from its BIN");
    add_option_line(text, "TZ", "time zone of the local times in the report");
    add_option_line(text, "QMXTRAP_SYMBOL_STORES", "symbol stores, ';'-separated, when no --symbol-store is given");
    return text;
}

std::string version_text() { return std::string("qmxtrap ") + QMXTRAP_VERSION + "\n" + decoder_version_text() + "\n"; }

}  // namespace qmx
