/*
 * Splits fuzz input into symbol files and a trap file, and joins them into bytes again.
 * parse_input moves one Cursor over the input, hands each symbol file's slice to parse_symbol_file
 * and the remainder to parse_trap_file. Both file parsers stop at the first element that is cut
 * and put the bytes they could not place in tail, so malformed input gives a shorter model and no
 * error. The serialise functions write elements in the order the parsers read them, going by what
 * the model holds and not by the flags and counts in its headers.
 */
#include "input_model.h"

namespace qmx::fuzz {

namespace {

// Reads front to back; a take that asks for more than is left takes nothing.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // at_ never passes the size of bytes_, which take() and rest() ensure, so this subtraction
    // cannot wrap.
    std::size_t left() const { return bytes_.size() - at_; }

    // The result is a view into the bytes given to the constructor and must not outlive them.
    // take(0) succeeds with an empty span too, so callers whose count comes from the file compare
    // sizes instead of testing for empty.
    std::span<const std::uint8_t> take(std::size_t count) {
        if (count > left()) return {};
        const std::span<const std::uint8_t> piece = bytes_.subspan(at_, count);
        at_ += count;
        return piece;
    }

    // Tests the length itself rather than looking for an empty piece, so a count of zero succeeds
    // and leaves out empty. On failure neither out nor the position changes.
    bool take_into(std::size_t count, Bytes& out) {
        if (count > left()) return false;
        const std::span<const std::uint8_t> piece = take(count);
        out.assign(piece.begin(), piece.end());
        return true;
    }

    // The next u32 without moving on; false when fewer than four bytes are left.
    bool peek_u32(std::uint32_t& value) const {
        if (left() < 4) return false;
        value = get_u32(bytes_, at_);
        return true;
    }

