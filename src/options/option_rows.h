// The rows that every mode of the command line is made of: each option is one
// row (its spellings, its value, its help and how it goes into the mode's own
// options), each mode and each store command is one row (its name, usage,
// description, options and exit statuses). One scanner below takes the
// arguments of every mode through its rows; --help, the man page and the
// bash completion are written from the same rows.
//
// Thread contract: the rows are constants; every function here may be called
// from any thread at once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace qmx {

enum class OptionValue { none, required, optional };

// How an option is written.
enum OptionForm : unsigned {
    // "--name=value": a long option, whose value may follow "=" or stand in
    // the next argument; help spells it "--name=VALUE".
    OPTION_LONG = 0,
    // A word of the legacy options: compared whole with both spellings in
    // any letter case ("-p", "/P"); help spells it "-p, /P path".
    OPTION_ANY_CASE = 1u << 0,
    // The value may also be joined to the name ("-jN").
    OPTION_JOINED = 1u << 1,
    // Help spells the value after a space ("-o OUTDIR", "--source LABEL").
    OPTION_SPACED = 1u << 2,
};

// What --help, the man page and the completion read of an option.
struct OptionInfo {
    std::string_view name;   // as written: "--json", "-o", "-p"
    std::string_view alias;  // its other spelling ("/P"); empty without one
    OptionValue value;
    std::string_view value_name;  // "FILE", "N", "path"
    std::string_view help;
    unsigned form;  // OptionForm bits
};

// An option of a mode whose options are an Options: `apply` takes the value
// ("" for none) into them, and refuses it with false (a problem it sets in
// options.usage_problem stands for the usual "invalid value").
template <class Options>
struct OptionRow {
    OptionInfo option;
    bool (*apply)(Options& options, std::string_view value);
};

// "--json=FILE", "--scan[=BYTES]", "-p, /P path", "-o OUTDIR".
std::string spelled_option(const OptionInfo& option);

// The option in a usage problem: "--json=FILE", "-o OUTDIR".
std::string option_with_value(const OptionInfo& option);

bool equals_ignoring_case(std::string_view a, std::string_view b);

// The options every mode answers, whatever its rows hold.
inline constexpr OptionInfo HELP_OPTION{"--help", "", OptionValue::none, "", "this text, then status 0", 0};
inline constexpr OptionInfo VERSION_OPTION{
    "--version", "", OptionValue::none, "", "the version of qmxtrap and of its disassembler, then status 0", 0};

// ---- The scanner ------------------------------------------------------------

enum class OperandPlace {
    // The first operand ends the options; every argument after it is an
    // operand, whatever it reads (the single run, the batch).
    ends_options,
    // Options and operands in any order until "--"; an operand that begins
    // with "-" (but "-" alone) is refused unless "--" stands before it.
    anywhere,
};

struct ScanRules {
    OperandPlace operands = OperandPlace::anywhere;
    // The problem of an argument that reads like an option that no row
    // names; null: such an argument of the form "--name" is the first operand
    // (the single run), and the scan says so.
    std::string (*unknown_option)(std::string_view argument) = nullptr;
    // An argument the mode refuses with its own reason before its rows are
    // asked; none for any other.
    std::optional<std::string> (*refused)(std::string_view argument) = nullptr;
    // An empty value ("--json=", "-o ''") is an invalid value, whatever the
    // row (but a legacy option's).
    bool empty_value_invalid = false;
    // A legacy option's value missing at the end is no problem: it takes none
    // (the single run's "-p" as the last argument).
    bool missing_legacy_value_allowed = false;
};

struct ScanResult {
    std::vector<std::string> operands;
    std::optional<std::string> problem;  // a usage error
    bool help = false;                   // "--help": the scan stopped there
    bool version = false;                // "--version": the scan stopped there
    // The first operand read like a long option no row names (with
    // unknown_option null).
    bool unknown_option_operand = false;
};

// The rows of a mode whose options go into `target`; with `only`, the rows
// of those names alone.
template <class Options>
struct OptionGroup {
    std::span<const OptionRow<Options>> rows;
    Options& target;
    std::span<const std::string_view> only = {};
};

// Whether a group with `only` takes the option of that name.
bool is_among(std::span<const std::string_view> only, std::string_view name);

namespace option_scan {

// How an argument names a row: not at all, whole, or with its value joined.
struct Match {
    bool found = false;
    std::optional<std::string_view> joined;
};

Match match_option(const OptionInfo& option, std::string_view argument);
bool reads_like_option(std::string_view argument);
bool is_long_form(std::string_view argument);
std::string needs_value_problem(const OptionInfo& option, std::string_view shown);
std::string invalid_value_problem(const OptionInfo& option, std::string_view shown, std::string_view value);

// What one argument came to.
enum class Step { taken, not_found, stop };

template <class Options>
Step take(const OptionGroup<Options>& group, std::span<const std::string> arguments, std::size_t& i,
          const ScanRules& rules, ScanResult& result) {
    const std::string& argument = arguments[i];
    for (const OptionRow<Options>& row : group.rows) {
        if (!group.only.empty() && !is_among(group.only, row.option.name)) continue;
        const Match match = match_option(row.option, argument);
        if (!match.found) continue;
        const std::string_view shown = match.joined ? row.option.name : std::string_view(argument);
        std::string_view value;
        if (match.joined) {
            if (row.option.value == OptionValue::none) {
                result.problem = "option " + std::string(row.option.name) + " takes no value";
                return Step::stop;
            }
            value = *match.joined;
        } else if (row.option.value == OptionValue::required) {
            if (i + 1 >= arguments.size()) {
                if ((row.option.form & OPTION_ANY_CASE) && rules.missing_legacy_value_allowed) return Step::taken;
                result.problem = needs_value_problem(row.option, shown);
                return Step::stop;
            }
            value = arguments[++i];
        }
        // A legacy option's empty value stands for none ("-p ''").
        const bool given = (match.joined.has_value() || row.option.value == OptionValue::required) &&
                           !(row.option.form & OPTION_ANY_CASE);
        group.target.usage_problem.reset();
        if ((rules.empty_value_invalid && given && value.empty()) || !row.apply(group.target, value)) {
            result.problem = group.target.usage_problem.value_or(invalid_value_problem(row.option, shown, value));
            group.target.usage_problem.reset();
            return Step::stop;
        }
        if (row.option.name == HELP_OPTION.name) result.help = true;
        if (row.option.name == VERSION_OPTION.name) result.version = true;
        return result.help || result.version ? Step::stop : Step::taken;
    }
    return Step::not_found;
}

}  // namespace option_scan

