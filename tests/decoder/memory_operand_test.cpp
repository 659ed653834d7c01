// The memory operands of an instruction, as the likely cause of a fault reads
// them: which registers address memory, how, for how many bytes, read or
// written; explicit operands first.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/instruction_decoder.h"

namespace qmx {
namespace {

// One operand in words, so that a case reads like the instruction.
std::string described(const MemoryOperand& o) {
    // Indexed by the numeric value of the register enumeration, so the order here must follow it,
    // with "no register" first. A value added in the middle would shift the names and make correct
    // results look wrong.
    static const char* const REGISTERS[] = {"-", "eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "other"};
    // The same rule holds here for the segment enumeration.
    static const char* const SEGMENTS[] = {"-", "es", "cs", "ss", "ds", "fs", "gs"};
    std::ostringstream text;
    // The stream switches to hex for the displacement and back to decimal for the access size. A
    // displacement of -4 reads as 0xfffffffc, its 32-bit two's complement, and "rw" appears when
    // both access flags are set.
    text << (o.explicit_operand ? "explicit " : "implied ") << SEGMENTS[static_cast<int>(o.segment)] << ":["
         << REGISTERS[static_cast<int>(o.base)] << "+" << REGISTERS[static_cast<int>(o.index)] << "*" << int{o.scale}
         << std::hex << "+0x" << o.displacement << std::dec << "] " << o.access_size << " bytes "
         << ((o.access & MEMORY_READ) != 0 ? "r" : "") << ((o.access & MEMORY_WRITE) != 0 ? "w" : "");
    return text.str();
}

// The operands are compared as a list, so their order counts as well as their content. An empty
// list goes with the statuses none and undecodable.
struct OperandCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    MemoryOperandStatus status;
    unsigned length;
    std::vector<std::string> operands;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failure would print the raw bytes of the struct and not the case's name.
void PrintTo(const OperandCase& c, std::ostream* out) { *out << c.name; }

// Decodes a copy of exactly `bytes`, so that a read past them shows under the
// sanitizers.
MemoryOperandResult decode(const std::vector<std::uint8_t>& bytes) {
    const std::unique_ptr<std::uint8_t[]> code(new std::uint8_t[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), code.get());
    return decode_memory_operands(std::span<const std::uint8_t>(code.get(), bytes.size()));
}

class MemoryOperands : public ::testing::TestWithParam<OperandCase> {};

// Compares status, length and every operand in one go. The described texts make a failure show the
// wrong register or size directly.
TEST_P(MemoryOperands, OfOneInstruction) {
    const OperandCase& c = GetParam();
    const MemoryOperandResult result = decode(c.bytes);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.length, c.length);
    std::vector<std::string> operands;
    // Only the first result.count entries are meant to be read, so the loop goes by the count and
    // not by the size of the storage.
    for (std::size_t i = 0; i < result.count; ++i) operands.push_back(described(result.operands[i]));
    EXPECT_EQ(operands, c.operands);
}

// The rows go from plain operands to special ones. In 89 44 8E FC the byte 8E gives base esi,
// index ecx and scale 4, and FC is the displacement -4. A push or an indirect call also writes to
// the stack, which appears as an implied operand after any explicit one. An instruction that only
// computes an address, such as lea, or only hints at one, such as a prefetch, reports none but
// keeps its length. Undecodable bytes give length 0.
const OperandCase OPERAND_CASES[] = {
    {"ReadThroughARegister", {0x8B, 0x11}, MemoryOperandStatus::found, 2, {"explicit ds:[ecx+-*0+0x0] 4 bytes r"}},
    {"ScaledIndexAndNegativeDisplacement",
     {0x89, 0x44, 0x8E, 0xFC},
     MemoryOperandStatus::found,
     4,
     {"explicit ds:[esi+ecx*4+0xfffffffc] 4 bytes w"}},
    {"ReadAndWrite", {0x83, 0x03, 0x01}, MemoryOperandStatus::found, 3, {"explicit ds:[ebx+-*0+0x0] 4 bytes rw"}},
    {"ByteAccess", {0x8A, 0x46, 0x08}, MemoryOperandStatus::found, 3, {"explicit ds:[esi+-*0+0x8] 1 bytes r"}},
    {"AbsoluteAddress",
     {0xA1, 0x10, 0x00, 0x00, 0x00},
     MemoryOperandStatus::found,
     5,
     {"explicit ds:[-+-*0+0x10] 4 bytes r"}},
    {"ThreadData",
     {0x64, 0xA1, 0x18, 0x00, 0x00, 0x00},
     MemoryOperandStatus::found,
     6,
     {"explicit fs:[-+-*0+0x18] 4 bytes r"}},
    {"StackOfAPush", {0x51}, MemoryOperandStatus::found, 1, {"implied ss:[esp+-*0+0x0] 4 bytes w"}},
    {"IndirectCallThenItsStack",
     {0xFF, 0x10},
     MemoryOperandStatus::found,
     2,
     {"explicit ds:[eax+-*0+0x0] 4 bytes r", "implied ss:[esp+-*0+0x0] 4 bytes w"}},
    {"StringCopy",
     {0xA5},
     MemoryOperandStatus::found,
     1,
     {"implied es:[edi+-*0+0x0] 4 bytes w", "implied ds:[esi+-*0+0x0] 4 bytes r"}},
    {"SixteenBitAddressing",
     {0x67, 0x8B, 0x07},
     MemoryOperandStatus::found,
     3,
     {"explicit ds:[other+-*0+0x0] 4 bytes r"}},
    {"AddressOnlyComputed", {0x8D, 0x41, 0x04}, MemoryOperandStatus::none, 3, {}},
    {"MultiByteNop", {0x0F, 0x1F, 0x40, 0x00}, MemoryOperandStatus::none, 4, {}},
    {"Prefetch", {0x0F, 0x18, 0x08}, MemoryOperandStatus::none, 3, {}},
    {"RegistersOnly", {0x85, 0xC0}, MemoryOperandStatus::none, 2, {}},
    {"CutByTheEndOfTheCode", {0x8B, 0x44, 0x8E}, MemoryOperandStatus::undecodable, 0, {}},
    {"NoBytes", {}, MemoryOperandStatus::undecodable, 0, {}},
    {"NoInstruction", {0x0F, 0xFF}, MemoryOperandStatus::undecodable, 0, {}},
};

// The case names become part of the test names, so they must be unique within the table and made
// of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, MemoryOperands, ::testing::ValuesIn(OPERAND_CASES),
                         [](const ::testing::TestParamInfo<OperandCase>& info) {
                             return std::string(info.param.name);
                         });

// The class of an instruction, which the severity of a fault may depend on.
struct ClassCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    InstructionClass instruction_class;
};

