// A small deterministic random source for the mutator: the same seed gives
// the same choices on every platform and library (splitmix64).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

namespace qmx::fuzz {

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    std::uint32_t next_u32() { return static_cast<std::uint32_t>(next() >> 32); }

    // 0 to bound - 1; 0 when bound is 0.
    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(next() % bound); }

    // lowest to highest, both included.
    std::int64_t between(std::int64_t lowest, std::int64_t highest) {
        return lowest + static_cast<std::int64_t>(below(static_cast<std::size_t>(highest - lowest + 1)));
    }

    bool one_in(std::size_t n) { return below(n) == 0; }

    // One of the values of an array or vector, which must not be empty.
    template <typename Values>
    const auto& pick(const Values& values) {
        return values[below(std::size(values))];
    }

    // An index chosen by weight; the weights must not all be 0.
    std::size_t weighted(std::span<const unsigned> weights) {
        std::size_t total = 0;
        for (unsigned w : weights) total += w;
        std::size_t roll = below(total);
        for (std::size_t i = 0; i < weights.size(); ++i) {
            if (roll < weights[i]) return i;
            roll -= weights[i];
        }
        return weights.size() - 1;
    }

private:
    std::uint64_t state_;
};

}  // namespace qmx::fuzz
