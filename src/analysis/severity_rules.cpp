/*
 * Turns the facts of one record into a classification by trying an ordered table of match
 * functions until one accepts. The facts are first gathered from the record, then boiled down to a
 * single input that the match functions share and do not change: code, access, address, Eip, Esp
 * and the operand that faulted. A match function that accepts fills in a summary and evidence,
 * while the table row supplies name, severity and basis. Many rows are narrower cases of later
 * ones, so the order of the table is part of the logic.
 */
#include "analysis/severity_rules.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "analysis/access_rules.h"
#include "analysis/exception_facts.h"
#include "analysis/likely_cause.h"
#include "analysis/record_rules.h"
#include "model/value_names.h"

namespace qmx {

namespace {

// These codes are also spelled out by hand in the criterion texts of RULES, so a change here needs
// the same change there. The access violation code has no row of its own; other_exception uses it
// to stay away from such records.
constexpr std::uint32_t STATUS_ACCESS_VIOLATION = 0xC0000005;
constexpr std::uint32_t STATUS_STACK_BUFFER_OVERRUN = 0xC0000409;
constexpr std::uint32_t STATUS_HEAP_CORRUPTION = 0xC0000374;
constexpr std::uint32_t STATUS_ILLEGAL_INSTRUCTION = 0xC000001D;
constexpr std::uint32_t STATUS_PRIVILEGED_INSTRUCTION = 0xC0000096;
constexpr std::uint32_t STATUS_STACK_OVERFLOW = 0xC00000FD;
constexpr std::uint32_t STATUS_INTEGER_DIVIDE_BY_ZERO = 0xC0000094;
constexpr std::uint32_t STATUS_FLOAT_DIVIDE_BY_ZERO = 0xC000008E;
constexpr std::uint32_t STATUS_BREAKPOINT = 0x80000003;

struct FillValue {
    std::uint32_t value;
    std::string_view name;
};
// Serves as a template argument of fill_rule, so that one matching routine can stand behind
// several rows of the table.
enum class FillKind { freed, uninitialised, guard };

// The values heaps, debug run-times and compilers fill memory with.
constexpr std::array<FillValue, 3> FREED_FILLS{{
    {0xFEEEFEEE, "freed-heap fill"},
    {0xDDDDDDDD, "dead-memory fill"},
    {0xF0F0F0F0, "freed-memory fill"},
}};
constexpr std::array<FillValue, 3> UNINITIALISED_FILLS{{
    {0xCDCDCDCD, "clean-memory fill"},
    {0xCCCCCCCC, "uninitialised-stack fill"},
    {0xBAADF00D, "uninitialised-heap fill"},
}};
constexpr std::array<FillValue, 2> GUARD_FILLS{{
    {0xFDFDFDFD, "guard-bytes fill"},
    {0xABABABAB, "end-of-block guard fill"},
}};

// The spans point at constants with static storage, so they stay valid after the return. Order
// within an array matters when two windows could both hold a value, as fill_pattern takes the
// first hit.
std::span<const FillValue> fills_of(FillKind kind) {
    switch (kind) {
        case FillKind::freed:
            return FREED_FILLS;
        case FillKind::uninitialised:
            return UNINITIALISED_FILLS;
        case FillKind::guard:
            break;
    }
    return GUARD_FILLS;
}

std::string hex8(std::uint32_t value) {
    // Eight digits and the ending NUL need 9 bytes, so a 32-bit value cannot be cut short here.
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string hex_number(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// The operand as the listing writes its address: "[esi+ecx*4+0x8]",
// "fs:[0x18]".
std::string operand_text(const MemoryOperand& operand) {
    std::string text;
    if (operand.segment == X86Segment::fs) text = "fs:";
    if (operand.segment == X86Segment::gs) text = "gs:";
    text += "[";
    std::string inner;
    if (operand.base != X86Register::none) inner = register_name(operand.base);
    if (operand.index != X86Register::none) {
        if (!inner.empty()) inner += "+";
        inner += std::string(register_name(operand.index)) + "*" + std::to_string(operand.scale);
    }
    // The sign is only for display beside a register: FFFFFFFC becomes -4 and prints as "-0x4",
    // because 0 - FFFFFFFC wraps to 4. Without base or index the displacement is a whole address
    // and stays unsigned, and a 0 is then printed too, so the brackets are never empty.
    const auto displacement = static_cast<std::int32_t>(operand.displacement);
    if (inner.empty()) {
        inner = hex_number(operand.displacement);
    } else if (displacement < 0) {
        inner += "-" + hex_number(0u - operand.displacement);
    } else if (displacement > 0) {
        inner += "+" + hex_number(operand.displacement);
    }
    return text + inner + "]";
}

// The evidence has its own enumeration, so the decoded access kind is translated value by value;
// unknown stays unknown.
FaultAccess fault_access(AccessKind kind) {
    switch (kind) {
        case AccessKind::read:
            return FaultAccess::read;
        case AccessKind::write:
            return FaultAccess::write;
        case AccessKind::execute:
            return FaultAccess::execute;
        case AccessKind::unknown:
            break;
    }
    return FaultAccess::unknown;
}

}  // namespace

// What every rule reads, worked out once from the facts.
struct RuleInput {
    explicit RuleInput(const SeverityFacts& facts) : facts(facts) {}
    // A reference, not a copy: the facts must outlive this object. classify keeps to that by using
    // it only while its own argument is alive.
    const SeverityFacts& facts;
    std::optional<std::uint32_t> code;  // none: no exception record
    std::optional<AccessKind> access;   // of an access violation
    // Address of the access as the exception record gives it, not one computed from registers.
    std::optional<std::uint32_t> address;
    std::optional<std::uint32_t> eip;
    bool eip_from_context = false;
    // Set only when the context has the control group; there is no fallback, so write_below_esp
    // cannot match without it.
    std::optional<std::uint32_t> esp;
    // The instruction at Eip decoded, with the registers it needs in the context.
    bool decoded = false;
    // The memory operand whose bytes hold the access address, as it
    // addresses memory (faulting_operand).
    std::optional<MemoryOperand> faulting;
    // Both values stay empty when no faulting operand was found or the operand lacks that
    // register, so readers test them before use.
    std::optional<std::uint32_t> base_value;
    std::optional<std::uint32_t> index_value;

    bool control_flow() const {
        const InstructionClass c = facts.instruction_class;
        return c == InstructionClass::call_through_memory || c == InstructionClass::jmp_through_memory ||
               c == InstructionClass::ret;
    }
    // The bound itself is excluded: with 0x10000, 0000FFFF is near null and 00010000 is not. A
    // bound of 0 makes nothing near null.
    bool near_null(std::uint32_t value) const { return value < facts.near_null_bound; }
};

// Filled by the rule that accepts. Its contents count only when the match function returned true.
struct RuleMatch {
    std::string summary;
    RuleEvidence evidence;
};

namespace {

// Whether the context holds every register the instruction's memory
// operands are made of: with the control group alone, an instruction that
// addresses memory through Esp or Ebp alone (push, call, ret, a local
// variable) has them all. A register of no context (of 16-bit addressing, a
// vector index) does not count: its operand has no address, whatever the
// context holds.
bool operand_registers_in(const MemoryOperandResult& operands, const CONTEXT& c) {
    const auto known = [&](X86Register reg) {
        return reg == X86Register::none || reg == X86Register::other || register_value(c, reg).has_value();
    };
    // The second limit keeps the index inside the array even if count is larger. With no memory
    // operands the loop does not run and the answer is true, so a register-only instruction can
    // still count as decoded.
    for (std::size_t i = 0; i < operands.count && i < MAX_MEMORY_OPERANDS; ++i) {
        if (!known(operands.operands[i].base) || !known(operands.operands[i].index)) return false;
    }
    return true;
}

// Fills the input in order of dependence: exception record, then Eip and Esp, then decoded, then
// the faulting operand. Each early return leaves the later fields empty, and the rules read an
// empty field as "not known".
RuleInput rule_input(const SeverityFacts& facts) {
    RuleInput in(facts);
    // Without an exception record even an existing context is ignored, which leaves code empty for
    // no_exception to find.
    if (!facts.exception) return in;
    const EXCEPTION_RECORD& e = *facts.exception;
    in.code = e.ExceptionCode;
    in.access = access_kind(e);
    in.address = access_address(e);
    const std::optional<CONTEXT>& c = facts.registers;
    if (c && has_control_group(c->ContextFlags)) {
        in.eip = c->Eip;
        in.eip_from_context = true;
        in.esp = c->Esp;
    } else {
        // The exception address lets execute_fault still recognise a fetch at Eip, but
        // eip_from_context stays false, and so does decoded.
        in.eip = e.ExceptionAddress;
    }
    // All four conditions are needed: operands decoded at some address are of use only if that
    // address is the context's Eip and their registers can be read from the same context.
    in.decoded = in.eip_from_context && facts.operands && facts.operands->status != MemoryOperandStatus::undecodable &&
                 operand_registers_in(*facts.operands, *c);
    if (!in.decoded || !in.address) return in;
    // The search compares operands with the access address, so it needs both. It may find nothing,
    // and then the evidence has no operand and the fill rules can match on the address alone.
    if (const std::optional<FaultingOperand> found = faulting_operand(*facts.operands, *c, *in.address)) {
        const MemoryOperand& operand = found->operand;
        in.faulting = operand;
        if (operand.base != X86Register::none) in.base_value = register_value(*c, operand.base);
        if (operand.index != X86Register::none) in.index_value = register_value(*c, operand.index);
    }
    return in;
}

// The name is added only for codes that have one; otherwise the eight digits stand alone.
std::string code_words(std::uint32_t code) {
    std::string words = "exception " + hex8(code);
    if (const std::optional<std::string_view> name = exception_name(code)) words += " " + std::string(*name);
    return words;
}

// The kind's name, and "access" where it is not known.
std::string_view access_word(AccessKind kind) {
    return kind == AccessKind::unknown ? "access" : access_kind_name(kind);
}

// The evidence of an access violation: the instruction, the faulting operand
// with its registers, the access.
RuleEvidence access_evidence(const RuleInput& in) {
    RuleEvidence evidence;
    evidence.code = in.code;
    evidence.eip = in.eip;
    // The text is left out when the instruction did not count as decoded, even if the listing has
    // a line for it, so evidence never shows an instruction the rules did not rely on.
    if (in.decoded) evidence.instruction = in.facts.instruction_text;
    if (in.access) evidence.access = fault_access(*in.access);
    evidence.access_address = in.address;
    if (in.faulting) {
        evidence.operand = operand_text(*in.faulting);
        if (in.faulting->base != X86Register::none) {
            evidence.base_register = std::string(register_name(in.faulting->base));
            evidence.base_value = in.base_value;
        }
        if (in.faulting->index != X86Register::none) {
            evidence.index_register = std::string(register_name(in.faulting->index));
            evidence.index_value = in.index_value;
        }
    }
    return evidence;
}

// "write of 00000010 through eax = 00000000"
std::string access_words(const RuleInput& in) {
    // Needs access and address to be set, which is for the caller to ensure. The register part is
    // optional and names the base only, never the index.
    std::string words = std::string(access_word(*in.access)) + " of " + hex8(*in.address);
    if (in.faulting && in.faulting->base != X86Register::none && in.base_value) {
        words += " through " + std::string(register_name(in.faulting->base)) + " = " + hex8(*in.base_value);
    }
    return words;
}

// An empty code compares unequal to any number, so a record without an exception fails here.
// Nothing is written to match before the test has passed.
bool exception_code_is(const RuleInput& in, RuleMatch& match, std::uint32_t code) {
    if (in.code != code) return false;
    match.evidence.code = code;
    match.summary = code_words(code);
    return true;
}

// The table holds plain function pointers, which cannot carry an argument, so the code is baked in
// as a template parameter.
template <std::uint32_t Code>
bool code_rule(const RuleInput& in, RuleMatch& match) {
    return exception_code_is(in, match, Code);
}

// Looks at Eip only and accepts any exception code, so a breakpoint raised from inside the stack
// dump is caught here as well. An empty dump never matches, because no distance is below 0 bytes.
bool execute_in_stack(const RuleInput& in, RuleMatch& match) {
    const std::optional<std::uint32_t>& stack = in.facts.stack_address;
    // Compared without wrapping around 0: the dump's words lie from Esp up
    // to the end of the address space at most.
    if (!in.code || !in.eip_from_context || !stack || *in.eip < *stack ||
        std::uint64_t{*in.eip - *stack} >= in.facts.stack_bytes) {
        return false;
    }
    // The summary shows the last byte inside, the evidence the first address past it. A dump of
    // 0x40 bytes at 0012FF00 ends at 0012FF3F, with bound 0012FF40. The sum is made in 64 bits
    // because a dump reaching the top of memory gives 100000000, which 32 bits would turn into 0.
    const std::uint64_t last = std::min<std::uint64_t>(std::uint64_t{*stack} + in.facts.stack_bytes - 1, 0xFFFFFFFF);
    match.evidence.code = in.code;
    match.evidence.eip = in.eip;
    match.evidence.bound = std::uint64_t{*stack} + in.facts.stack_bytes;
    match.summary = "eip " + hex8(*in.eip) + " inside the dumped stack (" + hex8(*stack) + " to " +
                    hex8(static_cast<std::uint32_t>(last)) + ")";
    return true;
}

// An execute access, or an access at Eip itself that is no write: the fetch
// of the instruction faulted.
bool is_execute_fault(const RuleInput& in) {
    if (!in.access || !in.address) return false;
    // A read or unknown access at exactly Eip counts too, since a fetch may be reported that way.
    // A write is kept out because an instruction can write to its own address.
    return *in.access == AccessKind::execute || (*in.access != AccessKind::write && in.eip && *in.address == *in.eip);
}

// Returns true so that execute_fault can chain it after its test. Call it only once
// is_execute_fault has held, as it reads access and address unchecked.
bool execute_words(const RuleInput& in, RuleMatch& match) {
    match.evidence = access_evidence(in);
    match.summary = "execute of " + hex8(*in.address) + (*in.access == AccessKind::execute ? "" : ", the fetch at eip");
    return true;
}

// Must stand before execute_fault in the table, which accepts the same faults without the bound
// and would rate them higher.
bool execute_near_null(const RuleInput& in, RuleMatch& match) {
    if (!is_execute_fault(in) || !in.near_null(*in.address)) return false;
    execute_words(in, match);
    match.evidence.bound = in.facts.near_null_bound;
    match.summary += ", below " + hex8(in.facts.near_null_bound);
    return true;
}

bool execute_fault(const RuleInput& in, RuleMatch& match) { return is_execute_fault(in) && execute_words(in, match); }

bool stack_overflow_code(const RuleInput& in, RuleMatch& match) {
    return exception_code_is(in, match, STATUS_STACK_OVERFLOW);
}

bool write_below_esp(const RuleInput& in, RuleMatch& match) {
    if (in.access != AccessKind::write || !in.esp) return false;
    // The distance comes back only when the address lies in the window below Esp; an empty result
    // means this write is no sign of a stack running out.
    const std::optional<std::uint32_t> below = bytes_below_esp(*in.esp, *in.address);
    if (!below) return false;
    match.evidence = access_evidence(in);
    match.evidence.bound = STACK_WINDOW;
    // The word "push" is used only when the instruction counts as decoded; the match itself does
    // not depend on it.
    match.summary =
        (in.facts.instruction_class == InstructionClass::push && in.decoded ? "push: write of " : "write of ") +
        hex8(*in.address) + ", " + std::to_string(*below) + " bytes below esp = " + hex8(*in.esp);
    return true;
}

// The fill value of the kind that the faulting operand's base register
// holds (fill <= v < fill + 4 KiB) or that the access address lies around
// (fill - 4 KiB <= a < fill + 4 KiB).
bool fill_pattern(const RuleInput& in, RuleMatch& match, FillKind kind, bool severe) {
    if (in.access != AccessKind::read && in.access != AccessKind::write) return false;
    // Each fault belongs to exactly one of the two rows of a kind: a write or control-flow
    // instruction to the severe one, another read to the other.
    if (severe != (*in.access == AccessKind::write || in.control_flow())) return false;
    // The base register is tried for every fill before the address is tried for any, as it is the
    // closer evidence. Unsigned subtraction makes one comparison test both ends: FEEEFEF6 -
    // FEEEFEEE = 8 is inside, while a value just below the fill wraps to a huge number and fails.
    for (const FillValue& fill : fills_of(kind)) {
        if (in.faulting && in.faulting->base != X86Register::none && in.base_value &&
            *in.base_value - fill.value < FILL_WINDOW) {
            match.evidence = access_evidence(in);
            match.evidence.fill = fill.value;
            match.evidence.fill_name = fill.name;
            match.evidence.bound = FILL_WINDOW;
            match.summary = std::string(access_word(*in.access)) + " through " +
                            std::string(register_name(in.faulting->base)) + " = " + hex8(*in.base_value) + " (" +
                            std::string(fill.name) + ")";
            return true;
        }
    }
    for (const FillValue& fill : fills_of(kind)) {
        // The window starts 4 KiB below the fill and is 8 KiB long, so negative offsets from a
        // filled pointer count too. For DDDDDDE1 the start is DDDDCDDD and the distance 1004,
        // below 2000 (all hexadecimal).
        if (*in.address - (fill.value - FILL_WINDOW) < 2 * FILL_WINDOW) {
            match.evidence = access_evidence(in);
            match.evidence.fill = fill.value;
            match.evidence.fill_name = fill.name;
            match.evidence.bound = FILL_WINDOW;
            match.summary =
                std::string(access_word(*in.access)) + " of " + hex8(*in.address) + " (" + std::string(fill.name) + ")";
            return true;
        }
    }
    return false;
}

template <FillKind Kind, bool Severe>
bool fill_rule(const RuleInput& in, RuleMatch& match) {
    return fill_pattern(in, match, Kind, Severe);
}

// Shared by the read and write rules. An empty access equals no kind and fails first, before the
// address is read.
bool plain_access(const RuleInput& in, RuleMatch& match, AccessKind kind, bool near_null_only) {
    if (in.access != kind || (near_null_only && !in.near_null(*in.address))) return false;
    match.evidence = access_evidence(in);
    match.summary = access_words(in);
    if (near_null_only) match.evidence.bound = in.facts.near_null_bound;
    return true;
}

// The instruction class decides here, so a decoded instruction is required and a record without
// one goes on to the ordinary read rules. The listing text, when there is one, is put before the
// summary that plain_access has just written.
bool control_flow_read(const RuleInput& in, RuleMatch& match, bool near_null_only) {
    if (!in.decoded || !in.control_flow() || !plain_access(in, match, AccessKind::read, near_null_only)) return false;
    if (in.facts.instruction_text) match.summary = *in.facts.instruction_text + ": " + match.summary;
    return true;
}

bool control_flow_read_near_null(const RuleInput& in, RuleMatch& match) { return control_flow_read(in, match, true); }
bool control_flow_read_any(const RuleInput& in, RuleMatch& match) { return control_flow_read(in, match, false); }
bool write_near_null(const RuleInput& in, RuleMatch& match) { return plain_access(in, match, AccessKind::write, true); }
bool write_fault(const RuleInput& in, RuleMatch& match) { return plain_access(in, match, AccessKind::write, false); }
bool read_near_null(const RuleInput& in, RuleMatch& match) { return plain_access(in, match, AccessKind::read, true); }
bool read_fault(const RuleInput& in, RuleMatch& match) { return plain_access(in, match, AccessKind::read, false); }

// Comes before read_near_null in the table, so a repeated string read near null is rated medium,
// not low.
bool block_move_read(const RuleInput& in, RuleMatch& match) {
    if (!in.decoded || in.facts.instruction_class != InstructionClass::rep_string ||
        !plain_access(in, match, AccessKind::read, false)) {
        return false;
    }
    if (in.facts.instruction_text) match.summary = *in.facts.instruction_text + ": " + match.summary;
    return true;
}

// At most one of the two calls writes to match, since a failing call leaves it untouched.
bool divide_by_zero(const RuleInput& in, RuleMatch& match) {
    return exception_code_is(in, match, STATUS_INTEGER_DIVIDE_BY_ZERO) ||
           exception_code_is(in, match, STATUS_FLOAT_DIVIDE_BY_ZERO);
}

bool other_exception(const RuleInput& in, RuleMatch& match) {
    // Access violations are turned away so that one with no usable access kind reaches the last
    // rule. The code is then compared with itself, merely to fill in the match.
    return in.code && *in.code != STATUS_ACCESS_VIOLATION && exception_code_is(in, match, *in.code);
}

bool no_exception(const RuleInput& in, RuleMatch& match) {
    if (in.code) return false;
    match.summary = "no exception record";
    return true;
}

// Always true, which is what ends the search in classify. In the table's order only access
// violations get this far: other codes and a missing code are taken by the rows just above.
bool unknown(const RuleInput& in, RuleMatch& match) {
    match.evidence = access_evidence(in);
    match.summary = in.code ? code_words(*in.code) + ", of no rule" : "no rule applies";
    return true;
}

// The pieces join as adjacent string literals, so both arguments must be literals too.
#define QMX_FILL_CRITERION(values, reads)                                                    \
    "the faulting operand's base register in [fill, fill + 4 KiB) or the access address in " \
    "[fill - 4 KiB, fill + 4 KiB), fill " values "; " reads

// The first match wins, so a narrow row must precede the general one: near-null rows before their
// plain forms, fill rows before control-flow, write and read rows, named codes before
// other-exception. Two rows may share a name and differ in severity, so a name alone does not
// identify a row. A new row also changes the array size.
const std::array<SeverityRule, 27> RULES{{
    {"execute-in-stack", "Eip inside the dumped stack (from Esp to the end of the dump)", Severity::high,
     RuleBasis::registers, execute_in_stack},
    {"stack-buffer-overrun", "exception C0000409", Severity::high, RuleBasis::exception_code,
     code_rule<STATUS_STACK_BUFFER_OVERRUN>},
    {"heap-corruption", "exception C0000374", Severity::high, RuleBasis::exception_code,
     code_rule<STATUS_HEAP_CORRUPTION>},
    {"illegal-instruction", "exception C000001D", Severity::high, RuleBasis::exception_code,
     code_rule<STATUS_ILLEGAL_INSTRUCTION>},
    {"privileged-instruction", "exception C0000096", Severity::high, RuleBasis::exception_code,
     code_rule<STATUS_PRIVILEGED_INSTRUCTION>},
    {"execute-near-null", "an execute access, or a fetch that faults at Eip, below the near-null bound",
     Severity::medium, RuleBasis::instruction, execute_near_null},
    {"execute-fault", "an execute access, or a fetch that faults at Eip", Severity::high, RuleBasis::instruction,
     execute_fault},
    {"stack-exhaustion", "exception C00000FD", Severity::low, RuleBasis::exception_code, stack_overflow_code},
    {"stack-exhaustion", "a write fault within 4 KiB below Esp", Severity::low, RuleBasis::instruction,
     write_below_esp},
    {"freed-memory", QMX_FILL_CRITERION("FEEEFEEE, DDDDDDDD or F0F0F0F0", "a write or a control-flow read"),
     Severity::high, RuleBasis::instruction, fill_rule<FillKind::freed, true>},
    {"freed-memory", QMX_FILL_CRITERION("FEEEFEEE, DDDDDDDD or F0F0F0F0", "another read"), Severity::medium,
     RuleBasis::instruction, fill_rule<FillKind::freed, false>},
    {"uninitialised-memory", QMX_FILL_CRITERION("CDCDCDCD, CCCCCCCC or BAADF00D", "a write or a control-flow read"),
     Severity::high, RuleBasis::instruction, fill_rule<FillKind::uninitialised, true>},
    {"uninitialised-memory", QMX_FILL_CRITERION("CDCDCDCD, CCCCCCCC or BAADF00D", "another read"), Severity::medium,
     RuleBasis::instruction, fill_rule<FillKind::uninitialised, false>},
    {"heap-guard-bytes", QMX_FILL_CRITERION("FDFDFDFD or ABABABAB", "a write or a control-flow read"), Severity::high,
     RuleBasis::instruction, fill_rule<FillKind::guard, true>},
    {"heap-guard-bytes", QMX_FILL_CRITERION("FDFDFDFD or ABABABAB", "another read"), Severity::medium,
     RuleBasis::instruction, fill_rule<FillKind::guard, false>},
    {"control-flow-read", "a read fault of a call, jmp or ret through memory, below the near-null bound",
     Severity::medium, RuleBasis::registers, control_flow_read_near_null},
    {"control-flow-read", "a read fault of a call, jmp or ret through memory", Severity::high, RuleBasis::registers,
     control_flow_read_any},
    {"write-near-null", "a write fault below the near-null bound", Severity::medium, RuleBasis::instruction,
     write_near_null},
    {"write-fault", "a write fault", Severity::high, RuleBasis::instruction, write_fault},
    {"block-move-read", "a read fault of a rep-prefixed string instruction", Severity::medium, RuleBasis::registers,
     block_move_read},
    {"read-near-null", "a read fault below the near-null bound", Severity::low, RuleBasis::instruction, read_near_null},
    {"read-fault", "a read fault", Severity::medium, RuleBasis::instruction, read_fault},
    {"divide-by-zero", "exception C0000094 or C000008E", Severity::low, RuleBasis::exception_code, divide_by_zero},
    {"breakpoint", "exception 80000003", Severity::low, RuleBasis::exception_code, code_rule<STATUS_BREAKPOINT>},
    {"other-exception", "any other exception code", Severity::low, RuleBasis::exception_code, other_exception},
    {"no-exception", "the record has no exception record", Severity::none, RuleBasis::exception_code, no_exception},
    {"unknown", "nothing above applies (an access violation of unknown kind)", Severity::low, RuleBasis::fallback,
     unknown},
}};

#undef QMX_FILL_CRITERION

}  // namespace

std::span<const SeverityRule> severity_rules() { return RULES; }

Classification classify(const SeverityFacts& facts) {
    const RuleInput in = rule_input(facts);
    for (const SeverityRule& rule : severity_rules()) {
        // A fresh match for each rule, so nothing a rejecting rule might have written can reach
        // the result.
        RuleMatch match;
        if (!rule.matches(in, match)) continue;
        Classification result;
        result.rule = rule.name;
        result.severity = rule.severity;
        // The basis of the row sets the certainty. Only the instruction basis depends on the
        // record: write-fault is likely with a decoded instruction and merely possible from the
        // exception record alone.
        switch (rule.basis) {
            case RuleBasis::exception_code:
                result.certainty = RuleCertainty::certain;
                break;
            case RuleBasis::registers:
                result.certainty = RuleCertainty::likely;
                break;
            case RuleBasis::instruction:
                result.certainty = in.decoded ? RuleCertainty::likely : RuleCertainty::possible;
                break;
            case RuleBasis::fallback:
                result.certainty = RuleCertainty::possible;
                break;
        }
        result.summary = std::move(match.summary);
        result.evidence = std::move(match.evidence);
        // Recorded for every result, also where the rule did not use it, so a reader knows which
        // bound was in force.
        result.near_null_bound = facts.near_null_bound;
        return result;
    }
    return {};  // not reached: the last rule matches everything
}

SeverityFacts severity_facts(const RecordModel& record, const std::optional<MemoryOperandResult>& operands,
                             std::uint32_t near_null_bound) {
    SeverityFacts facts;
    facts.exception = record.exception;
    facts.registers = record.context;
    facts.near_null_bound = near_null_bound;
    if (record.stack) {
        facts.stack_address = record.stack->address;
        // Multiplied in 64 bits, since a large word count times 4 could overflow 32.
        facts.stack_bytes = 4ull * record.stack->word_count;
    }
    // Operands, class and text are taken over only together with a context Eip and a code dump.
    // Otherwise they keep their defaults, and the rules fall back on the exception record.
    if (record.context && has_control_group(record.context->ContextFlags) && record.failing_instruction &&
        record.failing_instruction->code) {
        const CodeDump& code = *record.failing_instruction->code;
        const std::uint32_t eip = record.context->Eip;
        facts.operands = operands;
        // An undecodable instruction keeps the class "other", so no rule takes it for a call or a
        // push.
        if (operands && operands->status != MemoryOperandStatus::undecodable) {
            facts.instruction_class = operands->instruction_class;
        }
        for (const ListingLine& line : code.listing.lines) {
            // The line must both start at Eip and be marked as failing; a line that meets only one
            // of these is passed over.
            if (line.address != eip || !line.failing) continue;
            facts.instruction_text = line.operands.empty() ? line.mnemonic : line.mnemonic + " " + line.operands;
        }
    }
    return facts;
}

// Describes a basis in general, so the instruction basis names both outcomes; classify picks one
// of them for a given record.
std::string_view basis_certainty_text(RuleBasis basis) {
    switch (basis) {
        case RuleBasis::exception_code:
            return "certain";
        case RuleBasis::registers:
            return "likely";
        case RuleBasis::fallback:
            return "possible";
        case RuleBasis::instruction:
            break;
    }
    return "likely, else possible";
}

}  // namespace qmx
