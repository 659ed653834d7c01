/*
 * Judges a fault by three independent rules, one each for stack overflow, null pointer and execute
 * fault, and returns the finding with the strongest certainty. Each rule reads the same FaultFacts
 * and gives nothing when a fact it needs is absent, so partial records still get whatever answer
 * they support. The helpers further down prepare those facts: module_ranges turns a module list
 * into address ranges, and operands_at decodes the instruction at Eip from the code dump.
 * Registers are read only when the flags of the context record say that their group is present.
 */
#include "analysis/likely_cause.h"

#include <array>

#include "analysis/access_rules.h"
#include "analysis/exception_facts.h"
#include "analysis/record_rules.h"

namespace qmx {

namespace {

constexpr std::uint32_t STATUS_STACK_OVERFLOW = 0xC00000FD;
constexpr std::uint32_t STATUS_ILLEGAL_INSTRUCTION = 0xC000001D;
constexpr std::uint32_t STATUS_PRIVILEGED_INSTRUCTION = 0xC0000096;
// Windows maps nothing in the lowest 64 KiB: an access there is through a
// null pointer (with an offset).
constexpr std::uint32_t NULL_PAGE_LIMIT = 0x10000;
// The base register and its value stay at their defaults here; null_pointer fills them in
// afterwards when it has an operand to name.
LikelyCause make_cause(CauseKind kind, Certainty certainty, CauseEvidence evidence, std::uint32_t address) {
    LikelyCause cause;
    cause.kind = kind;
    cause.certainty = certainty;
    cause.evidence = evidence;
    cause.address = address;
    return cause;
}

// Dereferences the exception unchecked, as the other two rules do, so find_likely_cause must turn
// away facts without one first.
std::optional<LikelyCause> stack_overflow(const FaultFacts& facts) {
    const EXCEPTION_RECORD& e = *facts.exception;
    if (e.ExceptionCode == STATUS_STACK_OVERFLOW) {
        // The exception code alone settles the cause, so a missing Esp doesn't weaken it; the
        // address is then given as 0.
        const bool esp_known = facts.registers && has_control_group(facts.registers->ContextFlags);
        return make_cause(CauseKind::stack_overflow, Certainty::certain, CauseEvidence::exception_code,
                          esp_known ? facts.registers->Esp : 0);
    }
    // An exception other than an access violation has no access address and ends the rule here.
    const std::optional<std::uint32_t> access = access_address(e);
    if (!access || !facts.registers || !has_control_group(facts.registers->ContextFlags)) return std::nullopt;
    if (!bytes_below_esp(facts.registers->Esp, *access)) return std::nullopt;
    return make_cause(CauseKind::stack_overflow, Certainty::likely, CauseEvidence::access_below_stack_pointer, *access);
}

std::optional<LikelyCause> null_pointer(const FaultFacts& facts) {
    const EXCEPTION_RECORD& e = *facts.exception;
    const std::optional<AccessKind> kind = access_kind(e);
    const std::optional<std::uint32_t> access = access_address(e);
    if (!kind || !access || *kind == AccessKind::execute || *access >= NULL_PAGE_LIMIT) return std::nullopt;
    // A fault of the instruction fetch itself is an execute fault.
    if (facts.registers && has_control_group(facts.registers->ContextFlags) && facts.registers->Eip == *access) {
        // Left to execute_fault, which accepts such a fetch when Eip lies outside the known
        // modules.
        return std::nullopt;
    }
    if (facts.operands && facts.registers) {
        const std::optional<FaultingOperand> found = faulting_operand(*facts.operands, *facts.registers, *access);
        // The operand's start is tested too, as it can differ from the byte that faulted. For a
        // read through [ecx+8] with ecx 0, both are 8, and the cause names ecx with the value 0.
        if (found && found->address < NULL_PAGE_LIMIT) {
            LikelyCause cause = make_cause(CauseKind::null_pointer, Certainty::likely,
                                           CauseEvidence::operand_and_access_address, *access);
            // An operand without a base register, such as a plain absolute address, has no
            // register to blame.
            if (found->operand.base != X86Register::none) {
                cause.base_register = std::string(register_name(found->operand.base));
                cause.base_value = register_value(*facts.registers, found->operand.base);
            }
            return cause;
        }
    }
    return make_cause(CauseKind::null_pointer, Certainty::possible, CauseEvidence::access_address, *access);
}

std::optional<LikelyCause> execute_fault(const FaultFacts& facts) {
    if (!facts.registers || !has_control_group(facts.registers->ContextFlags)) return std::nullopt;
    const std::uint32_t eip = facts.registers->Eip;
    if (facts.modules.holds(eip)) return std::nullopt;
    const EXCEPTION_RECORD& e = *facts.exception;
    const std::optional<std::uint32_t> access = access_address(e);
    const std::optional<AccessKind> kind = access_kind(e);
    // Only a write is ruled out: without data-execution prevention the processor reports a failed
    // fetch as a read, not as an execute access.
    if (access && *access == eip && kind != AccessKind::write) {
        // Eip may lie in a module whose range could not be told, so one such module lowers the
        // certainty.
        const Certainty certainty = facts.modules.some_range_unknown ? Certainty::possible : Certainty::likely;
        return make_cause(CauseKind::execute_fault, certainty, CauseEvidence::fetch_at_eip, eip);
    }
    if (e.ExceptionCode == STATUS_ILLEGAL_INSTRUCTION || e.ExceptionCode == STATUS_PRIVILEGED_INSTRUCTION) {
        return make_cause(CauseKind::execute_fault, Certainty::possible, CauseEvidence::instruction_exception, eip);
    }
    return std::nullopt;
}

// A lower number is a stronger certainty.
int rank(Certainty certainty) {
    switch (certainty) {
        case Certainty::certain:
            return 0;
        case Certainty::likely:
            return 1;
        case Certainty::possible:
            break;
    }
    return 2;
}

}  // namespace

// The value of a register the context record holds, when its group is there.
std::optional<std::uint32_t> register_value(const CONTEXT& c, X86Register reg) {
    const bool integer = has_integer_group(c.ContextFlags);
    const bool control = has_control_group(c.ContextFlags);
    switch (reg) {
        case X86Register::eax:
            return integer ? std::optional(c.Eax) : std::nullopt;
        case X86Register::ecx:
            return integer ? std::optional(c.Ecx) : std::nullopt;
        case X86Register::edx:
            return integer ? std::optional(c.Edx) : std::nullopt;
        case X86Register::ebx:
            return integer ? std::optional(c.Ebx) : std::nullopt;
        case X86Register::esi:
            return integer ? std::optional(c.Esi) : std::nullopt;
        case X86Register::edi:
            return integer ? std::optional(c.Edi) : std::nullopt;
        case X86Register::esp:
            return control ? std::optional(c.Esp) : std::nullopt;
        case X86Register::ebp:
            return control ? std::optional(c.Ebp) : std::nullopt;
        case X86Register::none:
            // An absent base or index counts as 0, so effective_address can add it without a
            // special case.
            return 0;
        case X86Register::other:
            break;
    }
    return std::nullopt;
}

// base + index * scale + displacement, wrapping at 32 bits; none when a
// register's value is not in the context record, or for thread data (fs:,
// gs:), whose segment base is not zero.
std::optional<std::uint32_t> effective_address(const MemoryOperand& operand, const CONTEXT& c) {
    if (operand.segment == X86Segment::fs || operand.segment == X86Segment::gs) return std::nullopt;
    const std::optional<std::uint32_t> base = register_value(c, operand.base);
    const std::optional<std::uint32_t> index = register_value(c, operand.index);
    if (!base || !index) return std::nullopt;
    // Unsigned arithmetic gives the wrap: base 0x10 with a displacement of -8 comes to 8.
    return *base + *index * operand.scale + operand.displacement;
}

// False means only that no known range holds the address; some_range_unknown has to be consulted
// as well.
bool ModuleRanges::holds(std::uint32_t address) const {
    for (const ModuleRange& range : ranges) {
        if (range.holds(address)) return true;
    }
    return false;
}

ModuleRanges module_ranges(const ModuleList& list, const ModuleRanges& earlier) {
    if (!list.listed) return earlier;
    ModuleRanges found;
    // As address resolution counts it: from the base to the first 64 KiB
    // boundary above the last symbol.
    const auto range_of = [](std::uint32_t base, std::uint32_t last_symbol_address) {
        // A last symbol at 0x00412345 gives the end 0x00420000, and one exactly at 0x00410000
        // gives the same. In the topmost 64 KiB the sum wraps and the end becomes 0, which
        // ModuleRange reads as running to the top of memory.
        return ModuleRange{base, (last_symbol_address + 0x10000u) & 0xFFFF0000u};
    };
    if (list.executable) {
        if (list.executable->relocated) {
            found.ranges.push_back(range_of(list.executable->base, list.executable->last_symbol_address));
        } else {
            // Without relocation the base and last symbol can't be used as a range, so only the
            // gap is recorded.
            found.some_range_unknown = true;
        }
    }
    for (const ModuleLine& line : list.entries) {
        if (!line.row || line.entry.anchor_address == 0) continue;  // not in the process
        if (line.relocated) {
            found.ranges.push_back(range_of(line.base, line.last_symbol_address));
        } else {
            found.some_range_unknown = true;
        }
    }
    return found;
}

std::optional<LikelyCause> find_likely_cause(const FaultFacts& facts) {
    if (!facts.exception) return std::nullopt;
    std::optional<LikelyCause> best;
    for (const std::optional<LikelyCause>& candidate :
         {stack_overflow(facts), null_pointer(facts), execute_fault(facts)}) {
        // The strict comparison keeps the earlier candidate among equals, so the order of the list
        // above decides ties.
        if (candidate && (!best || rank(candidate->certainty) < rank(best->certainty))) best = candidate;
    }
    return best;
}

std::optional<MemoryOperandResult> operands_at(std::uint32_t eip, const CodeDump& code) {
    // An eip below the dump wraps to a huge offset: 0x401000 against a dump at 0x401010 gives
    // 0xFFFFFFF0. The single size check below thus covers both sides, and an empty dump too.
    const std::uint32_t offset = eip - code.address;
    if (offset >= code.bytes.size()) return std::nullopt;
    return decode_memory_operands(std::span<const std::uint8_t>(code.bytes).subspan(offset));
}

std::string_view register_name(X86Register reg) {
    // Indexed by the numeric value of the register, so the order here must follow that of
    // X86Register; note that esp and ebp come before esi and edi.
    static constexpr std::array<std::string_view, 10> NAMES{"",    "eax", "ecx", "edx", "ebx",
                                                            "esp", "ebp", "esi", "edi", "?"};
    return NAMES[static_cast<std::size_t>(reg)];
}

}  // namespace qmx
