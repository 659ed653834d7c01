// Windows layouts that trap files and symbol files store, with their Windows
// field names. Plain values; decoding from bytes lives with each file format.
#pragma once

#include <cstdint>

namespace qmx {

// 100-nanosecond intervals since 1 January 1601 UTC, low half first.
struct FILETIME {
    std::uint32_t dwLowDateTime = 0;
    std::uint32_t dwHighDateTime = 0;

    std::uint64_t value() const { return (static_cast<std::uint64_t>(dwHighDateTime) << 32) | dwLowDateTime; }
    static FILETIME from_value(std::uint64_t v) {
        return FILETIME{static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
    }
};

struct SYSTEMTIME {
    std::uint16_t wYear = 0;
    std::uint16_t wMonth = 0;
    std::uint16_t wDayOfWeek = 0;
    std::uint16_t wDay = 0;
    std::uint16_t wHour = 0;
    std::uint16_t wMinute = 0;
    std::uint16_t wSecond = 0;
    std::uint16_t wMilliseconds = 0;
};

}  // namespace qmx
