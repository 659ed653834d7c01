/*
 * Fills memory first and opens the spool file only when a word no longer fits; replaying memory
 * before the file keeps the order. The first failure is remembered with its reason and stops
 * further spooling until clear.
 */
#include "json/word_spool.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/file_access.h"
#include "platform/file_position.h"

namespace qmx {

bool WordSpool::fail() {
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
    failed_ = true;
    return false;
}

void WordSpool::add(std::uint32_t word) {
    // 65536 / 4 allows 16384 words here; the next one is the first to be spooled.
    if (memory_.size() < MEMORY_BOUND / sizeof word) {
        memory_.push_back(word);
        return;
    }
    if (failed_) return;
    // Cleared so that fail() cannot report a stale reason; if it stays 0, fail() reports EIO.
    errno = 0;
    if (!spool_) {
        int error = 0;
        spool_.reset(open_spool_file(error));
        if (!spool_) errno = error;
    }
    if (!spool_ || std::fwrite(&word, sizeof word, 1, spool_.get()) != 1) {
        fail();
        return;
    }
    ++spooled_;
}

bool WordSpool::for_each(const std::function<void(std::uint32_t)>& consume) {
    for (const std::uint32_t word : memory_) consume(word);
    if (failed_) return false;
    if (spooled_ == 0) return true;
    errno = 0;
    // C requires a flush or a seek between writing a stream and reading it.
    if (std::fflush(spool_.get()) != 0 || !seek_file(spool_.get(), 0)) return fail();
    std::array<std::uint32_t, 1024> piece;
    for (std::uint64_t left = spooled_; left > 0;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        if (std::fread(piece.data(), sizeof piece[0], want, spool_.get()) != want) return fail();
        for (std::size_t i = 0; i < want; ++i) consume(piece[i]);
        left -= want;
    }
    return true;
}

void WordSpool::clear() {
    memory_.clear();
    spool_.reset();
    spooled_ = 0;
    failed_ = false;
    error_ = 0;
}

}  // namespace qmx
