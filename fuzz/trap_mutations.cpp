// Mutations of the trap file's records: header fields, exception and context
// records, module entries, code dump, frame list, stack dump, and whole
// records.
#include <algorithm>
#include <array>
#include <string_view>

#include "mutations.h"

namespace qmx::fuzz {

namespace {

constexpr std::uint32_t STACK_ADDRESS = 0x0012FF00;  // where a thread's stack typically lies

// The pointer refers into the records vector: adding or removing records can make it invalid,
// changing a record's own lists does not.
TrapRecord* pick_record(Mutation& m) {
    std::vector<TrapRecord>& records = m.input.trap.records;
    if (records.empty()) return nullptr;
    return &records[m.random.below(records.size())];
}

// A record for which `has` holds, tried a few times.
template <typename Has>
TrapRecord* pick_record_with(Mutation& m, Has has) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        TrapRecord* record = pick_record(m);
        if (record != nullptr && has(*record)) return record;
    }
    return nullptr;
}

// Zeroes the field after the text, so nothing of a longer earlier text remains. A text as long as
// the field or longer is cut to fit and leaves no NUL.
void put_text(std::span<std::uint8_t> field, std::string_view text) {
    for (std::size_t i = 0; i < field.size(); ++i) field[i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
}

// A text field filled to its end, with no NUL.
void fill_without_nul(std::span<std::uint8_t> field, Random& random) {
    const std::uint8_t letter = static_cast<std::uint8_t>('A' + random.below(26));
    std::fill(field.begin(), field.end(), letter);
    // The text and its target are both 3 bytes, so put_text adds no zero: with the letter Q the
    // field reads C:\QQQ and so on to its end.
    if (field.size() > 4) put_text(field.first(3), "C:\\");
}

// Draws in equal shares from the input's addresses, values near the current one, interesting
// constants and plain random numbers. Callers that build a new element pass 0 as the current
// value.
std::uint32_t pick_value(Mutation& m, std::uint32_t current) {
    switch (m.random.below(4)) {
        case 0:
            return m.addresses.pick(m.random);
        case 1:
            return nudge(m.random, current);
        case 2:
            return pick_interesting_u32(m.random);
        default:
            return m.random.next_u32();
    }
}

// The dbg_time of a row's symbol file in this input, or a recent stamp.
std::uint64_t row_stamp(const Mutation& m, std::uint32_t module_index) {
    const std::optional<std::size_t> file = symbol_file_of_row(module_index);
    // The row's file may lie beyond the files present, or be present without a time stamp; both
    // end in the fixed stamp below.
    if (file && *file < m.input.symbol_files.size() && m.input.symbol_files[*file].dbg_time) {
        return *m.input.symbol_files[*file].dbg_time;
    }
    return 0x01DD'8000'0000'0000ull;
}

// An anchor address that relocates the row's module to a chosen base.
std::uint32_t pick_anchor_address(Mutation& m, std::uint32_t module_index) {
    constexpr std::array<std::uint32_t, 7> BASES = {0x10000000, 0x20000000, 0x00400000, 0x7FFE0000,
                                                    0xFFFF0000, 0x00010000, 0x10010000};
    std::uint32_t base = m.random.one_in(4) ? m.random.next_u32() & 0xFFFF0000u : m.random.pick(BASES);
    const std::optional<std::size_t> file = symbol_file_of_row(module_index);
    if (file && *file < m.input.symbol_files.size()) {
        const std::optional<std::uint32_t> anchor =
            offset_of_symbol(m.input.symbol_files[*file], anchor_name_of_row(module_index));
        // Subtracting the anchor's offset from this address gives back the chosen base: base
        // 0x10000000 and offset 0x1400 give 0x10001400. Sums past 32 bits wrap, so base 0xFFFF0000
        // with an offset of 0x10000 gives 0.
        if (anchor) return base + *anchor;
    }
    return base + 0x1000;
}

// Builds the record of an access violation in at least half of the cases: the first parameter is 0
// for a read or 1 for a write, the second the address touched. Fields not set here stay 0.
Bytes new_exception(Mutation& m) {
    Bytes exception(trap::EXCEPTION_SIZE, 0);
    set_u32(exception, trap::EXCEPTION_CODE, m.random.one_in(2) ? 0xC0000005 : pick_exception_code(m.random));
    set_u32(exception, trap::EXCEPTION_ADDRESS, m.addresses.pick(m.random));
    set_u32(exception, trap::PARAMETER_COUNT, 2);
    set_u32(exception, trap::INFORMATION_0, static_cast<std::uint32_t>(m.random.below(2)));
    set_u32(exception, trap::INFORMATION_1, m.addresses.pick(m.random));
    return exception;
}

// Starts from zeros and fills the registers so that a stack walk has a plausible start: EBP lies
// 0x80 above ESP. The loops step through 4-byte fields and rely on the offsets rising from SEG_GS
// through EDI to EBP.
Bytes new_context(Mutation& m) {
    Bytes context(trap::CONTEXT_SIZE, 0);
    set_u32(context, trap::CONTEXT_FLAGS, m.random.one_in(2) ? 0x1003F : pick_context_flags(m.random));
    for (std::size_t at = trap::SEG_GS; at < trap::EDI; at += 4) set_u32(context, at, 0x23);
    for (std::size_t at = trap::EDI; at < trap::EBP; at += 4) set_u32(context, at, m.addresses.pick(m.random));
    set_u32(context, trap::EBP, STACK_ADDRESS + 0x80);
    set_u32(context, trap::EIP, m.addresses.pick(m.random));
    set_u32(context, trap::EFLAGS, 0x246);
    set_u32(context, trap::ESP, STACK_ADDRESS);
    return context;
}

// The row index is drawn first because both the anchor address and the time stamp are chosen to
// suit that row's symbol file. One entry in eight gets an anchor address of 0 outright. The caller
// must bring the module count up to date.
Bytes new_module(Mutation& m) {
    Bytes module(trap::MODULE_SIZE, 0);
    const std::uint32_t index = pick_module_index(m.random);
    set_u32(module, trap::MODULE_INDEX, index);
    set_u32(module, trap::ANCHOR_ADDRESS, m.random.one_in(8) ? 0 : pick_anchor_address(m, index));
    set_u64(module, trap::TIMESTAMP, pick_time_near(m.random, row_stamp(m, index)));
    put_text(std::span(module).subspan(trap::MODULE_PATH, trap::MODULE_PATH_SIZE), pick_module_path(m.random));
    return module;
}

Bytes new_frame(Mutation& m, std::uint32_t frame_pointer) {
    Bytes frame(trap::FRAME_SIZE, 0);
    set_u32(frame, trap::FRAME_POINTER, frame_pointer);
    set_u32(frame, trap::RETURN_ADDRESS, m.addresses.pick(m.random));
    set_u32(frame, trap::ARG1, pick_value(m, 0));
    set_u32(frame, trap::ARG2, pick_value(m, 0));
    set_u32(frame, trap::ARG3, m.addresses.pick(m.random));
    return frame;
}

// Keeps code_size in step with the dump. The size is read before the move, after which the
// argument can no longer be relied on for it. The field has 16 bits, so a dump must stay below
// 65536 bytes for the two to match.
void set_code(TrapRecord& record, Bytes code) {
    set_u16(record.header, trap::CODE_SIZE, static_cast<std::uint16_t>(code.size()));
    record.code = std::move(code);
}

void set_module_count(TrapRecord& record) {
    set_u16(record.header, trap::MODULE_COUNT, static_cast<std::uint16_t>(record.modules.size()));
}

// Sets or clears a section flag. Mostly the element follows the flag; now
// and then the flag alone changes, and the framing is off.
bool toggle_section(Mutation& m, TrapRecord& record, std::uint8_t flag) {
    std::uint8_t& flags = record.header[trap::SECTION_FLAGS];
    // Flips the flag without looking at the element, so a flag that was already out of step may
    // come to match again.
    flags ^= flag;
    if (m.random.one_in(5)) return true;
    const bool now_set = (flags & flag) != 0;
    // The flag must be one of the three section flags; any but the first two is taken as the code
    // dump.
    std::optional<Bytes>& element = flag == trap::HAS_EXCEPTION ? record.exception
                                    : flag == trap::HAS_CONTEXT ? record.context
                                                                : record.code;
    if (!now_set) {
        element.reset();
        return true;
    }
    if (flag == trap::HAS_EXCEPTION) {
        // Without room for the element the flag alone stays set, which is still a change.
        if (m.room < trap::EXCEPTION_SIZE) return true;
        element = new_exception(m);
    } else if (flag == trap::HAS_CONTEXT) {
        if (m.room < trap::CONTEXT_SIZE) return true;
        element = new_context(m);
    } else {
        Bytes code = pick_code_bytes(m.random);
        if (code.size() > m.room) return true;
        // Goes through set_code and not through element, because code_size in the header must
        // change too. When the dump is removed above, code_size keeps its old value.
        set_code(record, std::move(code));
    }
    return true;
}

std::uint8_t pick_section_flag(Random& random) {
    constexpr std::array<std::uint8_t, 3> FLAGS = {trap::HAS_EXCEPTION, trap::HAS_CONTEXT, trap::HAS_CODE};
    return random.pick(FLAGS);
}

// The frame pointer of the entry before `index` (0 for the first).
std::uint32_t previous_frame_pointer(const TrapRecord& record, std::size_t index) {
    return index == 0 ? 0 : get_u32(record.frames[index - 1], trap::FRAME_POINTER);
}

std::uint32_t pick_frame_pointer(Mutation& m, const TrapRecord& record, std::size_t index) {
    const std::uint32_t previous = previous_frame_pointer(record, index);
    // The first entry, or one after a zero pointer, has nothing to rise from and starts at the
    // usual stack address.
    const std::uint32_t start = previous != 0 ? previous : STACK_ADDRESS;
    switch (m.random.below(7)) {
        case 0:
        case 1:
            return start + 4 * static_cast<std::uint32_t>(m.random.between(1, 64));  // a believable next frame
        case 2:
            return 0;
        case 3:
            return start + static_cast<std::uint32_t>(m.random.between(1, 3));  // not aligned
        case 4:
            // Starts from previous and not from start, so without an entry before it the result is
            // 0 or wraps: 0 - 4 gives 0xFFFFFFFC.
            return previous - 4 * static_cast<std::uint32_t>(m.random.between(0, 4));  // not above the one before
        case 5:
            return m.random.one_in(4) ? trap::TERMINATOR : 0xFFFFFFFC;
        default:
            return m.random.next_u32();
    }
}

}  // namespace

