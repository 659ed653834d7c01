// A trap file's release as the report prints it: four lower-case hex digits
// ("001a"), which also orders releases by their number.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qmx {

inline std::string release_text(std::uint16_t release) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(release));
    return text;
}

}  // namespace qmx
