// Rules of a faulting access that both the severity rules and the likely
// cause apply, so that the two read a fault alike: which operand of the
// instruction at Eip the access address lies in, and whether the access lies
// just below Esp, where a stack that grows past its guard page faults.
#pragma once

#include <cstdint>
#include <optional>

#include "decoder/instruction_decoder.h"
#include "trapfile/layouts.h"

namespace qmx {

// How far below Esp an access still counts as the stack growing: the guard
// page.
inline constexpr std::uint32_t STACK_WINDOW = 0x1000;

// How many bytes `address` lies below `esp` (1 to STACK_WINDOW), when it
// lies that close below it. Compared without wrapping around 0: with Esp near
// 0, an address near the top of the address space lies above it, not below.
std::optional<std::uint32_t> bytes_below_esp(std::uint32_t esp, std::uint32_t address);

// The operand as it addresses memory. The decoder gives the stack slot that
// push, call, enter, pusha and pushf store to at [esp], the value Esp has
// before the instruction; the store itself lies just below it, at esp minus
// its size. Every other operand is as decoded (pop and ret read at [esp]).
MemoryOperand addressed_operand(MemoryOperand operand);

struct FaultingOperand {
    MemoryOperand operand;      // as it addresses memory (addressed_operand)
    std::uint32_t address = 0;  // its effective address
};

// The first operand whose bytes hold the access address, with the registers
// of `c`; an operand whose address the context does not give (a register
// missing, thread data) holds none.
std::optional<FaultingOperand> faulting_operand(const MemoryOperandResult& operands, const CONTEXT& c,
                                                std::uint32_t access_address);

}  // namespace qmx