void Mutation::mutate_piece(Bytes& bytes, std::size_t growth, bool fixed_size) const {
    // Growth is limited by room as well: 20 bytes with a growth of 16 and a room of 6 give a
    // capacity of 26. An empty piece that may not grow is left alone, since the mutator would have
    // no byte to work on.
    const std::size_t capacity = bytes.size() + std::min(growth, room);
    if (capacity == 0) return;
    // Works on a copy, as the old bytes are needed again below when a fixed-size result comes back
    // short. The mutator is told the old size, so the zeros added by resize are spare space, not
    // content.
    Bytes buffer(bytes);
    buffer.resize(capacity);
    std::size_t size = mutate_bytes(buffer.data(), bytes.size(), capacity);
    size = std::min(size, capacity);
    // Elements with a fixed layout must keep their length, or what follows them in the file would
    // shift. If 290 of 300 bytes come back, bytes 290 to 299 are taken from the old field.
    if (fixed_size) {
        // A shorter result keeps the field's remaining bytes.
        for (std::size_t i = size; i < bytes.size(); ++i) buffer[i] = bytes[i];
        size = bytes.size();
    }
    buffer.resize(size);
    bytes = std::move(buffer);
}

bool mutate_header(Mutation& m) {
    TrapRecord* record = pick_record(m);
    if (record == nullptr) return false;
    std::span<std::uint8_t> header(record->header);
    switch (m.random.below(11)) {
        case 0: {
            const std::size_t at = m.random.one_in(2) ? trap::PID : trap::TID;
            set_u32(header, at, pick_value(m, get_u32(header, at)));
            return true;
        }
        case 1: {
            const std::uint32_t eip = record->context ? get_u32(*record->context, trap::EIP) : 0;
            const std::size_t size = record->code ? record->code->size() : 0;
            // Half of the time the dump is placed around EIP, starting 0 to size + 1 bytes below
            // it. With 16 bytes, 0 to 15 put EIP inside, 16 just past the end and 17 one further.
            // Without a context EIP counts as 0, and subtracting from it wraps.
            set_u32(header, trap::CODE_ADDRESS,
                    m.random.one_in(2) ? eip - static_cast<std::uint32_t>(m.random.below(size + 2))
                                       : m.addresses.pick(m.random));
            return true;
        }
        case 2:
        case 3:
            return toggle_section(m, *record, pick_section_flag(m.random));
        // The shift touches one of the bits 2 to 7 in one of four bytes, so the two lowest bits of
        // each stay as they are.
        case 4:
            // Bits and bytes that are never examined.
            header[trap::SECTION_FLAGS + m.random.below(4)] ^= static_cast<std::uint8_t>(0x04 << m.random.below(6));
            return true;
        case 5: {
            constexpr std::array<std::uint16_t, 8> FIELD_VALUES = {0, 1, 12, 13, 31, 59, 1601, 0xFFFF};
            const std::size_t at = trap::DUMP_TIME + 2 * m.random.below(8);
            set_u16(header, at,
                    m.random.one_in(3) ? static_cast<std::uint16_t>(m.random.next_u32()) : m.random.pick(FIELD_VALUES));
            return true;
        }
        case 6:
            // Only the low 16 bits of the picked value survive: 0x12345678 is stored as 0x5678.
            set_u16(header, trap::RELEASE, static_cast<std::uint16_t>(pick_value(m, get_u16(header, trap::RELEASE))));
            return true;
        case 7: {
            // Off by a little: the entries stay as they are.
            const std::size_t at = m.random.one_in(2) ? trap::MODULE_COUNT : trap::CODE_SIZE;
            set_u16(header, at, static_cast<std::uint16_t>(nudge(m.random, get_u16(header, at))));
            return true;
        }
        case 8:
            put_text(header.subspan(trap::EXE_PATH, trap::EXE_PATH_SIZE), pick_exe_path(m.random));
            return true;
        case 9:
            fill_without_nul(header.subspan(trap::EXE_PATH, trap::EXE_PATH_SIZE), m.random);
            return true;
        default: {
            // The path runs to the end of the header, so the copy takes everything from EXE_PATH
            // on. It must come back with the same length, because it is copied over the old path
            // and the header cannot grow.
            Bytes path(header.begin() + trap::EXE_PATH, header.end());
            m.mutate_piece(path, 0, true);
            std::copy(path.begin(), path.end(), header.begin() + trap::EXE_PATH);
            return true;
        }
    }
}

