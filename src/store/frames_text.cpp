/*
 * Writes stack frames as compact hex text and reads them back. Each append function adds one item
 * with a blank before it, and unpack_frames splits at the blanks and tells the two kinds of item
 * apart by the plus sign. frames_naming relies on the same blank and plus sign to search the
 * stored text for a symbol.
 */
#include "store/frames_text.h"

namespace qmx::store {

namespace {

// Sixteen digits fill 64 bits exactly, so the limit on length keeps the sum from overflowing.
std::optional<std::uint64_t> parse_hex(std::string_view text) {
    if (text.empty() || text.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

}  // namespace

void append_hex(std::string& text, std::uint64_t value) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    char digits[16];
    std::size_t count = 0;
    // The digits come out lowest first and are added in reverse: 0x1a3 is collected as 3, a, 1.
    // The loop runs once even for zero, which gives "0" and not an empty text.
    do {
        digits[count++] = DIGITS[value & 0xf];
        value >>= 4;
    } while (value != 0);
    while (count > 0) text += digits[--count];
}

// A negative key is written as its unsigned bits, so -1 becomes ffffffffffffffff; unpack_frames
// casts it back.
void append_named_frame(std::string& text, std::int64_t symbol_key, std::uint32_t offset) {
    text += ' ';
    append_hex(text, static_cast<std::uint64_t>(symbol_key));
    text += '+';
    append_hex(text, offset);
}

void append_unnamed_frame(std::string& text, std::uint32_t address) {
    text += ' ';
    append_hex(text, address);
}

std::vector<PackedFrame> unpack_frames(std::string_view text) {
    std::vector<PackedFrame> frames;
    while (!text.empty()) {
        if (text.front() == ' ') {
            text.remove_prefix(1);
            continue;
        }
        const std::size_t blank = text.find(' ');
        const std::string_view item = text.substr(0, blank);
        text = blank == std::string_view::npos ? std::string_view() : text.substr(blank);
        PackedFrame frame;
        const std::size_t plus = item.find('+');
        if (plus == std::string_view::npos) {
            const std::optional<std::uint64_t> address = parse_hex(item);
            if (!address) continue;
            frame.address = static_cast<std::uint32_t>(*address);
        } else {
            const std::optional<std::uint64_t> key = parse_hex(item.substr(0, plus));
            const std::optional<std::uint64_t> offset = parse_hex(item.substr(plus + 1));
            if (!key || !offset) continue;
            frame.symbol_key = static_cast<std::int64_t>(*key);
            frame.offset = static_cast<std::uint32_t>(*offset);
        }
        frames.push_back(frame);
    }
    return frames;
}

// For key 26 the pattern is "% 1a+%". The blank keeps it from matching key 11a, and the plus sign
// keeps it from matching key 1ab or an unnamed frame's address 1a.
std::string frames_naming(std::int64_t symbol_key) {
    std::string pattern = "% ";
    append_hex(pattern, static_cast<std::uint64_t>(symbol_key));
    return pattern + "+%";
}

}  // namespace qmx::store
