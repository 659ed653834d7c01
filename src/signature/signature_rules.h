// The skip and prefix lists of the crash signature (see crash_signature.h):
// the lists shipped with the tool, or lists the user names with --sig-skip
// and --sig-prefix.
//
// A list file holds one pattern a line (name_pattern.h); blank lines and
// lines whose first character other than a blank is "#" are ignored, and
// blanks around a pattern are dropped. A file is read whole, and may hold at
// most MAX_LIST_FILE_SIZE bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signature/known_issues.h"
#include "signature/name_pattern.h"

namespace qmx {

inline constexpr std::size_t MAX_LIST_FILE_SIZE = 1 << 20;
// The most patterns of both lists together that search a name (a piece
// between two "*"s, as "*alloc*"): each costs up to a name's length (64 KiB)
// for every frame of the walk, the others only their own length. So the
// walk of 40 frames stays well under a second, whatever the lists hold.
inline constexpr std::size_t MAX_SEARCHING_PATTERNS = 128;
inline constexpr const char* SKIP_LIST_NAME = "sig_skip.txt";
inline constexpr const char* PREFIX_LIST_NAME = "sig_prefix.txt";

struct SignatureRules {
    std::vector<NamePattern> skip;    // dropped, and the walk goes on
    std::vector<NamePattern> prefix;  // kept, and the walk goes on
    // A hash of the patterns of both lists (not of their comments): 16 hex
    // digits that change whenever the rules do.
    std::string rules_id;
    // Where each list came from: its path, or "built-in".
    std::string skip_source;
    std::string prefix_source;
    // The lists' text as read (a store keeps it with the rules id).
    std::string skip_text;
    std::string prefix_text;
    // The known issues that crashes are matched with (--known FILE, or the
    // shipped file when there is one); none: no file. Not part of rules_id.
    std::optional<KnownIssues> known;
};

// The whole file at `path`, at most MAX_LIST_FILE_SIZE bytes; none with the
// reason ("cannot read FILE: ...").
std::optional<std::string> read_list_file(const std::string& path, std::string& error);

// The rules from the texts of the two list files.
SignatureRules signature_rules_from_text(std::string_view skip_text, std::string_view prefix_text);

// The lists of the two files; an empty path takes the shipped list. None,
// with the reason in `error` ("cannot read FILE: No such file or
// directory"), when a named file cannot be read, or when a pattern cannot be
// matched in bounded time ("cannot use FILE, line N: ...").
std::optional<SignatureRules> load_signature_rules(const std::string& skip_path, const std::string& prefix_path,
                                                   std::string& error);

// Sets rules.known from the file at `path`, or without one from the shipped
// file when there is one; false, with the reason in `error`, when the file
// cannot be read or holds a bad line.
bool add_known_issues(SignatureRules& rules, const std::optional<std::string>& path, std::string& error);

// The lists shipped with the tool. They are looked for beside the executable,
// in <exe dir>/../share/qmxtrap/sig_skip.txt and sig_prefix.txt (bin/ and
// share/qmxtrap/ of the install tree, which the build tree has too). Where one cannot be read, the copy built
// into the tool from the same file is used.
SignatureRules default_signature_rules();

// The shipped list's text: the file beside the executable, else the built-in copy.
std::string shipped_list_text(const char* list_name, std::string& source);

// The copies built into the tool (data/sig_skip.txt and data/sig_prefix.txt
// of the source).
std::string_view built_in_skip_list();
std::string_view built_in_prefix_list();

}  // namespace qmx
