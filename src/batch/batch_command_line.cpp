/*
 * Reads the command line of a batch run and writes its help text. Each argument is offered in turn
 * to the batch options, the legacy options and the long options of a single run, until one takes
 * it or ends the scan. What belongs to single runs collects in one per-file settings object, while
 * the rest goes to the batch's own fields. The first argument that nobody takes starts the file
 * list. The help is built from the same option tables that the parser searches.
 */
#include "batch/batch_command_line.h"

#include <array>
#include <string_view>

#include "driver/help_text.h"

namespace qmx {

namespace {

constexpr std::string_view BATCH_USAGE = "qmxtrap --batch -o OUTDIR [options] [--] FILES...\n";

// A positive count of at most MAX_BATCH_JOBS.
std::optional<unsigned> parse_job_count(std::string_view text) {
    // Four characters at most keep the sum at 9999 or less, so it cannot overflow. Leading zeros
    // count: "0008" is 8, but "00008" is refused.
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > MAX_BATCH_JOBS) return std::nullopt;
    return value;
}

// One row serves both parsing and help, in this order. The last member stores the value and
// returns false when it is not acceptable, which the caller turns into a usage problem.
const std::array<BatchOption, 5> BATCH_OPTIONS{{
    {"-o", true, "OUTDIR", "the directory of the outputs and summaries; made when missing",
     [](BatchCommandLine& line, std::string_view value) {
         line.output_directory = std::string(value);
         return !value.empty();
     }},
    {"-j", true, "N", "N files at once (1 to 1024; -jN too); default: one per CPU",
     [](BatchCommandLine& line, std::string_view value) {
         line.jobs = parse_job_count(value);
         return line.jobs.has_value();
     }},
    {"--files-from", true, "LIST", "also the trap files named in LIST, one a line, after FILES (-: standard input)",
     [](BatchCommandLine& line, std::string_view value) {
         // Lists add up when the option is repeated, whereas a later -j replaces an earlier one.
         line.lists.emplace_back(value);
         return !value.empty();
     }},
    {"--force", false, "", "replace existing outputs (without it, a file whose outputs exist is skipped)",
     [](BatchCommandLine& line, std::string_view) {
         line.force = true;
         return true;
     }},
    {"--json", false, "", "also each file's JSON report, OUTDIR/<name>.json",
     [](BatchCommandLine& line, std::string_view) {
         line.json = true;
         return true;
     }},
}};

// The batch option the argument is, with its value when given after "=".
const BatchOption* batch_option_named(std::string_view argument, std::optional<std::string_view>& attached) {
    // Cleared first, so that no value is left over when the option stands alone or nothing
    // matches.
    attached.reset();
    for (const BatchOption& option : BATCH_OPTIONS) {
        if (argument == option.name) return &option;
        // The "=" must follow the name directly, so "--forceful" is not taken for --force.
        // "--files-from=" attaches an empty value, which is not the same as none and is refused
        // later.
        if (option.name.starts_with("--") && argument.starts_with(option.name) &&
            argument.size() > option.name.size() && argument[option.name.size()] == '=') {
            attached = argument.substr(option.name.size() + 1);
            return &option;
        }
        // "-j8" attaches "8". "-j=8" attaches "=8", which the count parser refuses, so the message
        // names -j and not an unknown option.
        if (option.name == "-j" && argument.size() > 2 && argument.starts_with("-j")) {
            attached = argument.substr(2);
            return &option;
        }
    }
    return nullptr;
}

// yes: the argument is used up, with the index on the last one taken. no: it is not of this kind,
// and the next taker may try. stop: the scan is over, through a usage problem or a request for
// help or version.
enum class Taken { yes, no, stop };

Taken take_batch_option(std::span<const std::string> arguments, std::size_t& i, BatchCommandLine& line) {
    std::optional<std::string_view> attached;
    const BatchOption* option = batch_option_named(arguments[i], attached);
    if (option == nullptr) return Taken::no;
    const std::string spelled(option->name);
    // Tests whether a value was attached, not whether it has text, so "--force=" is refused like
    // "--force=1".
    if (attached && !option->takes_value) {
        line.usage_problem = spelled == "--json"
                                 ? "--json takes no value in a batch: each file's JSON report is OUTDIR/<name>.json"
                                 : "option " + spelled + " takes no value";
        return Taken::stop;
    }
    // Must come before the value is applied, which would overwrite the first directory.
    if (spelled == "-o" && line.output_directory) {
        line.usage_problem = "option -o is given twice: a batch has one output directory";
        return Taken::stop;
    }
    std::string_view value;
    if (option->takes_value) {
        if (attached) {
            value = *attached;
        } else if (i + 1 < arguments.size()) {
            // The next argument is the value whatever it looks like: "-j --force" fails as an
            // invalid count. The index stays on the value, and the caller's loop steps past it.
            value = arguments[++i];
        } else {
            line.usage_problem =
                "option " + spelled + " needs a value (" + spelled + " " + std::string(option->value_name) + ")";
            return Taken::stop;
        }
    }
    // Options without a value get an empty one here, and their rows ignore it.
    if (!option->apply(line, value)) {
        line.usage_problem = "invalid value \"" + std::string(value) + "\" for " + spelled + " (" + spelled + " " +
                             std::string(option->value_name) + ")";
        return Taken::stop;
    }
    return Taken::yes;
}

// A legacy option of a single run: -v has no place in a batch; -p takes its
// path from the next argument, whatever it reads.
Taken take_legacy_option(std::span<const std::string> arguments, std::size_t& i, BatchCommandLine& line) {
    const LegacyOption* option = legacy_option_named(arguments[i]);
    if (option == nullptr) return Taken::no;
    if (option->dash_form == "-v") {
        line.usage_problem = "-v cannot be given with --batch: a batch sums up full reports";
        return Taken::stop;
    }
    if (!option->takes_path) {
        option->apply(line.per_file, "");
    } else if (i + 1 < arguments.size()) {
        option->apply(line.per_file, arguments[++i]);
    } else {
        line.usage_problem = "option " + arguments[i] + " needs a path";
        return Taken::stop;
    }
    return Taken::yes;
}

Taken take_single_run_option(std::span<const std::string> arguments, std::size_t& i, BatchCommandLine& line) {
    const std::string& argument = arguments[i];
    // Anything else is left untaken, which makes the scan treat it as the first file.
    if (!is_long_option_form(argument)) return Taken::no;
    // Caught before the single-run parser sees it; the scan starts after the first argument, so
    // one found here is a repeat.
    if (argument == "--batch" || argument.starts_with("--batch=")) {
        line.usage_problem = "--batch is given once, as the first argument";
        return Taken::stop;
    }
    const LongOptionStep step = take_long_option(arguments, i, line.per_file);
    if (step == LongOptionStep::next) return Taken::yes;
    if (step == LongOptionStep::not_an_option) {
        line.usage_problem =
            "unknown option " + argument + " (a file of that name is given as ./" + argument + " or after --)";
        return Taken::stop;
    }
    // The single-run parser ended the line and left its reason in the per-file settings. It is
    // copied up because the completeness check and the caller's result use the batch's own fields.
    line.show_help = line.per_file.show_help;
    line.show_version = line.per_file.show_version;
    line.usage_problem = line.per_file.usage_problem;
    return Taken::stop;
}

// Help, version or an earlier problem goes first, so a bare request for help is not answered with
// a missing directory. A list alone is enough, even with no file named.
void check_complete(BatchCommandLine& line) {
    if (line.show_help || line.show_version || line.usage_problem) return;
    if (!line.output_directory) {
        line.usage_problem = "a batch needs its output directory: -o OUTDIR";
    } else if (line.files.empty() && line.lists.empty()) {
        line.usage_problem = "no trap file given (FILES... or --files-from LIST)";
    }
}

}  // namespace

