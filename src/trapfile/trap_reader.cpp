/*
 * Turns a byte stream into the elements of trap records. Elements are read through read_exact,
 * which drains the peeked bytes first and asks fetch for the rest; fetch uses up bytes kept from a
 * look-ahead before it touches the stream. The first short read sets ended_, and reads then fail
 * at once until a rewind undoes it. With a known file length, sizes are checked against it and
 * stack words can stay in the file; otherwise they are read, and spooled past a memory bound. The
 * caller must ask for elements in record order, as nothing here tracks which comes next.
 */
#include "trapfile/trap_reader.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "platform/file_access.h"
#include "platform/file_position.h"
#include "trapfile/little_endian.h"

namespace qmx {

namespace {

// Pieces whose size the file cannot confirm in advance grow by this much at a
// time, so a count in the file never allocates far beyond the bytes present.
constexpr std::uint64_t READ_CHUNK = 1 << 20;

}  // namespace

TrapReader::TrapReader(std::FILE* stream, std::optional<std::uint64_t> file_size, std::uint64_t stack_memory_bound)
    : stream_(stream), file_size_(file_size), stack_memory_bound_(stack_memory_bound) {}

bool TrapReader::end_here() {
    ended_ = true;
    return false;
}

bool TrapReader::read_exact(void* buffer, std::size_t size) {
    if (ended_) {
        last_short_read_bytes_ = 0;
        return false;
    }
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    const std::size_t from_pending = std::min(size, pending_size_);
    std::memcpy(bytes, pending_.data(), from_pending);
    // After a peek of 4 bytes, a read of 2 takes the first two and moves the other two to the
    // front; the ranges can overlap, hence memmove.
    std::memmove(pending_.data(), pending_.data() + from_pending, pending_size_ - from_pending);
    pending_size_ -= from_pending;
    const std::size_t got = from_pending + fetch(bytes + from_pending, size - from_pending);
    // Recorded here and not in fetch: bytes only peeked at would otherwise be kept twice, once
    // when fetched and again by rewind.
    if (recording_) keep_for_replay(bytes, got);
    position_ += got;
    if (got != size) {
        last_short_read_bytes_ = got;
        return end_here();
    }
    return true;
}

std::optional<std::uint64_t> TrapReader::stream_position() {
    const std::optional<std::uint64_t> position = file_position(stream_);
    if (!position || *position < pending_size_) return std::nullopt;
    // After a peek at offset 300 the stream stands at 304 with 4 bytes pending, so the logical
    // position is 300.
    return *position - pending_size_;
}

std::optional<std::uint64_t> TrapReader::bytes_left() {
    if (!file_size_) return std::nullopt;
    const std::optional<std::uint64_t> at = stream_position();
    if (!at) return std::nullopt;
    return *at >= *file_size_ ? 0 : *file_size_ - *at;
}

bool TrapReader::read_into(std::vector<std::uint8_t>& bytes, std::uint64_t size) {
    bytes.clear();
    if (ended_ || size == 0) return end_here();
    // A piece that the file holds but memory cannot is refused like one that
    // the file does not hold; so is one larger than a buffer of this process
    // can be (on 32-bit Windows a file can hold more than 2 GiB).
    if (size > bytes.max_size()) return end_here();
    // reserve and resize throw length_error past max_size, which this handler does not catch; the
    // check above rules that out.
    try {
        return read_piece(bytes, size);
    } catch (const std::bad_alloc&) {
        std::vector<std::uint8_t>().swap(bytes);
        return end_here();
    }
}

bool TrapReader::read_piece(std::vector<std::uint8_t>& bytes, std::uint64_t size) {
    if (const auto left = bytes_left()) {
        if (*left < size) return end_here();
        // The file holds the whole piece: one allocation, no copies as it grows.
        bytes.reserve(static_cast<std::size_t>(size));
    }
    std::uint64_t have = 0;
    while (have < size) {
        // A size of 2.5 MiB is read as 1, 1 and 0.5 MiB; with an unknown length, a false count
        // fails at the first chunk the stream cannot fill.
        const std::uint64_t piece = std::min(size - have, READ_CHUNK);
        bytes.resize(static_cast<std::size_t>(have + piece));
        if (!read_exact(bytes.data() + have, static_cast<std::size_t>(piece))) {
            std::vector<std::uint8_t>().swap(bytes);
            return false;
        }
        have += piece;
    }
    return true;
}

bool TrapReader::read_trap_header(TrapHeader& header) {
    std::array<std::uint8_t, TRAP_HEADER_SIZE> bytes;
    if (!read_exact(bytes.data(), bytes.size())) return false;
    // Decoded only once all 300 bytes are in, so a short read leaves header as it was.
    header = decode_trap_header(bytes);
    return true;
}

bool TrapReader::read_exception_record(EXCEPTION_RECORD& record) {
    std::array<std::uint8_t, EXCEPTION_RECORD_SIZE> bytes;
    if (!read_exact(bytes.data(), bytes.size())) return false;
    record = decode_exception_record(bytes);
    return true;
}

bool TrapReader::read_context_record(CONTEXT& context) {
    std::array<std::uint8_t, CONTEXT_RECORD_SIZE> bytes;
    if (!read_exact(bytes.data(), bytes.size())) return false;
    context = decode_context_record(bytes);
    return true;
}

bool TrapReader::read_module_entry(ModuleEntry& entry) {
    std::array<std::uint8_t, MODULE_DESCRIPTOR_SIZE> descriptor;
    std::array<std::uint8_t, MODULE_PATH_SIZE> path;
    if (!read_exact(descriptor.data(), descriptor.size())) return false;
    if (!read_exact(path.data(), path.size())) return false;
    entry = decode_module_entry(descriptor, path);
    return true;
}

bool TrapReader::read_code_dump(std::uint16_t code_size, std::vector<std::uint8_t>& code) {
    return read_into(code, code_size);
}

FrameRead TrapReader::read_frame_entry(FrameEntry& entry) {
    std::array<std::uint8_t, 4> pointer;
    if (!read_exact(pointer.data(), pointer.size())) return FrameRead::short_read;
    const std::uint32_t frame_pointer = load_u32(pointer.data());
    // The terminator stands alone: the 16 bytes after it are not part of the list, and reading
    // them would eat into the StackDump.
    if (frame_pointer == FRAME_LIST_TERMINATOR) return FrameRead::end_of_list;
    std::array<std::uint8_t, FRAME_ENTRY_SIZE - 4> rest;
    if (!read_exact(rest.data(), rest.size())) return FrameRead::short_read;
    entry.frame_pointer = frame_pointer;
    entry.return_address = load_u32(rest.data() + 0);
    entry.arg1 = load_u32(rest.data() + 4);
    entry.arg2 = load_u32(rest.data() + 8);
    entry.arg3 = load_u32(rest.data() + 12);
    return FrameRead::entry;
}

bool TrapReader::read_stack_dump(std::uint32_t& word_count, std::vector<std::uint8_t>& stack_words) {
    if (!read_u32(word_count)) return false;
    // Widened before multiplying: 0x40000001 words are 0x100000004 bytes, which 32 bits would cut
    // to 4.
    return read_into(stack_words, static_cast<std::uint64_t>(word_count) * 4);
}

bool TrapReader::read_word_count(std::uint32_t& word_count) { return read_u32(word_count); }

bool TrapReader::read_stack_words(std::uint32_t word_count, StackWords& words) {
    // Cleared first, so a failed read leaves an empty view and not the previous stack.
    words = StackWords();
    const std::uint64_t size = static_cast<std::uint64_t>(word_count) * 4;
    if (ended_ || size == 0) return end_here();
    if (const auto left = bytes_left()) {
        if (*left < size) return end_here();
        return keep_in_file(size, words);
    }
    return read_and_spool(size, words);
}

// The file holds the words: they stay there, and the stream moves past them.
bool TrapReader::keep_in_file(std::uint64_t size, StackWords& words) {
    // Taken before pending_size_ is cleared, because peeked bytes belong to the words and the
    // start lies before them.
    const std::optional<std::uint64_t> start = stream_position();
    if (!start) return end_here();
    pending_size_ = 0;
    if (!seek_file(stream_, *start + size)) return end_here();
    position_ += size;
    words = StackWords({}, stream_, false, *start, size);
    return true;
}

// From a stream the words can only be known whole by reading them all: the
// first ones into memory, the rest into a spool file.
bool TrapReader::read_and_spool(std::uint64_t size, StackWords& words) {
    std::vector<std::uint8_t> head;
    try {
        if (!read_piece(head, std::min(size, stack_memory_bound_))) return false;
    } catch (const std::bad_alloc&) {
        return end_here();
    }
    // Equal when the whole stack fitted under the bound. Past this point size is greater than
    // stack_memory_bound_, so the subtraction below cannot wrap.
    if (head.size() == size) {
        words = StackWords(std::move(head));
        return true;
    }
    int spool_error = 0;
    std::FILE* spool = open_spool_file(spool_error);
    if (spool == nullptr) return spool_failed(spool_error);
    // Owns the spool from here on, so each early return below closes it; words is assigned only
    // after the last byte is written.
    StackWords spooled(std::move(head), spool, true, 0, size - std::min(size, stack_memory_bound_));
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(READ_CHUNK));
    for (std::uint64_t left = size - stack_memory_bound_; left > 0;) {
        const auto count = static_cast<std::size_t>(std::min(left, READ_CHUNK));
        if (!read_exact(piece.data(), count)) return false;
        errno = 0;
        if (std::fwrite(piece.data(), 1, count, spool) != count) return spool_failed(errno);
        left -= count;
    }
    errno = 0;
    // Buffered bytes may fail to reach the disk only now, and the file is read back later, so the
    // flush is checked before the words count as read.
    if (std::fflush(spool) != 0) return spool_failed(errno);
    words = std::move(spooled);
    return true;
}

