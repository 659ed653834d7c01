// libFuzzer target: the known-issues list (--known FILE,
// signature/known_issues.h), parsed from its text and matched with a crash
// signature.
//
// Input layout: the file's text up to the first NUL byte; after it, a
// little-endian u16 for the crash's release, then the crash signature, cut to
// the length a signature may have (SIGNATURE_LENGTH_LIMIT).
//
// Checks: a refused file names a line that exists, the lines before it are
// taken and the line itself is refused alone; a file taken gives issues in
// line order whose fields hold no tab, no line end and no comment (a note
// may be empty, before fixed-in), and each
// issue written back as a line is taken as the same issue; the issue that a
// signature matches is the first one an independent reading of the
// wildcards (reference_pattern.h) matches, by signature id or by pattern,
// and it is regressed exactly when the crash's release is at or after the
// release that fixed it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/thread_signature.h"
#include "reference_pattern.h"
#include "signature/fnv1a.h"
#include "signature/known_issues.h"
#include "trapfile/release_text.h"

namespace {

// The steps of the reference matcher one input may take.
constexpr std::size_t REFERENCE_BUDGET = std::size_t{1} << 22;

std::size_t line_count(std::string_view text) {
    std::size_t lines = 0;
    while (!text.empty()) {
        ++lines;
        const std::size_t end = text.find('\n');
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// The first `lines` lines of the text, each with its line end.
std::string_view first_lines(std::string_view text, std::size_t lines) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines && at < text.size(); ++i) {
        const std::size_t end = text.find('\n', at);
        at = end == std::string_view::npos ? text.size() : end + 1;
    }
    return text.substr(0, at);
}

std::string_view line_at(std::string_view text, std::size_t number) {
    const std::string_view from = text.substr(first_lines(text, number - 1).size());
    return from.substr(0, from.find('\n'));
}

// The number N of an error "line N: ...", or none.
std::optional<std::size_t> error_line(const std::string& error) {
    constexpr std::string_view PREFIX = "line ";
    if (!error.starts_with(PREFIX)) return std::nullopt;
    std::size_t number = 0;
    std::size_t at = PREFIX.size();
    for (; at < error.size() && error[at] >= '0' && error[at] <= '9' && at < PREFIX.size() + 9; ++at) {
        number = number * 10 + static_cast<std::size_t>(error[at] - '0');
    }
    if (at == PREFIX.size() || error.compare(at, 2, ": ") != 0) return std::nullopt;
    return number;
}

// A field as a file may hold it: not empty, no tab, no line end, no comment,
// no blank or carriage return around it.
bool field_holds(std::string_view field) {
    if (field.empty() || field.front() == '#') return false;
    if (field.find_first_of("\t\n") != std::string_view::npos) return false;
    const auto blank = [](char c) { return c == ' ' || c == '\r'; };
    return !blank(field.front()) && !blank(field.back());
}

bool is_lower_hex_id(std::string_view text) {
    if (text.size() != 16) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The issue as a line of a file.
std::string line_of(const qmx::KnownIssue& issue) {
    std::string line = issue.id ? *issue.id : issue.pattern->text();
    line += "\t" + issue.reference;
    if (issue.note) line += "\t" + *issue.note;
    if (issue.fixed_in) line += "\tfixed-in=" + qmx::release_text(*issue.fixed_in);
    return line;
}

bool same_issue(const qmx::KnownIssue& a, const qmx::KnownIssue& b) {
    const bool same_pattern =
        a.pattern.has_value() == b.pattern.has_value() && (!a.pattern || a.pattern->text() == b.pattern->text());
    return a.id == b.id && same_pattern && a.reference == b.reference && a.note == b.note && a.fixed_in == b.fixed_in;
}

void check_issue(const qmx::KnownIssue& issue) {
    if (issue.id.has_value() == issue.pattern.has_value()) std::abort();
    if (issue.id && !is_lower_hex_id(*issue.id)) std::abort();
    if (issue.pattern && !field_holds(issue.pattern->text())) std::abort();
    if (!field_holds(issue.reference)) std::abort();
    // An empty field between the reference and fixed-in is an empty note (an
    // empty field at the end of a line is none).
    if (issue.note && !issue.note->empty() && !field_holds(*issue.note)) std::abort();
    if (issue.note && issue.note->empty() && !issue.fixed_in) std::abort();
    if (issue.fixed_in && qmx::parse_release_number(qmx::release_text(*issue.fixed_in)) != issue.fixed_in) {
        std::abort();
    }
    // Written back as a line, the issue is taken as itself.
    std::string error;
    const std::optional<qmx::KnownIssues> again = qmx::known_issues_from_text(line_of(issue), error);
    if (!again || again->issues.size() != 1 || !same_issue(again->issues[0], issue)) std::abort();
}

void check_refused(std::string_view text, const std::string& error) {
    const std::optional<std::size_t> number = error_line(error);
    if (!number || *number == 0 || *number > line_count(text)) std::abort();
    // The lines before it are taken; the line itself is refused alone, with
    // the same reason.
    std::string before_error;
    if (!qmx::known_issues_from_text(first_lines(text, *number - 1), before_error)) std::abort();
    std::string alone_error;
    if (qmx::known_issues_from_text(line_at(text, *number), alone_error)) std::abort();
    if (alone_error.substr(alone_error.find(':')) != error.substr(error.find(':'))) std::abort();
}

// The match against an independent reading; nothing is compared when the
// reference would cost more than what is left of the budget.
void check_match(const qmx::KnownIssues& known, std::string_view signature, std::string_view id, std::uint16_t release,
                 std::size_t& budget) {
    const std::optional<qmx::KnownIssueMatch> found = qmx::match_known_issue(known, signature, id, release);
    const qmx::KnownIssue* expected = nullptr;
    for (const qmx::KnownIssue& issue : known.issues) {
        bool matches = false;
        if (issue.id) {
            matches = *issue.id == id;
        } else {
            const std::size_t cost = qmx::fuzz::reference_cost(issue.pattern->text(), signature);
            if (cost > budget) return;
            budget -= cost;
            matches = qmx::fuzz::reference_matches(issue.pattern->text(), signature);
        }
        if (matches) {
            expected = &issue;
            break;
        }
    }
    if (found.has_value() != (expected != nullptr)) std::abort();
    if (!found) return;
    if (found->reference != expected->reference || found->note != expected->note ||
        found->fixed_in != expected->fixed_in) {
        std::abort();
    }
    if (found->regressed != (expected->fixed_in && release >= *expected->fixed_in)) std::abort();
    if (!qmx::known_issue_text(*found).starts_with("known: " + expected->reference)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view text = input.substr(0, nul);
    std::string_view rest = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    std::uint16_t release = 0;
    if (rest.size() >= 2) {
        release = static_cast<std::uint16_t>(static_cast<unsigned char>(rest[0]) |
                                             (static_cast<unsigned char>(rest[1]) << 8));
        rest.remove_prefix(2);
    }
    const std::string_view signature = rest.substr(0, qmx::SIGNATURE_LENGTH_LIMIT);

    std::string error;
    const std::optional<qmx::KnownIssues> known = qmx::known_issues_from_text(text, error);
    if (!known) {
        if (error.empty()) std::abort();
        check_refused(text, error);
        return 0;
    }
    if (!error.empty()) std::abort();
    std::size_t previous_line = 0;
    for (const qmx::KnownIssue& issue : known->issues) {
        if (issue.line <= previous_line) std::abort();
        previous_line = issue.line;
        check_issue(issue);
    }
    if (previous_line > line_count(text)) std::abort();

    // By the signature's own id, and by the id of the file's first issue
    // that has one, so that a match by id is met too.
    std::size_t budget = REFERENCE_BUDGET;
    check_match(*known, signature, qmx::hash_id(signature), release, budget);
    for (const qmx::KnownIssue& issue : known->issues) {
        if (!issue.id) continue;
        check_match(*known, signature, *issue.id, release, budget);
        break;
    }
    return 0;
}
