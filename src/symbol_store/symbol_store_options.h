// The command line's options of the symbol stores, as given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qmx {

inline constexpr std::int64_t DEFAULT_MISS_TTL_SECONDS = 3600;
inline constexpr std::int64_t DEFAULT_FAIL_TTL_SECONDS = 60;
inline constexpr std::int64_t DEFAULT_CONNECT_TIMEOUT_SECONDS = 5;
inline constexpr std::int64_t DEFAULT_TOTAL_TIMEOUT_SECONDS = 60;
// Near the largest real symbol files (tens of MiB): the fetches of one
// record go on together, each writing up to this much into the cache.
inline constexpr std::uint64_t DEFAULT_MAX_SYMBOL_BYTES = 64ull << 20;

struct SymbolStoreOptions {
    std::vector<std::string> stores;                           // "--symbol-store STORE", in the order given
    std::optional<std::string> cache;                          // "--symbol-cache DIR"
    std::int64_t miss_ttl_seconds = DEFAULT_MISS_TTL_SECONDS;  // "--symbol-cache-miss-ttl"
    std::int64_t fail_ttl_seconds = DEFAULT_FAIL_TTL_SECONDS;  // "--symbol-cache-fail-ttl"
    std::int64_t connect_timeout_seconds = DEFAULT_CONNECT_TIMEOUT_SECONDS;  // "--symbol-connect-timeout"
    std::int64_t total_timeout_seconds = DEFAULT_TOTAL_TIMEOUT_SECONDS;      // "--symbol-timeout"
    std::uint64_t max_bytes = DEFAULT_MAX_SYMBOL_BYTES;                      // "--symbol-max-size"
    std::optional<std::string> ca_file;                                      // "--symbol-ca-file FILE"
    std::optional<std::string> auth_file;                                    // "--symbol-auth-file FILE"
};

}  // namespace qmx
