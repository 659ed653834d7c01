/*
 * Tests the fields of a trap record header in turn and words the first one out of range as a
 * clause for a message; an empty optional means none was. Raw bytes are measured, decoded and put
 * through the same tests.
 */
#include "trapfile/header_plausibility.h"

#include <cstdio>

namespace qmx {

namespace {

// Each field is judged alone, so 31 February passes; year and day of the week are not looked at.
// With month 19 and hour 30, only the month is named.
std::optional<std::string> dump_time_problem(const SYSTEMTIME& time) {
    const struct {
        const char* name;
        unsigned value, lowest, highest;
    } fields[] = {
        {"month", time.wMonth, 1, 12},   {"day", time.wDay, 1, 31},       {"hour", time.wHour, 0, 23},
        {"minute", time.wMinute, 0, 59}, {"second", time.wSecond, 0, 59}, {"milliseconds", time.wMilliseconds, 0, 999},
    };
    for (const auto& field : fields) {
        if (field.value < field.lowest || field.value > field.highest) {
            return "the dump time is no date (" + std::string(field.name) + " " + std::to_string(field.value) + ")";
        }
    }
    return std::nullopt;
}

std::optional<std::string> path_problem(const std::array<char, EXE_PATH_SIZE>& path) {
    for (std::size_t at = 0; at < path.size(); ++at) {
        // Plain char may be signed: uncast, a byte such as 0xE4 would be negative and count as
        // below 0x20.
        const auto byte = static_cast<unsigned char>(path[at]);
        // Bytes after the first NUL are not examined, and an empty path passes.
        if (byte == 0) return std::nullopt;
        if (byte < 0x20 || byte == 0x7f) {
            char text[96];
            std::snprintf(text, sizeof text, "the executable path holds the control byte 0x%02X at offset %zu", byte,
                          at);
            return std::string(text);
        }
    }
    return "the executable path has no NUL within its " + std::to_string(EXE_PATH_SIZE) + " bytes";
}

}  // namespace

bool plausible_dump_time(const SYSTEMTIME& time) { return !dump_time_problem(time); }

std::optional<std::string> implausible_header_field(const TrapHeader& header) {
    if (std::optional<std::string> problem = dump_time_problem(header.dump_time)) return problem;
    // The limit itself passes: 64 modules are plausible, 65 are not.
    if (header.module_count > MOST_MODULES_WRITTEN) {
        return "it claims " + std::to_string(header.module_count) + " modules (the run-time writes at most " +
               std::to_string(MOST_MODULES_WRITTEN) + ")";
    }
    if (header.code_size > MOST_CODE_BYTES_WRITTEN) {
        return "it claims " + std::to_string(header.code_size) + " bytes of code (the run-time writes at most " +
               std::to_string(MOST_CODE_BYTES_WRITTEN) + ")";
    }
    return path_problem(header.exe_path);
}

std::optional<std::string> first_header_problem(std::span<const std::uint8_t> first_bytes) {
    // Must precede the decoding, which takes a span of exactly 300 bytes; any bytes beyond those
    // are ignored.
    if (first_bytes.size() < TRAP_HEADER_SIZE) return std::string("it holds no whole record header");
    return implausible_header_field(
        decode_trap_header(std::span<const std::uint8_t, TRAP_HEADER_SIZE>(first_bytes.data(), TRAP_HEADER_SIZE)));
}

}  // namespace qmx
