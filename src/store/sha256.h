// SHA-256 of bytes, as 64 lower-case hex digits: the id of a trap file and
// of a symbol file in the store. The hash is nettle's (Debian's nettle-dev).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace qmx::store {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::span<const std::uint8_t> bytes);
    // The digest in hex; the hash starts again afterwards.
    std::string hex_digest();

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace qmx::store
