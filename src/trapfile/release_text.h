// A trap file's release as the report prints it: four lower-case hex digits
// ("001a"), which also orders releases by their number; and a release as a
// user writes it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace qmx {

inline std::string release_text(std::uint16_t release) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(release));
    return text;
}

// One to four hex digits in either case ("1a", "001A"); none for anything
// else.
inline std::optional<std::uint16_t> parse_release_number(std::string_view text) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace qmx
