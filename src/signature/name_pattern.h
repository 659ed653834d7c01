// The whole-name patterns of the signature's skip and prefix lists: "*"
// stands for any run of characters, "?" for any one character, every other
// character for itself, case counting. A pattern matches a name only whole.
//
// Wildcards rather than regular expressions: names come from symbol files of
// up to 65535 bytes and the lists from users, and a backtracking regex engine
// (std::regex recurses per character) can exhaust the stack or take
// exponential time on such input; this matcher needs no recursion and at most
// name length x pattern length steps.
#pragma once

#include <string>
#include <string_view>

namespace qmx {

class NamePattern {
public:
    explicit NamePattern(std::string text) : text_(std::move(text)) {}

    const std::string& text() const { return text_; }
    // The pattern names a whole frame (MODULE!symbol), not a symbol name.
    bool names_whole_frame() const { return text_.find('!') != std::string::npos; }
    bool matches(std::string_view name) const;

private:
    std::string text_;
};

}  // namespace qmx
