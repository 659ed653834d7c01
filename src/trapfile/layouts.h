// The elements of a trap file. A trap file is the plain concatenation of trap
// records, each: TrapHeader, exception record (TRAP_HAS_EXCEPTION), context
// record (TRAP_HAS_CONTEXT), module_count ModuleEntry items, code dump
// (TRAP_HAS_CODE), FrameEntry list ended by 0xFFFFFFFF, StackDump.
// All integers are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/win_types.h"

namespace qmx {

inline constexpr std::uint8_t TRAP_HAS_EXCEPTION = 0x01;
inline constexpr std::uint8_t TRAP_HAS_CONTEXT = 0x02;
inline constexpr std::uint8_t TRAP_HAS_CODE = 0x10;

inline constexpr std::size_t TRAP_HEADER_SIZE = 300;
inline constexpr std::size_t EXE_PATH_SIZE = 262;
inline constexpr std::size_t EXCEPTION_RECORD_SIZE = 80;
inline constexpr std::size_t EXCEPTION_PARAMETER_COUNT = 15;
inline constexpr std::size_t CONTEXT_RECORD_SIZE = 204;
inline constexpr std::size_t MODULE_DESCRIPTOR_SIZE = 20;
inline constexpr std::size_t MODULE_PATH_SIZE = 260;
inline constexpr std::size_t FRAME_ENTRY_SIZE = 20;
inline constexpr std::uint32_t FRAME_LIST_TERMINATOR = 0xFFFFFFFF;
inline constexpr std::uint32_t STATUS_ACCESS_VIOLATION = 0xC0000005;

struct TrapHeader {
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    std::uint32_t code_address = 0;
    std::uint8_t section_flags = 0;  // only the byte at offset 12 counts
    SYSTEMTIME dump_time;
    std::uint16_t release = 0;
    std::uint16_t module_count = 0;
    std::uint16_t code_size = 0;
    std::array<char, EXE_PATH_SIZE> exe_path{};

    bool has(std::uint8_t flag) const { return (section_flags & flag) != 0; }
};

struct EXCEPTION_RECORD {
    std::uint32_t ExceptionCode = 0;
    std::uint32_t ExceptionFlags = 0;
    std::uint32_t ExceptionRecord = 0;
    std::uint32_t ExceptionAddress = 0;
    std::uint32_t NumberParameters = 0;
    std::array<std::uint32_t, EXCEPTION_PARAMETER_COUNT> ExceptionInformation{};
};

// The first 204 bytes of the x86 CONTEXT (everything before ExtendedRegisters).
struct CONTEXT {
    std::uint32_t ContextFlags = 0;
    std::uint32_t Dr0 = 0, Dr1 = 0, Dr2 = 0, Dr3 = 0, Dr6 = 0, Dr7 = 0;
    std::array<std::uint8_t, 112> FloatSave{};
    std::uint32_t SegGs = 0, SegFs = 0, SegEs = 0, SegDs = 0;
    std::uint32_t Edi = 0, Esi = 0, Ebx = 0, Edx = 0, Ecx = 0, Eax = 0;
    std::uint32_t Ebp = 0, Eip = 0, SegCs = 0, EFlags = 0, Esp = 0, SegSs = 0;
};

struct ModuleEntry {
    std::uint32_t module_index = 0;
    std::uint32_t anchor_address = 0;
    FILETIME timestamp;
    std::array<char, MODULE_PATH_SIZE> module_path{};
};

struct FrameEntry {
    std::uint32_t frame_pointer = 0;
    std::uint32_t return_address = 0;
    std::uint32_t arg1 = 0;
    std::uint32_t arg2 = 0;
    std::uint32_t arg3 = 0;
};

// A text field up to its NUL, or the whole field when it holds none.
template <std::size_t N>
std::string_view field_text(const std::array<char, N>& field) {
    std::size_t length = 0;
    while (length < N && field[length] != '\0') ++length;
    return std::string_view(field.data(), length);
}

TrapHeader decode_trap_header(std::span<const std::uint8_t, TRAP_HEADER_SIZE> bytes);
EXCEPTION_RECORD decode_exception_record(std::span<const std::uint8_t, EXCEPTION_RECORD_SIZE> bytes);
CONTEXT decode_context_record(std::span<const std::uint8_t, CONTEXT_RECORD_SIZE> bytes);
// Decodes the 20-byte descriptor; the path is taken from `path`.
ModuleEntry decode_module_entry(std::span<const std::uint8_t, MODULE_DESCRIPTOR_SIZE> descriptor,
                                std::span<const std::uint8_t, MODULE_PATH_SIZE> path);

}  // namespace qmx
