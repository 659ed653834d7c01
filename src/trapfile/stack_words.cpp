/*
 * Hands a stack's bytes to a consumer piece by piece: first those in head_, then the tail, read
 * from the file at explicit offsets into one reused buffer. Nothing is remembered between calls,
 * so a stack can be walked repeatedly.
 */
#include "trapfile/stack_words.h"

#include <algorithm>
#include <utility>

#include "platform/file_access.h"

namespace qmx {

StackWords::StackWords(std::vector<std::uint8_t> bytes) : head_(std::move(bytes)) {}

StackWords::StackWords(std::vector<std::uint8_t> head, std::FILE* file, bool owns_file, std::uint64_t tail_offset,
                       std::uint64_t tail_size)
    : head_(std::move(head)),
      file_(file, MaybeOwnedFile{owns_file}),
      tail_offset_(tail_offset),
      tail_size_(tail_size) {}

bool StackWords::for_each_piece(const Consumer& consume) const { return for_each_piece(consume, size()); }

bool StackWords::for_each_piece(const Consumer& consume, std::uint64_t limit) const {
    const std::size_t head_size = static_cast<std::size_t>(std::min<std::uint64_t>(head_.size(), limit));
    for (std::size_t at = 0; at < head_size; at += PIECE_SIZE) {
        consume(std::span<const std::uint8_t>(head_).subspan(at, std::min(PIECE_SIZE, head_size - at)));
    }
    // head_size is at most limit, so this cannot wrap: a limit of 10 with 4 head bytes leaves 6
    // for the tail.
    const std::uint64_t tail_size = std::min<std::uint64_t>(tail_size_, limit - head_size);
    if (tail_size == 0) return true;
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(PIECE_SIZE, tail_size)));
    for (std::uint64_t done = 0; done < tail_size;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), tail_size - done));
        if (!read_file_at(file_.get(), tail_offset_ + done, piece.data(), size)) return false;
        // The next round overwrites piece, so a consumer must copy what it keeps.
        consume(std::span<const std::uint8_t>(piece.data(), size));
        done += size;
    }
    return true;
}

}  // namespace qmx