bool mutate_exception(Mutation& m) {
    TrapRecord* record = pick_record(m);
    if (record == nullptr) return false;
    // Without an exception there is no field to change; if the flag was clear, flipping it usually
    // brings a new exception in, as far as room allows.
    if (!record->exception) return toggle_section(m, *record, trap::HAS_EXCEPTION);
    Bytes& e = *record->exception;
    switch (m.random.below(6)) {
        case 0:
        case 1:
            set_u32(e, trap::EXCEPTION_CODE, pick_exception_code(m.random));
            return true;
        case 2:
            set_u32(e, trap::EXCEPTION_ADDRESS, m.addresses.pick(m.random));
            return true;
        case 3: {
            constexpr std::array<std::uint32_t, 5> KINDS = {0, 1, 8, 2, 0xFFFFFFFF};  // read, write, execute
            set_u32(e, trap::INFORMATION_0, m.random.pick(KINDS));
            return true;
        }
        case 4:
            set_u32(e, trap::INFORMATION_1, m.addresses.pick(m.random));
            return true;
        default: {
            // Reaches every 4-byte field, also those the cases above leave out, such as the
            // parameter count.
            const std::size_t at = 4 * m.random.below(trap::EXCEPTION_SIZE / 4);
            set_u32(e, at, pick_value(m, get_u32(e, at)));
            return true;
        }
    }
}

