// What an exception record says beyond its numbers: the name of its code and,
// for an access violation, the kind of access and the address it was to.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "trapfile/layouts.h"

namespace qmx {

// The Windows name of an exception code (EXCEPTION_ACCESS_VIOLATION for
// 0xC0000005, STATUS_STACK_BUFFER_OVERRUN, ...); none for a code outside the
// built-in table.
std::optional<std::string_view> exception_name(std::uint32_t code);

enum class AccessKind { read, write, execute, unknown };

// For an access violation, ExceptionInformation[0]: 0 read, 1 write, 8
// execute (a data-execution fault), anything else unknown. None for other
// codes.
std::optional<AccessKind> access_kind(const EXCEPTION_RECORD& record);

// For an access violation, the address the access was to
// (ExceptionInformation[1]); none for other codes.
std::optional<std::uint32_t> access_address(const EXCEPTION_RECORD& record);

}  // namespace qmx
