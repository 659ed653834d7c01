/*
 * Turns the fixed-size records of a trap file into structs, reading each field from its own byte
 * offset, so padding and member order in the structs do not matter. The decoders keep no state and
 * can be called in any order. Their spans have fixed extents, which leaves it to the caller to
 * supply enough bytes; the helpers take bare pointers and rely on those extents. Values are passed
 * on as read.
 */
#include "trapfile/layouts.h"

#include <algorithm>

#include "trapfile/little_endian.h"

namespace qmx {

namespace {

SYSTEMTIME decode_system_time(const std::uint8_t* bytes) {
    SYSTEMTIME time;
    time.wYear = load_u16(bytes + 0);
    time.wMonth = load_u16(bytes + 2);
    time.wDayOfWeek = load_u16(bytes + 4);
    time.wDay = load_u16(bytes + 6);
    time.wHour = load_u16(bytes + 8);
    time.wMinute = load_u16(bytes + 10);
    time.wSecond = load_u16(bytes + 12);
    time.wMilliseconds = load_u16(bytes + 14);
    return time;
}

// N comes from the destination array, which therefore also sets how many bytes are read. All N are
// copied, zeros and whatever follows them included, and no terminator is added, so a full field
// has none.
template <std::size_t N>
void copy_text_field(const std::uint8_t* bytes, std::array<char, N>& field) {
    std::transform(bytes, bytes + N, field.begin(), [](std::uint8_t b) { return static_cast<char>(b); });
}

}  // namespace

TrapHeader decode_trap_header(std::span<const std::uint8_t, TRAP_HEADER_SIZE> bytes) {
    const std::uint8_t* b = bytes.data();
    TrapHeader header;
    header.pid = load_u32(b + 0);
    header.tid = load_u32(b + 4);
    header.code_address = load_u32(b + 8);
    header.section_flags = b[12];
    // Bytes 13 to 15 are skipped: the flags take one byte, and the time fills 16 to 31.
    header.dump_time = decode_system_time(b + 16);
    header.release = load_u16(b + 32);
    header.module_count = load_u16(b + 34);
    header.code_size = load_u16(b + 36);
    copy_text_field(b + 38, header.exe_path);
    return header;
}

EXCEPTION_RECORD decode_exception_record(std::span<const std::uint8_t, EXCEPTION_RECORD_SIZE> bytes) {
    const std::uint8_t* b = bytes.data();
    EXCEPTION_RECORD record;
    record.ExceptionCode = load_u32(b + 0);
    record.ExceptionFlags = load_u32(b + 4);
    record.ExceptionRecord = load_u32(b + 8);
    record.ExceptionAddress = load_u32(b + 12);
    record.NumberParameters = load_u32(b + 16);
    // Every slot is read whatever NumberParameters says, so that count cannot move a read; slot 2,
    // for example, comes from byte 28.
    for (std::size_t i = 0; i < EXCEPTION_PARAMETER_COUNT; ++i) {
        record.ExceptionInformation[i] = load_u32(b + 20 + 4 * i);
    }
    return record;
}

CONTEXT decode_context_record(std::span<const std::uint8_t, CONTEXT_RECORD_SIZE> bytes) {
    const std::uint8_t* b = bytes.data();
    CONTEXT context;
    context.ContextFlags = load_u32(b + 0);
    context.Dr0 = load_u32(b + 4);
    context.Dr1 = load_u32(b + 8);
    context.Dr2 = load_u32(b + 12);
    context.Dr3 = load_u32(b + 16);
    context.Dr6 = load_u32(b + 20);
    context.Dr7 = load_u32(b + 24);
    // The 112 bytes from 28 up to 140 are kept raw; SegGs follows directly at 140.
    std::copy(b + 28, b + 140, context.FloatSave.begin());
    context.SegGs = load_u32(b + 140);
    context.SegFs = load_u32(b + 144);
    context.SegEs = load_u32(b + 148);
    context.SegDs = load_u32(b + 152);
    context.Edi = load_u32(b + 156);
    context.Esi = load_u32(b + 160);
    context.Ebx = load_u32(b + 164);
    context.Edx = load_u32(b + 168);
    context.Ecx = load_u32(b + 172);
    context.Eax = load_u32(b + 176);
    context.Ebp = load_u32(b + 180);
    context.Eip = load_u32(b + 184);
    context.SegCs = load_u32(b + 188);
    context.EFlags = load_u32(b + 192);
    context.Esp = load_u32(b + 196);
    context.SegSs = load_u32(b + 200);
    return context;
}

ModuleEntry decode_module_entry(std::span<const std::uint8_t, MODULE_DESCRIPTOR_SIZE> descriptor,
                                std::span<const std::uint8_t, MODULE_PATH_SIZE> path) {
    const std::uint8_t* b = descriptor.data();
    ModuleEntry entry;
    // Bytes 0 to 3 of the descriptor are not decoded.
    entry.module_index = load_u32(b + 4);
    entry.anchor_address = load_u32(b + 8);
    entry.timestamp.dwLowDateTime = load_u32(b + 12);
    entry.timestamp.dwHighDateTime = load_u32(b + 16);
    copy_text_field(path.data(), entry.module_path);
    return entry;
}

}  // namespace qmx