bool mutate_context(Mutation& m) {
    TrapRecord* record = pick_record(m);
    if (record == nullptr) return false;
    if (!record->context) return toggle_section(m, *record, trap::HAS_CONTEXT);
    Bytes& c = *record->context;
    switch (m.random.below(7)) {
        case 0:
        case 1:
            set_u32(c, trap::CONTEXT_FLAGS, pick_context_flags(m.random));
            return true;
        case 2: {
            // Into the code dump, onto a symbol, or into the handler.
            const std::uint32_t code_address = get_u32(record->header, trap::CODE_ADDRESS);
            const std::size_t size = record->code ? record->code->size() : 0;
            const std::optional<std::uint32_t> handler = m.addresses.pick_handler(m.random);
            // The later draws overwrite the earlier ones: with a handler known, one EIP in four is
            // set within 16 bytes of its start, three in eight fall around the code dump and three
            // in eight come straight from the address book.
            std::uint32_t eip = m.addresses.pick(m.random);
            if (m.random.one_in(2)) eip = code_address + static_cast<std::uint32_t>(m.random.below(size + 2));
            if (handler && m.random.one_in(4)) eip = *handler + static_cast<std::uint32_t>(m.random.below(16));
            set_u32(c, trap::EIP, eip);
            return true;
        }
        case 3: {
            // Some of these lie at the edge of an address range: 0xFFFFFFF0 leaves 16 bytes before
            // the 32-bit address wraps, 0xFFFFFFFC one 4-byte word, and from 0x7FFFFFF8 two words
            // reach 0x80000000.
            constexpr std::array<std::uint32_t, 5> STACKS = {STACK_ADDRESS, 0xFFFFFFF0, 0xFFFFFFFC, 0, 0x7FFFFFF8};
            set_u32(c, trap::ESP, m.random.one_in(2) ? m.random.pick(STACKS) : pick_value(m, get_u32(c, trap::ESP)));
            return true;
        }
        case 4:
            set_u32(c, trap::ECX, m.addresses.pick(m.random));
            return true;
        case 5:
            set_u32(c, trap::EBP, pick_value(m, get_u32(c, trap::EBP)));
            return true;
        default: {
            // Takes the fields from SEG_GS to the end; the area before it is left to
            // mutate_element_bytes, apart from the flags.
            const std::size_t at = trap::SEG_GS + 4 * m.random.below((trap::CONTEXT_SIZE - trap::SEG_GS) / 4);
            set_u32(c, at, pick_value(m, get_u32(c, at)));
            return true;
        }
    }
}

