// The known issues of a team: crashes it has already filed, by signature,
// with their bug reference and the release that fixed them.
//
// The file (--known FILE; by default share/qmxtrap/known_issues.txt beside
// the signature lists, when it is there) holds one issue a line, its fields
// separated by tabs:
//
//   SIGNATURE <TAB> REFERENCE [<TAB> NOTE] [<TAB> fixed-in=RELEASE]
//
// SIGNATURE is a signature id (16 hex digits) or else a pattern in the
// wildcards of the signature lists (name_pattern.h), matched against the
// whole signature text; REFERENCE a bug id or a URL; NOTE any text;
// RELEASE 1 to 4 hex digits, as the brief writes a release (001c). Blank
// lines are passed over; a "#" at the start of a line or of a field starts
// a comment that runs to the end of the line. A line of another form refuses
// the whole file, with its number. The first issue that matches wins.
//
// A crash whose release is at or after its issue's fixed-in release has
// come back: it is marked regressed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/record.h"
#include "signature/name_pattern.h"
#include "trapfile/release_text.h"

namespace qmx {

inline constexpr const char* KNOWN_ISSUES_NAME = "known_issues.txt";

struct KnownIssue {
    std::size_t line = 0;           // in its file
    std::optional<std::string> id;  // a signature id, lower case
    std::optional<NamePattern> pattern;
    std::string reference;
    std::optional<std::string> note;
    std::optional<std::uint16_t> fixed_in;
};

struct KnownIssues {
    std::vector<KnownIssue> issues;
    std::string source;  // the file's path
};

// The issues of a file's text; none, with "line N: what is wrong" in
// `error`, when a line is of no form above.
std::optional<KnownIssues> known_issues_from_text(std::string_view text, std::string& error);

// The issues of the file at `path`; none with the reason ("cannot read
// FILE: ...", "FILE: line 3: ...").
std::optional<KnownIssues> load_known_issues(const std::string& path, std::string& error);

// The shipped file beside the executable when it is there; none without it.
// A shipped file that cannot be read or parsed is an error, as a named one.
std::optional<KnownIssues> shipped_known_issues(std::string& error);

// The first issue that the signature matches, for a crash of `release`.
std::optional<KnownIssueMatch> match_known_issue(const KnownIssues& known, std::string_view signature,
                                                 std::string_view signature_id, std::uint16_t release);

// "known: BUG-1234, fixed in 001c", ", regressed" added when it is.
std::string known_issue_text(const KnownIssueMatch& match);


}  // namespace qmx
