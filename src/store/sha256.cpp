/*
 * Feeds bytes to nettle's SHA-256 piece by piece and writes the digest as hex, high half of each
 * byte first; the one-call form runs the same steps over a single span.
 */
#include "store/sha256.h"

#include <nettle/sha2.h>

namespace qmx::store {

struct Sha256::State {
    sha256_ctx context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { sha256_init(&state_->context); }
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    sha256_update(&state_->context, bytes.size(), bytes.data());
}

std::string Sha256::hex_digest() {
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    // nettle also resets the context here, so the same object can hash anew.
    sha256_digest(&state_->context, sizeof digest, digest);
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * sizeof digest);
    for (const std::uint8_t byte : digest) {
        // A byte 0xa5 gives "a", then "5".
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0xf];
    }
    return text;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.hex_digest();
}

}  // namespace qmx::store
