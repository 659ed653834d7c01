// Little-endian field decoding from byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmx {

// Works byte by byte, so alignment and host byte order do not matter: 34 12 gives 0x1234.
inline std::uint16_t load_u16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline std::uint32_t load_u32(const std::uint8_t* bytes) {
    // Widened first, as shifting a promoted int by 24 could overflow it.
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

}  // namespace qmx
