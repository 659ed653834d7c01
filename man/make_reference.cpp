// Writes what is made from the option and exit-status tables, so that each
// option and status is written once, in the code:
//
//   qmx_make_reference man PAGE.in PAGE   the man page, its tables filled in
//   qmx_make_reference completion FILE    the bash completion
//
// In the man page, a comment line that is one of the markers below stands
// for its table: ".\" table: options" (the options of a single run),
// ".\" table: batch options", ".\" table: exit statuses" and
// ".\" table: batch exit statuses". Every row of a table is there with the
// words of --help.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "batch/batch_command_line.h"
#include "driver/command_line.h"
#include "driver/exit_status.h"
#include "driver/help_text.h"

namespace {

// Text as roff reads it: backslashes and hyphens escaped, and a line that
// would start with a control character kept as text.
std::string roff(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // The additions go to a separate string, so the backslashes they bring are not escaped
        // again: `a-b\c` becomes `a\-b\ec`.
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    // Runs after the loop so that the backslash of `\&` stays as it is. That escape prints nothing
    // but moves the dot or quote off the first column, where roff would take the line for a
    // request: `.x` becomes `\&.x`. Empty text has no first character to test and stays empty.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

void add_item(std::string& text, std::string_view spelled, std::string_view help) {
    text += ".TP\n.B " + roff(spelled) + "\n" + roff(help) + "\n";
}

std::string option_table() {
    std::string text;
    for (const qmx::LegacyOption& option : qmx::legacy_options()) {
        add_item(text, qmx::spelled_legacy_option(option), option.help);
    }
    for (const qmx::LongOption& option : qmx::long_options()) {
        add_item(text, qmx::spelled_long_option(option), option.help);
    }
    // `--` is in neither table, so its row is added by hand, after the others.
    add_item(text, "--", qmx::END_OF_OPTIONS_HELP);
    return text;
}

// Lists the rows of batch_options() only; long options that a batch accepts too get no row from
// here, though completion() offers them.
std::string batch_option_table() {
    std::string text;
    for (const qmx::BatchOption& option : qmx::batch_options()) {
        add_item(text, qmx::spelled_batch_option(option), option.help);
    }
    add_item(text, "--", qmx::BATCH_END_OF_OPTIONS_HELP);
    return text;
}

std::string exit_status_table() {
    std::string text;
    for (const qmx::ExitStatusRow& row : qmx::exit_status_table()) {
        // `.BR` sets its arguments in bold and roman by turns, so both numbers are bold and the
        // slash between them roman. The quotes keep the spaces around the slash in one argument: 3
        // and 4 give `.BR 3 " / " 4`.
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

// Returns 0 when the page is written and 1 on any failure. The whole page is built in memory
// first, so an input that cannot be read or lacks markers leaves an existing output file
// untouched.
int write_man_page(const char* in_path, const char* out_path) {
    std::ifstream in(in_path);
    if (!in) {
        std::cerr << "qmx_make_reference: cannot read " << in_path << "\n";
        return 1;
    }
    std::string page;
    int markers = 0;
    // getline drops the line end, which is why ordinary lines get it back below. A last line
    // without one gains it.
    for (std::string line; std::getline(in, line);) {
        // The whole line must equal the marker. One with a trailing space is copied as an ordinary
        // line and not counted, which then shows up in the count below.
        if (line == ".\\\" table: options") {
            page += option_table();
        } else if (line == ".\\\" table: batch options") {
            page += batch_option_table();
        } else if (line == ".\\\" table: exit statuses") {
            page += exit_status_table();
        } else if (line == ".\\\" table: batch exit statuses") {
            page += batch_exit_status_table();
        } else {
            page += line + "\n";
            continue;
        }
        // Reached only after a table was inserted, since the branch for ordinary lines continues
        // the loop.
        ++markers;
    }
    if (markers != 4) {
        std::cerr << "qmx_make_reference: " << in_path << " holds " << markers << " of the 4 table markers\n";
        return 1;
    }
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out << page;
    // Closing flushes what is still buffered, so it must come before the test. A failed open,
    // write or flush each leaves the stream in a failed state, and the one check covers them all.
    out.close();
    return out.fail() ? 1 : 0;
}

// What the shell offers for the value of an option that takes the next
// argument: names of files or directories, the one word a lower-case value
// name is (--exit-status conventional), or nothing ("value": a number, an
// offset).
std::string value_completion(std::string_view value_name) {
    if (value_name == "FILE" || value_name == "LIST") return "file";
    // `path` has to be caught here: it is all lower case and would otherwise be offered as the
    // literal word `path`.
    if (value_name == "OUTDIR" || value_name == "DIR" || value_name == "path") return "directory";
    // Starts false for an empty name, which therefore yields `value`. With `conventional` every
    // letter passes and the result is `word conventional`; a capital, digit or hyphen anywhere
    // gives `value`.
    bool lower = !value_name.empty();
    for (const char c : value_name) lower = lower && c >= 'a' && c <= 'z';
    return lower ? "word " + std::string(value_name) : "value";
}

// Builds the script from three lists: `single` and `batch` hold the words offered in each mode,
// `values` the case arms that tell what an option's next argument is. Both modes share the one set
// of arms, and bash takes the first that matches, so for a name in two tables the arm written
// earlier counts.
std::string completion() {
    std::ostringstream single, batch, values;
    std::string slash_letters;  // of the legacy options, in both cases
    for (const qmx::LegacyOption& option : qmx::legacy_options()) {
        single << ' ' << option.dash_form << ' ' << option.slash_form;
        const char letter = option.dash_form[1];
        // Holds for a lower-case letter only: `v` (118) - 97 + 65 = 86, `V`. The dash form must
        // therefore be a dash and a lower-case letter.
        const char upper = static_cast<char>(letter - 'a' + 'A');
        slash_letters += std::string{letter, upper};
        // For a letter x the arm is `-x|-X|/x|/X) echo directory ;;`, so all four spellings
        // complete alike, though only the table's own two are offered.
        if (option.takes_path) {
            values << "    -" << letter << "|-" << upper << "|/" << letter << "|/" << upper << ") echo directory ;;\n";
        }
    }
    for (const qmx::LongOption& option : qmx::long_options()) {
        const std::string name = "--" + std::string(option.name);
        // A required value offers only `--name=`, an optional one both `--name` and `--name=`,
        // none only `--name`.
        if (option.value != qmx::OptionValue::required) single << ' ' << name;
        if (option.value != qmx::OptionValue::none) single << ' ' << name << '=';
        // Only a required value may stand in the next argument. An option with an optional value
        // gets no arm and falls to `flag`, so the word after it is not taken for its value.
        if (option.value == qmx::OptionValue::required) {
            values << "    " << name << ") echo " << value_completion(option.value_name) << " ;;\n";
        }
        // An empty batch help text marks an option that is not offered after `--batch`.
        if (!qmx::batch_help_for(option).empty()) {
            if (option.value != qmx::OptionValue::required) batch << ' ' << name;
            if (option.value != qmx::OptionValue::none) batch << ' ' << name << '=';
        }
    }
    // In a batch only the dash forms are offered, and `-v` is left out.
    for (const qmx::LegacyOption& option : qmx::legacy_options()) {
        if (option.dash_form != "-v") batch << ' ' << option.dash_form;
    }
    for (const qmx::BatchOption& option : qmx::batch_options()) {
        // Written as stored, without the `--` that is put before a LongOption's name above.
        batch << ' ' << option.name;
        if (option.takes_value) {
            values << "    " << option.name << ") echo " << value_completion(option.value_name) << " ;;\n";
        }
    }
    // The substr(1) calls drop the leading space of each list and would throw on an empty one, so
    // both need at least one option. In the script, the `flag` arm comes last because it matches
    // everything. The word loop skips values: at `--name = x` it adds 2 and the loop's own step
    // moves past `x`; for a value in the next argument it adds 1. The first word that is neither
    // option nor value clears `options`, and from there on only files are offered.
    std::string text =
        "# bash completion for qmxtrap, made from its option tables by qmx_make_reference.\n"
        "\n"
        "# What the value of an option is: file, directory, word WORD, value (a\n"
        "# value with nothing to offer) or flag (no value in the next argument).\n"
        "_qmxtrap_value() {\n"
        "  case $1 in\n" +
        values.str() +
        "    *) echo flag ;;\n"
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
        "  local single='" + single.str().substr(1) + " --'\n"
        "  local batch='" + batch.str().substr(1) + " --'\n"
        "  # \"--name=value\": bash splits the word at \"=\".\n"
        "  if [[ $cur == = ]]; then\n"
        "    _qmxtrap_reply \"$(_qmxtrap_value \"$prev\")\" \"\"\n"
        "    return\n"
        "  fi\n"
        "  if [[ $prev == = && $COMP_CWORD -ge 2 ]]; then\n"
        "    _qmxtrap_reply \"$(_qmxtrap_value \"${COMP_WORDS[COMP_CWORD-2]}\")\" \"$cur\"\n"
        "    return\n"
        "  fi\n"
        "  # Options stand before the infile (or the first file of a batch).\n"
        "  local i word options=$single first=1\n"
        "  [[ ${COMP_WORDS[1]:-} == --batch && $COMP_CWORD -gt 1 ]] && options=$batch first=2\n"
        "  for ((i = first; i < COMP_CWORD; i++)); do\n"
        "    word=${COMP_WORDS[i]}\n"
        "    if [[ $word == -- ]]; then options=; break; fi\n"
        "    if [[ ${COMP_WORDS[i+1]:-} == = ]]; then ((i += 2)); continue; fi\n"
        "    case $(_qmxtrap_value \"$word\") in\n"
        "      flag) [[ $word == -* || $word == /[" + slash_letters + "] ]] || { options=; break; } ;;\n"
        "      *) [[ $word == --*=* ]] || ((i++)) ;;\n"
        "    esac\n"
        "  done\n"
        "  if [[ -n $options ]]; then\n"
        "    local kind=flag\n"
        "    [[ -n $prev && $prev != \"${COMP_WORDS[0]}\" ]] && kind=$(_qmxtrap_value \"$prev\")\n"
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
    // Binary mode keeps the line ends as plain newlines on every platform; bash would read a
    // carriage return as part of a command.
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out << completion();
    out.close();
    return out.fail() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The default keeps argv[1] from being read when no argument was given. The exact argc tests
    // below do the same for the paths.
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "man" && argc == 4) return write_man_page(argv[2], argv[3]);
    if (what == "completion" && argc == 3) return write_completion(argv[2]);
    std::cerr << "usage: qmx_make_reference man PAGE.in PAGE | completion FILE\n";
    // Differs from the 1 of a failed read or write, so a build can tell a wrong call from a file
    // error.
    return 64;
}
