/*
 * Builds the two pattern lists of a SignatureRules from text, which comes from a named file, the
 * file beside the executable or the built-in copy. The text is parsed into patterns first, and the
 * rules id is hashed from those patterns, so edits to comments or blanks leave it alone.
 * load_signature_rules also checks the patterns and passes one running count through both parses;
 * signature_rules_from_text parses without checks and leaves the sources empty. Known issues are
 * added by a separate call on rules that exist already.
 */
#include "signature/signature_rules.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/executable_path.h"
#include "platform/file_access.h"
#include "platform/file_closer.h"
#include "platform/output_file_calls.h"
#include "signature/fnv1a.h"

namespace qmx {

namespace {

// The result is a view into the caller's text, not a copy. Dropping '\r' gives a list with CRLF
// line ends the same patterns, and so the same rules id, as one with LF.
std::string_view trimmed(std::string_view line) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    return line;
}

// The patterns of a list's text. A byte-order mark that an editor put before
// the first line is no part of its pattern. `problem` gets the first line
// whose pattern cannot be matched in bounded time, if `problem` is given.
std::vector<NamePattern> patterns_of(std::string_view text, std::string* problem = nullptr,
                                     std::size_t* searching = nullptr) {
    static constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
    if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    std::vector<NamePattern> patterns;
    std::size_t line_number = 0;
    while (!text.empty()) {
        // Counted before blank and comment lines are skipped, so that the number in a message is
        // the line an editor shows.
        ++line_number;
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // The last line may lack its '\n'. Then end is npos, and npos + 1 wraps to 0: without this
        // case the same text would come back and the loop would never end.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        patterns.emplace_back(std::string(line));
        // Once a problem is set, later patterns are still parsed but neither checked nor counted.
        if (problem != nullptr && problem->empty()) {
            if (const std::optional<std::string> why = patterns.back().problem()) {
                *problem = "line " + std::to_string(line_number) + ": " + *why;
            } else if (searching != nullptr && patterns.back().searches_the_name() &&
                       ++*searching > MAX_SEARCHING_PATTERNS) {
                *problem = "line " + std::to_string(line_number) + ": more than " +
                           std::to_string(MAX_SEARCHING_PATTERNS) +
                           " patterns of the lists have a run between two * (as *alloc*)";
            }
        }
    }
    return patterns;
}

// The rules' own text: every pattern of each list, a line each.
std::string rules_text(const SignatureRules& rules) {
    // The headings make a pattern's list part of the hash: "a" in skip gives "skip\na\nprefix\n",
    // in prefix "skip\nprefix\na\n". The order within a list counts too.
    std::string text = "skip\n";
    for (const NamePattern& pattern : rules.skip) text += pattern.text() + "\n";
    text += "prefix\n";
    for (const NamePattern& pattern : rules.prefix) text += pattern.text() + "\n";
    return text;
}

}  // namespace

std::optional<std::string> read_list_file(const std::string& path, std::string& error) {
    errno = 0;
    // Opened without waiting: a FIFO that no one writes reads as empty.
    int open_error = 0;
    const std::unique_ptr<std::FILE, FileCloser> file(open_for_reading_without_waiting(path, open_error));
    if (!file) {
        error = "cannot read " + path + ": " + error_text(open_error != 0 ? open_error : ENOENT);
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        // Cleared before each read, so that the value looked at after the loop is not left from an
        // earlier call.
        errno = 0;
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        text.append(buffer, got);
        // Checked after each append, so at most one buffer beyond the limit is ever held. A file
        // of exactly 1048576 bytes passes: sixteen full reads, then one of 0 bytes that ends the
        // loop.
        if (text.size() > MAX_LIST_FILE_SIZE) {
            error = "cannot read " + path + ": larger than " + std::to_string(MAX_LIST_FILE_SIZE) + " bytes";
            return std::nullopt;
        }
        // A short read means the end or an error; ferror below tells which.
        if (got < sizeof buffer) break;
    }
    if (std::ferror(file.get())) {
        error = "cannot read " + path + ": " + error_text(errno != 0 ? errno : EIO);
        return std::nullopt;
    }
    return text;
}

