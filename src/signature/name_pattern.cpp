/*
 * Matches whole names against a pattern in which * stands for any run of characters, even none,
 * and ? for exactly one. The constructor cuts the pattern into the head before the first *, the
 * tail after the last and the pieces between, and prepares search tables for the pieces. A match
 * then checks head and tail in place and searches the pieces from left to right in what lies
 * between. Without a * the name is compared position by position.
 */
#include "signature/name_pattern.h"

#include <string_view>

namespace qmx {

namespace {

// Whether the piece matches the name at `at` (the caller checks the room).
bool matches_at(std::string_view piece, std::string_view name, std::size_t at) {
    for (std::size_t i = 0; i < piece.size(); ++i) {
        if (piece[i] != '?' && piece[i] != name[at + i]) return false;
    }
    return true;
}

}  // namespace

NamePattern::NamePattern(std::string text) : text_(std::move(text)) {
    const std::string_view pattern = text_;
    // Everything but * takes up one character, so this is the least length a matching name can
    // have.
    for (const char c : pattern) {
        if (c != '*') ++fixed_length_;
    }
    const std::size_t first_star = pattern.find('*');
    if (first_star == std::string_view::npos) {
        head_ = pattern.size();
        return;
    }
    has_star_ = true;
    const std::size_t last_star = pattern.rfind('*');
    head_ = first_star;
    // For "ab*c?d*e" the head is 2 long, the tail 8 - 6 - 1 = 1, and the one piece starts at 3
    // with length 3.
    tail_ = pattern.size() - last_star - 1;
    std::size_t start = first_star + 1;
    while (start < last_star) {
        const std::size_t end = pattern.find('*', start);
        // Neighbouring stars enclose nothing and add no piece.
        if (end > start) {
            Piece piece;
            piece.start = start;
            piece.length = end - start;
            const std::string_view text = pattern.substr(start, end - start);
            piece.wildcard = text.find('?') != std::string_view::npos;
            if (piece.wildcard) {
                // Bit i of a byte's mask says that position i of the piece accepts that byte: for
                // "c?d" the mask of c is 011, of d 110, of any other byte 010. The limit may not
                // exceed the 64 bits of a mask. A longer piece keeps its masks empty, which find()
                // tests.
                if (text.size() <= MAX_WILDCARD_PIECE) {
                    piece.masks.assign(256, 0);
                    for (std::size_t i = 0; i < text.size(); ++i) {
                        const std::uint64_t bit = std::uint64_t{1} << i;
                        if (text[i] == '?') {
                            for (std::uint64_t& mask : piece.masks) mask |= bit;
                        } else {
                            piece.masks[static_cast<unsigned char>(text[i])] |= bit;
                        }
                    }
                }
            } else {
                // Each entry is the length of the longest proper prefix of the piece that also
                // ends at that position: "abab" gives 0, 0, 1, 2.
                piece.failure.assign(text.size(), 0);
                std::uint32_t k = 0;
                for (std::size_t i = 1; i < text.size(); ++i) {
                    while (k > 0 && text[i] != text[k]) k = piece.failure[k - 1];
                    if (text[i] == text[k]) ++k;
                    piece.failure[i] = k;
                }
            }
            middle_.push_back(std::move(piece));
        }
        start = end + 1;
    }
}

std::optional<std::string> NamePattern::problem() const {
    for (const Piece& piece : middle_) {
        if (piece.wildcard && piece.length > MAX_WILDCARD_PIECE) {
            return "a run of " + std::to_string(piece.length) + " characters between two * holds a ?, at most " +
                   std::to_string(MAX_WILDCARD_PIECE) + " may";
        }
    }
    return std::nullopt;
}

// The leftmost place at or after `from` where the piece lies within
// [from, to), or npos.
std::size_t NamePattern::find(const Piece& piece, std::string_view name, std::size_t from, std::size_t to) const {
    const std::string_view text = piece_text(piece);
    const std::size_t length = text.size();
    // Needs from <= to, or the unsigned difference wraps round.
    if (to - from < length) return std::string_view::npos;
    if (!piece.wildcard) {
        // k counts the piece's characters matched up to n. A mismatch shortens k by the table and
        // never steps back in the name: "aab" in "aaab" falls from 2 to 1 at the third a, then
        // completes at place 1.
        std::uint32_t k = 0;
        for (std::size_t n = from; n < to; ++n) {
            while (k > 0 && name[n] != text[k]) k = piece.failure[k - 1];
            if (name[n] == text[k]) ++k;
            if (k == length) return n + 1 - length;
        }
        return std::string_view::npos;
    }
    if (!piece.masks.empty()) {
        const std::uint64_t found = std::uint64_t{1} << (length - 1);
        std::uint64_t state = 0;
        for (std::size_t n = from; n < to; ++n) {
            // Bit i is set while the first i + 1 positions match up to n; the added 1 starts a new
            // attempt at each character. "c?d" in "ccxd" runs through 001, 011, 010, 100 and is
            // found at 1.
            state = ((state << 1) | 1) & piece.masks[static_cast<unsigned char>(name[n])];
            if (state & found) return n + 1 - length;
        }
        return std::string_view::npos;
    }
    // Only patterns that problem() refuses get here (never from a list file).
    for (std::size_t at = from; at + length <= to; ++at) {
        if (matches_at(text, name, at)) return at;
    }
    return std::string_view::npos;
}

bool NamePattern::matches(std::string_view name) const {
    const std::string_view pattern = text_;
    if (!has_star_) return name.size() == pattern.size() && matches_at(pattern, name, 0);
    // Keeps head and tail from overlapping, so "ab*ba" refuses "aba", and gives matches_at the
    // room it does not check.
    if (name.size() < fixed_length_) return false;
    const std::string_view head = pattern.substr(0, head_);
    const std::string_view tail = pattern.substr(pattern.size() - tail_);
    if (!matches_at(head, name, 0) || !matches_at(tail, name, name.size() - tail.size())) return false;
    // Each piece at its leftmost place after the one before, all before the
    // tail: if any placement fits, this one does.
    std::size_t at = head.size();
    const std::size_t end = name.size() - tail.size();
    for (const Piece& piece : middle_) {
        const std::size_t found = find(piece, name, at, end);
        if (found == std::string_view::npos) return false;
        // The next piece starts after this one, so no character is used twice, and the place never
        // passes the end.
        at = found + piece.length;
    }
    return true;
}

}  // namespace qmx
