// Routines of the product that the report treats specially.
#pragma once

#include <string_view>

namespace qmx {

// The product's exception-handling routine. A LocationText that names it
// (these eight characters anywhere, case counting) gets an extra line: the
// look-ahead frame of the failing instruction, or a frame's third argument.
inline constexpr std::string_view EXCEPTION_HANDLER_ROUTINE = "rtkxhndl";

inline bool names_exception_handler(std::string_view location_text) {
    return location_text.find(EXCEPTION_HANDLER_ROUTINE) != std::string_view::npos;
}

}  // namespace qmx
