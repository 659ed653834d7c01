/*
 * Matches command-line arguments against option rows and lays out the help text written from those
 * same rows. On the scanning side, the templates in the header call match_option for each row and
 * turn a missing or refused value into a message with the two problem functions. On the help side,
 * command_help_text appends to one string in turn the usage, the description, the option sections
 * and the exit statuses; all but the usage go through add_wrapped. The rows are string views, so
 * the text they point to must outlive the lists built from them.
 */
#include "options/option_rows.h"

#include <cstdio>

namespace qmx {

namespace {

// Only ASCII letters are folded, whatever the locale; any other byte comes back unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where a usage's continued lines start.
constexpr std::size_t USAGE_INDENT = 8;
// Where the meaning of an exit status starts.
constexpr std::size_t STATUS_COLUMN = 6;

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// An empty list matches nothing here, although an empty `only` in a group means every row; take
// therefore tests for emptiness before asking.
bool is_among(std::span<const std::string_view> only, std::string_view name) {
    for (const std::string_view each : only) {
        if (each == name) return true;
    }
    return false;
}

// The form decides before the value does: a legacy option shows its alias and a space, a spaced
// one a space, and just the remaining forms tell a required "=VALUE" from an optional "[=VALUE]".
std::string spelled_option(const OptionInfo& option) {
    std::string spelled(option.name);
    if (option.form & OPTION_ANY_CASE) {
        if (!option.alias.empty()) spelled += ", " + std::string(option.alias);
        if (option.value != OptionValue::none) spelled += " " + std::string(option.value_name);
        return spelled;
    }
    if (option.form & OPTION_SPACED) {
        if (option.value != OptionValue::none) spelled += " " + std::string(option.value_name);
        return spelled;
    }
    if (option.value == OptionValue::required) spelled += "=" + std::string(option.value_name);
    if (option.value == OptionValue::optional) spelled += "[=" + std::string(option.value_name) + "]";
    return spelled;
}

std::string option_with_value(const OptionInfo& option) {
    const char* joiner = (option.form & (OPTION_SPACED | OPTION_ANY_CASE)) ? " " : "=";
    return std::string(option.name) + joiner + std::string(option.value_name);
}

namespace option_scan {

// `joined` is a view into `argument`, so the argument must stay alive while the match is used. A
// legacy option returns early and so can match only as a whole word.
Match match_option(const OptionInfo& option, std::string_view argument) {
    Match match;
    if (option.form & OPTION_ANY_CASE) {
        match.found = equals_ignoring_case(argument, option.name) ||
                      (!option.alias.empty() && equals_ignoring_case(argument, option.alias));
        return match;
    }
    if (argument == option.name || (!option.alias.empty() && argument == option.alias)) {
        match.found = true;
        return match;
    }
    // The character right after the name must be "=", so "--jsonx=1" does not match "--json". For
    // "--json=" the joined value is present but empty, which the scanner can tell from no value at
    // all.
    if (option.name.starts_with("--") && argument.size() > option.name.size() && argument.starts_with(option.name) &&
        argument[option.name.size()] == '=') {
        match.found = true;
        match.joined = argument.substr(option.name.size() + 1);
        return match;
    }
    // The bare name was matched above, so at least one character follows it here: "-j4" with the
    // name "-j" gives "4".
    if ((option.form & OPTION_JOINED) && argument.size() > option.name.size() && argument.starts_with(option.name)) {
        match.found = true;
        match.joined = argument.substr(option.name.size());
    }
    return match;
}

bool reads_like_option(std::string_view argument) { return argument.size() > 1 && argument[0] == '-'; }

bool is_long_form(std::string_view argument) { return argument.size() > 2 && argument.starts_with("--"); }

// `shown` is the spelling the user typed. A legacy option reads "option /P needs a path"; another
// adds its form, as in "option -o needs a value (-o OUTDIR)".
std::string needs_value_problem(const OptionInfo& option, std::string_view shown) {
    if (option.form & OPTION_ANY_CASE)
        return "option " + std::string(shown) + " needs a " + std::string(option.value_name);
    return "option " + std::string(shown) + " needs a value (" + option_with_value(option) + ")";
}

std::string invalid_value_problem(const OptionInfo& option, std::string_view shown, std::string_view value) {
    return "invalid value \"" + std::string(value) + "\" for " + std::string(shown) + " (" + option_with_value(option) +
           ")";
}

}  // namespace option_scan

// `words` must not point into `text`, whose storage may move as lines are appended. The last line
// is written even when `words` is empty, so a heading or status without a meaning still appears.
void add_wrapped(std::string& text, std::string line, std::string_view words, std::size_t column) {
    // Words go on the line while it stays within HELP_WIDTH; a word longer
    // than a whole line stands on a line of its own.
    bool first_word = true;
    while (!words.empty()) {
        const std::size_t space = words.find(' ');
        const std::string_view word = words.substr(0, space);
        words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
        // Repeated spaces yield empty words; skipping them collapses each run to one space.
        if (word.empty()) continue;
        // The 1 is the space before the word: a line of 70 takes a word of 8 (79) but not one of 9
        // (80). The first word is exempt, since breaking before it would leave a line with nothing
        // but its start.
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

void add_help_line(std::string& text, const std::string& spelled, std::string_view help) {
    std::string line = "  " + spelled;
    // One column must stay free before the help. A spelling of 21 characters makes 23 with its
    // indent and fits below column 24; one of 22 gets its own line.
    if (line.size() + 1 > OPTION_COLUMN) {
        text += line + "\n";
        line.clear();
    }
    line.resize(OPTION_COLUMN, ' ');
    add_wrapped(text, line, help, OPTION_COLUMN);
}

std::vector<std::string> usage_lines(std::string_view usage, std::size_t width, std::size_t indent) {
    // The parts are the words outside brackets, a bracketed group whole.
    std::vector<std::string> parts;
    std::string part;
    int depth = 0;
    for (const char c : usage) {
        // Only a space outside brackets separates parts, so "[--listen ADDRESS:PORT]" stays whole,
        // as do nested groups.
        if (c == ' ' && depth == 0) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
            continue;
        }
        if (c == '[') ++depth;
        if (c == ']' && depth > 0) --depth;
        part += c;
    }
    if (!part.empty()) parts.push_back(part);
    std::vector<std::string> lines;
    std::string line;
    for (const std::string& each : parts) {
        // A line holding only its indent is not broken again, so a part wider than the line is
        // placed there and overruns instead of leaving a blank line.
        if (line.find_first_not_of(' ') != std::string::npos && line.size() + 1 + each.size() > width) {
            lines.push_back(line);
            line.assign(indent, ' ');
        } else if (!line.empty() && line.back() != ' ') {
            line += ' ';
        }
        line += each;
    }
    lines.push_back(line);
    return lines;
}

void add_usage(std::string& text, std::string_view usage) {
    for (const std::string& line : usage_lines(usage, HELP_WIDTH, USAGE_INDENT)) text += line + "\n";
}

void add_status_lines(std::string& text, std::span<const StatusRow> statuses) {
    for (const StatusRow& row : statuses) {
        char line[32];
        // Two spaces, three places for the number and one space make the six of STATUS_COLUMN, so
        // wrapped lines align for a status of up to three digits.
        std::snprintf(line, sizeof line, "  %-3d ", row.status);
        add_wrapped(text, line, row.meaning, STATUS_COLUMN);
    }
}

std::vector<OptionInfo> listed_options(const CommandInfo& command) {
    std::vector<OptionInfo> options;
    if (command.options != nullptr) {
        for (const OptionSection& section : command.options()) {
            options.insert(options.end(), section.options.begin(), section.options.end());
        }
    }
    // A command whose own rows already name --help or --version keeps its row and its place, and
    // no second one is added.
    for (const OptionInfo& always : {HELP_OPTION, VERSION_OPTION}) {
        bool listed = false;
        for (const OptionInfo& option : options) listed = listed || option.name == always.name;
        if (!listed) options.push_back(always);
    }
    options.push_back({"--", "", OptionValue::none, "", command.end_of_options, 0});
    return options;
}

std::string command_help_text(const CommandInfo& command) {
    std::string text;
    add_usage(text, command.usage);
    // Each newline ends a paragraph and an empty paragraph becomes a blank line: "a\n\nb" gives a,
    // a blank line, b. A single newline at the very end adds nothing.
    for (std::string_view rest = command.description; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::string_view paragraph = rest.substr(0, end);
        if (paragraph.empty()) {
            text += "\n";
        } else {
            add_wrapped(text, "", paragraph, 0);
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    std::vector<OptionSection> sections;
    if (command.options != nullptr) sections = command.options();
    // Guarantees a last section, which the closing options below are appended to.
    if (sections.empty()) sections.push_back({"Options:", {}});
    // --help, --version and "--" close the last part, unless it has them.
    const std::vector<OptionInfo> all = listed_options(command);
    // listed_options puts the sections' options first, so the entries from this count on are the
    // added ones: with sections of 3 and 2 options, copying starts at index 5. This relies on
    // command.options() giving the same rows on both calls.
    std::size_t listed = 0;
    for (const OptionSection& section : sections) listed += section.options.size();
    for (std::size_t i = listed; i < all.size(); ++i) sections.back().options.push_back(all[i]);
    for (const OptionSection& section : sections) {
        text += "\n" + std::string(section.heading) + "\n";
        for (const OptionInfo& option : section.options) add_help_line(text, spelled_option(option), option.help);
    }
    if (command.statuses != nullptr) {
        text += "\nExit status:\n";
        add_status_lines(text, command.statuses());
    }
    return text;
}

}  // namespace qmx