bool mutate_module_entry(Mutation& m) {
    TrapRecord* record = pick_record_with(m, [](const TrapRecord& r) { return !r.modules.empty(); });
    if (record == nullptr) return change_module_list(m);
    Bytes& module = record->modules[m.random.below(record->modules.size())];
    // The fixed offsets below need a full entry, so one of another length is left alone.
    if (module.size() != trap::MODULE_SIZE) return false;
    const std::uint32_t index = get_u32(module, trap::MODULE_INDEX);
    std::span<std::uint8_t> path = std::span(module).subspan(trap::MODULE_PATH, trap::MODULE_PATH_SIZE);
    switch (m.random.below(8)) {
        case 0:
        case 1:
            // Only the index changes, so the anchor address and time stamp may now belong to a
            // different row than the entry names.
            set_u32(module, trap::MODULE_INDEX, pick_module_index(m.random));
            return true;
        case 2:
            set_u32(module, trap::ANCHOR_ADDRESS, pick_anchor_address(m, index));
            return true;
        case 3: {
            const std::uint32_t anchor = get_u32(module, trap::ANCHOR_ADDRESS);
            set_u32(module, trap::ANCHOR_ADDRESS, m.random.one_in(3) ? 0 : pick_value(m, anchor));
            return true;
        }
        case 4:
        case 5:
            // Draws near the symbol file's own stamp, so that the two may agree or miss by little;
            // a purely random 64-bit stamp would hardly ever match.
            set_u64(module, trap::TIMESTAMP, pick_time_near(m.random, row_stamp(m, index)));
            return true;
        case 6:
            if (m.random.one_in(3)) {
                fill_without_nul(path, m.random);
            } else {
                put_text(path, pick_module_path(m.random));
            }
            return true;
        default:
            m.mutate_piece(module, 0, true);
            return true;
    }
}

bool change_module_list(Mutation& m) {
    TrapRecord* record = pick_record(m);
    if (record == nullptr) return false;
    std::vector<Bytes>& modules = record->modules;
    const std::size_t at = m.random.below(modules.size() + 1);
    switch (m.random.below(6)) {
        case 0:
        case 1:
            if (m.room < trap::MODULE_SIZE) return false;
            modules.insert(modules.begin() + static_cast<std::ptrdiff_t>(at), new_module(m));
            break;
        case 2:
            if (modules.empty()) return false;
            modules.erase(modules.begin() + static_cast<std::ptrdiff_t>(m.random.below(modules.size())));
            break;
        case 3:
            if (modules.empty() || m.room < trap::MODULE_SIZE) return false;
            modules.insert(modules.begin() + static_cast<std::ptrdiff_t>(at),
                           Bytes(modules[m.random.below(modules.size())]));
            break;
        case 4:
            if (modules.size() < 2) return false;
            // A swap leaves the number of entries alone and returns before the count is written,
            // so a mismatch set earlier stays.
            std::swap(modules[m.random.below(modules.size())], modules[m.random.below(modules.size())]);
            return true;
        // The sum is cut to 16 bits, so an empty list with -1 gets a count of 65535.
        default:
            // Off by a little: the entries stay, the count does not match them.
            set_u16(record->header, trap::MODULE_COUNT,
                    static_cast<std::uint16_t>(modules.size() + static_cast<std::size_t>(m.random.between(-2, 2))));
            return true;
    }
    set_module_count(*record);
    return true;
}