// Scans arguments[first...] with the rows of the groups, the first group's
// rows asked first. "--" ends the options; "--help" and "--version" end the
// scan at once (through a row of theirs, or as every mode answers them). A
// value is the next argument whatever it reads, or follows "=" (a long
// option) or the name (OPTION_JOINED); an optional value only after "=".
template <class... Options>
ScanResult scan_options(std::span<const std::string> arguments, std::size_t first, const ScanRules& rules,
                        const OptionGroup<Options>&... groups) {
    ScanResult result;
    std::size_t i = first;
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            ++i;
            break;
        }
        if (rules.refused != nullptr) {
            if (std::optional<std::string> problem = rules.refused(argument)) {
                result.problem = std::move(problem);
                return result;
            }
        }
        option_scan::Step step = option_scan::Step::not_found;
        ((step = step == option_scan::Step::not_found ? option_scan::take(groups, arguments, i, rules, result) : step),
         ...);
        if (step == option_scan::Step::stop) return result;
        if (step == option_scan::Step::taken) continue;
        if (argument == HELP_OPTION.name || argument == VERSION_OPTION.name) {
            (argument == HELP_OPTION.name ? result.help : result.version) = true;
            return result;
        }
        if (argument.starts_with("--help=") || argument.starts_with("--version=")) {
            result.problem = "option " + argument.substr(0, argument.find('=')) + " takes no value";
            return result;
        }
        if (rules.operands == OperandPlace::ends_options) {
            if (option_scan::is_long_form(argument)) {
                if (rules.unknown_option != nullptr) {
                    result.problem = rules.unknown_option(argument);
                    return result;
                }
                result.unknown_option_operand = true;
            }
            break;
        }
        if (option_scan::reads_like_option(argument)) {
            result.problem =
                rules.unknown_option != nullptr ? rules.unknown_option(argument) : "unknown option " + argument;
            return result;
        }
        result.operands.push_back(argument);
    }
    for (; i < arguments.size(); ++i) result.operands.push_back(arguments[i]);
    return result;
}

// ---- Help ---------------------------------------------------------------------

// No line of any help is longer.
inline constexpr std::size_t HELP_WIDTH = 79;
// Where the help of an option starts.
inline constexpr std::size_t OPTION_COLUMN = 24;

// Adds `line` (the start of a line: an option, a status) followed by
// `words`, wrapped within HELP_WIDTH with later lines indented to `column`.
void add_wrapped(std::string& text, std::string line, std::string_view words, std::size_t column);

// "  name" padded to the help column, or on a line of its own when longer;
// the help wrapped at the help column.
void add_help_line(std::string& text, const std::string& spelled, std::string_view help);

// A usage ("qmxtrap --store STORE serve [--listen ADDRESS:PORT] ...") within
// HELP_WIDTH: broken between its bracketed parts, later lines indented.
void add_usage(std::string& text, std::string_view usage);

// The lines of a usage within `width`, later ones indented by `indent`.
std::vector<std::string> usage_lines(std::string_view usage, std::size_t width, std::size_t indent);

// One exit status and what it means.
struct StatusRow {
    int status;
    std::string_view meaning;
};

// "  12   meaning", wrapped.
void add_status_lines(std::string& text, std::span<const StatusRow> statuses);

// A part of a command's options under a heading of its own.
struct OptionSection {
    std::string_view heading;  // "Options of the batch, before the files:"
    std::vector<OptionInfo> options;
    // The single run's options as this command takes them for every file
    // (the man page gives them with the single run).
    bool of_single_run = false;
};

// One mode of the command line or one store command.
struct CommandInfo {
    std::string_view name;         // "--batch", "top"; empty for the single run
    std::string_view usage;        // the whole usage, "qmxtrap --batch -o OUTDIR ..."
    std::string_view summary;      // a line for a list of commands
    std::string_view description;  // the paragraph of its --help and of the man page
    std::vector<OptionSection> (*options)();
    std::span<const StatusRow> (*statuses)();
    // What "--" means for it.
    std::string_view end_of_options = "end of the options: every argument after it is an operand";
};

// What "qmxtrap ... COMMAND --help" writes for a command: its usage, its
// description, its options (--help, --version and "--" among them) and its
// exit statuses.
std::string command_help_text(const CommandInfo& command);

// Every option a command's help lists, in its order, --help, --version and
// "--" last.
std::vector<OptionInfo> listed_options(const CommandInfo& command);

}  // namespace qmx
