// Writes what is made from the command table (src/main/command_table.h), so
// that each mode, option and status is written once, in the code:
//
//   qmx_make_reference man PAGE.in PAGE   the man page, its tables filled in
//   qmx_make_reference completion FILE    the bash completion
//
// In the man page, a comment line that is one of the markers below stands
// for its table: ".\" table: options" (the options of a single run),
// ".\" table: batch options", ".\" table: exit statuses",
// ".\" table: batch exit statuses", ".\" table: symbol store commands"
// (each with its options and statuses), ".\" table: store commands" (each
// with its own options) and ".\" table: store exit statuses". Every row of a
// table is there with the words of --help.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_command_line.h"
#include "driver/command_line.h"
#include "driver/exit_status.h"
#include "driver/help_text.h"
#include "main/command_table.h"
#include "symbol_store/symbol_store_commands.h"

namespace {

// Text as roff reads it: backslashes and hyphens escaped, and a line that
// would start with a control character kept as text.
std::string roff(std::string_view text) {
    // Expects a single line of text, as only its first character is tested for a control
    // character. The "\&" put before it prints nothing but keeps "." or "'" from starting a
    // request. For example, "-p" becomes "\-p" and ".x" becomes "\&.x".
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// .TP takes the next line as the tag and the text after it as the indented paragraph, so the
// spelling and the help must each stay on one line. Both are escaped here; callers pass them raw.
void add_item(std::string& text, std::string_view spelled, std::string_view help) {
    text += ".TP\n.B " + roff(spelled) + "\n" + roff(help) + "\n";
}

// "--" ends the option list instead of naming an option, so it gets its item after the rows, with
// its own help text.
std::string option_table() {
    std::string text;
    for (const qmx::OptionRow<qmx::CommandLine>& row : qmx::single_run_options()) {
        add_item(text, qmx::spelled_option(row.option), row.option.help);
    }
    add_item(text, "--", qmx::END_OF_OPTIONS_HELP);
    return text;
}

std::string batch_option_table() {
    std::string text;
    for (const qmx::OptionRow<qmx::BatchCommandLine>& row : qmx::batch_options()) {
        add_item(text, qmx::spelled_option(row.option), row.option.help);
    }
    add_item(text, "--", qmx::BATCH_END_OF_OPTIONS_HELP);
    return text;
}

// Serves both the statuses of one command and the table of the store's statuses. The tags are bare
// numbers, hence the explicit indent of 6 after .TP.
std::string status_items(std::span<const qmx::StatusRow> statuses) {
    std::string text;
    for (const qmx::StatusRow& row : statuses) {
        text += ".TP 6\n.B " + std::to_string(row.status) + "\n" + roff(row.meaning) + "\n";
    }
    return text;
}

// A command: its usage (less `prefix`), its description, then its own options
// and, with `statuses`, its exit statuses, indented below it.
std::string command_item(const qmx::CommandInfo& command, std::string_view prefix, bool statuses) {
    std::string_view usage = command.usage;
    // Only the view is narrowed. A usage that doesn't start with the prefix keeps its full text in
    // the tag.
    if (usage.starts_with(prefix)) usage.remove_prefix(prefix.size());
    std::string text = ".TP\n.B " + roff(usage) + "\n" + roff(command.description) + "\n.RS\n";
    // Sections of single-run options are not listed again under each command. They only set this
    // flag, so that one reference to OPTIONS is written after the loop, however many such sections
    // there are.
    bool single_run = false;
    if (command.options != nullptr) {
        for (const qmx::OptionSection& section : command.options()) {
            single_run = single_run || section.of_single_run;
            if (section.of_single_run) continue;
            for (const qmx::OptionInfo& option : section.options) {
                add_item(text, qmx::spelled_option(option), option.help);
            }
        }
    }
    if (single_run) {
        text += ".TP\n.I options\nThe options of a single run, as a batch takes them (see\n.BR OPTIONS ).\n";
    }
    // The inner .RS and .RE set the statuses one level deeper than the options. The .RE returned
    // below closes the .RS opened with the description, so it has to be written whether or not
    // there are options or statuses.
    if (statuses && command.statuses != nullptr)
        text += ".TP\n.B Exit status:\n.RS\n" + status_items(command.statuses()) + ".RE\n";
    return text + ".RE\n";
}

// Only the program's name is cut from the usage here, since the words after it are what select the
// command.
std::string symbol_store_command_table() {
    return command_item(qmx::symbol_store_add_command(), "qmxtrap ", true) +
           command_item(qmx::symbol_store_list_command(), "qmxtrap ", true);
}

// The statuses are left out of each item, as the store's have a table of their own. Built without
// QMXTRAP_WITH_STORE, this returns an empty text: the marker line then vanishes from the page but
// still counts as found.
std::string store_command_table() {
    std::string text;
#if QMXTRAP_WITH_STORE
    for (const qmx::StoreCommand& command : qmx::all_store_commands()) {
        text += command_item(command.info, "qmxtrap --store STORE ", false);
    }
#endif
    return text;
}

std::string store_exit_status_table() {
#if QMXTRAP_WITH_STORE
    return status_items(qmx::store_statuses());
#else
    return {};
#endif
}

std::string exit_status_table() {
    std::string text;
    // The qualified name reaches the row table in qmx; unqualified, the call would find this
    // function itself. .BR alternates bold and roman, so the two numbers come out bold and the
    // quoted " / " between them roman.
    for (const qmx::ExitStatusRow& row : qmx::exit_status_table()) {
        text += ".TP 12\n.BR " + std::to_string(row.legacy) + " \" / \" " + std::to_string(row.conventional) + "\n" +
                roff(row.meaning) + "\n";
    }
    return text;
}

std::string batch_exit_status_table() {
    std::string text;
    for (const qmx::BatchStatusRow& row : qmx::batch_status_table()) {
        text += ".TP 12\n.B " + std::to_string(row.status) + "\n" + roff(row.meaning) + "\n";
    }
    return text;
}

// The page is built whole in memory and the output opened only after the marker count is checked,
// so a template that fails the check leaves an existing page as it was. Returns 0 on success and 1
// on failure, which main passes on as the exit status.
int write_man_page(const char* in_path, const char* out_path) {
    std::ifstream in(in_path);
    if (!in) {
        std::cerr << "qmx_make_reference: cannot read " << in_path << "\n";
        return 1;
    }
    std::string page;
    int markers = 0;
    for (std::string line; std::getline(in, line);) {
        // A marker has to be the entire line. With a trailing space or another spelling it is
        // copied as an ordinary comment, and the count below then comes out short.
        if (line == ".\\\" table: options") {
            page += option_table();
        } else if (line == ".\\\" table: batch options") {
            page += batch_option_table();
        } else if (line == ".\\\" table: exit statuses") {
            page += exit_status_table();
        } else if (line == ".\\\" table: batch exit statuses") {
            page += batch_exit_status_table();
        } else if (line == ".\\\" table: symbol store commands") {
            page += symbol_store_command_table();
        } else if (line == ".\\\" table: store commands") {
            page += store_command_table();
        } else if (line == ".\\\" table: store exit statuses") {
            page += store_exit_status_table();
        } else {
            page += line + "\n";
            // Skips the count below, which is only for lines replaced by a table. getline dropped
            // the line's newline, so it was put back above.
            continue;
        }
        ++markers;
    }
    // A new table needs its own branch above, its marker in the template, and a higher number both
    // in this test and in the message.
    if (markers != 7) {
        std::cerr << "qmx_make_reference: " << in_path << " holds " << markers << " of the 7 table markers\n";
        return 1;
    }
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out << page;
    // Closing before the test brings errors from the final flush into fail().
    out.close();
    return out.fail() ? 1 : 0;
}

// What the shell offers for the value of an option that takes the next
// argument: names of files or directories, the one word a lower-case value
// name is (--exit-status conventional), or nothing ("value": a number, an
// offset).
std::string value_completion(std::string_view value_name) {
    if (value_name == "FILE" || value_name == "LIST") return "file";
    // "path" is all lower case, so this test must come before the one for literal words; otherwise
    // the shell would offer the word "path" itself instead of directories.
    if (value_name == "OUTDIR" || value_name == "DIR" || value_name == "path") return "directory";
    // Starts false for an empty name, which therefore gives "value". "conventional" passes every
    // letter and gives "word conventional", while a name with a capital, digit or hyphen gives
    // "value".
    bool lower = !value_name.empty();
    for (const char c : value_name) lower = lower && c >= 'a' && c <= 'z';
    return lower ? "word " + std::string(value_name) : "value";
}

// The words the completion offers for an option: "--name" for a flag or a
// value in the next argument, "--name=" for a value after "=".
void add_words(std::ostringstream& words, const qmx::OptionInfo& option) {
    // True when the form has neither the spaced nor the any-case bit, so that a value can only
    // follow "=". A required joined value then offers just "--name=", an option without a value
    // just "--name", and a joined value that is neither required nor absent offers both. A
    // required spaced value offers the bare name, as the value is the next word.
    const bool joined_value = !(option.form & (qmx::OPTION_SPACED | qmx::OPTION_ANY_CASE));
    if (option.value != qmx::OptionValue::required || !joined_value) words << ' ' << option.name;
    if (option.value != qmx::OptionValue::none && joined_value) words << ' ' << option.name << '=';
    if (option.form & qmx::OPTION_ANY_CASE && !option.alias.empty()) words << ' ' << option.alias;
}

// The lines of a case for the values of a mode's options.
void add_values(std::ostringstream& values, const qmx::OptionInfo& option) {
    // Only a required value gets a line. The other options fall through to the "*) echo flag" line
    // that ends each mode's case, so the script never takes the word after them for their value.
    if (option.value != qmx::OptionValue::required) return;
    std::string names(option.name);
    if (option.form & qmx::OPTION_ANY_CASE) {
        // Both spellings in both letter cases: "-p|-P|/p|/P".
        const char letter = option.name[1];
        // Relies on the name being a hyphen and a lower-case letter: for "-p", 'p' - 'a' + 'A' is
        // 'P'.
        const char upper = static_cast<char>(letter - 'a' + 'A');
        names = std::string{'-', letter} + "|-" + upper + "|/" + letter + "|/" + upper;
    }
    values << "        " << names << ") echo " << value_completion(option.value_name) << " ;;\n";
}

// The name ties the generated case lines to the fixed script, which sets its variable "mode" to
// the same spelling. If the two differ, the mode has no options to offer.
struct CompletedMode {
    std::string name;  // "single", "batch", "symbol-store-add", "store-top"
    std::vector<qmx::OptionInfo> options;
};

std::vector<CompletedMode> completed_modes() {
    std::vector<CompletedMode> modes;
    for (const qmx::Mode& mode : qmx::modes()) {
        const qmx::CommandInfo& info = mode.info();
        // "--store" is no mode for the completion, because the command after the store decides
        // which options apply. Each store command is added below as a mode of its own.
        if (info.name == "--store") continue;
        // An empty name marks the single run. The other names lose their leading "--", just as the
        // script strips it from the first argument with "${COMP_WORDS[1]#--}".
        std::string name = info.name.empty() ? "single" : std::string(info.name.substr(2));
        modes.push_back({name, qmx::listed_options(info)});
    }
#if QMXTRAP_WITH_STORE
    for (const qmx::StoreCommand& command : qmx::all_store_commands()) {
        modes.push_back({"store-" + std::string(command.info.name), qmx::listed_options(command.info)});
    }
#endif
    for (CompletedMode& mode : modes) {
        // "--" is offered after the options, as the last word.
        std::erase_if(mode.options, [](const qmx::OptionInfo& option) { return option.name == "--"; });
    }
    return modes;
}

// Two case blocks are collected mode by mode, one telling what an option's value is and one
// listing the words to offer. They are then set into a fixed script, together with the store's
// command names and the letters of the slash options.
std::string completion() {
    std::ostringstream values, words;
    std::string slash_letters;  // of the legacy options, in both cases
    for (const qmx::OptionRow<qmx::CommandLine>& row : qmx::single_run_options()) {
        if (!(row.option.form & qmx::OPTION_ANY_CASE)) continue;
        const char letter = row.option.name[1];
        // The braces make a string of two characters; parentheses would take the first as a count.
        // "-p" adds "pP", which ends up inside the script's pattern "/[...]", so that "/p" and
        // "/P" are seen as options and not as operands.
        slash_letters += std::string{letter, static_cast<char>(letter - 'a' + 'A')};
    }
    for (const CompletedMode& mode : completed_modes()) {
        std::ostringstream offered;
        values << "    " << mode.name << ")\n      case $2 in\n";
        for (const qmx::OptionInfo& option : mode.options) {
            add_words(offered, option);
            add_values(values, option);
        }
        // Must come last in the mode's case, as it catches every word not listed before it,
        // operands included.
        values << "        *) echo flag ;;\n      esac ;;\n";
        // add_words() puts a space before each word, and substr(1) drops the first one. It throws
        // on an empty text, so a mode must offer at least one option. The list stands in single
        // quotes, which no option name may contain.
        words << "    " << mode.name << ") echo '" << offered.str().substr(1) << " --' ;;\n";
    }
    // Each name is added with a space before it, and the first space is cut off where the list is
    // set into the script. With no commands the cut starts at 0, and only "--help" and "--version"
    // are offered.
    std::string store_commands;
#if QMXTRAP_WITH_STORE
    for (const qmx::StoreCommand& command : qmx::all_store_commands())
        store_commands += " " + std::string(command.info.name);
#endif
    // The script's loop walks the words before the cursor to decide whether options may still be
    // offered. "--" ends them, and so does an operand unless "anywhere" is set. For
    // "--name=value", which bash splits into three words, i grows by 2 and then by the loop's own
    // step. For an option whose value is the next word, such as "--exit-status conventional", it
    // grows by one more, so the value isn't mistaken for an operand. The word before the cursor
    // then decides whether a value or an option is completed.
    std::string text =
        "# bash completion for qmxtrap, made from its command table by qmx_make_reference.\n"
        "\n"
        "# What the value of an option of a mode is: file, directory, word WORD,\n"
        "# value (a value with nothing to offer) or flag (no value in the next\n"
        "# argument).\n"
        "_qmxtrap_value() {\n"
        "  case $1 in\n" +
        values.str() +
        "    *) echo flag ;;\n"
        "  esac\n"
        "}\n"
        "\n"
        "# The options of a mode.\n"
        "_qmxtrap_options() {\n"
        "  case $1 in\n" +
        words.str() +
        "  esac\n"
        "}\n"
        "\n"
        "_qmxtrap_reply() {\n"
        "  case $1 in\n"
        "    file) mapfile -t COMPREPLY < <(compgen -f -- \"$2\") ;;\n"
        "    directory) mapfile -t COMPREPLY < <(compgen -d -- \"$2\") ;;\n"
        "    word\\ *) mapfile -t COMPREPLY < <(compgen -W \"${1#word }\" -- \"$2\") ;;\n"
        "    *) COMPREPLY=() ;;\n"
        "  esac\n"
        "}\n"
        "\n"
        "_qmxtrap() {\n"
        "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]:-}\n"
        "  # The mode, named by the first argument; where its options start; and\n"
        "  # whether they may stand among the operands (until \"--\").\n"
        "  local mode=single first=1 anywhere=\n"
        "  if ((COMP_CWORD > 1)); then\n"
        "    case ${COMP_WORDS[1]} in\n"
        "      --batch) mode=batch first=2 ;;\n"
        "      --symbol-store-add|--symbol-store-list) mode=${COMP_WORDS[1]#--} first=2 anywhere=1 ;;\n"
        "      --store)\n"
        "        # \"--store=STORE\" comes as \"--store\" \"=\" \"STORE\".\n"
        "        local at=3\n"
        "        [[ ${COMP_WORDS[2]:-} == = ]] && at=4\n"
        "        if ((COMP_CWORD < at)); then _qmxtrap_reply file \"$cur\"; return; fi\n"
        "        if ((COMP_CWORD == at)); then\n"
        "          mapfile -t COMPREPLY < <(compgen -W '" +
        store_commands.substr(store_commands.empty() ? 0 : 1) +
        " --help --version' -- \"$cur\")\n"
        "          return\n"
        "        fi\n"
        "        mode=store-${COMP_WORDS[at]} first=$((at + 1)) anywhere=1 ;;\n"
        "    esac\n"
        "  fi\n"
        "  # \"--name=value\": bash splits the word at \"=\".\n"
        "  if [[ $cur == = ]]; then\n"
        "    _qmxtrap_reply \"$(_qmxtrap_value \"$mode\" \"$prev\")\" \"\"\n"
        "    return\n"
        "  fi\n"
        "  if [[ $prev == = && $COMP_CWORD -ge 2 ]]; then\n"
        "    _qmxtrap_reply \"$(_qmxtrap_value \"$mode\" \"${COMP_WORDS[COMP_CWORD-2]}\")\" \"$cur\"\n"
        "    return\n"
        "  fi\n"
        "  # Options stand before the infile (or the first file of a batch), or\n"
        "  # anywhere before \"--\".\n"
        "  local i word options\n"
        "  options=$(_qmxtrap_options \"$mode\")\n"
        "  for ((i = first; i < COMP_CWORD; i++)); do\n"
        "    word=${COMP_WORDS[i]}\n"
        "    if [[ $word == -- ]]; then options=; break; fi\n"
        "    if [[ ${COMP_WORDS[i+1]:-} == = ]]; then ((i += 2)); continue; fi\n"
        "    case $(_qmxtrap_value \"$mode\" \"$word\") in\n"
        "      flag) [[ -n $anywhere || $word == -* || $word == /[" +
        slash_letters +
        "] ]] || { options=; break; } ;;\n"
        "      *) [[ $word == --*=* ]] || ((i++)) ;;\n"
        "    esac\n"
        "  done\n"
        "  if [[ -n $options ]]; then\n"
        "    local kind=flag\n"
        "    ((COMP_CWORD > first)) && kind=$(_qmxtrap_value \"$mode\" \"$prev\")\n"
        "    if [[ $kind != flag ]]; then\n"
        "      _qmxtrap_reply \"$kind\" \"$cur\"\n"
        "      return\n"
        "    fi\n"
        "    if [[ $cur == -* ]]; then\n"
        "      mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
        "      [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null\n"
        "      return\n"
        "    fi\n"
        "  fi\n"
        "  _qmxtrap_reply file \"$cur\"\n"
        "}\n"
        "complete -o filenames -F _qmxtrap qmxtrap\n";
    return text;
}

int write_completion(const char* out_path) {
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out << completion();
    out.close();
    return out.fail() ? 1 : 0;
}

}  // namespace

// Each form needs its exact number of arguments; anything else, including none at all, prints the
// usage and returns 64, which sets a wrong call apart from the 1 of a failed read or write.
int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "man" && argc == 4) return write_man_page(argv[2], argv[3]);
    if (what == "completion" && argc == 3) return write_completion(argv[2]);
    std::cerr << "usage: qmx_make_reference man PAGE.in PAGE | completion FILE\n";
    return 64;
}
