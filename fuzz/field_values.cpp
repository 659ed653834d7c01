/*
 * Draws test values from fixed tables of telling cases, mixed with a share of fully random ones so
 * that values outside the tables turn up too. The free functions keep no state of their own and
 * take their randomness from the Random passed in. AddressBook first works out where an input's
 * symbols, code and stack lie: it places the executable at its fixed base and each module by the
 * anchor address in the trap record. It then draws addresses from those lists. The lists are
 * filled only in the constructor, so a book describes the input as it was then.
 */
#include "field_values.h"

#include <array>

#include "symbols/module_table.h"

namespace qmx::fuzz {

namespace {

constexpr std::array<std::uint32_t, 16> EXCEPTION_CODES = {
    0xC0000005,  // access violation
    0xC0000006,  // in-page error
    0xC000001D,  // illegal instruction
    0xC0000025,  // non-continuable
    0xC000008C,  // array bounds exceeded
    0xC000008E,  // float divide by zero
    0xC0000094,  // integer divide by zero
    0xC0000095,  // integer overflow
    0xC0000096,  // privileged instruction
    0xC00000FD,  // stack overflow
    0x80000001,  // guard page
    0x80000003,  // breakpoint
    0x80000004,  // single step
    0xE06D7363,  // a C++ exception
    0x00000000,
    0xC0000004,  // one below the access violation
};

// The masks of the register groups (segments, integer, control), alone, in
// pairs, without their shared 0x10000 bit and with bits no group has.
constexpr std::array<std::uint32_t, 16> CONTEXT_FLAGS = {
    0x00010004, 0x00010002, 0x00010001, 0x00010007, 0x0001003F, 0x00010000, 0x00010003, 0x00010005,
    0x00010006, 0x00000001, 0x00000002, 0x00000004, 0x00000007, 0x00000000, 0x00010008, 0xFFFFFFFF,
};

// The spellings differ in drive, directory, separator, case, dots and extension, down to a path
// with no file name. The size is written out: raising it without adding an entry compiles and
// silently adds empty paths.
constexpr std::array<std::string_view, 14> EXE_PATHS = {
    "C:\\QMX\\BIN\\QMXSRV.EXE",
    "QMXSRV.EXE",
    "qmxsrv.exe",
    "C:QMXSRV",
    "\\\\SERVER\\SHARE\\QMXSRV.EXE",
    "C:\\QMX\\BIN\\QMXSYS.DLL",  // the executable's slot reads a module's symbol file
    "C:\\QMX\\BIN\\QMXKRN",
    "C:/QMX/BIN/QMXSRV.EXE",
    "C:\\QMX.1\\BIN\\QMXSRV",
    "C:\\QMX\\BIN\\.EXE",
    "C:\\QMX\\BIN\\",
    "QMXSRV.EXE.BAK",
    "..",
    "",
};

constexpr std::array<std::string_view, 8> MODULE_PATHS = {
    "C:\\QMX\\BIN\\QMXSYS.DLL",
    "C:\\QMX\\BIN\\QMXKRN.DLL",
    "C:\\QMX\\BIN\\QMXMEM.DLL",
    "QMXSYS.DLL",
    "C:\\WINDOWS\\SYSTEM32\\KERNEL32.DLL",
    "\\\\SERVER\\SHARE\\QMXSYS.DLL",
    "C:QMXSYS",
    "",
};

constexpr std::array<std::uint32_t, 20> INTERESTING_U32 = {
    0,       1,        2,          3,          4,          0x7F,       0x80,       0xFF,       0x100,      0xFFFF,
    0x10000, 0x400000, 0x10000000, 0x7FFFFFFF, 0x80000000, 0xFFFF0000, 0xFFFFFFF0, 0xFFFFFFFC, 0xFFFFFFFE, 0xFFFFFFFF,
};

// A FILETIME counts steps of 100 ns, so ten million make a second.
constexpr std::uint64_t TICKS_PER_SECOND = 10'000'000;
constexpr std::uint64_t TICKS_PER_MINUTE = 60 * TICKS_PER_SECOND;

constexpr std::array<std::uint64_t, 8> EDGE_TIMES = {
    0,
    1,
    TICKS_PER_MINUTE * 60 * 14,  // less than a time-zone bias above the start
    0x7FFFFFFFFFFFFFFFull,       // the last value that converts
    0x8000000000000000ull,
    0xFFFFFFFFFFFFFFFFull,
    0x01D0000000000000ull,
    0x0100000000000000ull,
};

// Whole instructions, one per entry: common ones, prefixes, the longest
// encodings, and bytes that decode to nothing valid.
const std::array<Bytes, 24>& code_pieces() {
    // Built on the first call and kept until exit, so the returned reference stays valid and later
    // draws do not rebuild the table.
    static const std::array<Bytes, 24> pieces = {{
        {0x55},                                                  // push ebp
        {0x8B, 0xEC},                                            // mov ebp, esp
        {0x8B, 0x45, 0x08},                                      // mov eax, [ebp+8]
        {0x83, 0xEC, 0x10},                                      // sub esp, 16
        {0xE8, 0x10, 0x00, 0x00, 0x00},                          // call rel32
        {0xFF, 0x15, 0x00, 0x20, 0x40, 0x00},                    // call [abs]
        {0xC3},                                                  // ret
        {0xC2, 0x08, 0x00},                                      // ret 8
        {0xF3, 0xA5},                                            // rep movsd
        {0x0F, 0x0B},                                            // ud2
        {0x0F, 0xA2},                                            // cpuid
        {0xCC},                                                  // int3
        {0x8B, 0x11},                                            // mov edx, [ecx]
        {0x66, 0x0F, 0x6F, 0xC1},                                // movdqa
        {0xC4, 0xE2, 0x79, 0x18, 0x05, 0x00, 0x00, 0x00, 0x00},  // vex
        {0x62, 0xF1, 0x7C, 0x48, 0x10, 0x00},                    // evex
        {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0x90},
        {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF2, 0xF3, 0x8B, 0x84, 0x88, 0x00, 0x00, 0x00, 0x00},
        {0xC7, 0x84, 0x88, 0x78, 0x56, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12},  // mov dword [..], imm32
        {0xD8, 0xC1},                                                        // fadd
        {0x0F, 0xFF},                                                        // invalid
        {0xFF, 0xFF},                                                        // invalid
        {0xEA, 0x00, 0x00, 0x00, 0x00, 0x1B, 0x00},                          // jmp far
        {0x9A, 0x00, 0x00, 0x00, 0x00, 0x1B, 0x00},                          // call far
    }};
    return pieces;
}

// Three entries contain "rtkxhndl", which add_symbols searches for, while "rtkxhnd" just misses
// it. The anchor likewise appears in capitals, one letter short and one character long, to
// exercise exact comparison.
constexpr std::array<std::string_view, 12> SYMBOL_NAMES = {
    "qmx_module_anchor",
    "krn_entry_point",
    "rtk_second_anchor",
    "rtkxhndl",
    "rtkxhndl_inner",
    "_rtkxhndl@12",
    "rtkxhnd",
    "QMX_MODULE_ANCHOR",
    "qmx_module_ancho",
    "qmx_module_anchor2",
    "main",
    "",
};

// The first 64 KiB boundary strictly above the address: 0x00412345 and 0x00410000 both give
// 0x00420000. An address in the topmost 64 KiB wraps to 0.
std::uint32_t range_end(std::uint32_t last_symbol_address) { return (last_symbol_address + 0x10000u) & 0xFFFF0000u; }

}  // namespace

std::uint32_t pick_exception_code(Random& random) {
    if (random.one_in(8)) return random.next_u32();
    return random.pick(EXCEPTION_CODES);
}

std::uint32_t pick_context_flags(Random& random) {
    if (random.one_in(8)) return random.next_u32();
    return random.pick(CONTEXT_FLAGS);
}

// The view points at a string literal, so it outlives the call and the Random.
std::string_view pick_exe_path(Random& random) { return random.pick(EXE_PATHS); }

std::string_view pick_module_path(Random& random) { return random.pick(MODULE_PATHS); }

// Two draws in six take the first three rows, one takes row 53, one a row of the table, one a
// fixed index from OUTSIDE and one an arbitrary number.
std::uint32_t pick_module_index(Random& random) {
    switch (random.below(6)) {
        case 0:
        case 1:
            return static_cast<std::uint32_t>(random.below(3));  // QMXSYS, QMXKRN, QMXMEM
        case 2:
            return 53;  // QMXSYS again, with an anchor of its own
        case 3:
            return static_cast<std::uint32_t>(random.below(MODULE_ROW_COUNT));
        case 4: {
            constexpr std::array<std::uint32_t, 6> OUTSIDE = {54, 55, 0x100, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
            return random.pick(OUTSIDE);
        }
        default:
            return random.next_u32();
    }
}

// The sum wraps modulo 2^32, so 3 less 5 becomes 0xFFFFFFFE. The small step can be zero, so
// callers may get the same value back.
std::uint32_t nudge(Random& random, std::uint32_t value) {
    if (random.one_in(4)) {
        // The one is unsigned and the shift at most 31, which keeps the top bit well defined. With
        // that bit, adding and subtracting give the same result.
        const std::uint32_t step = std::uint32_t{1} << random.below(32);
        return random.one_in(2) ? value + step : value - step;
    }
    const auto delta = static_cast<std::int32_t>(random.between(-8, 8));
    return value + static_cast<std::uint32_t>(delta);
}

std::uint32_t pick_interesting_u32(Random& random) { return random.pick(INTERESTING_U32); }

std::uint64_t pick_time_near(Random& random, std::uint64_t stamp) {
    switch (random.below(7)) {
        case 0:
            return stamp;
        case 1:
            // Rounds down to a whole minute, then adds less than one: 1,500,000,000 gives
            // 1,200,000,000 to 1,799,999,999, which may be earlier than the stamp.
            return stamp - stamp % TICKS_PER_MINUTE + random.below(TICKS_PER_MINUTE);  // same minute
        case 2:
            return stamp + TICKS_PER_SECOND * static_cast<std::uint64_t>(random.between(1, 120));
        case 3:
            // A stamp smaller than the step wraps to a value near 2^64 instead of stopping at
            // zero.
            return stamp - TICKS_PER_MINUTE * static_cast<std::uint64_t>(random.between(1, 60 * 24));
        case 4:
            // Years of 365 days. The largest step is about 2.8e18 ticks, which fits in 64 bits and
            // carries a present-day stamp past the year 9999.
            return stamp + TICKS_PER_MINUTE * 60 * 24 * 365 * static_cast<std::uint64_t>(random.between(1, 9000));
        case 5:
            return random.pick(EDGE_TIMES);
        default:
            return random.next();
    }
}

// Joins one to eight whole pieces, repeats allowed, so the result is never empty and at most 136
// bytes long.
Bytes pick_code_bytes(Random& random) {
    Bytes code;
    const std::size_t pieces = 1 + random.below(8);
    for (std::size_t i = 0; i < pieces; ++i) {
        const Bytes& piece = random.pick(code_pieces());
        code.insert(code.end(), piece.begin(), piece.end());
    }
    return code;
}

// Returns a copy without a terminating zero; it can be empty.
Bytes pick_symbol_name(Random& random) {
    const std::string_view name = random.pick(SYMBOL_NAMES);
    return Bytes(name.begin(), name.end());
}

std::optional<std::size_t> symbol_file_of_row(std::uint32_t module_index) {
    const ModuleRow* row = module_row(module_index);
    if (row == nullptr) return std::nullopt;
    // Slot 0 belongs to the executable, which is placed by its fixed base and not by a row. Rows
    // with the same module name share one file.
    for (std::size_t i = 1; i < SYMBOL_FILE_MODULES.size(); ++i) {
        if (SYMBOL_FILE_MODULES[i] == row->module_name) return i;
    }
    return std::nullopt;
}

std::string_view anchor_name_of_row(std::uint32_t module_index) {
    const ModuleRow* row = module_row(module_index);
    return row != nullptr ? row->anchor_name : std::string_view();
}

// The loop runs on after a match so that the last duplicate wins: the same name at 0x100 and then
// 0x240 yields 0x240.
std::optional<std::uint32_t> offset_of_symbol(const SymbolFile& file, std::string_view name) {
    std::optional<std::uint32_t> offset;
    for (const SymbolRecord& record : file.records) {
        if (std::string_view(reinterpret_cast<const char*>(record.name.data()), record.name.size()) == name) {
            offset = record.offset;
        }
    }
    return offset;
}

AddressBook::AddressBook(const FuzzInput& input) {
    if (!input.symbol_files.empty()) add_symbols(input.symbol_files[0], EXE_IMAGE_BASE);
    for (const TrapRecord& record : input.trap.records) {
        for (const Bytes& module : record.modules) {
            add_module(input, get_u32(module, trap::MODULE_INDEX), get_u32(module, trap::ANCHOR_ADDRESS));
        }
        const std::uint32_t code_address = get_u32(record.header, trap::CODE_ADDRESS);
        // A missing dump counts as zero bytes. A dump of 0x20 bytes at 0x401000 gives its start,
        // its end 0x401020 and its middle 0x401010.
        const std::size_t code_size = record.code ? record.code->size() : 0;
        code_.push_back(code_address);
        code_.push_back(code_address + static_cast<std::uint32_t>(code_size));
        if (code_size > 0) code_.push_back(code_address + static_cast<std::uint32_t>(code_size / 2));
        if (record.context) {
            code_.push_back(get_u32(*record.context, trap::EIP));
            stack_.push_back(get_u32(*record.context, trap::ESP));
            stack_.push_back(get_u32(*record.context, trap::EBP));
        }
    }
}

void AddressBook::add_module(const FuzzInput& input, std::uint32_t module_index, std::uint32_t anchor_address) {
    const std::optional<std::size_t> file = symbol_file_of_row(module_index);
    // A row can map to a file this input does not carry, so the index is checked before use. A
    // zero anchor address adds nothing.
    if (!file || *file >= input.symbol_files.size() || anchor_address == 0) return;
    const SymbolFile& symbols = input.symbol_files[*file];
    const std::optional<std::uint32_t> anchor = offset_of_symbol(symbols, anchor_name_of_row(module_index));
    // An anchor at 0x10001230 with file offset 0x230 puts the base at 0x10001000. Without the
    // anchor in the file the base is 0, and the bare offsets serve as addresses.
    add_symbols(symbols, anchor ? anchor_address - *anchor : 0);
}

void AddressBook::add_symbols(const SymbolFile& file, std::uint32_t base) {
    // The edges below need a last record, and back() on an empty list is undefined.
    if (file.records.empty()) return;
    constexpr std::string_view HANDLER = "rtkxhndl";
    for (const SymbolRecord& record : file.records) {
        symbols_.push_back(base + record.offset);
        const std::string_view name(reinterpret_cast<const char*>(record.name.data()), record.name.size());
        // A substring match, so decorated names such as "_rtkxhndl@12" count as handlers too.
        if (name.find(HANDLER) != std::string_view::npos) handlers_.push_back(base + record.offset);
    }
    // Takes the last record in file order, not the largest offset. With base 0x400000 and offset
    // 0x12345 the edges are 0x400000, 0x3FFFFF, 0x420000 and 0x41FFFF.
    const std::uint32_t last = base + file.records.back().offset;
    edges_.push_back(base);
    edges_.push_back(base - 1);
    edges_.push_back(range_end(last));
    edges_.push_back(range_end(last) - 1);
}

std::uint32_t AddressBook::pick(Random& random) const {
    // Positions match the case numbers below, so the two must change together. An empty list
    // weighs 0, which keeps its case from drawing on nothing; the last two weights are constant,
    // so a choice always remains. With all lists filled, symbols get 8 draws in 17.
    const std::array<unsigned, 7> weights = {symbols_.empty() ? 0u : 8u,
                                             handlers_.empty() ? 0u : 3u,
                                             edges_.empty() ? 0u : 1u,
                                             code_.empty() ? 0u : 2u,
                                             stack_.empty() ? 0u : 1u,
                                             1u,
                                             1u};
    switch (random.weighted(weights)) {
        case 0: {
            const std::uint32_t symbol = random.pick(symbols_);
            return random.one_in(3) ? symbol : symbol + static_cast<std::uint32_t>(random.between(-4, 0x40));
        }
        case 1:
            return random.pick(handlers_) + static_cast<std::uint32_t>(random.below(0x40));
        case 2:
            return random.pick(edges_);
        case 3:
            return random.pick(code_) + static_cast<std::uint32_t>(random.between(-2, 2));
        case 4:
            // Steps by whole 32-bit stack slots. A negative count works through wraparound: -2
            // times 4 becomes 0xFFFFFFF8, which moves 8 bytes down.
            return random.pick(stack_) + 4 * static_cast<std::uint32_t>(random.between(-2, 16));
        case 5:
            return pick_interesting_u32(random);
        default:
            return random.next_u32();
    }
}

// Gives the exact symbol address, whereas pick adds an offset to a handler. Empty when no symbol
// name contained the handler's.
std::optional<std::uint32_t> AddressBook::pick_handler(Random& random) const {
    if (handlers_.empty()) return std::nullopt;
    return random.pick(handlers_);
}

}  // namespace qmx::fuzz
