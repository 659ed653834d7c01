// Builds trap files and symbol files byte by byte from named fields, for the
// tests, the bundled sample, the benchmark inputs and the fuzz corpus.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qmx::testing {

using Bytes = std::vector<std::uint8_t>;

void put_u16(Bytes& out, std::uint16_t value);
void put_u32(Bytes& out, std::uint32_t value);
void put_u64(Bytes& out, std::uint64_t value);
// `text` in a field of `size` bytes, NUL-filled; cut to the field when longer.
void put_text_field(Bytes& out, const std::string& text, std::size_t size);

struct DumpTime {
    std::uint16_t year = 2026, month = 12, day_of_week = 2, day = 22;
    std::uint16_t hour = 15, minute = 4, second = 5, milliseconds = 6;
};

struct HeaderFields {
    std::uint32_t pid = 1234;
    std::uint32_t tid = 42;
    std::uint32_t code_address = 0;
    // Section flags; by default made from the elements present.
    std::optional<std::uint8_t> section_flags;
    std::array<std::uint8_t, 3> unused_flag_bytes{};  // offsets 13 to 15
    DumpTime dump_time;
    std::uint16_t release = 0x1a;
    std::optional<std::uint16_t> module_count;  // default: the modules given
    std::optional<std::uint16_t> code_size;     // default: the code given
    std::string exe_path = "C:\\QMX\\BIN\\QMXSRV.EXE";
};

struct ExceptionFields {
    std::uint32_t code = 0xC0000005;
    std::uint32_t flags = 0;
    std::uint32_t record = 0;
    std::uint32_t address = 0x10001234;
    std::uint32_t parameter_count = 2;
    std::array<std::uint32_t, 15> information{1, 0x10};
};

struct ContextFields {
    std::uint32_t flags = 0x1003F;
    std::uint32_t gs = 0, fs = 0x3B, es = 0x23, ds = 0x23;
    std::uint32_t edi = 0x11, esi = 0x22, ebx = 0x33, edx = 0x44, ecx = 0x55, eax = 0x66;
    std::uint32_t ebp = 0x0012FF80, eip = 0x10001234, cs = 0x1B, eflags = 0x246, esp = 0x0012FF00, ss = 0x23;
};

struct ModuleFields {
    std::uint32_t unused = 0;
    std::uint32_t module_index = 0;
    std::uint32_t anchor_address = 0;
    std::uint64_t timestamp = 0;  // FILETIME ticks
    std::string module_path;
};

struct FrameFields {
    std::uint32_t frame_pointer = 0;
    std::uint32_t return_address = 0;
    std::uint32_t arg1 = 0, arg2 = 0, arg3 = 0;
};

struct RecordFields {
    HeaderFields header;
    std::optional<ExceptionFields> exception;
    std::optional<ContextFields> context;
    std::vector<ModuleFields> modules;
    std::optional<Bytes> code;  // the code dump, with TRAP_HAS_CODE
    std::vector<FrameFields> frames;
    std::optional<std::uint32_t> word_count;  // default: the stack words given
    std::vector<std::uint32_t> stack_words;
};

Bytes build_trap_header(const RecordFields& record);
Bytes build_record(const RecordFields& record);
Bytes build_trap_file(const std::vector<RecordFields>& records);

struct SymbolFields {
    std::uint32_t offset = 0;
    std::string name;
    std::string group;
};

Bytes build_symbol_file(std::uint64_t dbg_time, const std::vector<SymbolFields>& symbols);

// The fuzz target's input: one byte with the number of symbol files (at most
// four: the executable's, QMXSYS's, QMXKRN's, QMXMEM's), each symbol file
// after its u16 length, then the trap file.
Bytes pack_fuzz_input(const std::vector<Bytes>& symbol_files, const Bytes& trap);

// FILETIME ticks of a UTC calendar time.
std::uint64_t file_time_of(int year, int month, int day, int hour, int minute, int second);

}  // namespace qmx::testing