// No fault of the trap file: the run cannot go on, and says why.
bool TrapReader::spool_failed(int error) {
    spool_error_ = error != 0 ? error : EIO;
    return end_here();
}

// Tops pending_ up to 4 bytes, so a repeated peek fetches nothing more. Too few bytes at the end
// of the stream do not set ended_: they stay pending for the next read, and position_ does not
// move.
std::optional<std::uint32_t> TrapReader::peek_u32() {
    if (ended_) return std::nullopt;
    pending_size_ += fetch(pending_.data() + pending_size_, pending_.size() - pending_size_);
    if (pending_size_ < pending_.size()) return std::nullopt;
    return load_u32(pending_.data());
}

// The bytes after the pending ones: those kept for a replay first, then the
// stream's.
std::size_t TrapReader::fetch(std::uint8_t* buffer, std::size_t size) {
    std::size_t got = 0;
    if (replaying_) {
        TrapReplay& replay = *replaying_;
        // replay.read runs over memory and spool as one sequence: with 1 MiB in memory, offset
        // 1048576 is the spool's first byte.
        while (got < size && replay.read < replay.size) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(size - got, replay.size - replay.read));
            if (replay.read < replay.memory.size()) {
                const std::size_t piece = std::min(want, replay.memory.size() - static_cast<std::size_t>(replay.read));
                std::memcpy(buffer + got, replay.memory.data() + replay.read, piece);
                got += piece;
                replay.read += piece;
                continue;
            }
            errno = 0;
            const std::size_t piece = std::fread(buffer + got, 1, want, replay.spool.get());
            got += piece;
            replay.read += piece;
            if (piece != want) {
                // Bytes kept that cannot be read back: the run cannot go on.
                replaying_.reset();
                spool_error_in_look_ahead_ = true;
                spool_failed(errno);
                return got;
            }
        }
        // The request was met with kept bytes still left; falling through would drop them.
        if (replay.read < replay.size) return got;
        replaying_.reset();
    }
    return got + std::fread(buffer + got, 1, size - got, stream_);
}

