// Whether the first bytes of a file can be a trap file's: the fields of its
// first record header hold values the run-time writes. The store refuses a
// file whose first header is not so (bytes that are no trap file), and keeps
// one that is, however damaged it is later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "trapfile/layouts.h"

namespace qmx {

// The run-time lists at most this many modules in a record (the 54 the tool
// knows, with room for some more).
inline constexpr std::uint16_t MOST_MODULES_WRITTEN = 64;
// And dumps at most this many bytes of code around the failing instruction.
inline constexpr std::uint16_t MOST_CODE_BYTES_WRITTEN = 4096;

// What is not plausible in the header: "the dump time is no date (month
// 19)", "it claims 4000 modules (the run-time writes at most 64)"; none
// when every field is plausible.
std::optional<std::string> implausible_header_field(const TrapHeader& header);

// The same for a file's first bytes: none when they hold a plausible first
// header; "it holds no whole record header" when they are fewer than one.
std::optional<std::string> first_header_problem(std::span<const std::uint8_t> first_bytes);

// Whether the dump time's fields could be a time at all: month 1 to 12, day
// 1 to 31, hour below 24, minute and second below 60, milliseconds below
// 1000.
bool plausible_dump_time(const SYSTEMTIME& time);

}  // namespace qmx
