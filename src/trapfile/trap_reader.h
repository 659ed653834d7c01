// Reads a trap file element by element, front to back. Every read either
// yields its whole element or is short; the bytes of a short element are never
// used, and after a short read every later read is short too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "trapfile/layouts.h"

namespace qmx {

enum class FrameRead { entry, end_of_list, short_read };

class TrapReader {
public:
    // `stream` is opened for raw reading and stays owned by the caller.
    // `file_size`, when known, lets counts be checked against the bytes left
    // before anything is allocated for them.
    TrapReader(std::FILE* stream, std::optional<std::uint64_t> file_size);

    // False when no whole header is left: the trap file has ended.
    bool read_trap_header(TrapHeader& header);
    bool read_exception_record(EXCEPTION_RECORD& record);
    bool read_context_record(CONTEXT& context);
    bool read_module_entry(ModuleEntry& entry);
    // Reads `code_size` bytes in one piece; a code_size of 0 is short.
    bool read_code_dump(std::uint16_t code_size, std::vector<std::uint8_t>& code);
    FrameRead read_frame_entry(FrameEntry& entry);
    // Reads word_count and its 4 x word_count bytes; a word_count of 0, or one
    // whose words the file does not hold, is short.
    bool read_stack_dump(std::uint32_t& word_count, std::vector<std::uint8_t>& stack_words);

    // Look-ahead support: note the position, pass over or read raw pieces, and
    // return to the noted position.
    std::optional<long long> note_position();
    bool return_to(long long position);
    bool skip(std::uint64_t count);
    bool read_u32(std::uint32_t& value);

private:
    bool read_exact(void* buffer, std::size_t size);
    bool read_into(std::vector<std::uint8_t>& bytes, std::uint64_t size);
    bool read_piece(std::vector<std::uint8_t>& bytes, std::uint64_t size);
    std::optional<std::uint64_t> bytes_left();
    bool end_here();

    std::FILE* stream_;
    std::optional<std::uint64_t> file_size_;
    bool ended_ = false;
};

}  // namespace qmx
