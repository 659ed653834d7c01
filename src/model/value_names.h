// The names of the values that the views write: the one place where an
// exception code, a kind of access, a cause, its certainty and evidence, a
// frame and an element of a record get the words that the JSON report, the
// brief summary and the batch's summaries show.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/record.h"

namespace qmx {

// The Windows name of an exception code (EXCEPTION_ACCESS_VIOLATION for
// 0xC0000005, STATUS_STACK_BUFFER_OVERRUN, ...); none for a code outside the
// built-in table.
std::optional<std::string_view> exception_name(std::uint32_t code);

// "read", "write", "execute", "unknown".
std::string_view access_kind_name(AccessKind kind);

// "null_pointer", "execute_fault", "stack_overflow".
std::string_view cause_kind_name(CauseKind kind);
// "certain", "likely", "possible".
std::string_view certainty_name(Certainty certainty);
// "exception_code", "access_below_stack_pointer", ...
std::string_view evidence_name(CauseEvidence evidence);

// "lookahead", "entry".
std::string_view frame_kind_name(FrameKind kind);
// "misaligned", "not_above_previous".
std::string_view invalid_frame_name(InvalidFrame reason);

// As the JSON report writes it: "exception_record", ..., "stack_dump".
std::string_view record_element_name(RecordElement element);

// In words, as the brief summary says it: "exception record", ..., "stack dump".
std::string_view record_element_words(RecordElement element);

}  // namespace qmx
