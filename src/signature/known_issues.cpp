/*
 * Turns the text of a known issues list into issues and looks a crash up among them. Text is cut
 * into lines, a line into fields and the fields into one issue; the first bad line drops the whole
 * result. The fields are views into the caller's text, so an issue copies what it keeps. Loading
 * from a path runs the same parser and puts the path before its errors.
 */
#include "signature/known_issues.h"

#include <cstdio>
#include <filesystem>

#include "platform/executable_path.h"
#include "signature/signature_rules.h"

namespace qmx {

namespace {

constexpr std::string_view FIXED_IN = "fixed-in=";

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trimmed(std::string_view text) {
    // The carriage return counts as blank so that a list with CRLF line ends parses the same. A
    // tab does not: it separates fields.
    const auto blank = [](char c) { return c == ' ' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The fields of a line up to its comment, blanks around each dropped.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        const std::string_view field = trimmed(line.substr(0, tab));
        // Tested after trimming, so an indented # also starts a comment, while one inside a field,
        // as in BUG#12, stays text.
        if (field.starts_with('#')) break;
        fields.push_back(field);
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    while (!fields.empty() && fields.back().empty()) fields.pop_back();
    // A blank or comment line ends up as an empty list here. An empty field before a filled one
    // stays, so the later ones keep their positions.
    return fields;
}

bool is_signature_id(std::string_view text) {
    if (text.size() != 16) return false;
    for (const char c : text) {
        if (!hex_digit(c)) return false;
    }
    return true;
}

// One line's issue; none with what is wrong in `error`.
std::optional<KnownIssue> issue_of(const std::vector<std::string_view>& fields, std::string& error) {
    // The list must not be empty, as its first field is read unchecked; known_issues_from_text
    // skips empty ones.
    KnownIssue issue;
    if (fields[0].empty()) {
        error = "no signature or signature id before the first tab";
        return std::nullopt;
    }
    if (fields.size() < 2 || fields[1].empty()) {
        error = "no reference (SIGNATURE<TAB>REFERENCE[<TAB>NOTE][<TAB>fixed-in=RELEASE])";
        return std::nullopt;
    }
    // Either the id or the pattern gets set, never both; match_known_issue relies on it when it
    // uses the pattern without a check.
    if (is_signature_id(fields[0])) {
        std::string id(fields[0]);
        // Ids are compared exactly later, and hex_id writes lower case.
        for (char& c : id) c = lower(c);
        issue.id = id;
    } else {
        issue.pattern.emplace(std::string(fields[0]));
    }
    issue.reference = std::string(fields[1]);
    for (std::size_t i = 2; i < fields.size(); ++i) {
        const std::string_view field = fields[i];
        if (field.starts_with(FIXED_IN)) {
            if (issue.fixed_in) {
                error = "fixed-in given twice";
                return std::nullopt;
            }
            issue.fixed_in = parse_release_number(field.substr(FIXED_IN.size()));
            if (!issue.fixed_in) {
                error = "invalid release \"" + std::string(field.substr(FIXED_IN.size())) +
                        "\" (fixed-in=RELEASE, 1 to 4 hex digits)";
                return std::nullopt;
            }
            continue;
        }
        // A plain field is the note only while neither note nor release has been read, so text
        // after fixed-in is refused just like a second note.
        if (issue.note || issue.fixed_in) {
            error = "too many fields (SIGNATURE<TAB>REFERENCE[<TAB>NOTE][<TAB>fixed-in=RELEASE])";
            return std::nullopt;
        }
        issue.note = std::string(field);
    }
    return issue;
}

std::optional<std::filesystem::path> shipped_path() {
    const std::optional<std::string> executable = executable_path();
    if (!executable) return std::nullopt;
    // An executable in /opt/q/bin gives /opt/q/bin/../share/qmxtrap/ and the list's name.
    return std::filesystem::path(*executable).parent_path() / ".." / "share" / "qmxtrap" / KNOWN_ISSUES_NAME;
}

}  // namespace

std::optional<KnownIssues> known_issues_from_text(std::string_view text, std::string& error) {
    KnownIssues known;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Blank and comment lines count too, so the number in an error is the one an editor shows.
        ++number;
        const std::vector<std::string_view> fields = fields_of(line);
        if (fields.empty()) continue;
        std::string problem;
        std::optional<KnownIssue> issue = issue_of(fields, problem);
        if (!issue) {
            error = "line " + std::to_string(number) + ": " + problem;
            return std::nullopt;
        }
        issue->line = number;
        known.issues.push_back(std::move(*issue));
    }
    return known;
}

std::optional<KnownIssues> load_known_issues(const std::string& path, std::string& error) {
    const std::optional<std::string> text = read_list_file(path, error);
    if (!text) return std::nullopt;
    std::string problem;
    std::optional<KnownIssues> known = known_issues_from_text(*text, problem);
    if (!known) {
        error = path + ": " + problem;
        return std::nullopt;
    }
    known->source = path;
    return known;
}

// None with the error untouched means there is no shipped list; a caller that passes in an empty
// error can tell this from a failed load.
std::optional<KnownIssues> shipped_known_issues(std::string& error) {
    const std::optional<std::filesystem::path> path = shipped_path();
    // With an error code the check does not throw: a file system error counts as no file.
    std::error_code ignored;
    if (!path || !std::filesystem::exists(*path, ignored)) return std::nullopt;
    // Folds the ".." away in the text of the path, so errors and the source show the plain form.
    return load_known_issues(path->lexically_normal().string(), error);
}

std::optional<KnownIssueMatch> match_known_issue(const KnownIssues& known, std::string_view signature,
                                                 std::string_view signature_id, std::uint16_t release) {
    for (const KnownIssue& issue : known.issues) {
        const bool matches = issue.id ? *issue.id == signature_id : issue.pattern->matches(signature);
        if (!matches) continue;
        KnownIssueMatch match;
        match.reference = issue.reference;
        match.note = issue.note;
        match.fixed_in = issue.fixed_in;
        // Fixed in 001c, a crash of 001c or 001d is regressed, one of 001b is not. Without a
        // fixed-in release the test stops before the dereference and gives false.
        match.regressed = issue.fixed_in && release >= *issue.fixed_in;
        return match;
    }
    return std::nullopt;
}


std::string known_issue_text(const KnownIssueMatch& match) {
    std::string text = "known: " + match.reference;
    if (match.fixed_in) text += ", fixed in " + release_text(*match.fixed_in);
    if (match.regressed) text += ", regressed";
    return text;
}

}  // namespace qmx
