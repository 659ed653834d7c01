// FNV-1a, 64 bits: the stable short ids of signatures and rule lists. Not a
// secure hash; it only has to be the same for the same text on every
// platform and in every version.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qmx {

// The hash of a text given in pieces: the same as of the pieces joined.
class Fnv1a64 {
public:
    void add(std::string_view text) {
        for (const char c : text) {
            hash_ ^= static_cast<unsigned char>(c);
            hash_ *= 0x100000001b3ull;
        }
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

inline std::uint64_t fnv1a_64(std::string_view text) {
    Fnv1a64 hash;
    hash.add(text);
    return hash.value();
}

// A hash as sixteen lower-case hex digits.
inline std::string hex_id(std::uint64_t hash) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string id(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) id[static_cast<std::size_t>(i)] = DIGITS[hash & 0xF];
    return id;
}

inline std::string hash_id(std::string_view text) { return hex_id(fnv1a_64(text)); }

}  // namespace qmx