bool mutate_code(Mutation& m) {
    TrapRecord* record = pick_record(m);
    if (record == nullptr) return false;
    if (!record->code) return toggle_section(m, *record, trap::HAS_CODE);
    Bytes& code = *record->code;
    switch (m.random.below(7)) {
        case 0: {
            Bytes fresh = pick_code_bytes(m.random);
            // The old dump is replaced, so its bytes count as space here; in the next case the
            // piece is added and must fit in room alone.
            if (fresh.size() > code.size() + m.room) return false;
            set_code(*record, std::move(fresh));
            return true;
        }
        case 1: {
            Bytes piece = pick_code_bytes(m.random);
            if (piece.size() > m.room) return false;
            Bytes joined = code;
            joined.insert(joined.begin() + static_cast<std::ptrdiff_t>(m.random.below(code.size() + 1)), piece.begin(),
                          piece.end());
            set_code(*record, std::move(joined));
            return true;
        }
        case 2: {
            Bytes changed = code;
            m.mutate_piece(changed, 32);
            set_code(*record, std::move(changed));
            return true;
        }
        case 3: {
            // Lengths around the listing's limits.
            constexpr std::array<std::size_t, 9> LENGTHS = {0, 1, 2, 14, 15, 16, 259, 260, 261};
            // Shorter dumps are filled up with whole pieces and then cut: 250 bytes with a target
            // of 260 get pieces until 260 is reached, and the surplus goes. Longer ones are only
            // cut.
            const std::size_t length = m.random.pick(LENGTHS);
            if (length > code.size() + m.room) return false;
            Bytes resized = code;
            while (resized.size() < length) {
                const Bytes piece = pick_code_bytes(m.random);
                resized.insert(resized.end(), piece.begin(), piece.end());
            }
            resized.resize(length);
            set_code(*record, std::move(resized));
            return true;
        }
        case 4:
        case 5: {
            // The failing instruction inside the dump, at its ends or just past them.
            if (!record->context) return false;
            const std::uint32_t code_address = get_u32(record->header, trap::CODE_ADDRESS);
            // Either branch makes EIP minus the code address equal to this offset, from 0 to size
            // + 1. The first moves EIP and the second the dump's address, so each value is
            // sometimes kept while the other follows.
            const std::uint32_t offset = static_cast<std::uint32_t>(m.random.below(code.size() + 2));
            if (m.random.one_in(2)) {
                set_u32(*record->context, trap::EIP, code_address + offset);
            } else {
                set_u32(record->header, trap::CODE_ADDRESS, get_u32(*record->context, trap::EIP) - offset);
            }
            return true;
        }
        default:
            // Off by a little: the dump stays, code_size does not match it.
            set_u16(record->header, trap::CODE_SIZE,
                    static_cast<std::uint16_t>(code.size() + static_cast<std::size_t>(m.random.between(-3, 3))));
            return true;
    }
}

bool mutate_frame(Mutation& m) {
    TrapRecord* record = pick_record_with(m, [](const TrapRecord& r) { return !r.frames.empty(); });
    if (record == nullptr) return change_frame_list(m);
    const std::size_t index = m.random.below(record->frames.size());
    Bytes& frame = record->frames[index];
    switch (m.random.below(6)) {
        case 0:
        case 1:
            // The new pointer is chosen relative to the entry before this one; the entries after
            // it stay, so the chain may break there as well.
            set_u32(frame, trap::FRAME_POINTER, pick_frame_pointer(m, *record, index));
            return true;
        case 2:
        case 3: {
            const std::optional<std::uint32_t> handler = m.addresses.pick_handler(m.random);
            // A return address 0 to 15 bytes into a handler makes the frame look like a call made
            // from it; without a handler in the book an ordinary address is taken.
            set_u32(frame, trap::RETURN_ADDRESS,
                    handler && m.random.one_in(3) ? *handler + static_cast<std::uint32_t>(m.random.below(16))
                                                  : m.addresses.pick(m.random));
            return true;
        }
        case 4: {
            const std::size_t at = m.random.one_in(2) ? trap::ARG1 : trap::ARG2;
            set_u32(frame, at, pick_value(m, get_u32(frame, at)));
            return true;
        }
        default:
            set_u32(frame, trap::ARG3, m.addresses.pick(m.random));
            return true;
    }
}

