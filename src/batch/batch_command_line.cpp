/*
 * Turns the arguments of a batch into a BatchCommandLine and describes the same options for the
 * help. BATCH_OPTIONS drives both: each row holds an option's description and the function that
 * stores its value. The scan takes these rows together with the single run's, whose values land in
 * per_file, and check_complete then looks for what is missing or contradictory. The help text and
 * the command table's entry build their option lists from the same two tables, so a new row shows
 * up in each of them.
 */
#include "batch/batch_command_line.h"

#include <vector>
#include <string_view>

#include "driver/help_text.h"

namespace qmx {

namespace {

// Ends in a line break for the help text; batch_command cuts that last character off.
constexpr std::string_view BATCH_USAGE = "qmxtrap --batch -o OUTDIR [options] [--] FILES...\n";

constexpr std::string_view BATCH_DESCRIPTION =
    "Reports on every trap file in OUTDIR as a single run with the same options would, several at once: "
    "<name>.txt (the report), <name>.out (its standard output) and, with --json, <name>.json, <name> being the "
    "file's name less its extension (.2, .3 ... for names met before). Then summary.txt, summary.jsonl, "
    "signatures.jsonl and index.html, the files grouped by crash signature. No input and no existing output is "
    "ever replaced (but outputs with --force).";

// A positive count of at most MAX_BATCH_JOBS.
std::optional<unsigned> parse_job_count(std::string_view text) {
    // Four characters hold at most 9999, so the sum below cannot overflow. "0008" is read as 8,
    // while "00008" is refused for its length.
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        // Signs and spaces are refused here as well, so "+4" is no count.
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > MAX_BATCH_JOBS) return std::nullopt;
    return value;
}

using Row = OptionRow<BatchCommandLine>;

// A row's function answers false for a value it does not accept.
const Row BATCH_OPTIONS[] = {
    {{"-o", "", OptionValue::required, "OUTDIR", "the directory of the outputs and summaries; made when missing",
      OPTION_SPACED},
     [](BatchCommandLine& line, std::string_view value) {
         if (line.output_directory) {
             line.usage_problem = "option -o is given twice: a batch has one output directory";
             return false;
         }
         line.output_directory = std::string(value);
         return !value.empty();
     }},
    {{"-j", "", OptionValue::required, "N", "N files at once (1 to 1024; -jN too); default: one per CPU",
      OPTION_SPACED | OPTION_JOINED},
     [](BatchCommandLine& line, std::string_view value) {
         // A refused count, such as 0 or 1025, leaves jobs empty, and the answer is then false.
         line.jobs = parse_job_count(value);
         return line.jobs.has_value();
     }},
    {{"--files-from", "", OptionValue::required, "LIST",
      "also the trap files named in LIST, one a line, after FILES (-: standard input)", OPTION_SPACED},
     [](BatchCommandLine& line, std::string_view value) {
         // May be given several times: the lists are kept in the order given, which is the order
         // their files are added in.
         line.lists.emplace_back(value);
         return !value.empty();
     }},
    {{"--force", "", OptionValue::none, "",
      "replace existing outputs (without it, a file whose outputs exist is skipped)", OPTION_SPACED},
     [](BatchCommandLine& line, std::string_view) {
         line.force = true;
         return true;
     }},
    {{"--json", "", OptionValue::none, "", "also each file's JSON report, OUTDIR/<name>.json", OPTION_SPACED},
     [](BatchCommandLine& line, std::string_view) {
         line.json = true;
         return true;
     }},
};

// The hint is for trap files whose names begin like an option: -a.trp can be given as ./-a.trp.
std::string unknown_batch_option(std::string_view argument) {
    return "unknown option " + std::string(argument) + " (a file of that name is given as ./" + std::string(argument) +
           " or after --)";
}

void check_complete(BatchCommandLine& line) {
    // Help and version need neither a directory nor files, and a problem found earlier is not
    // replaced by a later one.
    if (line.show_help || line.show_version || line.usage_problem) return;
    if (!line.output_directory) {
        line.usage_problem = "a batch needs its output directory: -o OUTDIR";
    } else if (line.files.empty() && line.lists.empty()) {
        // A list is enough here, even if it turns out to name no file: lists are not opened while
        // the command line is scanned.
        line.usage_problem = "no trap file given (FILES... or --files-from LIST)";
    } else if (line.per_file.redact && (line.json || line.per_file.triage.brief)) {
        line.usage_problem =
            "--redact writes each file's redacted trap file in place of its report: not with "
            "--json or --brief";
    }
}

}  // namespace

std::span<const OptionRow<BatchCommandLine>> batch_options() { return BATCH_OPTIONS; }

