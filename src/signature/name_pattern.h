// The whole-name patterns of the signature's skip and prefix lists: "*"
// stands for any run of characters, "?" for any one character, every other
// character for itself, case counting. A pattern matches a name only whole.
//
// Wildcards rather than regular expressions: names come from symbol files of
// up to 65535 bytes and the lists from users (up to 1 MiB), and a
// backtracking regex engine (std::regex recurses per character) can exhaust
// the stack or take exponential time on such input. The pattern is cut at
// its "*"s into pieces: the first and the last are compared in place, and
// each piece between two "*"s is found at its leftmost place after the one
// before (which is exact for "*" patterns) by a search whose steps are
// bounded by the name's length: Knuth-Morris-Pratt for a piece of plain
// characters, a bit-parallel shift-and for a piece with "?", which therefore
// holds at most MAX_WILDCARD_PIECE characters. So a match costs at most
// name length + pattern length steps, whatever both hold (and a list bounds
// how many of its patterns search the name: signature_rules.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmx {

class NamePattern {
public:
    // The longest piece between two "*"s that may hold a "?".
    static constexpr std::size_t MAX_WILDCARD_PIECE = 64;

    explicit NamePattern(std::string text);

    const std::string& text() const { return text_; }
    // The pattern names a whole frame (MODULE!symbol), not a symbol name.
    bool names_whole_frame() const { return text_.find('!') != std::string::npos; }
    bool matches(std::string_view name) const;

    // The pattern has a piece between two "*"s, which a match searches the
    // name for (name length steps); the others cost pattern length steps.
    bool searches_the_name() const { return !middle_.empty(); }

    // Why the pattern cannot be matched in bounded time (a piece between two
    // "*"s with a "?" longer than MAX_WILDCARD_PIECE), if it cannot.
    std::optional<std::string> problem() const;

private:
    // A piece between two "*"s and what finds it.
    // Places in text_ rather than views of it: the pattern is copied and moved.
    struct Piece {
        std::size_t start = 0;
        std::size_t length = 0;
        bool wildcard = false;               // holds a "?"
        std::vector<std::uint32_t> failure;  // Knuth-Morris-Pratt table (plain pieces)
        std::vector<std::uint64_t> masks;    // shift-and masks by byte (wildcard pieces)
    };
    std::size_t find(const Piece& piece, std::string_view name, std::size_t from, std::size_t to) const;
    std::string_view piece_text(const Piece& piece) const {
        return std::string_view(text_).substr(piece.start, piece.length);
    }

    std::string text_;
    bool has_star_ = false;
    std::size_t head_ = 0;  // characters before the first "*" (the whole pattern without one)
    std::size_t tail_ = 0;  // characters after the last "*"
    std::vector<Piece> middle_;
    std::size_t fixed_length_ = 0;  // characters other than "*"
};

}  // namespace qmx
