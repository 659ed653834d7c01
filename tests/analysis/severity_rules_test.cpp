// The severity rules over built trap files analysed in-process: a case or
// more for every rule, fill values at and off their 4 KiB windows, each
// access kind, the near-null bound on both sides, a missing code dump, an
// undecodable instruction and a missing context; and the order where two
// rules could apply.
#include "analysis/severity_rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "analysed_trap.h"
#include "triage_world.h"

namespace qmx {
namespace {

using namespace testing::world;
using testing::Bytes;
using testing::RecordFields;

// Builds one-record trap files from small helpers, runs them through the analysis and compares the
// resulting classification with the expected rule, severity, certainty and, where given, summary.
// rule_cases() is the shared source: the parameterised test runs each of its cases, and a coverage
// test holds its rule names against severity_rules(). Further tests look closer at the evidence
// fields, at registers crossing between records and at the table in the documentation. The cases
// follow rule precedence, so several records satisfy two rules on purpose and the expected name
// shows which one wins.
constexpr std::uint32_t AT = SQL_EXECUTE + 0x20;
constexpr std::uint32_t HEAP = 0x00500000;  // mapped memory of no fill
constexpr std::uint32_t READ = 0;
constexpr std::uint32_t WRITE = 1;
constexpr std::uint32_t EXECUTE = 8;

// Filled by position with braces, so the member order matters to the cases below; a new member
// belongs at the end, with a default, or the existing rows shift.
struct RuleCase {
    std::string name;
    RecordFields record;
    std::string rule;
    Severity severity;
    RuleCertainty certainty;
    std::string summary;  // empty: not compared
    // Passed into the analysis settings and also expected back in the classification, so a case
    // with its own bound checks both directions.
    std::uint32_t near_null = NEAR_NULL_BOUND;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would be shown as a dump of the object's bytes.
void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

// A record whose failing instruction, at the start of its code dump in
// sql_execute, is `code`.
RecordFields faulting(Bytes code, testing::ExceptionFields exception, std::uint32_t eip = AT) {
    RecordFields record = thread_at(eip);
    // The dump must start at eip, because that is where the failing instruction is decoded; moving
    // eip alone would leave the code bytes describing another address.
    record.header.code_address = eip;
    record.code = std::move(code);
    record.exception = exception;
    return record;
}

// mov dword ptr [eax+0x8], ecx, eax = `base`, the fault's kind and address
// as the operand gives them.
RecordFields store_through_eax(std::uint32_t base) {
    // The bytes are opcode 89, a ModRM byte choosing ecx and [eax+disp8], and the displacement 8.
    // The sum is 32-bit, so base FEEEFEEE faults at FEEEFEF6. Keep it equal to eax plus 8, or the
    // exception and the operand disagree.
    RecordFields r = faulting({0x89, 0x48, 0x08}, access_violation(AT, WRITE, base + 8));
    r.context->eax = base;
    return r;
}

// mov edx, dword ptr [ecx], ecx = `base`.
RecordFields load_through_ecx(std::uint32_t base) {
    // There is no displacement, so the access address is exactly the base; that makes this the
    // direct way to probe a bound on a read.
    RecordFields r = faulting({0x8B, 0x11}, access_violation(AT, READ, base));
    r.context->ecx = base;
    return r;
}

// call dword ptr [eax+0x8], eax = `base`.
RecordFields call_through_eax(std::uint32_t base) {
    // The fault kind is a read although the instruction is a call: what fails is loading the
    // target from the table at eax plus 8, before control moves anywhere.
    RecordFields r = faulting({0xFF, 0x50, 0x08}, access_violation(AT, READ, base + 8));
    r.context->eax = base;
    return r;
}

// A fault with no code dump: the exception record alone.
RecordFields without_code(std::uint32_t kind, std::uint32_t address) {
    // The context is still present, but with no instruction to decode there is no operand to tie a
    // register to. The cases built on this therefore expect the certainty possible rather than
    // likely.
    RecordFields r = thread_at(AT);
    r.exception = access_violation(AT, kind, address);
    return r;
}

RecordFields with_code(std::uint32_t code) {
    // A one-byte nop has no memory operand, so only the exception code can decide the rule.
    RecordFields r = faulting({0x90}, exception_with_code(code, AT));
    return r;
}

std::vector<RuleCase> rule_cases() {
    const Severity high = Severity::high;
    const Severity medium = Severity::medium;
    const Severity low = Severity::low;
    const RuleCertainty certain = RuleCertainty::certain;
    const RuleCertainty likely = RuleCertainty::likely;
    const RuleCertainty possible = RuleCertainty::possible;
    std::vector<RuleCase> cases;

    // 1. Eip inside the dumped stack: 0012FF04 to 0012FF13 (four words).
    {
        RecordFields r = thread_at(0x0012FF0C);
        r.stack_words = {0, 0, 0x0012FF0C, 0};
        r.exception = access_violation(0x0012FF0C, EXECUTE, 0x0012FF0C);
        cases.push_back({"EipInsideTheStackDump", r, "execute-in-stack", high, likely,
                         "eip 0012FF0C inside the dumped stack (0012FF04 to 0012FF13)"});
        r.context->eip = 0x0012FF14;
        r.exception = access_violation(0x0012FF14, EXECUTE, 0x0012FF14);
        cases.push_back({"EipJustPastTheStackDump", r, "execute-fault", high, possible, "execute of 0012FF14"});
        r.context->eip = 0x0012FF00;
        r.exception = access_violation(0x0012FF00, EXECUTE, 0x0012FF00);
        cases.push_back({"EipJustBelowTheStackDump", r, "execute-fault", high, possible, "execute of 0012FF00"});
    }
    {
        // A dump of four words at FFFFFFF8 ends with the address space: Eip
        // 00000004 is not in it, FFFFFFFC is.
        RecordFields r = thread_at(4);
        r.context->esp = 0xFFFFFFF8;
        r.stack_words = {0, 0, 0, 0};
        r.exception = access_violation(4, EXECUTE, 4);
        cases.push_back({"EipPastTheTopOfTheAddressSpaceIsNotInTheStack", r, "execute-near-null", medium, possible,
                         "execute of 00000004, below 00010000"});
        r.context->eip = 0xFFFFFFFC;
        r.exception = access_violation(0xFFFFFFFC, EXECUTE, 0xFFFFFFFC);
        cases.push_back({"EipInAStackDumpAtTheTopOfTheAddressSpace", r, "execute-in-stack", high, likely,
                         "eip FFFFFFFC inside the dumped stack (FFFFFFF8 to FFFFFFFF)"});
    }
    // 2. Codes that say it all.
    cases.push_back({"StackBufferOverrun", with_code(0xC0000409), "stack-buffer-overrun", high, certain,
                     "exception C0000409 STATUS_STACK_BUFFER_OVERRUN"});
    cases.push_back({"HeapCorruption", with_code(0xC0000374), "heap-corruption", high, certain, ""});
    cases.push_back({"IllegalInstruction", with_code(0xC000001D), "illegal-instruction", high, certain, ""});
    cases.push_back({"PrivilegedInstruction", with_code(0xC0000096), "privileged-instruction", high, certain, ""});
    // 3. Execute faults.
    {
        RecordFields r = thread_at(0x00123456);
        r.exception = access_violation(0x00123456, EXECUTE, 0x00123456);
        cases.push_back({"ExecuteAccess", r, "execute-fault", high, possible, "execute of 00123456"});
        r.exception = access_violation(0x00123456, READ, 0x00123456);
        cases.push_back(
            {"FetchThatFaultsAtEip", r, "execute-fault", high, possible, "execute of 00123456, the fetch at eip"});
    }
    {
        RecordFields r = thread_at(0);
        r.exception = access_violation(0, EXECUTE, 0);
        cases.push_back(
            {"ExecuteOfNull", r, "execute-near-null", medium, possible, "execute of 00000000, below 00010000"});
        r.context->eip = 0xFFFF;
        r.exception = access_violation(0xFFFF, EXECUTE, 0xFFFF);
        cases.push_back({"ExecuteJustBelowTheBound", r, "execute-near-null", medium, possible, ""});
        r.context->eip = 0x10000;
        r.exception = access_violation(0x10000, EXECUTE, 0x10000);
        cases.push_back({"ExecuteAtTheBound", r, "execute-fault", high, possible, ""});
    }
    // 4. The stack exhausted.
    {
        RecordFields r = faulting({0x53}, exception_with_code(0xC00000FD, AT));
        cases.push_back(
            {"StackOverflowCode", r, "stack-exhaustion", low, certain, "exception C00000FD EXCEPTION_STACK_OVERFLOW"});
    }
    {
        // push ecx with Esp 00130000: a write just below Esp, which is also a
        // write fault: the stack rule comes first.
        RecordFields r = faulting({0x51}, access_violation(AT, WRITE, 0x0012FFFC));
        r.context->esp = 0x00130000;
        cases.push_back({"WriteJustBelowEsp", r, "stack-exhaustion", low, likely,
                         "push: write of 0012FFFC, 4 bytes below esp = 00130000"});
        r.exception = access_violation(AT, WRITE, 0x0012F000);
        cases.push_back({"WriteFourKiBBelowEsp", r, "stack-exhaustion", low, likely, ""});
        r.exception = access_violation(AT, WRITE, 0x0012EFFF);
        cases.push_back({"WriteFurtherBelowEsp", r, "write-fault", high, likely, "write of 0012EFFF"});
        r.exception = access_violation(AT, READ, 0x0012FFFC);
        cases.push_back({"ReadJustBelowEspIsNoExhaustion", r, "read-fault", medium, likely, ""});
    }
    {
        // Below Esp only without wrapping around 0: with Esp 00000800, a
        // write at FFFFFF00 is no write below it.
        RecordFields r = without_code(WRITE, 0xFFFFFF00);
        r.context->esp = 0x800;
        cases.push_back(
            {"WriteThatWouldWrapAroundZeroBelowEsp", r, "write-fault", high, possible, "write of FFFFFF00"});
        r.exception = access_violation(AT, WRITE, 0);
        r.context->esp = 0x1000;
        cases.push_back({"WriteAtZeroFourKiBBelowEsp", r, "stack-exhaustion", low, possible,
                         "write of 00000000, 4096 bytes below esp = 00001000"});
        r.exception = access_violation(AT, WRITE, 0x1000);
        cases.push_back({"WriteAtEspIsNotBelowIt", r, "write-near-null", medium, possible, "write of 00001000"});
        // push ecx with Esp 00000000 stores at FFFFFFFC.
        r = faulting({0x51}, access_violation(AT, WRITE, 0xFFFFFFFC));
        r.context->esp = 0;
        cases.push_back(
            {"PushWithEspAtZero", r, "write-fault", high, likely, "write of FFFFFFFC through esp = 00000000"});
    }
    // 5. Fill values, through the base register and at the access address.
    cases.push_back({"WriteThroughAFreedPointer", store_through_eax(0xFEEEFEEE), "freed-memory", high, likely,
                     "write through eax = FEEEFEEE (freed-heap fill)"});
    cases.push_back(
        {"BaseAtTheTopOfTheFillWindow", store_through_eax(0xFEEEFEEE + 0xFFF), "freed-memory", high, likely, ""});
    cases.push_back({"BaseJustPastTheFillWindow", store_through_eax(0xFEEEFEEE + 0x1000), "write-fault", high, likely,
                     "write of FEEF0EF6 through eax = FEEF0EEE"});
    cases.push_back({"ReadThroughDeadMemory", load_through_ecx(0xDDDDDDDD), "freed-memory", medium, likely,
                     "read through ecx = DDDDDDDD (dead-memory fill)"});
    cases.push_back({"CallThroughAFreedObject", call_through_eax(0xF0F0F0F0), "freed-memory", high, likely,
                     "read through eax = F0F0F0F0 (freed-memory fill)"});
    cases.push_back(
        {"WriteThroughCleanMemory", store_through_eax(0xCDCDCDCD), "uninitialised-memory", high, likely, ""});
    cases.push_back({"ReadThroughAnUninitialisedStackSlot", load_through_ecx(0xCCCCCCCC), "uninitialised-memory",
                     medium, likely, "read through ecx = CCCCCCCC (uninitialised-stack fill)"});
    cases.push_back(
        {"ReadThroughUninitialisedHeap", load_through_ecx(0xBAADF00D), "uninitialised-memory", medium, likely, ""});
    cases.push_back({"ReadOfGuardBytes", load_through_ecx(0xFDFDFDFD), "heap-guard-bytes", medium, likely, ""});
    cases.push_back(
        {"WriteThroughEndOfBlockGuard", store_through_eax(0xABABABAB), "heap-guard-bytes", high, likely, ""});
    cases.push_back({"AccessAddressAtTheFillWindowsFloor", without_code(WRITE, 0xFEEEFEEE - 0x1000), "freed-memory",
                     high, possible, "write of FEEEEEEE (freed-heap fill)"});
    cases.push_back({"AccessAddressBelowTheFillWindow", without_code(WRITE, 0xFEEEFEEE - 0x1001), "write-fault", high,
                     possible, "write of FEEEEEED"});
    cases.push_back({"AccessAddressAtTheFillWindowsTop", without_code(READ, 0xFEEEFEEE + 0xFFF), "freed-memory", medium,
                     possible, ""});
    cases.push_back({"AccessAddressPastTheFillWindow", without_code(READ, 0xFEEEFEEE + 0x1000), "read-fault", medium,
                     possible, ""});
    {
        // mov dword ptr [esi+0x1120000], eax with esi FEEEFEEE: the address
        // wraps to 0000FEEE, near null; the freed base comes first.
        RecordFields r = faulting({0x89, 0x86, 0x00, 0x00, 0x12, 0x01}, access_violation(AT, WRITE, 0x0000FEEE));
        r.context->esi = 0xFEEEFEEE;
        cases.push_back({"WriteThroughAFreedPointerNearNull", r, "freed-memory", high, likely,
                         "write through esi = FEEEFEEE (freed-heap fill)"});
    }
    // 6. Control flow through memory.
    cases.push_back({"CallThroughATable", call_through_eax(HEAP), "control-flow-read", high, likely,
                     "call dword ptr [eax+0x08]: read of 00500008 through eax = 00500000"});
    cases.push_back({"CallThroughANullTable", call_through_eax(0), "control-flow-read", medium, likely, ""});
    {
        RecordFields r = faulting({0xFF, 0x20}, access_violation(AT, READ, HEAP));  // jmp dword ptr [eax]
        r.context->eax = HEAP;
        cases.push_back({"JumpThroughATable", r, "control-flow-read", high, likely, ""});
    }
    {
        RecordFields r = faulting({0xC3}, access_violation(AT, READ, HEAP));  // ret, Esp unreadable
        r.context->esp = HEAP;
        cases.push_back({"ReturnFromAnUnreadableStack", r, "control-flow-read", high, likely, ""});
    }
    // Without the code dump the instruction's class is unknown: a call's
    // fault is a plain read fault.
    cases.push_back({"CallWithoutTheCodeDump", without_code(READ, HEAP + 8), "read-fault", medium, possible, ""});
    // 7. Writes.
    cases.push_back({"WriteToMappedMemory", store_through_eax(HEAP), "write-fault", high, likely,
                     "write of 00500008 through eax = 00500000"});
    cases.push_back({"WriteNearNull", store_through_eax(0), "write-near-null", medium, likely,
                     "write of 00000008 through eax = 00000000"});
    cases.push_back({"WriteJustBelowTheBound", store_through_eax(0xFFF7), "write-near-null", medium, likely, ""});
    cases.push_back({"WriteAtTheBound", store_through_eax(0xFFF8), "write-fault", high, likely, ""});
    // 8. Block moves.
    {
        RecordFields r = faulting({0xF3, 0xA5}, access_violation(AT, READ, HEAP));  // rep movsd
        r.context->esi = HEAP;
        r.context->edi = HEAP + 0x10000;
        cases.push_back({"RepMoveFromUnreadableMemory", r, "block-move-read", medium, likely, ""});
        // Near null too: the block move comes first.
        r.context->esi = 0;
        r.exception = access_violation(AT, READ, 0);
        cases.push_back({"RepMoveFromNull", r, "block-move-read", medium, likely, ""});
        // A single movsd is no block move.
        r.code = {0xA5};
        cases.push_back({"SingleMoveFromNull", r, "read-near-null", low, likely, ""});
    }
    // 9. Reads.
    cases.push_back({"ReadThroughNull", load_through_ecx(0), "read-near-null", low, likely,
                     "read of 00000000 through ecx = 00000000"});
    cases.push_back({"ReadJustBelowTheBound", load_through_ecx(0xFFFF), "read-near-null", low, likely, ""});
    cases.push_back({"ReadAtTheBound", load_through_ecx(0x10000), "read-fault", medium, likely, ""});
    cases.push_back({"ReadOfMappedMemory", load_through_ecx(HEAP), "read-fault", medium, likely, ""});
    {
        RuleCase c{"ReadBelowANarrowerBound", load_through_ecx(0xFFF), "read-near-null", low, likely, ""};
        c.near_null = 0x1000;
        cases.push_back(c);
        c = {"ReadAtANarrowerBound", load_through_ecx(0x1000), "read-fault", medium, likely, ""};
        c.near_null = 0x1000;
        cases.push_back(c);
    }
    // What the rules fall back on.
    cases.push_back({"NoCodeDump", without_code(READ, 8), "read-near-null", low, possible, "read of 00000008"});
    {
        RecordFields r = faulting({0xFF, 0xFF}, access_violation(AT, READ, 0));  // no instruction
        cases.push_back({"UndecodableInstruction", r, "read-near-null", low, possible, "read of 00000000"});
    }
    {
        RecordFields r = load_through_ecx(0);
        r.context.reset();
        r.stack_words.clear();
        cases.push_back({"NoContext", r, "read-near-null", low, possible, "read of 00000000"});
    }
    {
        RecordFields r = load_through_ecx(0);
        r.context->flags = 0x1;  // the control group only: ecx unknown
        cases.push_back({"BaseRegisterNotInTheContext", r, "read-near-null", low, possible, "read of 00000000"});
        // A call through ecx's table: the class is the instruction's, but
        // the call rule needs the registers.
        r = call_through_eax(HEAP);
        r.context->flags = 0x1;
        cases.push_back(
            {"CallThroughATableWithTheControlGroupOnly", r, "read-fault", medium, possible, "read of 00500008"});
        // The fill rules take the access address then, and the class still
        // makes a call's read severe.
        r = call_through_eax(0xF0F0F0F0);
        r.context->flags = 0x1;
        cases.push_back({"CallThroughAFreedObjectWithTheControlGroupOnly", r, "freed-memory", high, possible,
                         "read of F0F0F0F8 (freed-memory fill)"});
    }
    {
        // With the control group alone, an instruction that addresses memory
        // through Esp or Ebp alone has every register it needs.
        RecordFields r = faulting({0xC3}, access_violation(AT, READ, HEAP));  // ret
        r.context->esp = HEAP;
        r.context->flags = 0x1;
        cases.push_back({"ReturnWithTheControlGroupOnly", r, "control-flow-read", high, likely,
                         "ret: read of 00500000 through esp = 00500000"});
        r = faulting({0x51}, access_violation(AT, WRITE, 0x0012FFFC));  // push ecx
        r.context->esp = 0x00130000;
        r.context->flags = 0x1;
        cases.push_back({"PushWithTheControlGroupOnly", r, "stack-exhaustion", low, likely,
                         "push: write of 0012FFFC, 4 bytes below esp = 00130000"});
        r = faulting({0x8B, 0x45, 0x08}, access_violation(AT, READ, 8));  // mov eax, dword ptr [ebp+0x8]
        r.context->ebp = 0;
        r.context->flags = 0x1;
        cases.push_back({"LoadThroughEbpWithTheControlGroupOnly", r, "read-near-null", low, likely,
                         "read of 00000008 through ebp = 00000000"});
        // The integer group alone: Eip is the exception's, the instruction is
        // not taken.
        r = load_through_ecx(0);
        r.context->flags = 0x2;
        cases.push_back({"IntegerGroupOnly", r, "read-near-null", low, possible, "read of 00000000"});
    }
    {
        // Any access at Eip but a write is the fetch: a read, and a kind the
        // record does not name; a write at Eip is a write.
        RecordFields r = thread_at(HEAP);
        r.exception = access_violation(HEAP, 3, HEAP);
        cases.push_back(
            {"AccessOfUnknownKindAtEip", r, "execute-fault", high, possible, "execute of 00500000, the fetch at eip"});
        r.exception = access_violation(HEAP, WRITE, HEAP);
        cases.push_back({"WriteAtEip", r, "write-fault", high, possible, "write of 00500000"});
        r = thread_at(0x10);
        r.exception = access_violation(0x10, READ, 0x10);
        cases.push_back({"ReadAtEipNearNull", r, "execute-near-null", medium, possible,
                         "execute of 00000010, the fetch at eip, below 00010000"});
    }
    // 10. The rest.
    cases.push_back({"IntegerDivideByZero", with_code(0xC0000094), "divide-by-zero", low, certain, ""});
    cases.push_back({"FloatDivideByZero", with_code(0xC000008E), "divide-by-zero", low, certain, ""});
    cases.push_back(
        {"Breakpoint", with_code(0x80000003), "breakpoint", low, certain, "exception 80000003 EXCEPTION_BREAKPOINT"});
    cases.push_back(
        {"ASoftwareException", with_code(0xE06D7363), "other-exception", low, certain, "exception E06D7363"});
    {
        RecordFields r = load_through_ecx(0);
        r.exception.reset();
        cases.push_back({"NoException", r, "no-exception", Severity::none, certain, "no exception record"});
    }
    cases.push_back({"AccessOfUnknownKind", without_code(3, 0), "unknown", low, possible,
                     "exception C0000005 EXCEPTION_ACCESS_VIOLATION, of no rule"});
    return cases;
}

// Empty because the parameter is all it needs. The instantiated suite is registered as
// Cases/SeverityRules, which is why the plain tests below can use the name SeverityRules without a
// clash of fixtures.
class SeverityRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(SeverityRules, ClassifyTheRecord) {
    const RuleCase& c = GetParam();
    AnalysisSettings settings;
    settings.near_null_bound = c.near_null;
    const testing::AnalysedTrap trap(testing::build_trap_file({c.record}), symbol_files(), settings);
    // Fatal checks here and on the optional below, since the lines after them index the vector and
    // dereference the classification.
    ASSERT_EQ(trap.records.size(), 1u);
    const std::optional<Classification>& found = trap.records[0].classification;
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->rule, c.rule);
    EXPECT_EQ(found->severity, c.severity);
    EXPECT_EQ(found->certainty, c.certainty);
    if (!c.summary.empty()) {
        EXPECT_EQ(found->summary, c.summary);
    }
    EXPECT_EQ(found->near_null_bound, c.near_null);
}

// GoogleTest requires these names to be unique and made of letters, digits and underscores, so a
// case's name has to be a valid identifier fragment, not free text.
INSTANTIATE_TEST_SUITE_P(Cases, SeverityRules, ::testing::ValuesIn(rule_cases()),
                         [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

// Collects the expected rule names, not the found ones, and relies on ClassifyTheRecord to prove
// that each case really yields its rule. A rule added to the table without a case fails here by
// name.
TEST(SeverityRules, EveryRuleHasACase) {
    std::set<std::string> covered;
    for (const RuleCase& c : rule_cases()) covered.insert(c.rule);
    for (const SeverityRule& rule : severity_rules()) EXPECT_TRUE(covered.count(std::string(rule.name))) << rule.name;
}

TEST(SeverityRules, EvidenceOfAWriteThroughAFreedPointer) {
    // ModRM 44 announces a SIB byte, and SIB 8E means base esi, index ecx, scale 4. The address is
    // FEEEFEEE + 3 * 4 + 8 = FEEEFF02, so changing ecx means changing the exception too.
    RecordFields r = faulting({0x89, 0x44, 0x8E, 0x08}, access_violation(AT, WRITE, 0xFEEEFF02));
    r.context->esi = 0xFEEEFEEE;  // mov dword ptr [esi+ecx*4+0x8], eax
    r.context->ecx = 3;
    const testing::AnalysedTrap trap(testing::build_trap_file({r}), symbol_files());
    ASSERT_EQ(trap.records.size(), 1u);
    const Classification& c = *trap.records[0].classification;
    EXPECT_EQ(c.rule, "freed-memory");
    const RuleEvidence& e = c.evidence;
    EXPECT_EQ(e.code, 0xC0000005u);
    EXPECT_EQ(e.eip, AT);
    EXPECT_EQ(e.instruction, "mov dword ptr [esi+ecx*4+0x08], eax");
    // The operand prints its displacement without padding, 0x8, while the instruction text above
    // pads it to 0x08; both spellings are expected.
    EXPECT_EQ(e.operand, "[esi+ecx*4+0x8]");
    EXPECT_EQ(e.base_register, "esi");
    EXPECT_EQ(e.base_value, 0xFEEEFEEEu);
    EXPECT_EQ(e.index_register, "ecx");
    EXPECT_EQ(e.index_value, 3u);
    EXPECT_EQ(e.access, FaultAccess::write);
    EXPECT_EQ(e.access_address, 0xFEEEFF02u);
    // This is the fill constant that was matched, not the address: the access lies 0x14 above it.
    EXPECT_EQ(e.fill, 0xFEEEFEEEu);
    EXPECT_EQ(e.fill_name, "freed-heap fill");
    // For a fill rule the evidence's bound is the size of the window, not the near-null bound.
    EXPECT_EQ(e.bound, FILL_WINDOW);
}

// The stack slot that push, call and enter store to lies just below Esp:
// the evidence names it with the registers it is made of.
struct StoreCase {
    std::string name;
    Bytes code;
    std::uint32_t access_address;
    std::string operand;
};

void PrintTo(const StoreCase& c, std::ostream* out) { *out << c.name; }

class ImplicitStores : public ::testing::TestWithParam<StoreCase> {};

TEST_P(ImplicitStores, AreNamedBelowEsp) {
    const StoreCase& c = GetParam();
    RecordFields r = faulting(c.code, access_violation(AT, WRITE, c.access_address));
    r.context->esp = 0x00130000;
    const testing::AnalysedTrap trap(testing::build_trap_file({r}), symbol_files());
    ASSERT_EQ(trap.records.size(), 1u);
    const Classification& found = *trap.records[0].classification;
    EXPECT_EQ(found.rule, "stack-exhaustion");
    EXPECT_EQ(found.certainty, RuleCertainty::likely);
    EXPECT_EQ(found.evidence.operand, c.operand);
    EXPECT_EQ(found.evidence.base_register, "esp");
    EXPECT_EQ(found.evidence.base_value, 0x00130000u);
    EXPECT_EQ(found.evidence.index_register, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImplicitStores,
                         ::testing::Values(StoreCase{"PushOfARegister", {0x51}, 0x0012FFFC, "[esp-0x4]"},
                                           StoreCase{"PushOfAnImmediate", {0x6A, 0x01}, 0x0012FFFC, "[esp-0x4]"},
                                           StoreCase{"PushOfAWord", {0x66, 0x50}, 0x0012FFFE, "[esp-0x2]"},
                                           StoreCase{"PushOfMemory", {0xFF, 0x30}, 0x0012FFFC, "[esp-0x4]"},
                                           StoreCase{"PushOfTheFlags", {0x9C}, 0x0012FFFC, "[esp-0x4]"},
                                           StoreCase{"PushOfEveryRegister", {0x60}, 0x0012FFE0, "[esp-0x20]"},
                                           StoreCase{
                                               "PushOfEveryRegisterItsLastByte", {0x60}, 0x0012FFFF, "[esp-0x20]"},
                                           StoreCase{"Call", {0xE8, 0x00, 0x00, 0x00, 0x00}, 0x0012FFFC, "[esp-0x4]"},
                                           StoreCase{"CallThroughMemory", {0xFF, 0x50, 0x08}, 0x0012FFFC, "[esp-0x4]"},
                                           StoreCase{"FarCall", {0x9A, 1, 2, 3, 4, 5, 6}, 0x0012FFF8, "[esp-0x8]"},
                                           StoreCase{"Enter", {0xC8, 0x10, 0x00, 0x00}, 0x0012FFFC, "[esp-0x4]"}),
                         [](const ::testing::TestParamInfo<StoreCase>& info) { return info.param.name; });

// The store of a push at Esp itself is none of its bytes: no operand is named.
TEST(ImplicitStores, AtEspItselfNameNoOperand) {
    RecordFields r = faulting({0x51}, access_violation(AT, WRITE, 0x00130000));
    r.context->esp = 0x00130000;
    const testing::AnalysedTrap trap(testing::build_trap_file({r}), symbol_files());
    ASSERT_EQ(trap.records.size(), 1u);
    const Classification& found = *trap.records[0].classification;
    EXPECT_EQ(found.rule, "write-fault");
    EXPECT_EQ(found.evidence.operand, std::nullopt);
}

// A pop or a ret reads the slot at Esp itself.
TEST(ImplicitStores, TheReadOfPopAndRetIsAtEsp) {
    for (const Bytes& code : {Bytes{0x58}, Bytes{0xC3}}) {
        RecordFields r = faulting(code, access_violation(AT, READ, HEAP));
        r.context->esp = HEAP;
        const testing::AnalysedTrap trap(testing::build_trap_file({r}), symbol_files());
        ASSERT_EQ(trap.records.size(), 1u);
        EXPECT_EQ(trap.records[0].classification->evidence.operand, "[esp]") << int(code[0]);
    }
}

TEST(SeverityRules, TakeTheRecordsOwnRegistersOnly) {
    // The second record carries the first's context over: its fault is
    // classified from its exception record alone.
    RecordFields first = load_through_ecx(0);
    RecordFields second = first;
    // The exception and code dump stay the same as in the first record, so the missing context is
    // the only possible reason for a different certainty. The record with registers must come
    // first, or there would be nothing to carry over.
    second.context.reset();
    const testing::AnalysedTrap trap(testing::build_trap_file({first, second}), symbol_files());
    ASSERT_EQ(trap.records.size(), 2u);
    EXPECT_EQ(trap.records[0].classification->certainty, RuleCertainty::likely);
    EXPECT_EQ(trap.records[1].classification->certainty, RuleCertainty::possible);
    EXPECT_EQ(trap.records[1].classification->evidence.base_register, std::nullopt);
}

// docs/severity.md shows the rules as a table between two marks, a row a
// rule in the table's order: the two never drift apart.
std::string rules_table() {
    // Spacing, backticks and the newline after each row are part of the contract, because the
    // document's text is compared with this string exactly.
    std::string table = "| Rule | Criterion | Severity | Certainty |\n|---|---|---|---|\n";
    for (const SeverityRule& rule : severity_rules()) {
        table += "| `" + std::string(rule.name) + "` | " + std::string(rule.criterion) + " | " +
                 std::string(severity_name(rule.severity)) + " | " + std::string(basis_certainty_text(rule.basis)) +
                 " |\n";
    }
    return table;
}

TEST(SeverityRules, TheDocsShowTheTable) {
    // Binary mode keeps line endings as they are in the file, so the document must use bare
    // newlines: with a carriage return the opening mark, which ends in a newline, would not be
    // found.
    std::ifstream file(std::string(QMXTRAP_SOURCE_DIR) + "/docs/severity.md", std::ios::binary);
    ASSERT_TRUE(file) << "docs/severity.md";
    std::stringstream text;
    text << file.rdbuf();
    const std::string doc = text.str();
    const std::string begin = "<!-- rules table: checked against the code -->\n";
    const std::string end = "<!-- end of the rules table -->";
    const std::size_t from = doc.find(begin);
    const std::size_t to = doc.find(end);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    // The length below is an unsigned subtraction; marks in the wrong order would make it wrap
    // round to a huge count.
    ASSERT_LT(from, to);
    EXPECT_EQ(doc.substr(from + begin.size(), to - from - begin.size()), rules_table());
}

}  // namespace
}  // namespace qmx
