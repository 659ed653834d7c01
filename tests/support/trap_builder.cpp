/*
 * Serializes trap records and symbol files by appending each field to a byte vector, low byte
 * first whatever the host's byte order. build_trap_file joins the results of build_record, which
 * starts from build_trap_header and appends the sections behind it. Nothing is padded for
 * alignment or patched later, so the order of the appends is the file layout. Flags and counts
 * follow from the data given unless a field overrides them, which lets a test build a record that
 * contradicts itself.
 */
#include "trap_builder.h"

namespace qmx::testing {

void put_u16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// 0x10001234 is written as 34 12 00 10.
void put_u32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_u64(Bytes& out, std::uint64_t value) {
    put_u32(out, static_cast<std::uint32_t>(value));
    put_u32(out, static_cast<std::uint32_t>(value >> 32));
}

// A text of `size` bytes or more fills the field and leaves no NUL at its end.
void put_text_field(Bytes& out, const std::string& text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    }
}

namespace {

// An exception and code without a context give 0x11. Modules have no bit here; the header carries
// their count.
std::uint8_t flags_present(const RecordFields& record) {
    std::uint8_t flags = 0;
    if (record.exception) flags |= 0x01;
    if (record.context) flags |= 0x02;
    if (record.code) flags |= 0x10;
    return flags;
}

void put_exception(Bytes& out, const ExceptionFields& e) {
    put_u32(out, e.code);
    put_u32(out, e.flags);
    put_u32(out, e.record);
    put_u32(out, e.address);
    put_u32(out, e.parameter_count);
    // The full array is written whatever parameter_count says, so the section stays at 80 bytes.
    for (std::uint32_t word : e.information) put_u32(out, word);
}

void put_context(Bytes& out, const ContextFields& c) {
    put_u32(out, c.flags);
    for (int i = 0; i < 6; ++i) put_u32(out, 0);  // debug registers
    out.insert(out.end(), 112, 0);                // FloatSave
    // The order is that of the x86 CONTEXT structure. With the flags, debug registers and
    // FloatSave before them, these 16 registers bring the section to 204 bytes.
    for (std::uint32_t v : {c.gs, c.fs, c.es, c.ds, c.edi, c.esi, c.ebx, c.edx, c.ecx, c.eax, c.ebp, c.eip, c.cs,
                            c.eflags, c.esp, c.ss}) {
        put_u32(out, v);
    }
}

void put_module(Bytes& out, const ModuleFields& m) {
    put_u32(out, m.unused);
    put_u32(out, m.module_index);
    put_u32(out, m.anchor_address);
    // The timestamp starts at offset 12, not on a multiple of 8; an entry takes 280 bytes.
    put_u64(out, m.timestamp);
    put_text_field(out, m.module_path, 260);
}

}  // namespace

// The header takes 300 bytes: 12 for the ids and address, 4 for flags, 16 for the time, 6 for
// release and counts, 262 for the path.
Bytes build_trap_header(const RecordFields& record) {
    const HeaderFields& h = record.header;
    Bytes out;
    put_u32(out, h.pid);
    put_u32(out, h.tid);
    put_u32(out, h.code_address);
    out.push_back(h.section_flags.value_or(flags_present(record)));
    out.insert(out.end(), h.unused_flag_bytes.begin(), h.unused_flag_bytes.end());
    const DumpTime& t = h.dump_time;
    for (std::uint16_t v : {t.year, t.month, t.day_of_week, t.day, t.hour, t.minute, t.second, t.milliseconds}) {
        put_u16(out, v);
    }
    put_u16(out, h.release);
    put_u16(out, h.module_count.value_or(static_cast<std::uint16_t>(record.modules.size())));
    put_u16(out, h.code_size.value_or(static_cast<std::uint16_t>(record.code ? record.code->size() : 0)));
    put_text_field(out, h.exe_path, 262);
    return out;
}

Bytes build_record(const RecordFields& record) {
    Bytes out = build_trap_header(record);
    // Presence of the field decides what is written; overriding section_flags changes only the
    // header byte.
    if (record.exception) put_exception(out, *record.exception);
    if (record.context) put_context(out, *record.context);
    for (const ModuleFields& m : record.modules) put_module(out, m);
    if (record.code) out.insert(out.end(), record.code->begin(), record.code->end());
    for (const FrameFields& f : record.frames) {
        for (std::uint32_t v : {f.frame_pointer, f.return_address, f.arg1, f.arg2, f.arg3}) put_u32(out, v);
    }
    // The record stores no frame count. This single word stands where the next frame's pointer
    // would be and closes the list, even when there are no frames.
    put_u32(out, 0xFFFFFFFF);
    // An override changes only the stored count, not the number of words that follow.
    put_u32(out, record.word_count.value_or(static_cast<std::uint32_t>(record.stack_words.size())));
    for (std::uint32_t word : record.stack_words) put_u32(out, word);
    return out;
}

Bytes build_trap_file(const std::vector<RecordFields>& records) {
    Bytes out;
    for (const RecordFields& record : records) {
        const Bytes bytes = build_record(record);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// Symbols keep the order given, and no count is stored. Offset 16 with name "ab" and group "c"
// takes 4 + 2 + 2 + 2 + 1 = 11 bytes.
Bytes build_symbol_file(std::uint64_t dbg_time, const std::vector<SymbolFields>& symbols) {
    Bytes out;
    put_u64(out, dbg_time);
    for (const SymbolFields& s : symbols) {
        put_u32(out, s.offset);
        put_u16(out, static_cast<std::uint16_t>(s.name.size()));
        out.insert(out.end(), s.name.begin(), s.name.end());
        put_u16(out, static_cast<std::uint16_t>(s.group.size()));
        out.insert(out.end(), s.group.begin(), s.group.end());
    }
    return out;
}

Bytes pack_fuzz_input(const std::vector<Bytes>& symbol_files, const Bytes& trap) {
    // The braces make a vector holding this one byte; parentheses would make that many zero bytes.
    Bytes input{static_cast<std::uint8_t>(symbol_files.size())};
    for (const Bytes& file : symbol_files) {
        put_u16(input, static_cast<std::uint16_t>(file.size()));
        input.insert(input.end(), file.begin(), file.end());
    }
    input.insert(input.end(), trap.begin(), trap.end());
    return input;
}

std::uint64_t file_time_of(int year, int month, int day, int hour, int minute, int second) {
    // Days since 1 January 1970 of a proleptic Gregorian date.
    const int y = month <= 2 ? year - 1 : year;
    // Subtracting 399 makes the division round down for negative years too.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int year_of_era = y - era * 400;
    // Months count from March as 0, which puts the leap day last in the year. April gives (153 +
    // 2) / 5 = 31 days before it.
    const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    const long long days = static_cast<long long>(era) * 146097 + day_of_era - 719468;
    // 134774 days separate 1 January 1601, where FILETIME starts, from 1 January 1970. For that
    // later date era is 4 and day_of_era 135080, so days is 0 and seconds 11644473600.
    const long long seconds = (days + 134774) * 86400 + hour * 3600 + minute * 60 + second;
    return static_cast<std::uint64_t>(seconds) * 10'000'000ull;
}

}  // namespace qmx::testing