void PrintTo(const ClassCase& c, std::ostream* out) { *out << c.name; }

class InstructionClasses : public ::testing::TestWithParam<ClassCase> {};

// Status found is not required, as several classes include instructions without a memory operand,
// such as a short jump. It is enough that the bytes decode, and that all of them are used.
TEST_P(InstructionClasses, OfOneInstruction) {
    const ClassCase& c = GetParam();
    const MemoryOperandResult result = decode(c.bytes);
    EXPECT_NE(result.status, MemoryOperandStatus::undecodable);
    EXPECT_EQ(result.length, c.bytes.size());
    EXPECT_EQ(result.instruction_class, c.instruction_class);
}

// Many rows come in pairs that differ in one detail. FF 10 calls through memory, but FF D0 calls
// the address in a register and is "other". A5 alone is "other", and with the prefix F3 it is a
// repeated string instruction. The prefix by itself is not enough: F3 before a plain mov changes
// nothing, and in F2 0F 10 the F2 is part of the opcode of a vector move.
const ClassCase CLASS_CASES[] = {
    // call dword ptr [0x00401000]: through an import table.
    {"CallThroughAnAbsolutePointer", {0xFF, 0x15, 0x00, 0x10, 0x40, 0x00}, InstructionClass::call_through_memory},
    {"CallThroughARegistersPointer", {0xFF, 0x10}, InstructionClass::call_through_memory},
    // call dword ptr [ecx+0x08]: a virtual call.
    {"CallThroughATable", {0xFF, 0x51, 0x08}, InstructionClass::call_through_memory},
    {"FarCallThroughMemory", {0xFF, 0x18}, InstructionClass::call_through_memory},
    {"CallOfARegister", {0xFF, 0xD0}, InstructionClass::other},
    {"DirectCall", {0xE8, 0x10, 0x00, 0x00, 0x00}, InstructionClass::other},
    // jmp dword ptr [eax*4+0x00401000]: a switch table.
    {"JumpThroughATable", {0xFF, 0x24, 0x85, 0x00, 0x10, 0x40, 0x00}, InstructionClass::jmp_through_memory},
    {"JumpThroughAnAbsolutePointer", {0xFF, 0x25, 0x00, 0x10, 0x40, 0x00}, InstructionClass::jmp_through_memory},
    {"JumpToARegister", {0xFF, 0xE0}, InstructionClass::other},
    {"ShortJump", {0xEB, 0xFE}, InstructionClass::other},
    {"ConditionalJump", {0x74, 0x02}, InstructionClass::other},
    {"Return", {0xC3}, InstructionClass::ret},
    {"ReturnThatPopsArguments", {0xC2, 0x08, 0x00}, InstructionClass::ret},
    {"FarReturn", {0xCB}, InstructionClass::ret},
    {"RepeatedCopy", {0xF3, 0xA5}, InstructionClass::rep_string},
    {"RepeatedByteCopy", {0xF3, 0xA4}, InstructionClass::rep_string},
    {"RepeatedStore", {0xF3, 0xAB}, InstructionClass::rep_string},
    {"RepeatedCompare", {0xF3, 0xA6}, InstructionClass::rep_string},
    {"RepeatedScanWhileUnequal", {0xF2, 0xAE}, InstructionClass::rep_string},
    {"RepeatedLoad", {0xF3, 0xAD}, InstructionClass::rep_string},
    {"RepeatedPortOutput", {0xF3, 0x6E}, InstructionClass::rep_string},
    {"StringCopyWithoutRepeat", {0xA5}, InstructionClass::other},
    // movsd xmm0, qword ptr [eax]: the same mnemonic, a vector move.
    {"VectorMoveNamedLikeAStringCopy", {0xF2, 0x0F, 0x10, 0x00}, InstructionClass::other},
    // The repeat prefix before an instruction that does not repeat.
    {"RepeatPrefixOnAMove", {0xF3, 0x8B, 0x11}, InstructionClass::other},
    {"PushOfARegister", {0x51}, InstructionClass::push},
    {"PushOfAnImmediate", {0x68, 0x78, 0x56, 0x34, 0x12}, InstructionClass::push},
    {"PushOfMemory", {0xFF, 0x75, 0x08}, InstructionClass::push},
    {"PushOfAllRegisters", {0x60}, InstructionClass::push},
    {"PushOfTheFlags", {0x9C}, InstructionClass::push},
    {"Pop", {0x59}, InstructionClass::other},
    {"Move", {0x8B, 0x11}, InstructionClass::other},
    {"AddressOnlyComputed", {0x8D, 0x41, 0x04}, InstructionClass::other},
};

INSTANTIATE_TEST_SUITE_P(Cases, InstructionClasses, ::testing::ValuesIn(CLASS_CASES),
                         [](const ::testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

// These are the first three bytes of the six-byte call that opens the table above. Cut short, they
// must not be given the class call_through_memory from the opcode alone.
TEST(InstructionClasses, UndecodableBytesHaveNoClass) {
    const MemoryOperandResult result = decode({0xFF, 0x15, 0x00});
    EXPECT_EQ(result.status, MemoryOperandStatus::undecodable);
    EXPECT_EQ(result.instruction_class, InstructionClass::other);
}

}  // namespace
}  // namespace qmx
