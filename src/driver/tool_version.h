// The version of the tool, as the JSON report states it.
#pragma once

namespace qmx {

inline constexpr const char* TOOL_VERSION = "1.0.0";

}  // namespace qmx