std::span<const BatchOption> batch_options() { return BATCH_OPTIONS; }

std::string spelled_batch_option(const BatchOption& option) {
    std::string spelled(option.name);
    if (option.takes_value) spelled += " " + std::string(option.value_name);
    return spelled;
}

// An empty result leaves the option out of the batch help. The json entry is among these because
// the batch has its own row for it.
std::string_view batch_help_for(const LongOption& option) {
    const std::string_view name = option.name;
    if (name == "help" || name == "version" || name == "json" || name == "batch" || name == "symbol-store-add" ||
        name == "symbol-store-list" || name == "store") {
        return {};
    }
    if (name == "exit-status") return "each file's status in the summaries as a single run's (see qmxtrap --help)";
    return option.help;
}

// Begins at index 1, passing over the first argument. When a taker stops the scan, the line is
// returned at once, with no files collected.
BatchCommandLine scan_batch_command_line(std::span<const std::string> arguments) {
    BatchCommandLine line;
    std::size_t i = 1;
    for (; i < arguments.size(); ++i) {
        if (arguments[i] == "--") {
            // Steps over the "--" itself, so that what follows is taken as files even when it
            // begins with a dash.
            ++i;
            break;
        }
        Taken taken = take_batch_option(arguments, i, line);
        // The order matters: --json must reach the batch's own row before the single-run options
        // are asked.
        if (taken == Taken::no) taken = take_legacy_option(arguments, i, line);
        if (taken == Taken::no) taken = take_single_run_option(arguments, i, line);
        if (taken == Taken::stop) return line;
        // The index is not moved, so this argument becomes the first file. Options end here: in
        // "a.trp --force" both words are file names.
        if (taken == Taken::no) break;
    }
    for (; i < arguments.size(); ++i) line.files.push_back(arguments[i]);
    check_complete(line);
    return line;
}

std::string batch_help_text() {
    std::string text(BATCH_USAGE);
    text +=
        "Reports on every trap file in OUTDIR as a single run with the same options\n"
        "would, several at once: <name>.txt (the report), <name>.out (its standard\n"
        "output) and, with --json, <name>.json, <name> being the file's name less its\n"
        "extension (.2, .3 ... for names met before). Then summary.txt, summary.jsonl,\n"
        "signatures.jsonl and index.html, the files grouped by crash signature. No\n"
        "input and no existing output is ever replaced (but outputs with --force).\n"
        "\n"
        "Options of the batch, before the files:\n";
    for (const BatchOption& option : BATCH_OPTIONS) add_help_line(text, spelled_batch_option(option), option.help);
    text += "\nOptions of a single run, for every file (see qmxtrap --help):\n";
    for (const LegacyOption& option : legacy_options()) {
        // Left out because the legacy taker refuses it in a batch.
        if (option.dash_form == "-v") continue;
        add_help_line(text, std::string(option.dash_form) + (option.takes_path ? " path" : ""), option.help);
    }
    for (const LongOption& option : long_options()) {
        const std::string_view help = batch_help_for(option);
        if (!help.empty()) add_help_line(text, spelled_long_option(option), help);
    }
    add_help_line(text, "--", BATCH_END_OF_OPTIONS_HELP);
    text += "\n";
    text += batch_exit_status_lines();
    return text;
}

}  // namespace qmx
