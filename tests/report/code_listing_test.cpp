// The listing of a code dump in the report of analysed records: where it
// starts, what it marks, and what the decoder is asked.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "analysed_trap.h"
#include "report_texts.h"

namespace qmx {
namespace {

constexpr std::uint32_t S = 0x00401000;  // first byte of every dump here

// A decoder whose instruction lengths are fixed by address (1 where none is
// given). Its texts name the length, and it keeps a log of its calls.
struct ScriptedDecoder {
    struct Call {
        DecodeMode mode;
        std::uint32_t address;
        std::ptrdiff_t offset;  // of `code` from the first byte of the dump
    };

    std::map<std::uint32_t, std::uint8_t> lengths;
    std::uint32_t code_address = S;
    const std::uint8_t* dump_start = nullptr;
    std::vector<Call> calls;

    DecodedInstruction operator()(const DecodeRequest& request, DecodeMode mode) {
        if (!dump_start) dump_start = request.code.data() - (request.address - code_address);
        calls.push_back({mode, request.address, request.code.data() - dump_start});
        const auto found = lengths.find(request.address);
        DecodedInstruction decoded;
        decoded.status = DecodeStatus::instruction;
        decoded.length = found == lengths.end() ? 1 : found->second;
        if (mode == DECODE_WITH_TEXT) {
            decoded.mnemonic = "op" + std::to_string(decoded.length);
            decoded.operands = "arg";
        }
        return decoded;
    }