bool change_frame_list(Mutation& m) {
    TrapRecord* record = pick_record(m);
    if (record == nullptr) return false;
    std::vector<Bytes>& frames = record->frames;
    switch (m.random.below(7)) {
        case 0:
        case 1: {
            if (m.room < trap::FRAME_SIZE) return false;
            const std::size_t at = m.random.below(frames.size() + 1);
            // The pointer is picked against the entry at - 1, which will stand before the new one;
            // at position 0 the usual stack address serves instead.
            Bytes frame = new_frame(m, pick_frame_pointer(m, *record, at));
            frames.insert(frames.begin() + static_cast<std::ptrdiff_t>(at), std::move(frame));
            return true;
        }
        case 2:
            if (frames.empty()) return false;
            frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(m.random.below(frames.size())));
            return true;
        case 3: {
            if (frames.empty() || m.room < trap::FRAME_SIZE) return false;
            const std::size_t from = m.random.below(frames.size());
            // Two neighbours then share one frame pointer, so the chain does not rise at this
            // point.
            frames.insert(frames.begin() + static_cast<std::ptrdiff_t>(from), Bytes(frames[from]));
            return true;
        }
        case 4:
            if (frames.size() < 2) return false;
            std::swap(frames[m.random.below(frames.size())], frames[m.random.below(frames.size())]);
            return true;
        case 5: {
            // A believable chain: frame pointers rising from the stack pointer.
            std::uint32_t frame_pointer = record->context ? get_u32(*record->context, trap::ESP) : STACK_ADDRESS;
            for (Bytes& frame : frames) {
                // Each step is 4 to 128 bytes, so the stored pointers rise by at least 4 until the
                // 32-bit value wraps. Only the stored value is rounded down: an ESP of 0x0012FF02
                // and a step of 8 store 0x0012FF08.
                frame_pointer += 4 * static_cast<std::uint32_t>(m.random.between(1, 32));
                set_u32(frame, trap::FRAME_POINTER, frame_pointer & ~3u);
            }
            return !frames.empty();
        }
        default:
            // The list without its terminator, or with one where it had none.
            record->terminated = !record->terminated;
            return true;
    }
}

bool mutate_stack(Mutation& m) {
    TrapRecord* record = pick_record(m);
    if (record == nullptr) return false;
    Bytes& words = record->stack_words;
    switch (m.random.below(6)) {
        case 0:
        case 1: {
            // A whole dump of words worth naming: return addresses, text, zeros.
            const std::size_t limit = std::min<std::size_t>(64, (words.size() + m.room) / trap::WORD_SIZE);
            if (limit == 0) return false;
            const std::size_t count = 1 + m.random.below(limit);
            Bytes fresh;
            for (std::size_t i = 0; i < count; ++i) {
                std::uint32_t word = m.random.one_in(2) ? m.addresses.pick(m.random) : m.random.next_u32();
                // Four letters in a row, low byte first: abcd for i = 0, bcde for 1 and tuvw for
                // 19. At 20 the series starts again, so each byte stays a lowercase letter.
                if (m.random.one_in(4)) word = 0x64636261 + 0x01010101u * static_cast<std::uint32_t>(i % 20);
                put_u32(fresh, word);
            }
            words = std::move(fresh);
            record->word_count = static_cast<std::uint32_t>(count);
            return true;
        }
        case 2: {
            if (words.size() < trap::WORD_SIZE) return false;
            // Counts whole words only, so the bytes of a cut last word are not touched: 10 bytes
            // hold two words, at 0 and 4.
            const std::size_t at = trap::WORD_SIZE * m.random.below(words.size() / trap::WORD_SIZE);
            set_u32(words, at, m.addresses.pick(m.random));
            return true;
        }
        case 3: {
            // Off by a little, or a count no file of 8 KiB can hold.
            constexpr std::array<std::uint32_t, 7> HUGE = {0,          0x00800000, 0x3FFFFFFF, 0x40000000,
                                                           0x40000001, 0x80000000, 0xFFFFFFFF};
            // From 0x40000000 on, the count times 4 no longer fits in 32 bits: 0x40000000 gives 0
            // and 0x40000001 gives 4, so a size worked out in 32 bits would look small. A missing
            // count is taken as 0, and the record then has one it did not have before.
            const std::uint32_t count = record->word_count.value_or(0);
            record->word_count = m.random.one_in(2) ? m.random.pick(HUGE) : nudge(m.random, count);
            return true;
        }
        case 4:
            m.mutate_piece(words, 16);
            return true;
        default:
            // Adds or removes the count: a missing one is made from the whole words there are, an
            // existing one goes together with its words.
            if (!record->word_count) {
                record->word_count = static_cast<std::uint32_t>(words.size() / trap::WORD_SIZE);
                return true;
            }
            record->word_count.reset();
            words.clear();
            return true;
    }
}

