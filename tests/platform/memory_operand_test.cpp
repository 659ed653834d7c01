// The memory operands of an instruction, as the likely cause of a fault reads
// them: which registers address memory, how, for how many bytes, read or
// written; explicit operands first.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/instruction_decoder.h"

namespace qmx {
namespace {

// One operand in words, so that a case reads like the instruction.
std::string described(const MemoryOperand& o) {
    // Both tables are indexed by the numeric value of the enum, so their order has to follow its
    // declaration. Entry 0, "-", stands for no register or no segment.
    static const char* const REGISTERS[] = {"-", "eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "other"};
    static const char* const SEGMENTS[] = {"-", "es", "cs", "ss", "ds", "fs", "gs"};
    std::ostringstream text;
    // The scale is widened to int so that it prints as a number and not as a character. Hex
    // applies to the displacement alone; the access size is decimal again. A plain read through
    // ecx gives "explicit ds:[ecx+-*0+0x0] 4 bytes r".
    text << (o.explicit_operand ? "explicit " : "implied ") << SEGMENTS[static_cast<int>(o.segment)] << ":["
         << REGISTERS[static_cast<int>(o.base)] << "+" << REGISTERS[static_cast<int>(o.index)] << "*"
         << int{o.scale} << std::hex << "+0x" << o.displacement << std::dec << "] " << o.access_size << " bytes "
         << ((o.access & MEMORY_READ) != 0 ? "r" : "") << ((o.access & MEMORY_WRITE) != 0 ? "w" : "");
    return text.str();
}

// An undecodable case expects length 0 and no operands, while a case with status none still
// expects the real instruction length.
struct OperandCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    MemoryOperandStatus status;
    unsigned length;
    std::vector<std::string> operands;
};

// Found by the test framework when it reports a parameter, which then shows as its name and not as
// a dump of its bytes.
void PrintTo(const OperandCase& c, std::ostream* out) { *out << c.name; }

class MemoryOperands : public ::testing::TestWithParam<OperandCase> {};

TEST_P(MemoryOperands, OfOneInstruction) {
    const OperandCase& c = GetParam();
    // A copy of exactly the case's bytes, so that a read past them shows
    // under the sanitizers.
    const std::unique_ptr<std::uint8_t[]> code(new std::uint8_t[c.bytes.size() + 1]);
    std::copy(c.bytes.begin(), c.bytes.end(), code.get());
    MemoryOperandRequest request;
    request.code = code.get();
    request.code_end = code.get() + c.bytes.size();
    request.address = 0x10400425;
    MemoryOperandResult result;
    // A stale count left in place would show up as extra operands in the cases that expect an
    // empty list.
    result.count = 3;  // overwritten
    // The status is returned and also stored in the result; the two have to agree.
    EXPECT_EQ(rtk_decode_memory_operands(request, result), c.status);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.length, c.length);
    std::vector<std::string> operands;
    // Kept in the order the decoder gives, so the comparison below also checks which operand comes
    // first.
    for (std::size_t i = 0; i < result.count; ++i) operands.push_back(described(result.operands[i]));
    EXPECT_EQ(operands, c.operands);
}

// A negative displacement appears in 32-bit two's complement: the byte FC is -4, hence 0xfffffffc.
// The write of a push is given as esp with displacement 0, not as esp-4. An indirect call reads
// its target through the explicit operand and then writes the return address to the stack. Address
// computation, multi-byte nop and prefetch encode a memory form but count as no access. 8B 44 8E
// announces a displacement byte that lies beyond the end, so nothing is decoded. A 16-bit base
// register is reported as "other".
const OperandCase OPERAND_CASES[] = {
    {"ReadThroughARegister", {0x8B, 0x11}, MemoryOperandStatus::found, 2, {"explicit ds:[ecx+-*0+0x0] 4 bytes r"}},
    {"ScaledIndexAndNegativeDisplacement", {0x89, 0x44, 0x8E, 0xFC}, MemoryOperandStatus::found, 4,
     {"explicit ds:[esi+ecx*4+0xfffffffc] 4 bytes w"}},
    {"ReadAndWrite", {0x83, 0x03, 0x01}, MemoryOperandStatus::found, 3, {"explicit ds:[ebx+-*0+0x0] 4 bytes rw"}},
    {"ByteAccess", {0x8A, 0x46, 0x08}, MemoryOperandStatus::found, 3, {"explicit ds:[esi+-*0+0x8] 1 bytes r"}},
    {"AbsoluteAddress", {0xA1, 0x10, 0x00, 0x00, 0x00}, MemoryOperandStatus::found, 5,
     {"explicit ds:[-+-*0+0x10] 4 bytes r"}},
    {"ThreadData", {0x64, 0xA1, 0x18, 0x00, 0x00, 0x00}, MemoryOperandStatus::found, 6,
     {"explicit fs:[-+-*0+0x18] 4 bytes r"}},
    {"StackOfAPush", {0x51}, MemoryOperandStatus::found, 1, {"implied ss:[esp+-*0+0x0] 4 bytes w"}},
    {"IndirectCallThenItsStack", {0xFF, 0x10}, MemoryOperandStatus::found, 2,
     {"explicit ds:[eax+-*0+0x0] 4 bytes r", "implied ss:[esp+-*0+0x0] 4 bytes w"}},
    {"StringCopy", {0xA5}, MemoryOperandStatus::found, 1,
     {"implied es:[edi+-*0+0x0] 4 bytes w", "implied ds:[esi+-*0+0x0] 4 bytes r"}},
    {"SixteenBitAddressing", {0x67, 0x8B, 0x07}, MemoryOperandStatus::found, 3,
     {"explicit ds:[other+-*0+0x0] 4 bytes r"}},
    {"AddressOnlyComputed", {0x8D, 0x41, 0x04}, MemoryOperandStatus::none, 3, {}},
    {"MultiByteNop", {0x0F, 0x1F, 0x40, 0x00}, MemoryOperandStatus::none, 4, {}},
    {"Prefetch", {0x0F, 0x18, 0x08}, MemoryOperandStatus::none, 3, {}},
    {"RegistersOnly", {0x85, 0xC0}, MemoryOperandStatus::none, 2, {}},
    {"CutByTheEndOfTheCode", {0x8B, 0x44, 0x8E}, MemoryOperandStatus::undecodable, 0, {}},
    {"NoBytes", {}, MemoryOperandStatus::undecodable, 0, {}},
    {"NoInstruction", {0x0F, 0xFF}, MemoryOperandStatus::undecodable, 0, {}},
};

// The case name becomes the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MemoryOperands, ::testing::ValuesIn(OPERAND_CASES),
                         [](const ::testing::TestParamInfo<OperandCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qmx
