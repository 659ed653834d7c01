// Hand-written hexadecimal and character output for the hot loops of the
// report: each writer fills a caller's buffer and returns the position just
// past what it wrote. No terminating NUL is written. The writers work on
// eight bytes at a time in a 64-bit word, so a stack row costs a handful of
// stores rather than one per character.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qmx {

namespace hex_detail {

inline constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101ull;

// Bytes in memory order as a 64-bit word, and back; the lane operations below
// never carry from one byte into the next, so the host's byte order does not
// matter to them.
inline std::uint64_t load8(const void* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

inline void store8(void* at, std::uint64_t word) { std::memcpy(at, &word, sizeof word); }

}  // namespace hex_detail

namespace hex_detail {

// Eight hexadecimal digits of a 32-bit value, zero-filled; `letter_step` is
// what a letter adds beyond '0' + n: 7 for upper case ('A' is '0' + 10 + 7),
// 39 for lower case.
inline char* put_hex8(char* at, std::uint32_t value, std::uint64_t letter_step) {
    // One nibble per byte lane, the lowest nibble in the lowest lane ...
    std::uint64_t nibbles = value;
    nibbles = (nibbles | nibbles << 16) & 0x0000FFFF0000FFFFull;
    nibbles = (nibbles | nibbles << 8) & 0x00FF00FF00FF00FFull;
    nibbles = (nibbles | nibbles << 4) & 0x0F0F0F0F0F0F0F0Full;
    // ... and the highest nibble first in memory.
    if constexpr (std::endian::native == std::endian::little) nibbles = __builtin_bswap64(nibbles);
    const std::uint64_t letters = ((nibbles + 6 * EVERY_BYTE) >> 4) & EVERY_BYTE;
    store8(at, nibbles + '0' * EVERY_BYTE + letter_step * letters);
    return at + 8;
}

}  // namespace hex_detail

// Exactly eight upper-case hexadecimal digits, zero-filled: the text of
// "%8.8lX" for a 32-bit value.
inline char* put_hex8_upper(char* at, std::uint32_t value) { return hex_detail::put_hex8(at, value, 7); }

// Exactly eight lower-case hexadecimal digits, zero-filled: the text of
// "%8.8lx" for a 32-bit value.
inline char* put_hex8_lower(char* at, std::uint32_t value) { return hex_detail::put_hex8(at, value, 39); }

// Sixteen bytes, in memory order, as two lower-case hexadecimal digits each
// (32 characters): the bytes of a hex string.
inline char* put_hex_bytes16_lower(char* at, const std::uint8_t* bytes) {
#if defined(__SSE2__)
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i low_nibbles = _mm_set1_epi8(0x0F);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(raw, 4), low_nibbles);
    const __m128i low = _mm_and_si128(raw, low_nibbles);
    const auto digits = [](__m128i nibbles) {
        const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8(39));
        return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
    };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), digits(_mm_unpackhi_epi8(high, low)));
#else
    static constexpr char DIGITS[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        at[2 * i] = DIGITS[bytes[i] >> 4];
        at[2 * i + 1] = DIGITS[bytes[i] & 15];
    }
#endif
    return at + 32;
}

// The character that stands for a byte in a dump: 0x20 to 0x7F stand for
// themselves, every other byte for a dot.
inline char dump_character(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7F ? static_cast<char>(byte) : '.'; }

// dump_character of eight bytes at once.
inline char* put_dump_characters8(char* at, const std::uint8_t* bytes) {
    using namespace hex_detail;
    const std::uint64_t x = load8(bytes);
    // The top bit of a lane is set where the byte's top bit is clear and its
    // low seven bits are at least 0x20.
    const std::uint64_t kept = ((x & 0x7F * EVERY_BYTE) + 0x60 * EVERY_BYTE) & ~x & 0x80 * EVERY_BYTE;
    const std::uint64_t mask = (kept >> 7) * 0xFF;
    store8(at, (x & mask) | ('.' * EVERY_BYTE & ~mask));
    return at + 8;
}

// Sixteen bytes as four little-endian words, each as put_hex8_upper writes
// it and followed by a blank (36 characters), then the sixteen bytes as
// dump characters: the words and characters of a full stack row.
inline char* put_four_words_and_characters_portably(char* at, const std::uint8_t* bytes) {
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* word = bytes + 4 * i;
        at = put_hex8_upper(at, static_cast<std::uint32_t>(word[0]) | static_cast<std::uint32_t>(word[1]) << 8 |
                                    static_cast<std::uint32_t>(word[2]) << 16 |
                                    static_cast<std::uint32_t>(word[3]) << 24);
        *at++ = ' ';
    }
    at = put_dump_characters8(at, bytes);
    return put_dump_characters8(at, bytes + 8);
}

// The same text, with SSE2 where the target has it.
inline char* put_four_words_and_characters(char* at, const std::uint8_t* bytes) {
#if defined(__SSE2__)
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    // Each word's bytes from the highest to the lowest, as its digits run.
    __m128i word_order = _mm_or_si128(_mm_slli_epi16(raw, 8), _mm_srli_epi16(raw, 8));
    word_order = _mm_shufflelo_epi16(word_order, _MM_SHUFFLE(2, 3, 0, 1));
    word_order = _mm_shufflehi_epi16(word_order, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128i low_nibbles = _mm_set1_epi8(0x0F);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(word_order, 4), low_nibbles);
    const __m128i low = _mm_and_si128(word_order, low_nibbles);
    const auto digits = [](__m128i nibbles) {
        const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8(7));
        return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
    };
    const __m128i first_two = digits(_mm_unpacklo_epi8(high, low));
    const __m128i last_two = digits(_mm_unpackhi_epi8(high, low));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), first_two);
    at[8] = ' ';
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 9), _mm_unpackhi_epi64(first_two, first_two));
    at[17] = ' ';
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 18), last_two);
    at[26] = ' ';
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 27), _mm_unpackhi_epi64(last_two, last_two));
    at[35] = ' ';
    // 0x20 to 0x7F are exactly the bytes above 0x1F taken as signed.
    const __m128i kept = _mm_cmpgt_epi8(raw, _mm_set1_epi8(0x1F));
    const __m128i characters = _mm_or_si128(_mm_and_si128(kept, raw), _mm_andnot_si128(kept, _mm_set1_epi8('.')));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 36), characters);
    return at + 52;
#else
    return put_four_words_and_characters_portably(at, bytes);
#endif
}

}  // namespace qmx