bool change_records(Mutation& m) {
    TrapFile& file = m.input.trap;
    std::vector<TrapRecord>& records = file.records;
    switch (m.random.below(7)) {
        case 0: {
            if (records.empty()) return false;
            const TrapRecord copy = records[m.random.below(records.size())];
            if (serialise_record(copy).size() > m.room) return false;
            // Before the last record, which may be the incomplete one that the
            // tail's cut bytes belong to.
            const std::size_t at = m.random.below(records.size());
            records.insert(records.begin() + static_cast<std::ptrdiff_t>(at), copy);
            return true;
        }
        case 1:
            if (records.empty()) return false;
            records.erase(records.begin() + static_cast<std::ptrdiff_t>(m.random.below(records.size())));
            return true;
        case 2:
            if (records.size() < 2) return false;
            std::swap(records[m.random.below(records.size())], records[m.random.below(records.size())]);
            return true;
        case 3: {
            // Cut the file short somewhere in its last record.
            if (records.empty()) return false;
            Bytes bytes = serialise_trap_file(file);
            const std::size_t last = serialise_record(records.back()).size() + file.tail.size();
            // Takes away between one byte and the whole last record with its tail: with 400 and 10
            // bytes, 1 to 410. The records before it stay whole, and parsing the rest decides what
            // becomes of the remainder.
            bytes.resize(bytes.size() - 1 - m.random.below(last));
            file = parse_trap_file(bytes);
            return true;
        }
        case 4: {
            // 1 to 299 bytes after the last record.
            const std::size_t length = std::min<std::size_t>(1 + m.random.below(trap::HEADER_SIZE - 1), m.room);
            // Fewer bytes than a header takes, so they cannot hold another whole record. An
            // existing tail is replaced.
            file.tail.resize(length);
            for (std::uint8_t& byte : file.tail) byte = static_cast<std::uint8_t>(m.random.next());
            return length > 0;
        }
        case 5:
            if (file.tail.empty()) return false;
            m.mutate_piece(file.tail, 16);
            return true;
        default:
            // The other name: module lines in every record, or in the first only.
            m.input.named_trp = !m.input.named_trp;
            return true;
    }
}

bool mutate_element_bytes(Mutation& m) {
    TrapRecord* record = pick_record(m);
    if (record == nullptr) return false;
    switch (m.random.below(4)) {
        case 0: {
            // mutate_piece takes a Bytes, so the header goes through one and back. Its size stays,
            // yet flags and counts in it may change and then no longer match the elements.
            Bytes header(record->header.begin(), record->header.end());
            m.mutate_piece(header, 0, true);
            std::copy(header.begin(), header.end(), record->header.begin());
            return true;
        }
        case 1:
            if (!record->exception) return false;
            // The fixed size keeps the elements that follow at their places in the file.
            m.mutate_piece(*record->exception, 0, true);
            return true;
        case 2:
            if (!record->context) return false;
            m.mutate_piece(*record->context, 0, true);
            return true;
        default:
            if (record->frames.empty()) return false;
            m.mutate_piece(record->frames[m.random.below(record->frames.size())], 0, true);
            return true;
    }
}

}  // namespace qmx::fuzz
