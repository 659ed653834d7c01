// The names of the values that the views write: the one place where an
// exception code, a kind of access, a cause, its certainty and evidence, a
// frame, an element of a record, the end of a report and a failed symbol
// file get the words that the JSON report, the brief summary and the batch's
// summaries show.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "model/classification.h"
#include "model/record.h"
#include "model/report_end.h"
#include "symbols/symbol_loader.h"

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

// How a report ended: "end_of_file", "cut_short", "version_mode",
// "write_failure".
std::string_view end_reason_name(ReportEnd::Reason reason);

// Why a symbol file could not be loaded: "cannot_open", "no_memory",
// "cannot_read".
std::string_view load_error_name(SymbolLoadResult::Outcome outcome);

// A classification's severity, "high", "medium", "low" or "none"; its
// certainty, "certain", "likely" or "possible"; the access of the fault,
// "read", "write", "execute" or "unknown".
std::string_view severity_name(Severity severity);
std::string_view rule_certainty_name(RuleCertainty certainty);
std::string_view fault_access_name(FaultAccess access);

}  // namespace qmx
