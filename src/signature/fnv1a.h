// FNV-1a, 64 bits: the stable short ids of signatures and rule lists. Not a
// secure hash; it only has to be the same for the same text on every
// platform and in every version.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qmx {

inline std::uint64_t fnv1a_64(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Sixteen lower-case hex digits.
inline std::string hash_id(std::string_view text) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::uint64_t hash = fnv1a_64(text);
    std::string id(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) id[static_cast<std::size_t>(i)] = DIGITS[hash & 0xF];
    return id;
}

}  // namespace qmx
