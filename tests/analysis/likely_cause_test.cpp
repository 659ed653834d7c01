// The likely cause of a record's exception, from built trap files analysed
// in-process: the decoded operand of the failing instruction, the
// exception's access address, the registers and the module ranges.
#include "analysis/likely_cause.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analysed_trap.h"
#include "triage_world.h"

namespace qmx {
namespace {

using namespace testing::world;
using testing::Bytes;
using testing::RecordFields;

// Two tables of hand-built records and one two-record test pin down which cause the analysis
// gives, with what certainty and on what evidence. A row takes a record from faulting(),
// thread_at() or writing(), sets the registers that matter, and states the result it wants. The
// test body turns the record into trap file bytes, analyses them together with the symbol files,
// and compares the cause found field by field. The second table also compares the severity rule of
// the same record, so that the two judgements cannot drift apart. A row without an expected value
// demands that no cause is given.
struct Expected {
    // A row that leaves out the last two arguments still asserts something: the test compares both
    // fields, so the analysis must then name no base register.
    Expected(CauseKind kind, Certainty certainty, CauseEvidence evidence, std::uint32_t address,
             std::optional<std::string> base_register = std::nullopt,
             std::optional<std::uint32_t> base_value = std::nullopt)
        : kind(kind),
          certainty(certainty),
          evidence(evidence),
          address(address),
          base_register(std::move(base_register)),
          base_value(base_value) {}
    CauseKind kind;
    Certainty certainty;
    CauseEvidence evidence;
    // What this holds depends on the evidence: the faulting access address for data accesses, Eip
    // for execute faults, and Esp when only the stack overflow code speaks.
    std::uint32_t address;
    std::optional<std::string> base_register;
    // A value of 0 is not the same as none: a null base register is known to hold 0, while none
    // means no register was named.
    std::optional<std::uint32_t> base_value;
};

struct CauseCase {
    std::string name;
    RecordFields record;
    std::optional<Expected> expected;
    bool without_mem_symbols = false;  // QMXMEM is found in the process, its symbol file is missing
};

void PrintTo(const CauseCase& c, std::ostream* out) { *out << c.name; }

// A record whose failing instruction, at the start of its code dump in
// sql_execute, is `code`.
RecordFields faulting(Bytes code, testing::ExceptionFields exception, std::uint32_t eip = SQL_EXECUTE + 0x20) {
    RecordFields record = thread_at(eip);
    // The code dump starts at Eip, so the first byte of `code` is the first byte of the failing
    // instruction.
    record.header.code_address = eip;
    record.code = std::move(code);
    record.exception = exception;
    return record;
}

// The arguments of access_violation() are Eip, the access kind (0 read, 1 write, 8 execute) and
// the address accessed. Several rows differ from a neighbour in one respect only, which shows what
// moves the result from likely to possible or to no cause.
std::vector<CauseCase> cause_cases() {
    const std::uint32_t at = SQL_EXECUTE + 0x20;
    std::vector<CauseCase> cases;
    {
        // The operand address is ecx itself, 0, and equals the access address. That agreement is
        // what earns "likely" and the register's name.
        RecordFields r = faulting({0x8B, 0x11}, access_violation(at, 0, 0));  // mov edx,[ecx]
        r.context->ecx = 0;
        cases.push_back({"ReadThroughANullBase", r,
                         Expected{CauseKind::null_pointer, Certainty::likely, CauseEvidence::operand_and_access_address,
                                  0, "ecx", 0}});
    }
    {
        RecordFields r = faulting({0x89, 0x48, 0x10}, access_violation(at, 1, 0x10));  // mov [eax+0x10],ecx
        // 0 + 0x10 gives the access address 0x10. The cause reports that address, while the base
        // value stays 0.
        r.context->eax = 0;
        cases.push_back({"WriteAtAnOffsetFromANullBase", r,
                         Expected{CauseKind::null_pointer, Certainty::likely, CauseEvidence::operand_and_access_address,
                                  0x10, "eax", 0}});
    }
    {
        // mov eax,[esi+ecx*4+8] with esi 0 and ecx 3: 0x14, the access a byte into it.
        RecordFields r = faulting({0x8B, 0x44, 0x8E, 0x08}, access_violation(at, 0, 0x16));
        // 0 + 3 * 4 + 8 = 0x14, and the four-byte read covers 0x14 to 0x17. An access address of
        // 0x16 therefore agrees, and it is reported as it stands, not rounded down to 0x14.
        r.context->esi = 0;
        r.context->ecx = 3;
        cases.push_back({"ScaledIndexWithinTheAccess", r,
                         Expected{CauseKind::null_pointer, Certainty::likely, CauseEvidence::operand_and_access_address,
                                  0x16, "esi", 0}});
    }
    {
        // movsd reads [esi] after writing [edi]: the second operand agrees.
        RecordFields r = faulting({0xA5}, access_violation(at, 0, 0));
        r.context->esi = 0;
        // A destination far from 0 makes sure that the match comes from esi: checking only the
        // first operand would miss it.
        r.context->edi = 0x003A0000;
        cases.push_back({"StringCopyFromANullSource", r,
                         Expected{CauseKind::null_pointer, Certainty::likely, CauseEvidence::operand_and_access_address,
                                  0, "esi", 0}});
    }
    {
        RecordFields r = faulting({0x8B, 0x51, 0x08}, access_violation(at, 0, 0x20));  // mov edx,[ecx+8], ecx 0: 8
        // The operand covers 8 to 0xB, so 0x20 is none of its bytes. The low address still
        // suggests a null pointer, but only as possible and with no register.
        r.context->ecx = 0;
        cases.push_back({"OperandThatDisagreesLeavesTheAddressAlone", r,
                         Expected{CauseKind::null_pointer, Certainty::possible, CauseEvidence::access_address, 0x20}});
    }
    {
        // The offset 0x18 equals the access address in number only: it counts from the base of the
        // fs segment, so the match must not be taken as agreement.
        RecordFields r = faulting({0x64, 0xA1, 0x18, 0, 0, 0}, access_violation(at, 0, 0x18));  // mov eax,fs:[0x18]
        cases.push_back({"ThreadDataIsNoNullPointer", r,
                         Expected{CauseKind::null_pointer, Certainty::possible, CauseEvidence::access_address, 0x18}});
    }
    {
        RecordFields r = faulting({0x8D, 0x41, 0x04}, access_violation(at, 0, 4));  // lea eax,[ecx+4]
        // ecx + 4 is exactly the access address, yet lea reads no memory, so the match proves
        // nothing.
        r.context->ecx = 0;
        cases.push_back({"AnAddressOnlyComputedIsNoOperand", r,
                         Expected{CauseKind::null_pointer, Certainty::possible, CauseEvidence::access_address, 4}});
    }
    {
        RecordFields r = thread_at(at);
        r.exception = access_violation(at, 0, 8);
        cases.push_back({"NoCodeDump", r,
                         Expected{CauseKind::null_pointer, Certainty::possible, CauseEvidence::access_address, 8}});
    }
    {
        RecordFields r = faulting({0x8B, 0x11}, access_violation(at, 0, 0));
        // The value 0 would agree with the fault if it were used. The flags set next say that the
        // integer registers were not recorded, so it must be ignored.
        r.context->ecx = 0;
        r.context->flags = 0x1;  // the control group only: ecx is not known
        cases.push_back({"BaseRegisterNotInTheContext", r,
                         Expected{CauseKind::null_pointer, Certainty::possible, CauseEvidence::access_address, 0}});
    }
    {
        RecordFields r = faulting({0x8B, 0x11}, access_violation(at, 0, 0x7FFE0304));
        // Operand and access address agree here, but agreement alone is no cause: the address is
        // far from 0 and is neither below Esp nor at Eip.
        r.context->ecx = 0x7FFE0304;
        cases.push_back({"AnAccessElsewhereHasNoCause", r, std::nullopt});
    }
    {
        RecordFields r = faulting({0x51}, access_violation(at, 1, 0x0012FFFC));  // push ecx
        // push ecx stores at 00130000 - 4 = 0012FFFC, the access address.
        r.context->esp = 0x00130000;
        cases.push_back({"AccessJustBelowEsp", r,
                         Expected{CauseKind::stack_overflow, Certainty::likely,
                                  CauseEvidence::access_below_stack_pointer, 0x0012FFFC}});
    }
    {
        RecordFields r = faulting({0x51}, access_violation(at, 1, 0x0012EFFC));  // 4 KiB and 4 bytes below
        // 00130000 - 0012EFFC is 0x1004, just over the 0x1000 that still counts as stack growth,
        // and the address is too high for a null pointer.
        r.context->esp = 0x00130000;
        cases.push_back({"AccessFurtherBelowEspHasNoCause", r, std::nullopt});
    }
    {
        RecordFields r = faulting({0x53}, exception_with_code(0xC00000FD, at));
        // This exception carries no access address, so Esp is reported instead. The code settles
        // the matter by itself, hence "certain".
        r.context->esp = 0x00032000;
        cases.push_back(
            {"TheStackOverflowCode", r,
             Expected{CauseKind::stack_overflow, Certainty::certain, CauseEvidence::exception_code, 0x00032000}});
    }
    {
        RecordFields r = thread_at(0);
        // An execute access at 0 could also pass for a null pointer access; the execute fault has
        // to win.
        r.exception = access_violation(0, 8, 0);
        cases.push_back({"CallThroughANullFunctionPointer", r,
                         Expected{CauseKind::execute_fault, Certainty::likely, CauseEvidence::fetch_at_eip, 0}});
    }
    {
        RecordFields r = thread_at(0x00123456);
        // The access kind is a read, but its address is Eip, so it is the instruction fetch that
        // failed. Processors without execute protection report fetches this way.
        r.exception = access_violation(0x00123456, 0, 0x00123456);
        cases.push_back(
            {"FetchOutsideEveryModule", r,
             Expected{CauseKind::execute_fault, Certainty::likely, CauseEvidence::fetch_at_eip, 0x00123456}});
    }
    {
        RecordFields r = thread_at(0x00123456);
        r.exception = access_violation(0x00123456, 8, 0x00123456);
        CauseCase c{"FetchWhileAModuleLacksItsSymbolFile", r,
                    Expected{CauseKind::execute_fault, Certainty::possible, CauseEvidence::fetch_at_eip, 0x00123456}};
        // Only the certainty drops when a symbol file is missing; kind, evidence and address stay
        // those of the row before.
        c.without_mem_symbols = true;
        cases.push_back(c);
    }
    {
        RecordFields r = thread_at(SQL_EXECUTE + 4);
        // The access is an execute at Eip, as in the rows above, but Eip lies within sql_execute,
        // and that alone rules the cause out.
        r.exception = access_violation(SQL_EXECUTE + 4, 8, SQL_EXECUTE + 4);
        cases.push_back({"FetchInsideAModuleIsNoExecuteFault", r, std::nullopt});
    }
    {
        // A read elsewhere while Eip lies in a library outside the module list.
        RecordFields r = thread_at(0x7C901234);
        // Eip is outside the modules, but the access address differs from it, so the fetch
        // succeeded and Eip is not to blame.
        r.exception = access_violation(0x7C901234, 0, 0x4A2B0000);
        cases.push_back({"FaultInASystemLibraryHasNoCause", r, std::nullopt});
    }
    {
        RecordFields r = thread_at(0x00123456);
        // With no access address to compare with Eip, the evidence is weaker, and the cause is no
        // more than possible.
        r.exception = exception_with_code(0xC000001D, 0x00123456);
        cases.push_back({"IllegalInstructionOutsideEveryModule", r,
                         Expected{CauseKind::execute_fault, Certainty::possible, CauseEvidence::instruction_exception,
                                  0x00123456}});
    }
    {
        RecordFields r = thread_at(SQL_EXECUTE + 4);
        r.exception = exception_with_code(0xC0000094, SQL_EXECUTE + 4);
        cases.push_back({"DivideByZeroHasNoCause", r, std::nullopt});
    }
    cases.push_back({"NoException", faulting({0x8B, 0x11}, {}), std::nullopt});
    // faulting() needs an exception argument, so it gets an empty one, which is removed here: the
    // record must have none, not one filled with zeros.
    cases.back().record.exception.reset();
    return cases;
}

// The instantiation prefix makes this suite "Cases/LikelyCauses", which is why the plain test
// further down can use the name LikelyCauses as well.
class LikelyCauses : public ::testing::TestWithParam<CauseCase> {};

TEST_P(LikelyCauses, OfTheRecord) {
    const CauseCase& c = GetParam();
    std::map<std::string, Bytes> symbols = symbol_files();
    // erase() does nothing when the key is not there, so this name has to match the one in
    // symbol_files() for the row to test what it says.
    if (c.without_mem_symbols) symbols.erase("QMXMEM.dbg");
    const testing::AnalysedTrap trap(testing::build_trap_file({c.record}), symbols);
    ASSERT_EQ(trap.records.size(), 1u);
    const std::optional<LikelyCause>& cause = trap.records[0].likely_cause;
    // Presence is compared first, so that past the return below both sides hold a value and can be
    // dereferenced.
    ASSERT_EQ(cause.has_value(), c.expected.has_value());
    if (!cause) return;
    EXPECT_EQ(cause->kind, c.expected->kind);
    EXPECT_EQ(cause->certainty, c.expected->certainty);
    EXPECT_EQ(cause->evidence, c.expected->evidence);
    EXPECT_EQ(cause->address, c.expected->address);
    EXPECT_EQ(cause->base_register, c.expected->base_register);
    EXPECT_EQ(cause->base_value, c.expected->base_value);
}

// The row names become test names: they must be unique and contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LikelyCauses, ::testing::ValuesIn(cause_cases()),
                         [](const ::testing::TestParamInfo<CauseCase>& info) { return info.param.name; });

// Accesses at and below Esp: the likely cause reads them as the severity
// rules do, below Esp without wrapping around 0 and the store of push, call
// and enter at Esp less its size, so the two agree.
struct StackCase {
    std::string name;
    RecordFields record;
    std::optional<Expected> expected;
    std::string rule;  // the severity rule of the same record
};

void PrintTo(const StackCase& c, std::ostream* out) { *out << c.name; }

// A record with Esp `esp` whose instruction `code` faults on a write of `access`.
RecordFields writing(Bytes code, std::uint32_t esp, std::uint32_t access) {
    // `access` is only what the exception record claims. A row whose instruction stores through
    // eax sets eax itself to make the operand agree.
    RecordFields r = faulting(std::move(code), access_violation(SQL_EXECUTE + 0x20, 1, access));
    r.context->esp = esp;
    return r;
}

std::vector<StackCase> stack_cases() {
    const Bytes store_through_eax{0x89, 0x08};  // mov dword ptr [eax], ecx
    std::vector<StackCase> cases;
    {
        // With Esp 00000800, FFFFFF00 lies above it, not 0x900 bytes below.
        RecordFields r = writing(store_through_eax, 0x800, 0xFFFFFF00);
        // In unsigned arithmetic 0x800 - FFFFFF00 is 0x900, within 4 KiB, so the subtraction alone
        // would report a stack overflow. The operand agrees too, but the address is not near 0,
        // which leaves no cause.
        r.context->eax = 0xFFFFFF00;
        cases.push_back({"WriteThatWouldWrapAroundZeroBelowEsp", r, std::nullopt, "write-fault"});
    }
    // push ecx with Esp 00000000 stores at FFFFFFFC.
    cases.push_back({"PushWithEspAtZero", writing({0x51}, 0, 0xFFFFFFFC), std::nullopt, "write-fault"});
    {
        RecordFields r = writing(store_through_eax, 0x1000, 0);
        // 0x1000 - 0 is exactly 4 KiB, which still counts. The null eax would also explain the
        // fault, so the row fixes the order: stack overflow comes before null pointer.
        r.context->eax = 0;
        cases.push_back(
            {"WriteAtZeroFourKiBBelowEsp", r,
             Expected{CauseKind::stack_overflow, Certainty::likely, CauseEvidence::access_below_stack_pointer, 0},
             "stack-exhaustion"});
        r = writing(store_through_eax, 0x2000, 0xFFF);
        // 0x2000 - 0xFFF is 0x1001, one byte too far for the stack, so the null pointer reading
        // takes over. A base need not be 0 for that, only close to it.
        r.context->eax = 0xFFF;
        cases.push_back({"WriteAByteFurtherBelowEsp", r,
                         Expected{CauseKind::null_pointer, Certainty::likely, CauseEvidence::operand_and_access_address,
                                  0xFFF, "eax", 0xFFF},
                         "write-near-null"});
    }
    // The store of push, call and enter lies below Esp: a fault at Esp
    // itself is none of its bytes, and names no register.
    const Expected at_esp{CauseKind::null_pointer, Certainty::possible, CauseEvidence::access_address, 0x2000};
    // The push stores to 0x1FFC to 0x1FFF, so 0x2000 is the first byte past it. What remains is an
    // address fairly near 0.
    cases.push_back({"PushAtEspItself", writing({0x51}, 0x2000, 0x2000), at_esp, "write-near-null"});
    cases.push_back({"PushOfTheFlagsAtEspItself", writing({0x9C}, 0x2000, 0x2000), at_esp, "write-near-null"});
    // This push stores eight registers, 0x1FE0 to 0x1FFF, and still ends just short of Esp.
    cases.push_back({"PushOfEveryRegisterAtEspItself", writing({0x60}, 0x2000, 0x2000), at_esp, "write-near-null"});
    cases.push_back(
        {"CallAtEspItself", writing({0xE8, 0x00, 0x00, 0x00, 0x00}, 0x2000, 0x2000), at_esp, "write-near-null"});
    // enter first pushes ebp at 0x1FFC and only then reserves its 0x10 bytes, so its store does
    // not reach Esp either.
    cases.push_back({"EnterAtEspItself", writing({0xC8, 0x10, 0x00, 0x00}, 0x2000, 0x2000), at_esp, "write-near-null"});
    // Its bytes just below Esp are the stack growing.
    cases.push_back(
        {"PushJustBelowEsp", writing({0x51}, 0x2000, 0x1FFC),
         Expected{CauseKind::stack_overflow, Certainty::likely, CauseEvidence::access_below_stack_pointer, 0x1FFC},
         "stack-exhaustion"});
    {
        // pop and ret read the slot at Esp itself.
        RecordFields r = faulting({0x58}, access_violation(SQL_EXECUTE + 0x20, 0, 0x2000));  // pop eax
        // The address is the one of the push rows above, but a pop does read there: the operand
        // agrees, and esp is named.
        r.context->esp = 0x2000;
        cases.push_back({"PopAtEsp", r,
                         Expected{CauseKind::null_pointer, Certainty::likely, CauseEvidence::operand_and_access_address,
                                  0x2000, "esp", 0x2000},
                         "read-near-null"});
        // The row before holds its own copy of the record, so only the code changes here. The
        // cause stays the same, while the severity rule becomes the one for control flow.
        r.code = Bytes{0xC3};  // ret
        cases.push_back({"ReturnAtEsp", r,
                         Expected{CauseKind::null_pointer, Certainty::likely, CauseEvidence::operand_and_access_address,
                                  0x2000, "esp", 0x2000},
                         "control-flow-read"});
    }
    return cases;
}

class StackAccesses : public ::testing::TestWithParam<StackCase> {};

TEST_P(StackAccesses, HaveTheCauseThatAgreesWithTheSeverityRule) {
    const StackCase& c = GetParam();
    const testing::AnalysedTrap trap(testing::build_trap_file({c.record}), symbol_files());
    ASSERT_EQ(trap.records.size(), 1u);
    // The classification is dereferenced on the next line, so a missing one has to end the test
    // here.
    ASSERT_TRUE(trap.records[0].classification);
    EXPECT_EQ(trap.records[0].classification->rule, c.rule);
    const std::optional<LikelyCause>& cause = trap.records[0].likely_cause;
    ASSERT_EQ(cause.has_value(), c.expected.has_value());
    if (!cause) return;
    EXPECT_EQ(cause->kind, c.expected->kind);
    EXPECT_EQ(cause->certainty, c.expected->certainty);
    EXPECT_EQ(cause->evidence, c.expected->evidence);
    EXPECT_EQ(cause->address, c.expected->address);
    EXPECT_EQ(cause->base_register, c.expected->base_register);
    EXPECT_EQ(cause->base_value, c.expected->base_value);
}

INSTANTIATE_TEST_SUITE_P(Cases, StackAccesses, ::testing::ValuesIn(stack_cases()),
                         [](const ::testing::TestParamInfo<StackCase>& info) { return info.param.name; });

TEST(LikelyCauses, TakeTheRecordsOwnRegistersOnly) {
    // The second record has no context record of its own: the first's
    // registers (ecx 0) say nothing about its fault.
    RecordFields first = faulting({0x8B, 0x11}, access_violation(SQL_EXECUTE + 0x20, 0, 0));
    first.context->ecx = 0;
    RecordFields second = first;
    // Removed after the copy, so that the two records share exception and code dump and differ in
    // the context alone.
    second.context.reset();
    const testing::AnalysedTrap trap(testing::build_trap_file({first, second}), symbol_files());
    ASSERT_EQ(trap.records.size(), 2u);
    ASSERT_TRUE(trap.records[0].likely_cause && trap.records[1].likely_cause);
    EXPECT_EQ(trap.records[0].likely_cause->certainty, Certainty::likely);
    // The same fault now rests on its access address only. "Likely" here would mean that ecx had
    // been carried over from the first record.
    EXPECT_EQ(trap.records[1].likely_cause->certainty, Certainty::possible);
    EXPECT_EQ(trap.records[1].likely_cause->base_register, std::nullopt);
}

}  // namespace
}  // namespace qmx
