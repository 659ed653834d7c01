/*
 * Relates an access address to Esp and to the decoded operands, using unsigned 32-bit arithmetic
 * throughout.
 */
#include "analysis/access_rules.h"

#include "analysis/likely_cause.h"

namespace qmx {

std::optional<std::uint32_t> bytes_below_esp(std::uint32_t esp, std::uint32_t address) {
    // The first test keeps the subtraction from wrapping. With esp 0x2000, address 0x1000 gives
    // 0x1000 and 0xFFF gives nothing.
    if (address >= esp || esp - address > STACK_WINDOW) return std::nullopt;
    return esp - address;
}

MemoryOperand addressed_operand(MemoryOperand operand) {
    if (!operand.explicit_operand && operand.base == X86Register::esp && operand.index == X86Register::none &&
        (operand.access & MEMORY_WRITE) != 0) {
        // A 4-byte push decoded at [esp] becomes [esp-4].
        operand.displacement -= operand.access_size;
    }
    return operand;
}

std::optional<FaultingOperand> faulting_operand(const MemoryOperandResult& operands, const CONTEXT& c,
                                                std::uint32_t access_address) {
    for (std::size_t i = 0; i < operands.count && i < MAX_MEMORY_OPERANDS; ++i) {
        const MemoryOperand operand = addressed_operand(operands.operands[i]);
        const std::optional<std::uint32_t> effective = effective_address(operand, c);
        if (!effective) continue;
        // An unknown size of 0 still covers one byte.
        const std::uint32_t size = operand.access_size == 0 ? 1 : operand.access_size;
        // An address below the operand wraps to a large difference, so one comparison checks both
        // ends.
        if (access_address - *effective >= size) continue;
        return FaultingOperand{operand, *effective};
    }
    return std::nullopt;
}

}  // namespace qmx