    Bytes rest() {
        Bytes out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), bytes_.end());
        at_ = bytes_.size();
        return out;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

Bytes to_bytes(std::span<const std::uint8_t> piece) { return Bytes(piece.begin(), piece.end()); }

// One symbol record, or false (nothing taken) when the file ends inside it.
bool parse_symbol_record(Cursor& cursor, SymbolRecord& record) {
    // Reads on a copy that replaces the cursor only after the last field, so a cut record leaves
    // the cursor at its first byte and lands whole in tail. A record for "main" in "qmxsrv.c"
    // needs 6 + 4 + 2 + 8 = 20 bytes; with 19 left, nothing is taken.
    Cursor look = cursor;
    const std::span<const std::uint8_t> fixed = look.take(6);
    if (fixed.empty()) return false;
    const std::span<const std::uint8_t> name = look.take(get_u16(fixed, 4));
    if (name.size() != get_u16(fixed, 4)) return false;
    const std::span<const std::uint8_t> group_length = look.take(2);
    if (group_length.empty()) return false;
    const std::span<const std::uint8_t> group = look.take(get_u16(group_length, 0));
    if (group.size() != get_u16(group_length, 0)) return false;
    record.offset = get_u32(fixed, 0);
    record.name = to_bytes(name);
    record.group = to_bytes(group);
    cursor = look;
    return true;
}

// The elements after the header, in file order. False when the file ends
// inside one: the bytes of that element are left to the caller.
bool parse_record_body(Cursor& cursor, TrapRecord& record) {
    // The header must be filled in before this call, as it decides which elements are expected.
    const std::uint8_t flags = record.section_flags();
    if (flags & trap::HAS_EXCEPTION) {
        Bytes bytes;
        if (!cursor.take_into(trap::EXCEPTION_SIZE, bytes)) return false;
        record.exception = std::move(bytes);
    }
    if (flags & trap::HAS_CONTEXT) {
        Bytes bytes;
        if (!cursor.take_into(trap::CONTEXT_SIZE, bytes)) return false;
        record.context = std::move(bytes);
    }
    // The loop ends with the bytes, whatever module_count says.
    const std::uint16_t module_count = get_u16(record.header, trap::MODULE_COUNT);
    for (std::uint32_t i = 0; i < module_count; ++i) {
        Bytes bytes;
        if (!cursor.take_into(trap::MODULE_SIZE, bytes)) return false;
        record.modules.push_back(std::move(bytes));
    }
    if (flags & trap::HAS_CODE) {
        Bytes bytes;
        // A size of zero still sets code, to an empty vector: present, but without bytes.
        if (!cursor.take_into(get_u16(record.header, trap::CODE_SIZE), bytes)) return false;
        record.code = std::move(bytes);
    }
    for (;;) {
        std::uint32_t frame_pointer = 0;
        // An entry starts with its frame pointer, so these four bytes are only looked at: they are
        // either the terminator or part of the entry taken below.
        if (!cursor.peek_u32(frame_pointer)) return false;
        if (frame_pointer == trap::TERMINATOR) {
            cursor.take(4);
            record.terminated = true;
            break;
        }
        Bytes bytes;
        if (!cursor.take_into(trap::FRAME_SIZE, bytes)) return false;
        record.frames.push_back(std::move(bytes));
    }
    const std::span<const std::uint8_t> count = cursor.take(4);
    if (count.empty()) return false;
    record.word_count = get_u32(count, 0);
    // Widened before multiplying: 0xFFFFFFFF words make 17,179,869,180 bytes, which would wrap in
    // 32 bits.
    const std::uint64_t wanted = std::uint64_t{*record.word_count} * trap::WORD_SIZE;
    const std::size_t held = wanted < cursor.left() ? static_cast<std::size_t>(wanted) : cursor.left();
    // Unlike the other elements, stack words are kept when cut, down to part of a word. With a
    // count of 3 and 10 bytes left, all 10 are stored and the result is false, because 12 were
    // wanted.
    record.stack_words = to_bytes(cursor.take(held));
    return held == wanted;
}

// bytes must not point into out, whose storage can move as it grows.
void append(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace

std::uint16_t get_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    // at is tested first, because the subtraction would wrap if at were larger than the size.
    if (at > bytes.size() || bytes.size() - at < 2) return 0;
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t get_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    // Needs its own check: with only two or three bytes there, the low half would be read and the
    // high half would be 0, giving a partial value.
    if (at > bytes.size() || bytes.size() - at < 4) return 0;
    return static_cast<std::uint32_t>(get_u16(bytes, at)) | (static_cast<std::uint32_t>(get_u16(bytes, at + 2)) << 16);
}

std::uint64_t get_u64(std::span<const std::uint8_t> bytes, std::size_t at) {
    if (at > bytes.size() || bytes.size() - at < 8) return 0;
    return static_cast<std::uint64_t>(get_u32(bytes, at)) | (static_cast<std::uint64_t>(get_u32(bytes, at + 4)) << 32);
}

void set_u16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
    if (at > bytes.size() || bytes.size() - at < 2) return;
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void set_u32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    // Checking all four bytes first keeps a field at the edge from being half written.
    if (at > bytes.size() || bytes.size() - at < 4) return;
    set_u16(bytes, at, static_cast<std::uint16_t>(value));
    set_u16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

void set_u64(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value) {
    if (at > bytes.size() || bytes.size() - at < 8) return;
    set_u32(bytes, at, static_cast<std::uint32_t>(value));
    set_u32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

void put_u16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(Bytes& out, std::uint32_t value) {
    put_u16(out, static_cast<std::uint16_t>(value));
    put_u16(out, static_cast<std::uint16_t>(value >> 16));
}

SymbolFile parse_symbol_file(std::span<const std::uint8_t> bytes) {
    SymbolFile file;
    Cursor cursor(bytes);
    const std::span<const std::uint8_t> header = cursor.take(8);
    if (!header.empty()) {
        file.dbg_time = get_u64(header, 0);
        // One record serves all rounds although it is moved from, since a successful parse assigns
        // all three of its fields.
        SymbolRecord record;
        while (parse_symbol_record(cursor, record)) file.records.push_back(std::move(record));
    }
    file.tail = cursor.rest();
    return file;
}

TrapFile parse_trap_file(std::span<const std::uint8_t> bytes) {
    TrapFile file;
    Cursor cursor(bytes);
    while (cursor.left() >= trap::HEADER_SIZE) {
        TrapRecord record;
        const std::span<const std::uint8_t> header = cursor.take(trap::HEADER_SIZE);
        std::copy(header.begin(), header.end(), record.header.begin());
        const bool whole = parse_record_body(cursor, record);
        // An incomplete record is kept as well, with the elements read so far. The loop must then
        // end, or the bytes of the cut element could be taken for another header.
        file.records.push_back(std::move(record));
        if (!whole) break;
    }
    file.tail = cursor.rest();
    return file;
}

// The layout as the target splits it: one byte n (modulo 5, and the name of
// the trap file in n / 5), then n times a u16 length and that many bytes (cut
// to what is left), then the trap file.
FuzzInput parse_input(std::span<const std::uint8_t> bytes) {
    FuzzInput input;
    Cursor cursor(bytes);
    const std::span<const std::uint8_t> count = cursor.take(1);
    // Byte 7 gives 7 % 5 = 2 symbol files and 7 / 5 = 1, which is odd, so named_trp is false.
    const unsigned symbol_files = count.empty() ? 0 : count[0] % (SYMBOL_FILE_LIMIT + 1);
    input.named_trp = count.empty() || count[0] / (SYMBOL_FILE_LIMIT + 1) % 2 == 0;
    for (unsigned i = 0; i < symbol_files; ++i) {
        const std::span<const std::uint8_t> length = cursor.take(2);
        if (length.empty()) break;
        const std::size_t wanted = get_u16(length, 0);
        // Cut to what is left because take() would otherwise take nothing. A length of zero still
        // adds an empty file, so later files keep their slots.
        input.symbol_files.push_back(parse_symbol_file(cursor.take(wanted < cursor.left() ? wanted : cursor.left())));
    }
    // The temporary lives until the call returns, and parse_trap_file copies what it keeps.
    input.trap = parse_trap_file(cursor.rest());
    return input;
}

Bytes serialise_symbol_file(const SymbolFile& file) {
    Bytes out;
    if (file.dbg_time) {
        put_u32(out, static_cast<std::uint32_t>(*file.dbg_time));
        put_u32(out, static_cast<std::uint32_t>(*file.dbg_time >> 32));
    }
    for (const SymbolRecord& record : file.records) {
        put_u32(out, record.offset);
        put_u16(out, static_cast<std::uint16_t>(record.name.size()));
        append(out, record.name);
        put_u16(out, static_cast<std::uint16_t>(record.group.size()));
        append(out, record.group);
    }
    append(out, file.tail);
    return out;
}

Bytes serialise_record(const TrapRecord& record) {
    Bytes out(record.header.begin(), record.header.end());
    if (record.exception) append(out, *record.exception);
    if (record.context) append(out, *record.context);
    for (const Bytes& module : record.modules) append(out, module);
    if (record.code) append(out, *record.code);
    for (const Bytes& frame : record.frames) append(out, frame);
    if (record.terminated) put_u32(out, trap::TERMINATOR);
    if (record.word_count) put_u32(out, *record.word_count);
    append(out, record.stack_words);
    return out;
}

Bytes serialise_trap_file(const TrapFile& file) {
    Bytes out;
    for (const TrapRecord& record : file.records) append(out, serialise_record(record));
    append(out, file.tail);
    return out;
}

std::optional<Bytes> serialise_input(const FuzzInput& input) {
    // Needs at most SYMBOL_FILE_LIMIT files: five with named_trp set would write 5, which reads
    // back as no files and the other name.
    Bytes out{static_cast<std::uint8_t>(input.symbol_files.size() + (input.named_trp ? 0 : SYMBOL_FILE_LIMIT + 1))};
    for (const SymbolFile& file : input.symbol_files) {
        const Bytes bytes = serialise_symbol_file(file);
        // Must come before the cast below, which would drop the high bits of a longer length.
        if (bytes.size() > SYMBOL_FILE_SIZE_LIMIT) return std::nullopt;
        put_u16(out, static_cast<std::uint16_t>(bytes.size()));
        append(out, bytes);
    }
    append(out, serialise_trap_file(input.trap));
    return out;
}

}  // namespace qmx::fuzz
