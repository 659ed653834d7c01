// The exit statuses of a run.
#pragma once

namespace qmx {

inline constexpr int EXIT_NORMAL_END = 4;      // usage, open failure, last record done, version mode done
inline constexpr int EXIT_MODULE_DETAILS = 8;  // a ModuleEntry cut short
inline constexpr int EXIT_FAILURE_PAIR = 0;    // a record cut short
inline constexpr int EXIT_WRITE_FAILURE = 12;  // the report or standard output could not be written whole

}  // namespace qmx
