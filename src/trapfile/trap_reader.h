// Reads a trap file element by element, front to back. Every read either
// yields its whole element or is short; the bytes of a short element are never
// used, and after a short read every later read is short too.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "platform/file_closer.h"
#include "trapfile/layouts.h"
#include "trapfile/stack_words.h"

namespace qmx {

enum class FrameRead { entry, end_of_list, short_read };

// The bytes of a stream that a look-ahead read (TrapReader::mark to rewind),
// to be read again: the first ones in memory, the rest in a spool file.
struct TrapReplay {
    std::vector<std::uint8_t> memory;
    std::unique_ptr<std::FILE, FileCloser> spool;
    std::uint64_t size = 0;
    std::uint64_t read = 0;  // of them, once rewound
    int error = 0;           // not 0 when the spool could not be made or written
};

class TrapReader {
public:
    // Stack words from a stream beyond this many bytes go to a spool file.
    static constexpr std::uint64_t STACK_MEMORY_BOUND = 64ull << 20;

    // `stream` is opened for raw reading and stays owned by the caller.
    // `file_size`, when known (a regular file), lets counts be checked
    // against the bytes left before anything is allocated for them, and lets
    // stack words stay in the file.
    TrapReader(std::FILE* stream, std::optional<std::uint64_t> file_size,
               std::uint64_t stack_memory_bound = STACK_MEMORY_BOUND);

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

    // The StackDump in two steps, for a stack of any size: word_count, then
    // its words as a view (a word_count of 0 is short). The words of a
    // regular file are checked against its length and stay in the file; from
    // a stream they are read whole before the read counts as complete, the
    // first bytes up to the memory bound into memory, the rest into a spool
    // file.
    bool read_word_count(std::uint32_t& word_count);
    bool read_stack_words(std::uint32_t word_count, StackWords& words);

    // The next 4 bytes as a little-endian u32, left to be read again by the
    // next read; none when fewer than 4 are left. Works on pipes too.
    std::optional<std::uint32_t> peek_u32();

    // Look-ahead over any number of elements: mark() notes where the reader
    // stands, rewind() brings it back there, so that everything read in
    // between is read again, on pipes too. A regular file is sought; the
    // bytes of a stream are kept on the way, the first REPLAY_MEMORY_BOUND
    // in memory and the rest in a spool file, and read from there again. One
    // mark at a time. rewind() is false when the kept bytes could not be
    // written or read back; the reader has then ended, with spool_error().
    static constexpr std::size_t REPLAY_MEMORY_BOUND = 1 << 20;
    void mark();
    bool rewind();

    // Bytes consumed from the start of the stream.
    std::uint64_t position() const { return position_; }
    // How many bytes the last short read found before the end (for a header
    // that ends the file: the bytes after the last whole record).
    std::size_t bytes_of_last_short_read() const { return last_short_read_bytes_; }
    // Not 0 when a stack, or the bytes of a look-ahead, could not be spooled
    // (the spool's error): the file is not at fault, the run cannot go on.
    int spool_error() const { return spool_error_; }
    // Whether that spool held the look-ahead over a frame list (else a stack).
    bool spool_error_in_look_ahead() const { return spool_error_in_look_ahead_; }

    // The next 4 bytes as a little-endian u32.
    bool read_u32(std::uint32_t& value);

private:
    int spool_error_ = 0;
    bool spool_error_in_look_ahead_ = false;
    bool read_exact(void* buffer, std::size_t size);
    std::size_t fetch(std::uint8_t* buffer, std::size_t size);
    void keep_for_replay(const std::uint8_t* bytes, std::size_t size);
    bool read_into(std::vector<std::uint8_t>& bytes, std::uint64_t size);
    bool read_piece(std::vector<std::uint8_t>& bytes, std::uint64_t size);
    bool keep_in_file(std::uint64_t size, StackWords& words);
    bool read_and_spool(std::uint64_t size, StackWords& words);
    bool spool_failed(int error);
    std::optional<std::uint64_t> stream_position();
    std::optional<std::uint64_t> bytes_left();
    bool end_here();

    std::FILE* stream_;
    std::optional<std::uint64_t> file_size_;
    std::uint64_t stack_memory_bound_;
    bool ended_ = false;
    std::uint64_t position_ = 0;
    std::size_t last_short_read_bytes_ = 0;
    // Bytes peeked at and not yet read again.
    std::array<std::uint8_t, 4> pending_{};
    std::size_t pending_size_ = 0;

    // The look-ahead (mark() to rewind()): where it began in a regular file,
    // or, on a stream, the bytes read since, which are read again after the
    // rewind before the stream goes on.
    bool marked_ = false;
    bool ended_at_mark_ = false;
    std::optional<std::uint64_t> mark_position_;  // a regular file's
    std::uint64_t mark_consumed_ = 0;             // position_ at the mark
    std::optional<TrapReplay> recording_;
    std::optional<TrapReplay> replaying_;
};

}  // namespace qmx
