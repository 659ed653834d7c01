/*
 * Turns the enumerated values and exception codes of a record into fixed text for the views.
 * Exception codes are looked up by binary search in a sorted constant table and may have no name;
 * every other function chooses among literals and always returns one. Nothing here allocates or
 * keeps state, and the returned views refer to literals that last for the whole run.
 */
#include "model/value_names.h"

#include <algorithm>
#include <array>

namespace qmx {

namespace {

// One row of the exception table. The name views a string literal, so handing out a copy of it is
// cheap and cannot dangle.
struct NamedCode {
    std::uint32_t code;
    std::string_view name;
};

// The exception codes a Win32 process can take, by their names in the
// Windows headers; sorted by code.
constexpr std::array<NamedCode, 27> EXCEPTION_NAMES{{
    {0x80000001, "EXCEPTION_GUARD_PAGE"},           {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {0x80000003, "EXCEPTION_BREAKPOINT"},           {0x80000004, "EXCEPTION_SINGLE_STEP"},
    {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},     {0xC0000006, "EXCEPTION_IN_PAGE_ERROR"},
    {0xC0000008, "EXCEPTION_INVALID_HANDLE"},       {0xC0000017, "STATUS_NO_MEMORY"},
    {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},  {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "EXCEPTION_INVALID_DISPOSITION"},  {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND"}, {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT"},   {0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION"},
    {0xC0000091, "EXCEPTION_FLT_OVERFLOW"},         {0xC0000092, "EXCEPTION_FLT_STACK_CHECK"},
    {0xC0000093, "EXCEPTION_FLT_UNDERFLOW"},        {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "EXCEPTION_INT_OVERFLOW"},         {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"},
    {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},       {0xC000013A, "STATUS_CONTROL_C_EXIT"},
    {0xC00002B4, "STATUS_FLOAT_MULTIPLE_FAULTS"},   {0xC00002B5, "STATUS_FLOAT_MULTIPLE_TRAPS"},
    {0xC0000409, "STATUS_STACK_BUFFER_OVERRUN"},
}};

// The binary search in exception_name is only right on a sorted table, so a row added in the wrong
// place stops the build instead of making some codes impossible to find. Equal neighbours would
// pass this check, and the search would then return the first of them.
static_assert(std::is_sorted(EXCEPTION_NAMES.begin(), EXCEPTION_NAMES.end(),
                             [](const NamedCode& a, const NamedCode& b) { return a.code < b.code; }));

}  // namespace

// Takes a logarithmic number of steps through the table. The comparison takes a row on the left
// and a bare code on the right, as lower_bound requires, so no NamedCode has to be built for the
// search.
std::optional<std::string_view> exception_name(std::uint32_t code) {
    const auto found = std::lower_bound(EXCEPTION_NAMES.begin(), EXCEPTION_NAMES.end(), code,
                                        [](const NamedCode& named, std::uint32_t c) { return named.code < c; });
    // lower_bound gives the first row whose code is not below the one sought, which need not be
    // equal. For 0xC0000007 it stops at the row of 0xC0000008, the codes differ and there is no
    // name; for 0xC0000500 it reaches the end, which must be tested first because it cannot be
    // dereferenced.
    if (found == EXCEPTION_NAMES.end() || found->code != code) return std::nullopt;
    return found->name;
}

// The enumerator without a return of its own breaks out to the last line, so every path returns a
// value. With no default label, compilers that check switches can warn when a new enumerator has
// no case here. The other switches without a default work the same way.
std::string_view access_kind_name(AccessKind kind) {
    switch (kind) {
        case AccessKind::read:
            return "read";
        case AccessKind::write:
            return "write";
        case AccessKind::execute:
            return "execute";
        case AccessKind::unknown:
            break;
    }
    return "unknown";
}

std::string_view cause_kind_name(CauseKind kind) {
    switch (kind) {
        case CauseKind::null_pointer:
            return "null_pointer";
        case CauseKind::execute_fault:
            return "execute_fault";
        case CauseKind::stack_overflow:
            break;
    }
    // Reached for stack_overflow, but also for a kind that has no case above, so a new kind needs
    // its own case or it would be reported as a stack overflow.
    return "stack_overflow";
}

std::string_view certainty_name(Certainty certainty) {
    switch (certainty) {
        case Certainty::certain:
            return "certain";
        case Certainty::likely:
            return "likely";
        case Certainty::possible:
            break;
    }
    return "possible";
}

// The text names what a cause was concluded from, not the cause itself; cause_kind_name gives
// that.
std::string_view evidence_name(CauseEvidence evidence) {
    switch (evidence) {
        case CauseEvidence::exception_code:
            return "exception_code";
        case CauseEvidence::access_below_stack_pointer:
            return "access_below_stack_pointer";
        case CauseEvidence::operand_and_access_address:
            return "operand_and_access_address";
        case CauseEvidence::access_address:
            return "access_address";
        case CauseEvidence::fetch_at_eip:
            return "fetch_at_eip";
        case CauseEvidence::instruction_exception:
            break;
    }
    return "instruction_exception";
}

// Only lookahead is tested, so any other kind reads as "entry"; a third kind would need a test of
// its own, and no switch warning would point here.
std::string_view frame_kind_name(FrameKind kind) { return kind == FrameKind::lookahead ? "lookahead" : "entry"; }

// As with frame kinds, one value is tested and the other name stands for all the rest.
std::string_view invalid_frame_name(InvalidFrame reason) {
    return reason == InvalidFrame::misaligned ? "misaligned" : "not_above_previous";
}

std::string_view record_element_name(RecordElement element) {
    switch (element) {
        case RecordElement::exception_record:
            return "exception_record";
        case RecordElement::context_record:
            return "context_record";
        case RecordElement::module_entry:
            return "module_entry";
        case RecordElement::code_dump:
            return "code_dump";
        case RecordElement::frame_list:
            return "frame_list";
        case RecordElement::stack_dump:
            break;
    }
    return "stack_dump";
}

std::string_view record_element_words(RecordElement element) {
    switch (element) {
        case RecordElement::exception_record:
            return "exception record";
        case RecordElement::context_record:
            return "context record";
        case RecordElement::module_entry:
            // The words differ from the identifier here: a cut within a module entry is told to
            // the reader as one in the module list, just as frame_list below becomes "call chain".
            return "module list";
        case RecordElement::code_dump:
            return "code dump";
        case RecordElement::frame_list:
            return "call chain";
        case RecordElement::stack_dump:
            break;
    }
    return "stack dump";
}

std::string_view end_reason_name(ReportEnd::Reason reason) {
    switch (reason) {
        case ReportEnd::Reason::end_of_file:
            return "end_of_file";
        case ReportEnd::Reason::cut_short:
            return "cut_short";
        case ReportEnd::Reason::version_mode:
            return "version_mode";
        case ReportEnd::Reason::write_failure:
            break;
    }
    return "write_failure";
}

std::string_view load_error_name(SymbolLoadResult::Outcome outcome) {
    switch (outcome) {
        case SymbolLoadResult::Outcome::cannot_open:
            return "cannot_open";
        case SymbolLoadResult::Outcome::no_memory:
            return "no_memory";
        // The default takes in every outcome but the two above, so the answer only means something
        // for a load that failed. It also keeps compilers from warning about a new outcome, which
        // would read as "cannot_read" until it gets a case.
        default:
            break;
    }
    return "cannot_read";
}

std::string_view severity_name(Severity severity) {
    switch (severity) {
        case Severity::high:
            return "high";
        case Severity::medium:
            return "medium";
        case Severity::low:
            return "low";
        case Severity::none:
            break;
    }
    return "none";
}

// RuleCertainty is a type apart from Certainty, though both use the same three words; a change of
// wording in one function does not reach the other.
std::string_view rule_certainty_name(RuleCertainty certainty) {
    switch (certainty) {
        case RuleCertainty::certain:
            return "certain";
        case RuleCertainty::likely:
            return "likely";
        case RuleCertainty::possible:
            break;
    }
    return "possible";
}

std::string_view fault_access_name(FaultAccess access) {
    switch (access) {
        case FaultAccess::read:
            return "read";
        case FaultAccess::write:
            return "write";
        case FaultAccess::execute:
            return "execute";
        case FaultAccess::unknown:
            break;
    }
    // Gives "unknown" for a value without a case too, so an unexpected access is never shown as a
    // read, a write or an execute.
    return "unknown";
}


}  // namespace qmx
