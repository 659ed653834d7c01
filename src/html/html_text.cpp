/*
 * Turns arbitrary bytes into HTML text or a URL segment. The HTML functions first settle how bytes
 * become code points, as Latin-1 or as UTF-8, and then pass each character to append_character,
 * the one place where escaping is decided. Each character is escaped once, in a single pass, so
 * the "&" of a reference just written is not escaped again. url_segment works on raw bytes and
 * needs no decoding.
 */
#include "html/html_text.h"

#include <cstdint>
#include <cstdio>

namespace qmx {

namespace {

// Takes a code point, not a byte: in UTF-8 text the bytes 0x80 to 0x9F also occur inside ordinary
// characters, which must not be shown as controls.
bool is_control(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// One character (a code point) of the text, escaped where HTML needs it.
void append_character(std::string& out, std::uint32_t c, std::string_view utf8) {
    switch (c) {
        case '&':
            out += "&amp;";
            return;
        case '<':
            out += "&lt;";
            return;
        case '>':
            out += "&gt;";
            return;
        case '"':
            out += "&quot;";
            return;
        case '\'':
            out += "&#39;";
            return;
        default:
            break;
    }
    if (is_control(c)) {
        // Controls end at 0x9F, so the text is four characters, such as \x0a, and the terminator.
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
        out += escaped;
        return;
    }
    out += utf8;
}

// The length of the UTF-8 sequence at `at` and its code point, or 0 when it
// is no well-formed sequence.
std::size_t utf8_sequence(std::string_view bytes, std::size_t at, std::uint32_t& code_point) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and leads above 0xF4 only code
    // points past U+10FFFF, so both are refused here.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // Checked before the following bytes are read, so a sequence cut off by the end of the text is
    // malformed and not read past.
    if (at + length > bytes.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code_point = (code_point << 6) | (byte(at + i) & 0x3F);
    }
    // The minimum catches the remaining overlong forms: E0 80 AF decodes to 0x2F, below 0x800, and
    // is refused.
    if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return 0;
    return length;
}

// Each byte a Latin-1 character; "\n" kept when `lines`.
std::string latin1_text(std::string_view bytes, bool lines) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (lines && c == '\n') {
            out += c;
        } else if (b < 0x80) {
            append_character(out, b, std::string_view(&c, 1));
        } else {
            // Code points 0x80 to 0xFF take two bytes in UTF-8: 0xE9 gives 0xC0 | 3 = 0xC3 and
            // 0x80 | 0x29 = 0xA9.
            const char utf8[2] = {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
            append_character(out, b, std::string_view(utf8, 2));
        }
    }
    return out;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    std::uint32_t code_point = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = utf8_sequence(bytes, at, code_point);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string html_file_text(std::string_view bytes) { return latin1_text(bytes, false); }

std::string html_file_lines(std::string_view bytes) { return latin1_text(bytes, true); }

std::string html_path_text(std::string_view bytes) {
    // The whole text is checked first, so the loop below gets no length of 0, which would keep it
    // from advancing.
    if (!is_utf8(bytes)) return html_file_text(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    std::uint32_t code_point = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = utf8_sequence(bytes, at, code_point);
        append_character(out, code_point, bytes.substr(at, length));
        at += length;
    }
    return out;
}

std::string url_segment(std::string_view bytes) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                                b == '-' || b == '.' || b == '_' || b == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            // High half first: "/" is 0x2F and becomes %2F. A character of several UTF-8 bytes
            // becomes one %XX for each byte.
            out += HEX[b >> 4];
            out += HEX[b & 15];
        }
    }
    return out;
}

}  // namespace qmx