// An error is stored and not reported until rewind, since the look-ahead itself can go on without
// it. Once set, nothing more is kept, as a gap would shift the bytes after it.
void TrapReader::keep_for_replay(const std::uint8_t* bytes, std::size_t size) {
    TrapReplay& replay = *recording_;
    if (replay.error != 0 || size == 0) return;
    // With 2 bytes of room left in memory, a read of 4 puts 2 there and 2 in the spool.
    const std::size_t to_memory =
        std::min(size, REPLAY_MEMORY_BOUND - std::min(REPLAY_MEMORY_BOUND, replay.memory.size()));
    replay.memory.insert(replay.memory.end(), bytes, bytes + to_memory);
    replay.size += to_memory;
    if (to_memory == size) return;
    if (!replay.spool) {
        int error = 0;
        replay.spool.reset(open_spool_file(error));
        if (!replay.spool) {
            replay.error = error != 0 ? error : EIO;
            return;
        }
    }
    const std::size_t rest = size - to_memory;
    errno = 0;
    if (std::fwrite(bytes + to_memory, 1, rest, replay.spool.get()) != rest) {
        replay.error = errno != 0 ? errno : EIO;
        return;
    }
    replay.size += rest;
}

void TrapReader::mark() {
    marked_ = true;
    ended_at_mark_ = ended_;
    mark_consumed_ = position_;
    mark_position_.reset();
    recording_.reset();
    if (file_size_) mark_position_ = stream_position();
    if (!mark_position_) recording_.emplace();
}

bool TrapReader::rewind() {
    if (!marked_) return false;
    marked_ = false;
    if (mark_position_) {
        std::clearerr(stream_);
        pending_size_ = 0;
        // An end met during the look-ahead is undone, while one from before the mark stays.
        ended_ = ended_at_mark_ || !seek_file(stream_, *mark_position_);
        position_ = mark_consumed_;
        return !ended_;
    }
    // What was peeked at comes right after what was read.
    keep_for_replay(pending_.data(), pending_size_);
    // Now part of the recording; left pending, these bytes would be returned twice.
    pending_size_ = 0;
    TrapReplay replay = std::move(*recording_);
    recording_.reset();
    position_ = mark_consumed_;
    ended_ = ended_at_mark_;
    // Set ahead of both checks so that a failure in either is put down to the look-ahead; taken
    // back on success.
    spool_error_in_look_ahead_ = true;
    if (replay.error != 0) return spool_failed(replay.error);
    errno = 0;
    // Changing from writing to reading on one FILE needs a flush or a seek in between, and the
    // replay starts at the first spooled byte.
    if (replay.spool && (std::fflush(replay.spool.get()) != 0 || !seek_file(replay.spool.get(), 0))) {
        return spool_failed(errno);
    }
    spool_error_in_look_ahead_ = false;
    if (replay.size > 0) replaying_ = std::move(replay);
    return true;
}

bool TrapReader::read_u32(std::uint32_t& value) {
    std::array<std::uint8_t, 4> bytes;
    if (!read_exact(bytes.data(), bytes.size())) return false;
    value = load_u32(bytes.data());
    return true;
}

}  // namespace qmx
