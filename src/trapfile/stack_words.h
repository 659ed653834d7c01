// The stack words of one StackDump as a view of their bytes, wherever they
// are: in memory, partly in memory and the rest in a spool file, or still in
// the trap file itself. A stack of any size is handed on in pieces, so no view
// of the stack ever needs it whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace qmx {

// Closes a file only when it is owned.
struct MaybeOwnedFile {
    bool owns = false;
    void operator()(std::FILE* file) const {
        if (owns) std::fclose(file);
    }
};

class StackWords {
public:
    // The largest piece handed to a consumer.
    static constexpr std::size_t PIECE_SIZE = 1 << 20;

    StackWords() = default;
    // All bytes in memory.
    explicit StackWords(std::vector<std::uint8_t> bytes);
    // `head` in memory, then `tail_size` bytes of `file` from `tail_offset`.
    // With `owns_file` the file is closed with the object (a spool file);
    // otherwise it belongs to the caller and must outlive the object.
    StackWords(std::vector<std::uint8_t> head, std::FILE* file, bool owns_file, std::uint64_t tail_offset,
               std::uint64_t tail_size);

    StackWords(StackWords&&) = default;
    StackWords& operator=(StackWords&&) = default;

    std::uint64_t size() const { return head_.size() + tail_size_; }

    using Consumer = std::function<void(std::span<const std::uint8_t>)>;
    // Hands every byte to `consume`, in file order, in pieces of at most
    // PIECE_SIZE bytes. Every call reads the file part again. Returns false
    // when the file part could not be read whole (a file cut while it was
    // being read); what was handed on until then stays handed on.
    bool for_each_piece(const Consumer& consume) const;
    // The same for the first `limit` bytes only (all of them when fewer);
    // nothing past them is read.
    bool for_each_piece(const Consumer& consume, std::uint64_t limit) const;

private:
    std::vector<std::uint8_t> head_;
    std::unique_ptr<std::FILE, MaybeOwnedFile> file_;
    std::uint64_t tail_offset_ = 0;
    std::uint64_t tail_size_ = 0;
};

}  // namespace qmx
