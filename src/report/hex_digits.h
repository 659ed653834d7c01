// Hand-written hexadecimal and character output for the hot loops of the
// report: each writer fills a caller's buffer and returns the position just
// past what it wrote. No terminating NUL is written.
#pragma once

#include <cstdint>

namespace qmx {

// Exactly eight upper-case hexadecimal digits, zero-filled: the text of
// "%8.8lX" for a 32-bit value.
inline char* put_hex8_upper(char* at, std::uint32_t value) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    for (int i = 7; i >= 0; --i) {
        at[i] = DIGITS[value & 0xF];
        value >>= 4;
    }
    return at + 8;
}

// The character that stands for a byte in a dump: 0x20 to 0x7F stand for
// themselves, every other byte for a dot.
inline char dump_character(std::uint8_t byte) {
    return byte >= 0x20 && byte <= 0x7F ? static_cast<char>(byte) : '.';
}

}  // namespace qmx
