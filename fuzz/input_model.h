// The fuzz target's input as elements: the symbol files and the trap file of
// the input layout (see fuzz_report.cpp), each parsed as far as it parses.
// Serialising a parsed input gives its bytes back; the structure-aware
// mutator changes the elements and serialises them again.
//
// Every element keeps the bytes it was read from, so counts and sizes in the
// fields may disagree with the elements that follow (the framing is then off,
// as the tool may meet it). Nothing is read beyond the bytes given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "trapfile/layouts.h"

namespace qmx::fuzz {

using Bytes = std::vector<std::uint8_t>;

// The modules whose symbol files the input carries, in layout order: the
// executable's, then those of the first three rows of the module table.
inline constexpr std::array<std::string_view, 4> SYMBOL_FILE_MODULES = {"QMXSRV", "QMXSYS", "QMXKRN", "QMXMEM"};
inline constexpr std::size_t SYMBOL_FILE_LIMIT = SYMBOL_FILE_MODULES.size();
inline constexpr std::size_t SYMBOL_FILE_SIZE_LIMIT = 0xFFFF;  // its length is a u16

// Element sizes and field offsets of the trap file; the sizes and flags are
// the tool's own.
namespace trap {
inline constexpr std::size_t HEADER_SIZE = TRAP_HEADER_SIZE;
inline constexpr std::size_t EXCEPTION_SIZE = EXCEPTION_RECORD_SIZE;
inline constexpr std::size_t CONTEXT_SIZE = CONTEXT_RECORD_SIZE;
inline constexpr std::size_t MODULE_SIZE = MODULE_DESCRIPTOR_SIZE + qmx::MODULE_PATH_SIZE;
inline constexpr std::size_t FRAME_SIZE = FRAME_ENTRY_SIZE;
inline constexpr std::size_t WORD_SIZE = 4;
inline constexpr std::uint32_t TERMINATOR = FRAME_LIST_TERMINATOR;

inline constexpr std::uint8_t HAS_EXCEPTION = TRAP_HAS_EXCEPTION;
inline constexpr std::uint8_t HAS_CONTEXT = TRAP_HAS_CONTEXT;
inline constexpr std::uint8_t HAS_CODE = TRAP_HAS_CODE;

// TrapHeader
inline constexpr std::size_t PID = 0, TID = 4, CODE_ADDRESS = 8, SECTION_FLAGS = 12, DUMP_TIME = 16, RELEASE = 32,
                             MODULE_COUNT = 34, CODE_SIZE = 36, EXE_PATH = 38;
inline constexpr std::size_t EXE_PATH_SIZE = qmx::EXE_PATH_SIZE;
// Exception record
inline constexpr std::size_t EXCEPTION_CODE = 0, EXCEPTION_ADDRESS = 12, PARAMETER_COUNT = 16, INFORMATION_0 = 20,
                             INFORMATION_1 = 24;
// Context record
inline constexpr std::size_t CONTEXT_FLAGS = 0, SEG_GS = 140, EDI = 156, ECX = 172, EBP = 180, EIP = 184, EFLAGS = 192,
                             ESP = 196, SEG_SS = 200;
// ModuleEntry
inline constexpr std::size_t MODULE_INDEX = 4, ANCHOR_ADDRESS = 8, TIMESTAMP = 12, MODULE_PATH = 20;
inline constexpr std::size_t MODULE_PATH_SIZE = qmx::MODULE_PATH_SIZE;
// FrameEntry
inline constexpr std::size_t FRAME_POINTER = 0, RETURN_ADDRESS = 4, ARG1 = 8, ARG2 = 12, ARG3 = 16;
}  // namespace trap

struct SymbolRecord {
    std::uint32_t offset = 0;
    Bytes name;   // at most 0xFFFF bytes
    Bytes group;  // at most 0xFFFF bytes
};

struct SymbolFile {
    std::optional<std::uint64_t> dbg_time;  // none: the file is shorter than its 8-byte header
    std::vector<SymbolRecord> records;
    Bytes tail;  // what follows the last whole record (or the whole file without a header)
};

struct TrapRecord {
    std::array<std::uint8_t, trap::HEADER_SIZE> header{};
    std::optional<Bytes> exception;  // EXCEPTION_SIZE bytes
    std::optional<Bytes> context;    // CONTEXT_SIZE bytes
    std::vector<Bytes> modules;      // MODULE_SIZE bytes each
    std::optional<Bytes> code;
    std::vector<Bytes> frames;  // FRAME_SIZE bytes each
    bool terminated = false;    // the terminator follows the frames
    std::optional<std::uint32_t> word_count;
    Bytes stack_words;  // at most 4 x word_count bytes: as many as the file held

    std::uint8_t section_flags() const { return header[trap::SECTION_FLAGS]; }
};

struct TrapFile {
    std::vector<TrapRecord> records;  // only the last may be incomplete
    Bytes tail;                       // the bytes of a cut element, or fewer than a header
};

struct FuzzInput {
    std::vector<SymbolFile> symbol_files;  // at most SYMBOL_FILE_LIMIT, in layout order
    TrapFile trap;
    // The target names the trap file "input.TRP", or else "input.trp", of
    // which only the first record carries the module lines.
    bool named_trp = true;
};

FuzzInput parse_input(std::span<const std::uint8_t> bytes);
SymbolFile parse_symbol_file(std::span<const std::uint8_t> bytes);
TrapFile parse_trap_file(std::span<const std::uint8_t> bytes);

Bytes serialise_symbol_file(const SymbolFile& file);
Bytes serialise_record(const TrapRecord& record);
Bytes serialise_trap_file(const TrapFile& file);
// Nothing when a symbol file does not fit its u16 length.
std::optional<Bytes> serialise_input(const FuzzInput& input);

// Little-endian fields of an element; a field that does not lie wholly inside
// the element reads as 0 and is not written.
std::uint16_t get_u16(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint32_t get_u32(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint64_t get_u64(std::span<const std::uint8_t> bytes, std::size_t at);
void set_u16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value);
void set_u32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value);
void set_u64(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value);
void put_u16(Bytes& out, std::uint16_t value);
void put_u32(Bytes& out, std::uint32_t value);

}  // namespace qmx::fuzz