std::optional<OptionInfo> batch_form_of(const OptionInfo& single_run_info) {
    // Leaves out what a batch does not take over for every file, such as options it has in a form
    // of its own.
    if (!taken_for_every_file(single_run_info)) return std::nullopt;
    OptionInfo option = single_run_info;
    // Changes the listed copy alone; the scan is given the single run's own rows, aliases
    // included.
    if (option.form & OPTION_ANY_CASE) option.alias = "";
    if (option.name == "--exit-status")
        option.help = "each file's status in the summaries as a single run's (see qmxtrap --help)";
    return option;
}

std::optional<std::string> batch_refusal(std::string_view argument) {
    if (equals_ignoring_case(argument, "-v") || equals_ignoring_case(argument, "/V")) {
        return "-v cannot be given with --batch: a batch sums up full reports";
    }
    if (argument == "--batch" || argument.starts_with("--batch="))
        return "--batch is given once, as the first argument";
    // The "=" matters: plain --json goes on to the batch's own row, and --json-stack to the single
    // run's.
    if (argument.starts_with("--json=")) {
        return "--json takes no value in a batch: each file's JSON report is OUTDIR/<name>.json";
    }
    return std::nullopt;
}

BatchCommandLine scan_batch_command_line(std::span<const std::string> arguments) {
    BatchCommandLine line;
    // The first operand ends the options: in "-o out a.trp -j 4", both -j and 4 are taken as
    // files.
    const ScanRules rules{.operands = OperandPlace::ends_options,
                          .unknown_option = unknown_batch_option,
                          .refused = batch_refusal,
                          .empty_value_invalid = true,
                          .missing_legacy_value_allowed = false};
    // Starts at 1, past "--batch" itself. Each group pairs its rows with the object they fill.
    ScanResult scanned = scan_options(arguments, 1, rules, OptionGroup<BatchCommandLine>{BATCH_OPTIONS, line},
                                      OptionGroup<CommandLine>{single_run_options(), line.per_file});
    line.usage_problem = scanned.problem;
    line.show_help = scanned.help;
    line.show_version = scanned.version;
    line.files = std::move(scanned.operands);
    // Comes last, since it reads the files and flags stored just above.
    check_complete(line);
    return line;
}

namespace {

std::vector<OptionSection> batch_sections() {
    std::vector<OptionSection> sections{{"Options of the batch, before the files:", {}},
                                        {"Options of a single run, for every file (see qmxtrap --help):", {}, true}};
    // Sections are filled by index, so their order above must stay: the batch's own first, the
    // single run's second.
    for (const Row& row : BATCH_OPTIONS) sections[0].options.push_back(row.option);
    for (const OptionRow<CommandLine>& row : single_run_options()) {
        if (const std::optional<OptionInfo> option = batch_form_of(row.option)) sections[1].options.push_back(*option);
    }
    return sections;
}

std::span<const StatusRow> batch_statuses() {
    // Static because the span returned points into it; the rows are built once, at the first call.
    static const std::vector<StatusRow> statuses = [] {
        std::vector<StatusRow> rows;
        for (const BatchStatusRow& row : batch_status_table()) rows.push_back({row.status, row.meaning});
        return rows;
    }();
    return statuses;
}

}  // namespace

const CommandInfo& batch_command() {
    // The sections and statuses are handed over as functions, so they are built only when asked
    // for.
    static const CommandInfo command{"--batch",
                                     BATCH_USAGE.substr(0, BATCH_USAGE.size() - 1),
                                     "reports on many trap files at once, with a summary",
                                     BATCH_DESCRIPTION,
                                     batch_sections,
                                     batch_statuses,
                                     BATCH_END_OF_OPTIONS_HELP};
    return command;
}

std::string batch_help_text() {
    std::string text(BATCH_USAGE);
    add_wrapped(text, "", BATCH_DESCRIPTION, 0);
    text += "\nOptions of the batch, before the files:\n";
    const std::vector<OptionSection> sections = batch_sections();
    for (const OptionSection& section : sections) {
        // The first section's heading is already written above, directly after the description;
        // only later sections write theirs here. A change to that heading has to be made in
        // batch_sections too.
        if (&section != &sections.front()) text += "\n" + std::string(section.heading) + "\n";
        for (const OptionInfo& option : section.options) add_help_line(text, spelled_option(option), option.help);
    }
    // These two stand in no row of BATCH_OPTIONS, and batch_form_of leaves them out, so they are
    // added by hand.
    for (const OptionInfo& option : {HELP_OPTION, VERSION_OPTION})
        add_help_line(text, spelled_option(option), option.help);
    add_help_line(text, "--", BATCH_END_OF_OPTIONS_HELP);
    text += "\n";
    text += batch_exit_status_lines();
    return text;
}

}  // namespace qmx
