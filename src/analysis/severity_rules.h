// The severity of a record's fault: an ordered table of rules, the first that
// matches decides. Each rule has a stable name, a severity, how sure it can
// be (its basis) and a criterion, the text that docs/severity.md shows; what
// a rule matched on goes into the classification's evidence.
//
// A rule of the exception code alone is certain. One decided from the
// decoded instruction at Eip and the registers is likely, and possible when
// the code dump or the record's own context is missing (or the instruction
// does not decode, or the context lacks a register its memory operands are
// made of) so that it falls back on the exception record: the access kind
// and address of an access violation, the exception address for Eip.
// A rule that needs the registers or the decoded instruction and has nothing
// to fall back on (Eip inside the stack dump, the class of the instruction)
// is likely.
//
// The near-null bound is NEAR_NULL_BOUND unless the run sets another
// (--near-null=BYTES); the 4 KiB windows (below Esp, around a fill value)
// are fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analysis/access_rules.h"
#include "model/classification.h"
#include "model/record.h"
#include "model/value_names.h"
#include "decoder/instruction_decoder.h"
#include "trapfile/layouts.h"

namespace qmx {

inline constexpr std::uint32_t NEAR_NULL_BOUND = 0x10000;
inline constexpr std::uint32_t FILL_WINDOW = 0x1000;

// The facts of one record that the rules look at.
struct SeverityFacts {
    std::optional<EXCEPTION_RECORD> exception;
    std::optional<CONTEXT> registers;  // the record's own context record
    // The instruction at Eip: its memory operands and class as the decoder
    // gives them, when the code dump holds its first byte, and its text as
    // the listing writes it.
    std::optional<MemoryOperandResult> operands;
    InstructionClass instruction_class = InstructionClass::other;
    std::optional<std::string> instruction_text;
    // The stack dump: its first word's address (Esp) and its size in bytes.
    std::optional<std::uint32_t> stack_address;
    std::uint64_t stack_bytes = 0;
    std::uint32_t near_null_bound = NEAR_NULL_BOUND;
};

enum class RuleBasis {
    exception_code,  // certain
    registers,       // likely: needs the registers (and the decoded instruction), no fallback
    instruction,     // likely; possible without the code dump or the context ("likely, else possible")
    fallback,        // possible: what no other rule took
};

struct RuleInput;
struct RuleMatch;

struct SeverityRule {
    std::string_view name;
    std::string_view criterion;  // as docs/severity.md writes it
    Severity severity;
    RuleBasis basis;
    bool (*matches)(const RuleInput& input, RuleMatch& match);
};

// The rules in the order they are tried.
std::span<const SeverityRule> severity_rules();

// The first rule that matches; every record gets one (no-exception for a
// record without an exception record, unknown when nothing else applies).
Classification classify(const SeverityFacts& facts);

// The facts of a record, with the memory operands of the instruction at its
// own Eip as decoded from its code dump (operands_at).
SeverityFacts severity_facts(const RecordModel& record, const std::optional<MemoryOperandResult>& operands,
                             std::uint32_t near_null_bound);

// The certainty a basis gives, as the docs' table writes it.
std::string_view basis_certainty_text(RuleBasis basis);

}  // namespace qmx
