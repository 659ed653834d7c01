// What an exception record says beyond its numbers: for an access violation,
// the kind of access and the address it was to. The names of codes and kinds
// are in model/value_names.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/record.h"
#include "model/value_names.h"
#include "trapfile/layouts.h"

namespace qmx {

// For an access violation, ExceptionInformation[0]: 0 read, 1 write, 8
// execute (a data-execution fault), anything else unknown. None for other
// codes.
std::optional<AccessKind> access_kind(const EXCEPTION_RECORD& record);

// For an access violation, the address the access was to
// (ExceptionInformation[1]); none for other codes.
std::optional<std::uint32_t> access_address(const EXCEPTION_RECORD& record);

}  // namespace qmx
