// The man page, --help and the bash completion against the command table:
// every option and status of every mode and store command is in its --help
// and in the rendered man page with the same words, and the completion
// offers every option where it may stand.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_command_line.h"
#include "driver/command_line.h"
#include "driver/exit_status.h"
#include "driver/help_text.h"
#include "main/command_table.h"
#include "symbol_store/symbol_store_commands.h"
#include "tool_runner.h"

namespace qmx {
namespace {

#if defined(QMXTRAP_MAN_PAGE) || defined(QMXTRAP_COMPLETION)

// Runs a shell command; its standard output.
std::string output_of(const std::string& command) {
    // If the pipe cannot be opened, the text is empty and the caller's search fails. The command's
    // exit status is dropped, so callers add 2>&1 to get its error messages into the text.
    std::string text;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char block[4096];
    // Appending by count keeps zero bytes and copes with a short last block. A count of 0 ends the
    // loop at the end of the output or on an error.
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) text.append(block, got);
    ::pclose(pipe);
    return text;
}

// Inside single quotes the shell takes every character as it is, except the quote itself. That one
// is written by closing the quotes, adding an escaped quote and opening them again: it's becomes
// 'it'\''s'. The result can be quoted once more, which offered relies on.
std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

#endif

// Every run of white space as one space, so that wrapped and justified text
// reads as the words it holds.
std::string words_of(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        if (space) {
            // Space at the start is dropped, and a run at the end leaves one space. For example,
            // "a \n  b" becomes "a b".
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// An option as the documents spell it, and its help text as the table has it. The words are not
// yet collapsed, so a search must pass them through words_of first.
struct Entry {
    std::string spelled;
    std::string words;
};

// Every option and status of the tables, as --help and the man page give it.
std::vector<Entry> option_entries() {
    std::vector<Entry> entries;
    for (const OptionRow<CommandLine>& row : single_run_options()) {
        entries.push_back({spelled_option(row.option), std::string(row.option.help)});
    }
    entries.push_back({"--", std::string(END_OF_OPTIONS_HELP)});
    return entries;
}

std::vector<Entry> batch_option_entries() {
    std::vector<Entry> entries;
    for (const OptionRow<BatchCommandLine>& row : batch_options()) {
        entries.push_back({spelled_option(row.option), std::string(row.option.help)});
    }
    entries.push_back({"--", std::string(BATCH_END_OF_OPTIONS_HELP)});
    return entries;
}

// A command of the table, with the arguments that ask it for --help.
struct TableCommand {
    const CommandInfo* info;
    std::vector<std::string> arguments;  // before "--help"
};

// The modes but the single run and the store itself, and every store command.
std::vector<TableCommand> table_commands() {
    std::vector<TableCommand> commands;
    for (const Mode& mode : modes()) {
        const CommandInfo& info = mode.info();
        if (info.name.empty() || info.name == "--store") continue;
        commands.push_back({&info, {std::string(info.name)}});
    }
#if QMXTRAP_WITH_STORE
    for (const StoreCommand& command : all_store_commands()) {
        commands.push_back({&command.info, {"--store", "store.sqlite", std::string(command.info.name)}});
    }
#endif
    return commands;
}

// The options of a command as its --help gives them (the man page gives
// those of a single run with the single run).
std::vector<Entry> command_entries(const CommandInfo& command, bool for_man_page) {
    std::vector<Entry> entries;
    if (command.options != nullptr) {
        for (const OptionSection& section : command.options()) {
            if (for_man_page && section.of_single_run) continue;
            for (const OptionInfo& option : section.options) {
                entries.push_back({spelled_option(option), std::string(option.help)});
            }
        }
    }
    if (!for_man_page) {
        for (const OptionInfo& option : listed_options(command)) {
            entries.push_back({spelled_option(option), std::string(option.help)});
        }
    }
    return entries;
}

std::vector<std::string> status_lines(const CommandInfo& command) {
    std::vector<std::string> lines;
    for (const StatusRow& row : command.statuses())
        lines.push_back(std::to_string(row.status) + " " + words_of(row.meaning));
    return lines;
}

#if defined(QMXTRAP_MAN_PAGE)

// The man page as a reader sees it, without hyphenation, bold or underline.
std::string rendered_man_page() {
    // HY=0 turns hyphenation off and LL=300n makes lines long, so few words are broken up by the
    // layout. The letters after -P go to the terminal driver and stop colour codes, overstriking
    // and underlining, which would put extra bytes between the letters.
    return words_of(
        output_of("groff -man -Tascii -rHY=0 -rLL=300n -P-cbou " + shell_quoted(QMXTRAP_MAN_PAGE) + " 2>&1"));
}

TEST(Reference, EveryOptionIsInTheManPageWithTheWordsOfHelp) {
    const std::string page = rendered_man_page();
    // If groff is not there or fails, this stops the test with the start of its message, before
    // every option is reported as absent.
    ASSERT_NE(page.find("OPTIONS"), std::string::npos) << page.substr(0, 300);
    for (const Entry& entry : option_entries()) {
        // The spelling, one space and the entire help text must follow each other. Finding the
        // option's name somewhere else on the page is not enough.
        EXPECT_NE(page.find(entry.spelled + " " + words_of(entry.words)), std::string::npos) << entry.spelled;
    }
    for (const Entry& entry : batch_option_entries()) {
        EXPECT_NE(page.find(entry.spelled + " " + words_of(entry.words)), std::string::npos) << entry.spelled;
    }
}

// Each symbol-store and store command: its usage and description, its own
// options with the words of its --help, and its statuses.
TEST(Reference, EveryCommandIsInTheManPageWithTheWordsOfHelp) {
    const std::string page = rendered_man_page();
    for (const TableCommand& command : table_commands()) {
        // The batch has its section and tables of its own (above).
        if (command.info->name == batch_command().name) continue;
        std::string usage(command.info->usage);
        for (const std::string_view prefix : {"qmxtrap --store STORE ", "qmxtrap "}) {
            if (usage.starts_with(prefix)) {
                usage.erase(0, prefix.size());
                break;
            }
        }
        const std::size_t at = page.find(words_of(usage) + " " + words_of(command.info->description));
        ASSERT_NE(at, std::string::npos) << usage;
        for (const Entry& entry : command_entries(*command.info, true)) {
            EXPECT_NE(page.find(entry.spelled + " " + words_of(entry.words), at), std::string::npos)
                << usage << ": " << entry.spelled;
        }
        for (const std::string& line : status_lines(*command.info)) {
            EXPECT_NE(page.find(line, at), std::string::npos) << usage << ": " << line;
        }
    }
}

TEST(Reference, EveryExitStatusIsInTheManPageWithTheWordsOfHelp) {
    const std::string page = rendered_man_page();
    for (const ExitStatusRow& row : exit_status_table()) {
        // The man page puts a slash between the two statuses. A row with 4 and 0 is sought as "4 /
        // 0 " and its meaning.
        const std::string line =
            std::to_string(row.legacy) + " / " + std::to_string(row.conventional) + " " + words_of(row.meaning);
        EXPECT_NE(page.find(line), std::string::npos) << line;
    }
    // The batch statuses are sought from this sentence on. A search from the top could be met by
    // the table before it, where a conventional status is also followed by its meaning. Changing
    // the sentence in the man page means changing it here.
    const std::size_t batch_part = page.find("A batch ends with the conventional statuses");
    ASSERT_NE(batch_part, std::string::npos);
    for (const BatchStatusRow& row : batch_status_table()) {
        const std::string line = std::to_string(row.status) + " " + words_of(row.meaning);
        EXPECT_NE(page.find(line, batch_part), std::string::npos) << line;
    }
}

#endif

TEST(Reference, EveryOptionAndStatusIsInHelp) {
    const std::string help = words_of(testing::run_tool({"--help"}).standard_output);
    const std::string batch_help = words_of(testing::run_tool({"--batch", "--help"}).standard_output);
    for (const Entry& entry : option_entries()) {
        EXPECT_NE(help.find(entry.spelled + " " + words_of(entry.words)), std::string::npos) << entry.spelled;
    }
    for (const Entry& entry : batch_option_entries()) {
        EXPECT_NE(batch_help.find(entry.spelled + " " + words_of(entry.words)), std::string::npos) << entry.spelled;
    }
    for (const ExitStatusRow& row : exit_status_table()) {
        const std::string line =
            std::to_string(row.legacy) + " " + std::to_string(row.conventional) + " " + words_of(row.meaning);
        EXPECT_NE(help.find(line), std::string::npos) << line;
    }
    for (const BatchStatusRow& row : batch_status_table()) {
        const std::string line = std::to_string(row.status) + " " + words_of(row.meaning);
        EXPECT_NE(help.find(line), std::string::npos) << line;
        EXPECT_NE(batch_help.find(line), std::string::npos) << line;
    }
}

// Every other mode and every store command: each option it takes and each
// status, in the --help of the real executable.
TEST(Reference, EveryOptionAndStatusOfEachCommandIsInItsHelp) {
    for (const TableCommand& command : table_commands()) {
        std::vector<std::string> arguments = command.arguments;
        arguments.push_back("--help");
        const testing::ToolRun run = testing::run_tool(arguments);
        ASSERT_EQ(run.status, 0) << command.info->usage;
        const std::string help = words_of(run.standard_output);
        EXPECT_NE(help.find(words_of(command.info->usage)), std::string::npos) << command.info->usage;
        for (const Entry& entry : command_entries(*command.info, false)) {
            EXPECT_NE(help.find(entry.spelled + " " + words_of(entry.words)), std::string::npos)
                << command.info->usage << ": " << entry.spelled;
        }
        for (const std::string& line : status_lines(*command.info)) {
            EXPECT_NE(help.find(line), std::string::npos) << command.info->usage << ": " << line;
        }
    }
#if QMXTRAP_WITH_STORE
    // The store's own: every command with its summary, and the statuses.
    const std::string help = words_of(testing::run_tool({"--store", "store.sqlite", "--help"}).standard_output);
    for (const StoreCommand& command : all_store_commands()) {
        EXPECT_NE(help.find(words_of(command.info.summary)), std::string::npos) << command.info.name;
    }
    for (const std::string& line : status_lines(store_mode())) EXPECT_NE(help.find(line), std::string::npos) << line;
#endif
}

#if QMXTRAP_WITH_STORE
// docs/crash-store.md lists every store command by its usage, and in its
// table of exit statuses the statuses of the command table, no more.
TEST(Reference, TheStoreDocumentSaysWhatTheTableSays) {
    std::ifstream in(std::string(QMXTRAP_SOURCE_DIR) + "/docs/crash-store.md");
    ASSERT_TRUE(in);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (const StoreCommand& command : all_store_commands()) {
        bool listed = false;
        for (const std::string& line : lines) listed = listed || line == command.info.usage;
        EXPECT_TRUE(listed) << command.info.usage;
    }
    std::vector<int> documented;
    bool in_table = false;
    for (const std::string& line : lines) {
        if (line.starts_with("## ")) in_table = line == "## Exit status";
        if (!in_table || line.size() < 3 || line[0] != '|' || line[2] < '0' || line[2] > '9') continue;
        documented.push_back(std::stoi(line.substr(2)));
    }
    std::vector<int> statuses;
    for (const StatusRow& row : store_statuses()) statuses.push_back(row.status);
    EXPECT_EQ(documented, statuses);
}
#endif

#if defined(QMXTRAP_COMPLETION)

// What the completion offers for the words of a command line, the last one
// being completed; one a line, sorted.
std::string offered(const std::vector<std::string>& words, const std::string& directory = ".") {
    // Does by hand what bash does on a tab: sets the words and the index of the last one, calls
    // the completion function and prints its replies. words must not be empty, as the index is its
    // size less one. With no replies, printf still prints its format once, so "nothing offered" is
    // a single newline and not an empty text.
    std::string array;
    for (const std::string& word : words) array += " " + shell_quoted(word);
    // The cd comes before the source, so the path of the completion script has to be absolute
    // whenever another directory is given. Sorting in the C locale gives the same order on every
    // machine.
    const std::string script = "cd " + shell_quoted(directory) + " && source " + shell_quoted(QMXTRAP_COMPLETION) +
                               " && COMP_WORDS=(" + array + ") && COMP_CWORD=" + std::to_string(words.size() - 1) +
                               "; _qmxtrap; printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort";
    // popen uses sh, which need not know arrays or source, so bash is named. The script holds
    // quoted words already and is quoted again as a whole.
    return output_of("bash -c " + shell_quoted(script) + " 2>&1");
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Without a further newline, end is npos and the length becomes huge, which substr cuts to
        // the rest of the text. A newline at the end adds no empty line: "a\nb\n" gives a and b.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Compares whole lines, so --json-stack= does not pass for --json.
bool holds(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& each : lines) {
        if (each == line) return true;
    }
    return false;
}

// The word the completion offers for an option: "--name=" for a value after
// "=", else the name.
std::string completed(const OptionInfo& option) {
    const bool joined_value = !(option.form & (OPTION_SPACED | OPTION_ANY_CASE));
    return std::string(option.name) + (option.value == OptionValue::required && joined_value ? "=" : "");
}

TEST(Completion, OffersEveryOptionOfTheTables) {
    const std::vector<std::string> single = lines_of(offered({"qmxtrap", "-"}));
    for (const OptionRow<CommandLine>& row : single_run_options()) {
        EXPECT_TRUE(holds(single, completed(row.option))) << row.option.name;
        if (row.option.form & OPTION_ANY_CASE) continue;
        EXPECT_TRUE(holds(lines_of(offered({"qmxtrap", "-p", "syms", std::string(row.option.name.substr(0, 4))})),
                          completed(row.option)))
            << row.option.name;
    }
    const std::vector<std::string> batch = lines_of(offered({"qmxtrap", "--batch", "-"}));
    for (const OptionRow<BatchCommandLine>& row : batch_options()) {
        EXPECT_TRUE(holds(batch, std::string(row.option.name))) << row.option.name;
    }
    for (const OptionRow<CommandLine>& row : single_run_options()) {
        EXPECT_EQ(holds(batch, completed(row.option)), batch_form_of(row.option).has_value() ||
                                                           row.option.name == "--help" ||
                                                           row.option.name == "--version")
            << row.option.name;
    }
    EXPECT_FALSE(holds(batch, "-v"));
    // Every other mode and store command, after what names it.
    for (const TableCommand& command : table_commands()) {
        std::vector<std::string> words{"qmxtrap"};
        words.insert(words.end(), command.arguments.begin(), command.arguments.end());
        words.push_back("-");
        const std::vector<std::string> offered_options = lines_of(offered(words));
        for (const OptionInfo& option : listed_options(*command.info)) {
            EXPECT_TRUE(holds(offered_options, completed(option))) << command.info->usage << ": " << option.name;
        }
    }
#if QMXTRAP_WITH_STORE
    const std::vector<std::string> commands = lines_of(offered({"qmxtrap", "--store", "store.sqlite", ""}));
    for (const StoreCommand& command : all_store_commands()) {
        EXPECT_TRUE(holds(commands, std::string(command.info.name))) << command.info.name;
    }
#endif
}

TEST(Completion, OffersValuesAndFilesWhereTheyStand) {
    testing::ScratchDirectory dir;
    dir.write("crash.trp", std::string("x"));
    dir.write("lists.txt", std::string("x"));
    EXPECT_EQ(offered({"qmxtrap", "--exit-status", "=", ""}, dir.path()), "conventional\n");
    EXPECT_EQ(offered({"qmxtrap", "--exit-status", "con"}, dir.path()), "conventional\n");
    EXPECT_EQ(offered({"qmxtrap", "--json-stack", "=", "n"}, dir.path()), "none\n");
    EXPECT_EQ(offered({"qmxtrap", "--sig-skip", "=", "li"}, dir.path()), "lists.txt\n");
    EXPECT_EQ(offered({"qmxtrap", "--json", "li"}, dir.path()), "lists.txt\n");
    EXPECT_EQ(offered({"qmxtrap", "-p", "syms", "cr"}, dir.path()), "crash.trp\n");
    // After the infile come no options: "-" is a file's name there.
    EXPECT_EQ(offered({"qmxtrap", "crash.trp", "--he"}, dir.path()), "\n");
    EXPECT_EQ(offered({"qmxtrap", "--", "--he"}, dir.path()), "\n");
    EXPECT_EQ(offered({"qmxtrap", "--batch", "-o", "out", "crash.trp", "-"}, dir.path()), "\n");
    EXPECT_EQ(offered({"qmxtrap", "--he"}, dir.path()), "--help\n");
    EXPECT_EQ(offered({"qmxtrap", "--batch", "-j", "4", "--fo"}, dir.path()), "--force\n");
    EXPECT_EQ(offered({"qmxtrap", "--symbol-store-add", "store", "--rel"}, dir.path()), "--release\n");
#if QMXTRAP_WITH_STORE
    // The store's commands take options among their operands, until "--".
    EXPECT_EQ(offered({"qmxtrap", "--store", "s.sqlite", "to"}, dir.path()), "top\n");
    EXPECT_EQ(offered({"qmxtrap", "--store", "=", "s.sqlite", "to"}, dir.path()), "top\n");
    EXPECT_EQ(offered({"qmxtrap", "--store", "s.sqlite", "show", "0123abcd", "--br"}, dir.path()), "--brief\n");
    EXPECT_EQ(offered({"qmxtrap", "--store", "s.sqlite", "top", "--json", "--rel"}, dir.path()), "--release\n");
    EXPECT_EQ(offered({"qmxtrap", "--store", "s.sqlite", "resign", "--sig-skip", "li"}, dir.path()), "lists.txt\n");
    EXPECT_EQ(offered({"qmxtrap", "--store", "s.sqlite", "add", "-p", "syms", "cr"}, dir.path()), "crash.trp\n");
    EXPECT_EQ(offered({"qmxtrap", "--store", "s.sqlite", "export", "--", "--he"}, dir.path()), "\n");
#endif
}

#endif

}  // namespace
}  // namespace qmx
