// The likely cause of a fault, told from the exception record, the registers
// of the record's own context record, the memory operands of the instruction
// at Eip and the ranges of the modules in the process. Rules, each with its
// certainty; where several hold, the most certain wins, and among equals the
// first in this order:
//
// - stack_overflow, certain: the exception code is 0xC00000FD.
// - stack_overflow, likely: an access violation whose access address lies
//   within 4 KiB below Esp (bytes_below_esp: not wrapping around 0).
// - null_pointer, likely: the operand of the instruction at Eip whose bytes
//   hold the access violation's access address (faulting_operand; the store
//   of push, call and enter lies below Esp) addresses memory below 64 KiB.
//   The base register is named with its value.
// - null_pointer, possible: an access violation (read or write) of an address
//   below 64 KiB, without an operand that agrees (and not at Eip itself).
// - execute_fault, likely: Eip lies outside every module range and the access
//   violation is the instruction fetch itself (its access address is Eip),
//   while every module found in the process has its range known.
// - execute_fault, possible: the same while some module found in the process
//   lacks its symbol file, so that its range is unknown and Eip may lie in it;
//   and an illegal or privileged instruction with Eip outside every module.
//
// A fault elsewhere with Eip outside every module is no execute fault: Eip
// then most likely lies in a system library, which the module list does not
// hold. Segment-relative operands (fs:, gs:) address thread data, not a null
// pointer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/record.h"
#include "decoder/instruction_decoder.h"
#include "model/value_names.h"
#include "platform/win_types.h"
#include "trapfile/layouts.h"

namespace qmx {

// The address ranges of the modules found in the process, as the symbol
// files give them.
struct ModuleRange {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;  // one past the range; 0 for a range that runs to the top of memory
    bool holds(std::uint32_t address) const { return begin <= address && (end == 0 || address < end); }
};
struct ModuleRanges {
    std::vector<ModuleRange> ranges;
    // A module found in the process (or the executable) whose symbol file is
    // not loaded: where it lies is unknown.
    bool some_range_unknown = false;
    bool holds(std::uint32_t address) const;
};

// The ranges of the executable and of every entry of a module list that was
// worked out (listed); a list that was not leaves `earlier` as it was.
ModuleRanges module_ranges(const ModuleList& list, const ModuleRanges& earlier);

struct FaultFacts {
    std::optional<EXCEPTION_RECORD> exception;
    std::optional<CONTEXT> registers;             // the record's own context record
    std::optional<MemoryOperandResult> operands;  // of the instruction at Eip
    ModuleRanges modules;
};

std::optional<LikelyCause> find_likely_cause(const FaultFacts& facts);

// The memory operands of the instruction at `eip`, when the code dump holds
// its first byte; the decoder reads nothing past the dump.
std::optional<MemoryOperandResult> operands_at(std::uint32_t eip, const CodeDump& code);

// The value of a register the context record holds, when its group is
// there (0 for none).
std::optional<std::uint32_t> register_value(const CONTEXT& c, X86Register reg);

// base + index * scale + displacement, wrapping at 32 bits; none when a
// register's value is not in the context record, or for thread data (fs:,
// gs:), whose segment base is not zero.
std::optional<std::uint32_t> effective_address(const MemoryOperand& operand, const CONTEXT& c);

// The register's name as the listing writes it ("ecx").
std::string_view register_name(X86Register reg);

}  // namespace qmx
