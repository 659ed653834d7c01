#include "trapfile/stack_words.h"

#include <algorithm>
#include <utility>

#include "platform/file_access.h"

namespace qmx {

StackWords::StackWords(std::vector<std::uint8_t> bytes) : head_(std::move(bytes)) {}

StackWords::StackWords(std::vector<std::uint8_t> head, std::FILE* file, bool owns_file, std::uint64_t tail_offset,
                       std::uint64_t tail_size)
    : head_(std::move(head)), file_(file, MaybeOwnedFile{owns_file}), tail_offset_(tail_offset), tail_size_(tail_size) {}

bool StackWords::for_each_piece(const Consumer& consume) const {
    for (std::size_t at = 0; at < head_.size(); at += PIECE_SIZE) {
        consume(std::span<const std::uint8_t>(head_).subspan(at, std::min(PIECE_SIZE, head_.size() - at)));
    }
    if (tail_size_ == 0) return true;
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(PIECE_SIZE, tail_size_)));
    for (std::uint64_t done = 0; done < tail_size_;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), tail_size_ - done));
        if (!read_file_at(file_.get(), tail_offset_ + done, piece.data(), size)) return false;
        consume(std::span<const std::uint8_t>(piece.data(), size));
        done += size;
    }
    return true;
}

}  // namespace qmx
