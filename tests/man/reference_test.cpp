// The man page, --help and the bash completion against the option and
// exit-status tables: every option and status is in --help and in the
// rendered man page with the same words, and the completion offers every
// option where it may stand.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_command_line.h"
#include "driver/command_line.h"
#include "driver/exit_status.h"
#include "driver/help_text.h"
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
    for (const LegacyOption& option : legacy_options()) {
        entries.push_back({spelled_legacy_option(option), std::string(option.help)});
    }
    for (const LongOption& option : long_options()) {
        entries.push_back({spelled_long_option(option), std::string(option.help)});
    }
    // The end-of-options mark is in neither table, so it is added by hand with its own help text.
    entries.push_back({"--", std::string(END_OF_OPTIONS_HELP)});
    return entries;
}

// Just the options of the batch table. The long options that a batch also takes come from
// long_options and are not repeated here.
std::vector<Entry> batch_option_entries() {
    std::vector<Entry> entries;
    for (const BatchOption& option : batch_options()) {
        entries.push_back({spelled_batch_option(option), std::string(option.help)});
    }
    entries.push_back({"--", std::string(BATCH_END_OF_OPTIONS_HELP)});
    return entries;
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
    // Each help text is fetched once and collapsed, so the column spacing and line breaks of the
    // terminal layout do not count.
    const std::string help = words_of(testing::run_tool({"--help"}).standard_output);
    const std::string batch_help = words_of(testing::run_tool({"--batch", "--help"}).standard_output);
    for (const Entry& entry : option_entries()) {
        EXPECT_NE(help.find(entry.spelled + " " + words_of(entry.words)), std::string::npos) << entry.spelled;
    }
    for (const Entry& entry : batch_option_entries()) {
        EXPECT_NE(batch_help.find(entry.spelled + " " + words_of(entry.words)), std::string::npos) << entry.spelled;
    }
    for (const ExitStatusRow& row : exit_status_table()) {
        // In --help the two statuses stand in columns without a slash, and the collapsed text has
        // one space between them.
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

TEST(Completion, OffersEveryOptionOfTheTables) {
    const std::vector<std::string> single = lines_of(offered({"qmxtrap", "-"}));
    for (const LegacyOption& option : legacy_options()) {
        EXPECT_TRUE(holds(single, std::string(option.dash_form))) << option.dash_form;
    }
    for (const LongOption& option : long_options()) {
        const std::string name = "--" + std::string(option.name);
        // An option that requires a value is offered with its equals sign, ready for the value;
        // others are offered bare.
        const std::string spelled = option.value == OptionValue::required ? name + "=" : name;
        EXPECT_TRUE(holds(single, spelled)) << spelled;
        // Four characters are the two dashes and two letters, such as --js for --json. The value
        // of -p stands before them and must not be taken for the infile, after which no options
        // are offered.
        EXPECT_TRUE(holds(lines_of(offered({"qmxtrap", "-p", "syms", name.substr(0, 4)})), spelled)) << spelled;
    }
    const std::vector<std::string> batch = lines_of(offered({"qmxtrap", "--batch", "-"}));
    for (const BatchOption& option : batch_options()) {
        EXPECT_TRUE(holds(batch, std::string(option.name))) << option.name;
    }
    for (const LongOption& option : long_options()) {
        const std::string name = "--" + std::string(option.name);
        const std::string spelled = option.value == OptionValue::required ? name + "=" : name;
        // Equality checks both directions: a long option with batch help must be offered, and one
        // without it must not be.
        EXPECT_EQ(holds(batch, spelled), !batch_help_for(option).empty()) << spelled;
    }
    EXPECT_FALSE(holds(batch, "-v"));
}

TEST(Completion, OffersValuesAndFilesWhereTheyStand) {
    testing::ScratchDirectory dir;
    // The two names start differently, so a prefix of two letters picks exactly one file.
    dir.write("crash.trp", std::string("x"));
    dir.write("lists.txt", std::string("x"));
    // Bash splits a line at the equals sign, so --exit-status= arrives as the option, "=" and an
    // empty word. The next line has the value as a word of its own, without the sign.
    EXPECT_EQ(offered({"qmxtrap", "--exit-status", "=", ""}, dir.path()), "conventional\n");
    EXPECT_EQ(offered({"qmxtrap", "--exit-status", "con"}, dir.path()), "conventional\n");
    EXPECT_EQ(offered({"qmxtrap", "--json-stack", "=", "n"}, dir.path()), "none\n");
    EXPECT_EQ(offered({"qmxtrap", "--sig-skip", "=", "li"}, dir.path()), "lists.txt\n");
    EXPECT_EQ(offered({"qmxtrap", "--json", "li"}, dir.path()), "lists.txt\n");
    EXPECT_EQ(offered({"qmxtrap", "-p", "syms", "cr"}, dir.path()), "crash.trp\n");
    // After the infile come no options: "-" is a file's name there.
    EXPECT_EQ(offered({"qmxtrap", "crash.trp", "--he"}, dir.path()), "\n");
    EXPECT_EQ(offered({"qmxtrap", "--", "--he"}, dir.path()), "\n");
    // out belongs to -o, so crash.trp is the first infile, and a dash after it gets no options in
    // a batch either.
    EXPECT_EQ(offered({"qmxtrap", "--batch", "-o", "out", "crash.trp", "-"}, dir.path()), "\n");
    EXPECT_EQ(offered({"qmxtrap", "--he"}, dir.path()), "--help\n");
    // The 4 is the value of -j. If it were taken for an infile, --force would no longer be
    // offered.
    EXPECT_EQ(offered({"qmxtrap", "--batch", "-j", "4", "--fo"}, dir.path()), "--force\n");
}

#endif

}  // namespace
}  // namespace qmx
