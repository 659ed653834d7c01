/*
 * Builds trap file images in memory, reads them back through the reader and compares each value
 * with the one put in. The reader moves forward through one shared position, so a record's parts
 * must be asked for in file order: header, exception, context, modules, code, frames up to their
 * terminator, then stack words. The header steers the later calls, since it tells which parts are
 * present and how long the code dump is. The other tests feed single elements that are cut,
 * zero-sized or overstated and expect a short read, and the last ones check that a rewind restores
 * both position and data.
 */
#include "trapfile/trap_reader.h"

#include <gtest/gtest.h>

#include "built_trap_file.h"
#include "trap_builder.h"

namespace qmx {
namespace {

using testing::BuiltTrapFile;
using testing::Bytes;
using testing::RecordFields;

// A record with all optional parts filled in. The section flags, module count and code size are
// not set here, yet the test below expects them to match these parts, so adding a module or a code
// byte changes the expected header too.
RecordFields full_record() {
    RecordFields record;
    record.header.pid = 0xFFFFFFFE;
    record.header.tid = 7;
    record.header.code_address = 0x10001200;
    // SYSTEMTIME order puts the weekday before the day: the second 5 is the weekday and 22 the day
    // of the month.
    record.header.dump_time = {2026, 5, 5, 22, 9, 5, 7, 42};
    record.header.release = 0x1a;
    record.header.exe_path = "C:\\QMX\\BIN\\QMXSRV.EXE";
    record.exception = testing::ExceptionFields{};
    record.context = testing::ContextFields{};
    record.modules = {{0, 3, 0x10000000, 0x01D9000000000000ull, "C:\\QMX\\BIN\\QMXIO.DLL"}};
    record.code = Bytes{0x55, 0x8B, 0xEC};
    record.frames = {{0x0012FF80, 0x10001234, 1, 2, 3}};
    // The first word is stored low byte first, so it must come back as the bytes 61 62 63 64.
    record.stack_words = {0x64636261, 0x11223344};
    return record;
}

TEST(TrapReader, ReadsEveryElementOfARecordInOrder) {
    BuiltTrapFile stream(testing::build_record(full_record()));
    TrapReader& reader = stream.reader();

    TrapHeader header;
    ASSERT_TRUE(reader.read_trap_header(header));
    EXPECT_EQ(header.pid, 0xFFFFFFFEu);
    EXPECT_EQ(header.tid, 7u);
    EXPECT_EQ(header.code_address, 0x10001200u);
    EXPECT_EQ(header.section_flags, TRAP_HAS_EXCEPTION | TRAP_HAS_CONTEXT | TRAP_HAS_CODE);
    EXPECT_EQ(header.dump_time.wYear, 2026);
    EXPECT_EQ(header.dump_time.wDay, 22);
    EXPECT_EQ(header.dump_time.wMilliseconds, 42);
    EXPECT_EQ(header.release, 0x1a);
    EXPECT_EQ(header.module_count, 1);
    EXPECT_EQ(header.code_size, 3);
    EXPECT_EQ(field_text(header.exe_path), "C:\\QMX\\BIN\\QMXSRV.EXE");

    EXCEPTION_RECORD exception;
    ASSERT_TRUE(reader.read_exception_record(exception));
    EXPECT_EQ(exception.ExceptionCode, 0xC0000005u);
    EXPECT_EQ(exception.ExceptionAddress, 0x10001234u);
    EXPECT_EQ(exception.ExceptionInformation[0], 1u);
    EXPECT_EQ(exception.ExceptionInformation[1], 0x10u);

    CONTEXT context;
    ASSERT_TRUE(reader.read_context_record(context));
    EXPECT_EQ(context.ContextFlags, 0x1003Fu);
    EXPECT_EQ(context.SegFs, 0x3Bu);
    EXPECT_EQ(context.Ecx, 0x55u);
    EXPECT_EQ(context.Eip, 0x10001234u);
    EXPECT_EQ(context.Esp, 0x0012FF00u);
    EXPECT_EQ(context.SegSs, 0x23u);

    ModuleEntry module;
    ASSERT_TRUE(reader.read_module_entry(module));
    EXPECT_EQ(module.module_index, 3u);
    EXPECT_EQ(module.anchor_address, 0x10000000u);
    EXPECT_EQ(module.timestamp.value(), 0x01D9000000000000ull);
    EXPECT_EQ(field_text(module.module_path), "C:\\QMX\\BIN\\QMXIO.DLL");

    std::vector<std::uint8_t> code;
    // The dump carries no length of its own here; the size comes from the header read earlier.
    ASSERT_TRUE(reader.read_code_dump(header.code_size, code));
    EXPECT_EQ(code, (Bytes{0x55, 0x8B, 0xEC}));

    FrameEntry frame;
    ASSERT_EQ(reader.read_frame_entry(frame), FrameRead::entry);
    EXPECT_EQ(frame.frame_pointer, 0x0012FF80u);
    EXPECT_EQ(frame.return_address, 0x10001234u);
    EXPECT_EQ(frame.arg3, 3u);
    // This read must also consume the terminator. If the position stayed in front of it, the next
    // call would take 0xFFFFFFFF for the stack word count.
    EXPECT_EQ(reader.read_frame_entry(frame), FrameRead::end_of_list);

    std::uint32_t word_count = 0;
    std::vector<std::uint8_t> words;
    ASSERT_TRUE(reader.read_stack_dump(word_count, words));
    EXPECT_EQ(word_count, 2u);
    EXPECT_EQ(words, (Bytes{0x61, 0x62, 0x63, 0x64, 0x44, 0x33, 0x22, 0x11}));

    // Nothing is left after the stack words, so asking for another header is how a caller finds
    // the end of the file.
    EXPECT_FALSE(reader.read_trap_header(header));
}

// The record has no exception or context part, so the flags seen here can come from nothing but
// the header byte. The three bytes beside it are all ones: a reader that looked at one of them
// instead would find the code bit set.
TEST(TrapReader, OnlyTheFlagByteAtOffsetTwelveCounts) {
    RecordFields record;
    record.header.section_flags = 0xEF;  // every bit but TRAP_HAS_CODE
    record.header.unused_flag_bytes = {0xFF, 0xFF, 0xFF};
    BuiltTrapFile stream(testing::build_trap_header(record));
    TrapHeader header;
    ASSERT_TRUE(stream.reader().read_trap_header(header));
    EXPECT_TRUE(header.has(TRAP_HAS_EXCEPTION));
    EXPECT_TRUE(header.has(TRAP_HAS_CONTEXT));
    EXPECT_FALSE(header.has(TRAP_HAS_CODE));
}

// The 300 characters overfill the path field, which leaves no room for a NUL. The text must then
// stop at the field's 262 characters and not run on into what follows.
TEST(TrapReader, ExePathWithoutNulIsTakenToTheEndOfItsField) {
    RecordFields record;
    record.header.exe_path = std::string(300, 'x');
    BuiltTrapFile stream(testing::build_trap_header(record));
    TrapHeader header;
    ASSERT_TRUE(stream.reader().read_trap_header(header));
    EXPECT_EQ(field_text(header.exe_path), std::string(262, 'x'));
}

TEST(TrapReader, HeaderOfFewerThan300BytesEndsTheFile) {
    for (std::size_t size : {0u, 1u, 150u, 299u}) {
        Bytes bytes = testing::build_trap_header(RecordFields{});
        bytes.resize(size);
        BuiltTrapFile stream(bytes);
        TrapHeader header;
        EXPECT_FALSE(stream.reader().read_trap_header(header)) << size;
    }
}

// A context record needs more than the 100 bytes present, while the 80 bytes of an exception
// record would fit. The second read still fails because the first one has used up the rest of the
// file.
TEST(TrapReader, ShortElementsAreNeverUsedAndEveryLaterReadIsShort) {
    Bytes bytes(100, 0xAB);
    BuiltTrapFile stream(bytes);
    TrapReader& reader = stream.reader();
    CONTEXT context;
    // A marker value: a short read must leave the caller's record as it was.
    context.Eip = 0x1234;
    EXPECT_FALSE(reader.read_context_record(context));
    EXPECT_EQ(context.Eip, 0x1234u);
    EXCEPTION_RECORD exception;
    EXPECT_FALSE(reader.read_exception_record(exception));
}

TEST(TrapReader, ModuleEntryCutInsideItsPathIsShort) {
    RecordFields record;
    record.modules = {{0, 1, 2, 3, "path"}};
    Bytes bytes = testing::build_record(record);
    // Keeps the 300-byte header, the 20 bytes in front of the path and 259 bytes of the path
    // field. The text "path" and its NUL survive the cut, but an entry counts only when its whole
    // field is there.
    bytes.resize(300 + 20 + 259);
    BuiltTrapFile stream(bytes);
    TrapHeader header;
    ASSERT_TRUE(stream.reader().read_trap_header(header));
    ModuleEntry entry;
    EXPECT_FALSE(stream.reader().read_module_entry(entry));
}

TEST(TrapReader, CodeDumpOfSizeZeroIsShort) {
    // Sixteen bytes are available, so the failure comes from the size of zero and not from missing
    // data.
    BuiltTrapFile stream(Bytes(16, 0));
    std::vector<std::uint8_t> code;
    EXPECT_FALSE(stream.reader().read_code_dump(0, code));
}

TEST(TrapReader, CodeDumpAbove260BytesIsReadWhole) {
    Bytes bytes(65535);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    BuiltTrapFile stream(bytes);
    std::vector<std::uint8_t> code;
    ASSERT_TRUE(stream.reader().read_code_dump(65535, code));
    EXPECT_EQ(code, bytes);
}

// Lays the values out as 32-bit words and keeps the first `keep` bytes, so that a cut can fall
// inside a word.
Bytes words(std::initializer_list<std::uint32_t> values, std::size_t keep) {
    Bytes bytes;
    for (std::uint32_t v : values) testing::put_u32(bytes, v);
    bytes.resize(keep);
    return bytes;
}

// The first word decides: 0xFFFFFFFF ends the list with nothing needed after it, while any other
// value starts an entry of five words, 20 bytes. A partial terminator must be reported as short,
// or a truncated file would pass for a complete list.
TEST(TrapReader, FrameEntryCutAnywhereIsShortAndNeverTheTerminator) {
    const struct {
        Bytes bytes;
        FrameRead expected;
    } cases[] = {
        {words({}, 0), FrameRead::short_read},
        {words({0xFFFFFFFF}, 3), FrameRead::short_read},  // three bytes of a terminator
        {words({0xFFFFFFFF}, 4), FrameRead::end_of_list},
        {words({8, 1}, 5), FrameRead::short_read},  // just after a frame_pointer
        {words({8, 1, 2, 3, 4}, 19), FrameRead::short_read},
        {words({8, 1, 2, 3, 4}, 20), FrameRead::entry},
    };
    for (const auto& c : cases) {
        BuiltTrapFile stream(c.bytes);
        FrameEntry entry;
        EXPECT_EQ(stream.reader().read_frame_entry(entry), c.expected) << c.bytes.size() << " bytes";
    }
}

// A further word follows the count, so it is the zero itself that makes the dump short.
TEST(TrapReader, StackDumpOfZeroWordsIsShort) {
    Bytes bytes;
    testing::put_u32(bytes, 0);
    testing::put_u32(bytes, 0x12345678);
    BuiltTrapFile stream(bytes);
    std::uint32_t word_count = 1;
    std::vector<std::uint8_t> words;
    EXPECT_FALSE(stream.reader().read_stack_dump(word_count, words));
}

TEST(TrapReader, WordCountBeyondTheFileIsShortBeforeAnythingIsAllocated) {
    // Eight bytes follow the count. 0x40000001 words are 0x100000004 bytes, which would wrap to 4
    // in 32 bits and seem to fit; 3 words need 12 bytes and miss by one word.
    for (std::uint32_t word_count : {0x40000001u, 0xFFFFFFFFu, 3u}) {
        Bytes bytes;
        testing::put_u32(bytes, word_count);
        testing::put_u32(bytes, 1);
        testing::put_u32(bytes, 2);
        BuiltTrapFile stream(bytes);
        std::uint32_t read_count = 0;
        std::vector<std::uint8_t> words;
        EXPECT_FALSE(stream.reader().read_stack_dump(read_count, words)) << word_count;
        EXPECT_EQ(words.capacity(), 0u) << word_count;
    }
}

// With no size to compare against, the shortage shows only once the 3 MiB have been read. The
// caller's vector must still end up without storage. A byte count wrapped to 4 would wrongly
// succeed here.
TEST(TrapReader, WordCountBeyondAStreamOfUnknownSizeIsShort) {
    Bytes bytes;
    testing::put_u32(bytes, 0x40000001u);
    bytes.resize(bytes.size() + 3 * 1024 * 1024, 0x11);
    BuiltTrapFile stream(bytes, /*size_known=*/false);
    std::uint32_t word_count = 0;
    std::vector<std::uint8_t> words;
    EXPECT_FALSE(stream.reader().read_stack_dump(word_count, words));
    EXPECT_EQ(words.capacity(), 0u);
}

TEST(TrapReader, LargeStackDumpOfUnknownSizeIsReadWhole) {
    Bytes bytes;
    const std::uint32_t word_count = 700'000;  // more than one read chunk
    testing::put_u32(bytes, word_count);
    for (std::uint32_t i = 0; i < word_count; ++i) testing::put_u32(bytes, i);
    BuiltTrapFile stream(bytes, /*size_known=*/false);
    std::uint32_t read_count = 0;
    std::vector<std::uint8_t> words;
    ASSERT_TRUE(stream.reader().read_stack_dump(read_count, words));
    EXPECT_EQ(read_count, word_count);
    ASSERT_EQ(words.size(), 4u * word_count);
    // The low byte of the last word, 699,999 & 0xFF = 0x5F, shows that the final chunk landed in
    // its place.
    EXPECT_EQ(words[4 * 699'999], static_cast<std::uint8_t>(699'999 & 0xFF));
}

TEST(TrapReader, LookAheadReturnsToTheMarkedPosition) {
    Bytes bytes;
    for (std::uint32_t v : {1u, 2u, 3u}) testing::put_u32(bytes, v);
    BuiltTrapFile stream(bytes);
    TrapReader& reader = stream.reader();
    reader.mark();
    std::uint32_t value = 0;
    ASSERT_TRUE(reader.read_u32(value));
    ASSERT_TRUE(reader.read_u32(value));
    EXPECT_EQ(value, 2u);
    std::vector<std::uint8_t> past_the_end;
    // Four bytes remain, so this read runs into the end of the file; the mark has to survive that
    // failure.
    EXPECT_FALSE(reader.read_code_dump(100, past_the_end));
    ASSERT_TRUE(reader.rewind());
    ASSERT_TRUE(reader.read_u32(value));
    EXPECT_EQ(value, 1u);
}

// mark() and rewind() over any number of bytes, on a file (sought) and on a
// stream (kept in memory and then in a spool file): what was read, peeked at
// or found short before the rewind is read the same way after it, and the
// position follows.
TEST(TrapReader, EverythingReadBetweenMarkAndRewindIsReadAgain) {
    for (const bool size_known : {true, false}) {
        // The second count makes about 4000 bytes more than the memory bound, which pushes a
        // stream's replay data into the spool file; three words stay in memory.
        for (const std::uint32_t words : {3u, static_cast<std::uint32_t>(TrapReader::REPLAY_MEMORY_BOUND / 4 + 1000)}) {
            SCOPED_TRACE(std::to_string(words) + (size_known ? " words of a file" : " words of a stream"));
            Bytes bytes;
            // A word in front of the mark, so that a rewind to the start of the file would show
            // up: the position must return to 4, not 0.
            testing::put_u32(bytes, 0xABCD);
            for (std::uint32_t i = 0; i < words; ++i) testing::put_u32(bytes, i);
            bytes.push_back(0x7F);  // a short last piece
            BuiltTrapFile stream(bytes, size_known);
            TrapReader& reader = stream.reader();
            std::uint32_t value = 0;
            ASSERT_TRUE(reader.read_u32(value));
            reader.mark();
            for (std::uint32_t i = 0; i < words; ++i) ASSERT_TRUE(reader.read_u32(value));
            // One byte is left, too few for a word. The peek must not consume it, since the read
            // that follows still reports one byte.
            EXPECT_EQ(reader.peek_u32(), std::nullopt);
            EXPECT_FALSE(reader.read_u32(value));
            EXPECT_EQ(reader.bytes_of_last_short_read(), 1u);
            ASSERT_TRUE(reader.rewind());
            EXPECT_EQ(reader.position(), 4u);
            // Peeking at replayed data must not advance either: the loop below still starts with
            // word 0.
            EXPECT_EQ(reader.peek_u32(), 0u);
            for (std::uint32_t i = 0; i < words; ++i) {
                ASSERT_TRUE(reader.read_u32(value));
                ASSERT_EQ(value, i);
            }
            EXPECT_EQ(reader.position(), 4u + 4u * words);
            EXPECT_FALSE(reader.read_u32(value));
            EXPECT_EQ(reader.bytes_of_last_short_read(), 1u);
        }
    }
}

}  // namespace
}  // namespace qmx
