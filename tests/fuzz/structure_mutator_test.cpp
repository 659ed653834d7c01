// The fuzz target's input model and its structure-aware mutator: inputs made
// with the builder parse into their elements and serialise back to the same
// bytes; mutations stay within the size they are given, repeat themselves for
// the same seed, always change the input, and mostly keep the framing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_model.h"
#include "structure_mutator.h"
#include "trap_builder.h"

namespace qmx::fuzz {
namespace {

using qmx::testing::RecordFields;

// Module entries and symbol files carry the same time, and the parser test expects it back as
// dbg_time.
const std::uint64_t STAMP = qmx::testing::file_time_of(2026, 11, 30, 18, 42, 10);

// A record with every optional element present, which the parser test checks value by value.
// Changing a count or a size here also moves the byte positions that the cut samples and the
// 30-byte cut test rely on.
RecordFields full_record() {
    RecordFields record;
    record.exception = qmx::testing::ExceptionFields{};
    record.context = qmx::testing::ContextFields{};
    // Four bytes past code_address, so the instruction pointer lies within the six code bytes.
    record.context->eip = 0x10002004;
    record.header.code_address = 0x10002000;
    record.code = Bytes{0x55, 0x8B, 0xEC, 0x8B, 0x11, 0xC3};
    // The first anchor address fits qmxsys_symbols: 0x10001000 less the anchor's offset 0x1000
    // gives 0x10000000, which puts rtkxhndl at 0x10002000. The first frame's return address
    // 0x10002010 is then 0x10 into it. The second module has 0 as its anchor address.
    record.modules = {{0, 0, 0x10001000, STAMP, "C:\\QMX\\BIN\\QMXSYS.DLL"},
                      {0, 1, 0, STAMP, "C:\\QMX\\BIN\\QMXKRN.DLL"}};
    record.frames = {{0x0012FF30, 0x10002010, 1, 2, 3}, {0x0012FF50, 0x00401004, 0, 0, 0}};
    record.stack_words = {0x64636261, 0x10002050, 0x0012FF50};
    return record;
}

// A record with neither exception, context nor code set here, only two stack words.
RecordFields plain_record() {
    RecordFields record;
    record.stack_words = {1, 2};
    return record;
}

Bytes executable_symbols() { return qmx::testing::build_symbol_file(STAMP, {{0x1000, "main", "qmxsrv.c"}}); }

Bytes qmxsys_symbols() {
    return qmx::testing::build_symbol_file(
        STAMP, {{0x1000, "qmx_module_anchor", "rtkinit.c"}, {0x2000, "rtkxhndl", "rtkxhndl.c"}});
}

Bytes full_trap() { return qmx::testing::build_trap_file({full_record()}); }

// The order of the symbol files matters: the parser test expects the QMXSYS file at index 1.
Bytes full_input() { return qmx::testing::pack_fuzz_input({executable_symbols(), qmxsys_symbols()}, full_trap()); }

// Drops count bytes from the end. count must not exceed the size, or the unsigned subtraction
// wraps to a huge length.
Bytes cut(Bytes bytes, std::size_t count) {
    bytes.resize(bytes.size() - count);
    return bytes;
}

struct Sample {
    std::string name;
    Bytes input;
};

// Inputs whose first byte counts the symbol files that follow.
std::vector<Sample> samples() {
    // Counts far beyond the data: the record still has three stack words and six code bytes. A
    // parser that trusted them would run past the end of the input.
    RecordFields huge_counts = full_record();
    huge_counts.word_count = 0xFFFFFFFF;
    huge_counts.header.code_size = 0xFFFF;
    RecordFields flags_only = plain_record();
    // The same flags as a full record, but with no exception, context or code behind them.
    flags_only.header.section_flags = 0x13;
    const Bytes stack_bytes = qmx::testing::build_trap_file({plain_record()});
    Bytes named_lower_case = full_input();
    // Adding 5 changes the trap file's name and leaves the number of symbol files at two, as
    // TakesTheTrapFileNameFromTheFirstByte checks.
    named_lower_case[0] += 5;  // the target names the trap file "input.trp"
    return {
        {"trap file named input.trp", named_lower_case},
        {"full", full_input()},
        {"two records", qmx::testing::pack_fuzz_input({executable_symbols()},
                                                      qmx::testing::build_trap_file({full_record(), plain_record()}))},
        {"cut in the frame list", qmx::testing::pack_fuzz_input({qmxsys_symbols()}, cut(full_trap(), 30))},
        {"cut in the stack words", qmx::testing::pack_fuzz_input({}, cut(full_trap(), 2))},
        {"cut in a module entry", qmx::testing::pack_fuzz_input({}, cut(full_trap(), 400))},
        {"huge counts", qmx::testing::pack_fuzz_input({}, qmx::testing::build_trap_file({huge_counts}))},
        {"flags without their elements",
         qmx::testing::pack_fuzz_input({}, qmx::testing::build_trap_file({flags_only}))},
        {"damaged symbol files", qmx::testing::pack_fuzz_input({{1, 2, 3}, cut(qmxsys_symbols(), 3), {}}, full_trap())},
        {"a header's worth less one", qmx::testing::pack_fuzz_input({}, Bytes(299, 0x11))},
        {"no trap file", qmx::testing::pack_fuzz_input({qmxsys_symbols()}, {})},
        {"nothing but the count", Bytes{0}},
        {"stack only after four empty symbol files", qmx::testing::pack_fuzz_input({{}, {}, {}, {}}, stack_bytes)},
    };
}

// Bytes that follow no layout, from a fixed linear congruential sequence.
std::vector<Bytes> noise() {
    std::vector<Bytes> inputs;
    // The state carries over from one size to the next, so a longer input doesn't begin with the
    // bytes of a shorter one.
    std::uint32_t state = 12345;
    for (std::size_t size : {1u, 2u, 7u, 300u, 301u, 1000u, 3000u}) {
        Bytes bytes(size);
        for (std::uint8_t& byte : bytes) {
            // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every
            // platform. The top byte is taken because the low bits of such a generator repeat
            // after short periods. The first step gives 3554416254, hence the byte 0xD3.
            state = state * 1103515245u + 12345u;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        inputs.push_back(bytes);
    }
    return inputs;
}

// A stand-in for libFuzzer's byte-level mutation.
std::size_t flip_middle_byte(std::uint8_t* data, std::size_t size, std::size_t) {
    // XOR with a nonzero value changes the byte whatever it was, for example 0x00 to 0x5A, which
    // the always-changes test needs. Empty data has no byte to flip.
    if (size > 0) data[size / 2] ^= 0x5A;
    return size;
}

// Runs one mutation in a buffer of max_size bytes and returns the bytes it left. max_size must be
// at least the input's size: the mutator is told input.size() bytes are there, and a smaller
// buffer would not hold them.
Bytes mutated(const Bytes& input, std::size_t max_size, unsigned seed) {
    Bytes buffer = input;
    buffer.resize(max_size);
    const std::size_t size = mutate_input(buffer.data(), input.size(), max_size, seed, flip_middle_byte);
    EXPECT_LE(size, max_size);
    // EXPECT_LE doesn't stop the test, so a size that is too large is clamped here after being
    // reported.
    buffer.resize(std::min(size, max_size));
    return buffer;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(InputModelTest, ParsesAWholeInputIntoItsElements) {
    const FuzzInput input = parse_input(full_input());
    ASSERT_EQ(input.symbol_files.size(), 2u);
    const SymbolFile& qmxsys = input.symbol_files[1];
    EXPECT_EQ(qmxsys.dbg_time, STAMP);
    ASSERT_EQ(qmxsys.records.size(), 2u);
    EXPECT_EQ(qmxsys.records[1].offset, 0x2000u);
    EXPECT_EQ(text(qmxsys.records[1].name), "rtkxhndl");
    EXPECT_EQ(text(qmxsys.records[1].group), "rtkxhndl.c");
    EXPECT_TRUE(qmxsys.tail.empty());

    ASSERT_EQ(input.trap.records.size(), 1u);
    const TrapRecord& record = input.trap.records[0];
    EXPECT_EQ(record.section_flags(), 0x13);
    ASSERT_TRUE(record.exception && record.context && record.code);
    EXPECT_EQ(record.exception->size(), 80u);
    EXPECT_EQ(get_u32(*record.context, trap::EIP), 0x10002004u);
    EXPECT_EQ(*record.code, (Bytes{0x55, 0x8B, 0xEC, 0x8B, 0x11, 0xC3}));
    ASSERT_EQ(record.modules.size(), 2u);
    EXPECT_EQ(get_u32(record.modules[1], trap::MODULE_INDEX), 1u);
    ASSERT_EQ(record.frames.size(), 2u);
    EXPECT_EQ(get_u32(record.frames[1], trap::RETURN_ADDRESS), 0x00401004u);
    EXPECT_TRUE(record.terminated);
    EXPECT_EQ(record.word_count, 3u);
    // Stack words are kept as raw bytes, so three words make 12.
    EXPECT_EQ(record.stack_words.size(), 12u);
    EXPECT_TRUE(input.trap.tail.empty());
}

TEST(InputModelTest, TakesTheTrapFileNameFromTheFirstByte) {
    Bytes input = full_input();
    EXPECT_TRUE(parse_input(input).named_trp);
    // The count must survive this change of name, so both symbol files are still expected below.
    input[0] += 5;
    const FuzzInput lower_case = parse_input(input);
    EXPECT_FALSE(lower_case.named_trp);
    EXPECT_EQ(lower_case.symbol_files.size(), 2u);
}

TEST(InputModelTest, KeepsTheBytesOfTheElementThatIsCut) {
    // 30 bytes short: the stack dump (16 bytes), the terminator, and 10 bytes
    // of the second frame are missing.
    const TrapFile file = parse_trap_file(cut(full_trap(), 30));
    ASSERT_EQ(file.records.size(), 1u);
    const TrapRecord& record = file.records[0];
    EXPECT_EQ(record.frames.size(), 1u);
    EXPECT_FALSE(record.terminated);
    EXPECT_FALSE(record.word_count);
    EXPECT_EQ(file.tail.size(), 10u);
}

// The damaged samples matter most here: whatever the parser can't place in an element has to be
// kept, or the bytes would not come back.
TEST(InputModelTest, SerialisingAParsedInputGivesItsBytesBack) {
    for (const Sample& sample : samples()) {
        SCOPED_TRACE(sample.name);
        EXPECT_EQ(serialise_input(parse_input(sample.input)), sample.input);
    }
}

TEST(StructureMutatorTest, StaysWithinItsSizeRepeatsItselfAndAlwaysChangesTheInput) {
    std::vector<Bytes> inputs = noise();
    for (const Sample& sample : samples()) inputs.push_back(sample.input);
    for (const Bytes& input : inputs) {
        for (unsigned seed = 0; seed < 300; ++seed) {
            // Every third seed leaves no room to grow, so the mutator must change the input in
            // place or shorten it; the other seeds allow 700 bytes more.
            const std::size_t max_size = input.size() + (seed % 3 == 0 ? 0 : 700);
            const Bytes first = mutated(input, max_size, seed);
            ASSERT_EQ(first, mutated(input, max_size, seed)) << "seed " << seed;
            // The vectors are compared with their lengths, so a change of size alone counts as a
            // change.
            ASSERT_NE(first, input) << "seed " << seed;
        }
    }
}

TEST(StructureMutatorTest, CrossOverStaysWithinItsSizeAndRepeatsItself) {
    const std::vector<Sample> all = samples();
    for (const Sample& first : all) {
        for (const Sample& second : all) {
            for (unsigned seed = 0; seed < 20; ++seed) {
                // From 1000 to 2900 bytes. The full samples are longer than the smallest limit, so
                // the output must also be held to a size below that of its sources.
                const std::size_t max_size = 1000 + 100 * seed;
                Bytes a(max_size), b(max_size);
                const Bytes& one = first.input;
                const Bytes& two = second.input;
                const std::size_t size_a =
                    cross_over_inputs(one.data(), one.size(), two.data(), two.size(), a.data(), max_size, seed);
                const std::size_t size_b =
                    cross_over_inputs(one.data(), one.size(), two.data(), two.size(), b.data(), max_size, seed);
                ASSERT_LE(size_a, max_size);
                ASSERT_EQ(size_a, size_b);
                // Whole buffers are compared, including what lies past the returned size. Both
                // start as zeros, so stray writes there must repeat too.
                ASSERT_EQ(a, b);
            }
        }
    }
}

// A record is framed when every count and size matches its elements and the
// next record (or the end of the file) follows its last stack word.
bool framed(const TrapFile& file) {
    // Bytes left in the tail mean that parsing stopped before the end of the file, so the last
    // record's counts don't fit what follows.
    if (file.records.empty() || !file.tail.empty()) return false;
    for (const TrapRecord& record : file.records) {
        if (get_u16(record.header, trap::MODULE_COUNT) != record.modules.size()) return false;
        if (record.code && get_u16(record.header, trap::CODE_SIZE) != record.code->size()) return false;
        if (!record.terminated || !record.word_count) return false;
        // The product needs 64 bits: in 32 bits a count of 0x40000000 times 4 would wrap to 0 and
        // match an empty dump.
        if (record.stack_words.size() != std::uint64_t{*record.word_count} * 4) return false;
    }
    return true;
}

TEST(StructureMutatorTest, MostMutationsOfAWholeInputKeepItsFraming) {
    // Only the mutations that set a count, a size or the terminator off on
    // purpose break it (the stand-in for the byte-level share flips a byte
    // of a module path here).
    const Bytes input = full_input();
    int kept = 0;
    constexpr int CALLS = 1000;
    for (unsigned seed = 0; seed < CALLS; ++seed) {
        // The limit of 8192 bytes leaves the input room to grow, so lack of space is not what
        // decides whether the framing holds.
        if (framed(parse_input(mutated(input, 8192, seed)).trap)) ++kept;
    }
    // At least 751 of the 1000 seeds must keep the framing. The seeds are fixed, so the number
    // changes only with the mutator, the parser or the input.
    EXPECT_GT(kept, CALLS * 3 / 4);
}

}  // namespace
}  // namespace qmx::fuzz