namespace {

// Where the shipped lists lie, relative to the executable.
std::optional<std::filesystem::path> shipped_list_path(const char* list_name) {
    const std::optional<std::string> executable = executable_path();
    if (!executable) return std::nullopt;
    return std::filesystem::path(*executable).parent_path() / ".." / "share" / "qmxtrap" / list_name;
}

}  // namespace

SignatureRules signature_rules_from_text(std::string_view skip_text, std::string_view prefix_text) {
    SignatureRules rules;
    rules.skip = patterns_of(skip_text);
    rules.prefix = patterns_of(prefix_text);
    rules.rules_id = hash_id(rules_text(rules));
    rules.skip_text = std::string(skip_text);
    rules.prefix_text = std::string(prefix_text);
    return rules;
}

std::string shipped_list_text(const char* list_name, std::string& source) {
    if (const std::optional<std::filesystem::path> path = shipped_list_path(list_name)) {
        // The reason is dropped on purpose: whatever stops the read, a missing file or one that is
        // too large, leads to the built-in copy.
        std::string ignored;
        if (std::optional<std::string> text = read_list_file(path->string(), ignored)) {
            // Only the shown path is normalized, as from /usr/bin/../share to /usr/share; the read
            // above used the path as built.
            source = path->lexically_normal().string();
            return *text;
        }
    }
    source = "built-in";
    return std::string(std::string_view(list_name) == SKIP_LIST_NAME ? built_in_skip_list() : built_in_prefix_list());
}

std::optional<SignatureRules> load_signature_rules(const std::string& skip_path, const std::string& prefix_path,
                                                   std::string& error) {
    std::string skip_source = skip_path;
    std::string prefix_source = prefix_path;
    std::optional<std::string> skip_text;
    std::optional<std::string> prefix_text;
    if (skip_path.empty()) {
        skip_text = shipped_list_text(SKIP_LIST_NAME, skip_source);
    } else if (!(skip_text = read_list_file(skip_path, error))) {
        return std::nullopt;
    }
    if (prefix_path.empty()) {
        prefix_text = shipped_list_text(PREFIX_LIST_NAME, prefix_source);
    } else if (!(prefix_text = read_list_file(prefix_path, error))) {
        return std::nullopt;
    }
    SignatureRules rules;
    std::string skip_problem;
    std::string prefix_problem;
    // One count for both calls, since MAX_SEARCHING_PATTERNS limits the lists together.
    std::size_t searching = 0;
    rules.skip = patterns_of(*skip_text, &skip_problem, &searching);
    rules.prefix = patterns_of(*prefix_text, &prefix_problem, &searching);
    // When both lists have a problem, the skip list's is the one reported.
    if (!skip_problem.empty() || !prefix_problem.empty()) {
        error = "cannot use " +
                (skip_problem.empty() ? prefix_source + ", " + prefix_problem : skip_source + ", " + skip_problem);
        return std::nullopt;
    }
    rules.rules_id = hash_id(rules_text(rules));
    rules.skip_source = skip_source;
    rules.prefix_source = prefix_source;
    rules.skip_text = std::move(*skip_text);
    rules.prefix_text = std::move(*prefix_text);
    return rules;
}

bool add_known_issues(SignatureRules& rules, const std::optional<std::string>& path, std::string& error) {
    // Success is judged by error being empty, so text left from an earlier call would read as a
    // failure.
    error.clear();
    rules.known = path ? load_known_issues(*path, error) : shipped_known_issues(error);
    return error.empty();
}

SignatureRules default_signature_rules() {
    std::string error;
    return *load_signature_rules("", "", error);
}

}  // namespace qmx