    std::vector<std::uint32_t> addresses(DecodeMode mode) const {
        std::vector<std::uint32_t> result;
        for (const Call& call : calls) {
            if (call.mode == mode) result.push_back(call.address);
        }
        return result;
    }
};

// The record that fails at `failing_address` (its context's Eip) with the
// code dump `code`, analysed with `decode` and an executable's symbol file
// that names nothing; none of its other sections holds anything, and its
// StackDump of no words ends the run.
struct ListedRecord {
    std::uint32_t failing_address;
    std::uint32_t code_address;
    std::vector<std::uint8_t> code;
};

std::string report_of(const ListedRecord& listed, const InstructionDecoder& decode = rtk_decode_instruction) {
    testing::RecordFields record;
    record.context = testing::ContextFields{};
    record.context->eip = listed.failing_address;
    record.header.code_address = listed.code_address;
    record.code = listed.code;
    AnalysisSettings settings;
    settings.decode = decode;
    const testing::AnalysedTrap trap(testing::build_record(record), {{"QMXSRV.dbg", testing::build_symbol_file(0, {})}},
                                     settings);
    const std::vector<testing::RecordText> texts = trap.texts();
    EXPECT_EQ(texts.size(), 1u);
    if (texts.empty()) return {};
    EXPECT_EQ(texts[0].standard_output, "Invalid input file detected when reading stack dump section\n");
    return texts[0].report;
}

// What stands before the listing in the report of that record, and after it.
std::string report_before_listing(std::uint32_t failing_address) {
    using namespace testing;  // the report texts
    ContextFields context;
    context.eip = failing_address;
    char failing_line[48];
    std::snprintf(failing_line, sizeof failing_line, "Failing instruction at %8.8x \n", failing_address);
    return DEFAULT_HEADING + NO_EXCEPTION + register_dump(context) + EXECUTABLE_LINES + PLUS_LINE + failing_line;
}
const std::string AFTER_LISTING =
    testing::CHAIN_HEADING + ">>> Invalid input file detected when reading stack dump section\n";

// The listing in that report, which must stand between the texts before and
// after it; the whole report when it does not.
std::string listing_in(const std::string& report, std::uint32_t failing_address) {
    const std::string before = report_before_listing(failing_address);
    EXPECT_TRUE(report.starts_with(before) && report.ends_with(AFTER_LISTING)) << report;
    if (report.size() < before.size() + AFTER_LISTING.size()) return report;
    return report.substr(before.size(), report.size() - before.size() - AFTER_LISTING.size());
}

// The listing of `code_size` nops at the decoder's code address.
std::string list_with(ScriptedDecoder& decoder, std::uint32_t failing_address, std::size_t code_size) {
    const ListedRecord record{failing_address, decoder.code_address, std::vector<std::uint8_t>(code_size, 0x90)};
    return listing_in(report_of(record, std::ref(decoder)), failing_address);
}

const std::string OPENING = "++++++++++++++++++++++++++++++++++++++++++++\n\n";
const std::string CLOSING = "\n++++++++++++++++++++++++++++++++++++++++++++\n";

// One listing line of the scripted decoder: "op<length>" and "arg", padded to
// their columns.
std::string line(std::uint32_t address, unsigned length, bool marked = false) {
    char text[128];
    std::snprintf(text, sizeof text, "0x%08x op%-10u arg%48s%s\n", address, length, "", marked ? " <<<<" : "");
    return text;
}

TEST(CodeListingTest, LineLayoutIsAddressMnemonicColumnOperandColumnAndMark) {
    ScriptedDecoder decoder;
    decoder.lengths = {{S, 2}};
    EXPECT_EQ(list_with(decoder, S, 3),
              "++++++++++++++++++++++++++++++++++++++++++++\n"
              "\n"
              "0x00401000 op2          arg                                                 <<<<\n"
              "0x00401002 op1          arg                                                \n"
              "\n"
              "++++++++++++++++++++++++++++++++++++++++++++\n");
}

TEST(CodeListingTest, FailingAddressAtTheDumpStartListsTheDumpWithoutSearch) {
    ScriptedDecoder decoder;
    decoder.lengths = {{S, 2}, {S + 2, 3}};
    EXPECT_EQ(list_with(decoder, S, 6), OPENING + line(S, 2, true) + line(S + 2, 3) + line(S + 5, 1) + CLOSING);
    EXPECT_TRUE(decoder.addresses(DECODE_LENGTH_ONLY).empty());
}

TEST(CodeListingTest, FailingAddressBelowTheDumpListsTheWholeDumpUnmarked) {
    ScriptedDecoder decoder;
    decoder.lengths = {{S, 2}};
    EXPECT_EQ(list_with(decoder, S - 1, 3), OPENING + line(S, 2) + line(S + 2, 1) + CLOSING);
    EXPECT_TRUE(decoder.addresses(DECODE_LENGTH_ONLY).empty());
}

TEST(CodeListingTest, FailingAddressHalfTheAddressSpaceAboveCountsAsBelow) {
    ScriptedDecoder decoder;
    EXPECT_EQ(list_with(decoder, S + 0x80000000u, 2), OPENING + line(S, 1) + line(S + 1, 1) + CLOSING);
    EXPECT_TRUE(decoder.addresses(DECODE_LENGTH_ONLY).empty());
}

TEST(CodeListingTest, DumpStartingOnAnInstructionSynchronisesAtOnce) {
    ScriptedDecoder decoder;
    decoder.lengths = {{S, 2}, {S + 2, 3}, {S + 5, 2}};
    EXPECT_EQ(list_with(decoder, S + 5, 8),
              OPENING + line(S, 2) + line(S + 2, 3) + line(S + 5, 2, true) + line(S + 7, 1) + CLOSING);
    // Only candidate 0 was tried, instruction after instruction up to F.
    EXPECT_EQ(decoder.addresses(DECODE_LENGTH_ONLY), (std::vector<std::uint32_t>{S, S + 2}));
}

TEST(CodeListingTest, DumpStartingInsideAnInstructionListsFromTheFirstCandidateThatLandsOnF) {
    ScriptedDecoder decoder;
    // From S the instructions run across F = S + 5; from S + 1 one lands on it.
    decoder.lengths = {{S, 3}, {S + 3, 3}, {S + 1, 4}, {S + 5, 2}};
    EXPECT_EQ(list_with(decoder, S + 5, 7), OPENING + line(S + 1, 4) + line(S + 5, 2, true) + CLOSING);
    // Every candidate is decoded afresh from its own byte.
    EXPECT_EQ(decoder.addresses(DECODE_LENGTH_ONLY), (std::vector<std::uint32_t>{S, S + 3, S + 1}));
    for (const ScriptedDecoder::Call& call : decoder.calls) {
        EXPECT_EQ(call.offset, static_cast<std::ptrdiff_t>(call.address - S));
    }
}

TEST(CodeListingTest, WalkThatMeetsAnEarlierFailingWalkFailsWithoutDecodingItAgain) {
    ScriptedDecoder decoder;
    // From S the walk runs S, S + 2, S + 5 across F = S + 4; from S + 1 it
    // meets S + 2; S + 2 itself is known; from S + 3 it lands on F.
    decoder.lengths = {{S, 2}, {S + 2, 3}, {S + 1, 1}, {S + 3, 1}};
    EXPECT_EQ(list_with(decoder, S + 4, 5), OPENING + line(S + 3, 1) + line(S + 4, 1, true) + CLOSING);
    EXPECT_EQ(decoder.addresses(DECODE_LENGTH_ONLY), (std::vector<std::uint32_t>{S, S + 2, S + 1, S + 3}));
}

TEST(CodeListingTest, SearchOverALongDumpDecodesEachByteAtMostOnce) {
    std::mt19937 random(1);
    std::vector<std::uint8_t> code(65535);
    for (std::uint8_t& byte : code) byte = static_cast<std::uint8_t>(random());
    long searching_calls = 0;
    const InstructionDecoder counting = [&](const DecodeRequest& request, DecodeMode mode) {
        if (mode == DECODE_LENGTH_ONLY) ++searching_calls;
        return rtk_decode_instruction(request, mode);
    };
    report_of({S + static_cast<std::uint32_t>(code.size()), S, code}, counting);
    EXPECT_LE(searching_calls, static_cast<long>(code.size()));
}

TEST(CodeListingTest, NoCandidateSynchronisingListsFromTheFailingInstruction) {
    ScriptedDecoder decoder;
    decoder.lengths = {{S, 4}, {S + 1, 3}, {S + 2, 2}, {S + 3, 2}};
    EXPECT_EQ(list_with(decoder, S + 3, 6), OPENING + line(S + 3, 2, true) + line(S + 5, 1) + CLOSING);
    EXPECT_EQ(decoder.addresses(DECODE_LENGTH_ONLY), (std::vector<std::uint32_t>{S, S + 1, S + 2}));
}

TEST(CodeListingTest, FailingAddressRightAfterTheDumpWithACandidateListsUpToTheEndUnmarked) {
    ScriptedDecoder decoder;
    decoder.lengths = {{S, 2}, {S + 2, 2}};
    EXPECT_EQ(list_with(decoder, S + 4, 4), OPENING + line(S, 2) + line(S + 2, 2) + CLOSING);
}

TEST(CodeListingTest, FailingAddressRightAfterTheDumpWithoutACandidateGivesOnlyTheFramingLines) {
    ScriptedDecoder decoder;
    decoder.lengths = {{S, 5}, {S + 1, 4}, {S + 2, 3}, {S + 3, 2}};
    EXPECT_EQ(list_with(decoder, S + 4, 4), OPENING + CLOSING);
    EXPECT_EQ(decoder.addresses(DECODE_LENGTH_ONLY), (std::vector<std::uint32_t>{S, S + 1, S + 2, S + 3}));
}

TEST(CodeListingTest, FailingAddressBeyondTheByteAfterTheDumpGivesOnlyTheFramingLines) {
    ScriptedDecoder decoder;
    EXPECT_EQ(list_with(decoder, S + 5, 4), OPENING + CLOSING);
    EXPECT_TRUE(decoder.calls.empty());
}

TEST(CodeListingTest, LastInstructionMayRunPastTheEndOfTheDump) {
    ScriptedDecoder decoder;
    decoder.lengths = {{S, 3}, {S + 3, 6}};
    EXPECT_EQ(list_with(decoder, S, 4), OPENING + line(S, 3, true) + line(S + 3, 6) + CLOSING);
}

TEST(CodeListingTest, DumpAcrossTheTopOfTheAddressSpaceSynchronisesByOffset) {
    ScriptedDecoder decoder;
    decoder.code_address = 0xFFFFFFFC;
    decoder.lengths = {{0xFFFFFFFC, 2}, {0xFFFFFFFE, 4}};
    EXPECT_EQ(list_with(decoder, 0x00000002, 8), OPENING + line(0xFFFFFFFC, 2) + line(0xFFFFFFFE, 4) +
                                                     line(0x00000002, 1, true) + line(0x00000003, 1) + CLOSING);
    for (const ScriptedDecoder::Call& call : decoder.calls) EXPECT_LT(call.offset, 8);
}

TEST(CodeListingTest, DumpsLongerThan128BytesAreListedWhole) {
    ScriptedDecoder decoder;
    decoder.lengths = {{S + 150, 10}};
    const std::string listing = list_with(decoder, S + 200, 300);
    std::string expected = OPENING;
    for (std::uint32_t a = S; a < S + 300;) {
        const unsigned length = a == S + 150 ? 10 : 1;
        expected += line(a, length, a == S + 200);
        a += length;
    }
    EXPECT_EQ(listing, expected + CLOSING);
}

TEST(CodeListingTest, DecoderSeesTheDumpFollowedByFifteenZeroBytes) {
    std::vector<std::uint8_t> seen;
    std::ptrdiff_t readable = 0;
    const InstructionDecoder decoder = [&](const DecodeRequest& request, DecodeMode) {
        readable = static_cast<std::ptrdiff_t>(request.code.size());
        seen.assign(request.code.begin(), request.code.end());
        DecodedInstruction decoded;
        decoded.status = DecodeStatus::instruction;
        decoded.length = 1;
        return decoded;
    };
    report_of({S + 1, S, {0xAA, 0xBB}}, decoder);
    // The last call decodes the dump's last byte.
    EXPECT_EQ(readable, 16);
    std::vector<std::uint8_t> expected(16, 0);
    expected[0] = 0xBB;
    EXPECT_EQ(seen, expected);
}

TEST(CodeListingTest, RealDecoderListsKnownCode) {
    // The dump starts on the last byte of an earlier instruction; from there
    // "mov eax, imm32" would run across the failing instruction. The last
    // instruction runs into the zeros after the dump.
    const std::vector<std::uint8_t> code = {0xB8, 0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10,
                                            0x8B, 0x45, 0x08, 0xF3, 0xA5, 0xFF, 0xFF};
    EXPECT_EQ(report_of({0x10001002, 0x10001000, code}),
              report_before_listing(0x10001002) +
                  "++++++++++++++++++++++++++++++++++++++++++++\n"
                  "\n"
                  "0x10001001 push         ebp                                                \n"
                  "0x10001002 mov          ebp, esp                                            <<<<\n"
                  "0x10001004 sub          esp, 0x10                                          \n"
                  "0x10001007 mov          eax, dword ptr [ebp+0x08]                          \n"
                  "0x1000100a rep movsd                                                       \n"
                  "0x1000100c db           0xff                                               \n"
                  "0x1000100d inc          dword ptr [eax]                                    \n"
                  "\n"
                  "++++++++++++++++++++++++++++++++++++++++++++\n" +
                  AFTER_LISTING);
}

}  // namespace
}  // namespace qmx
