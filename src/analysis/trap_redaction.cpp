/*
 * Decides word by word which parts of each stack dump are to be zeroed, and makes a copy of the
 * trap file with them zeroed. For each record end_frames works out where the stack lies and which
 * address ranges count, so it must run before stack_piece, which cuts the bytes into words. Each
 * word kept() turns down goes to zero(), which joins neighbours into runs and hands them to the
 * sink in batches. RedactedCopy applies such runs while streaming a file; redact_trap_bytes
 * applies them to a buffer. Both need a last hand_on_rest for the runs still held.
 */
#include "analysis/trap_redaction.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

#include "platform/file_access.h"
#include "platform/file_closer.h"
#include "trapfile/little_endian.h"

namespace qmx {

StackRedaction::StackRedaction(const TrapReader& trap, const TrapAnalysis& analysis, std::uint64_t file_size)
    : trap_(trap), analysis_(analysis), file_size_(file_size) {}

// The stack's words have been read by now: they end where the reader stands.
void StackRedaction::end_frames(const RecordModel& record) {
    carried_size_ = 0;
    word_index_ = 0;
    // Set before the return below, since end_record needs it for a stack cut short, where
    // record.stack is empty.
    keep_first_word_ = record.failing_instruction && record.failing_instruction->lookahead.has_value();
    if (!record.stack) return;
    code_ranges_.clear();
    for (const ModuleRange& range : analysis_.process_module_ranges().ranges) {
        // An end of 0 stands for the top of the 32-bit space; as 2^32 it lies above every word,
        // 0xFFFFFFFF included.
        code_ranges_.emplace_back(range.begin, range.end == 0 ? (1ull << 32) : range.end);
    }
    std::sort(code_ranges_.begin(), code_ranges_.end());
    // Merged, so that one range is asked for each word.
    std::size_t merged = 0;
    // Ranges that overlap or touch become one: 0x1000-0x9000 and 0x2000-0x3000 give 0x1000-0x9000.
    // Unmerged, kept() would look only at the second for 0x5000 and miss it.
    for (const auto& range : code_ranges_) {
        if (merged > 0 && range.first <= code_ranges_[merged - 1].second) {
            code_ranges_[merged - 1].second = std::max(code_ranges_[merged - 1].second, range.second);
        } else {
            code_ranges_[merged++] = range;
        }
    }
    code_ranges_.resize(merged);
    answering_ = answering_ranges(analysis_.symbols().table());
    // The reader stands just past the stack: at position 5000 with 100 words, the first word is at
    // 4600. The test keeps the unsigned subtraction from wrapping.
    const std::uint64_t size = 4ull * record.stack->word_count;
    word_offset_ = trap_.position() >= size ? trap_.position() - size : 0;
}

void StackRedaction::stack_piece(std::span<const std::uint8_t> bytes) {
    // A piece may end inside a word. Two pieces of 6 bytes make three words: the first leaves 2
    // bytes carried, which the second completes before its own whole word.
    std::size_t at = 0;
    while (carried_size_ > 0 && carried_size_ < 4 && at < bytes.size()) carried_[carried_size_++] = bytes[at++];
    if (carried_size_ == 4) {
        take_word(load_u32(carried_));
        carried_size_ = 0;
    }
    for (; at + 4 <= bytes.size(); at += 4) take_word(load_u32(bytes.data() + at));
    while (at < bytes.size()) carried_[carried_size_++] = bytes[at++];
}

// A word in a module range is kept; one outside them only when the scan
// lists it, which it can only where some slot answers for it.
bool StackRedaction::kept(std::uint32_t word) const {
    // Finds the first range that begins after the word; only the one before it can hold the word,
    // as the ranges are sorted and disjoint. Ends are exclusive.
    const auto code = std::upper_bound(code_ranges_.begin(), code_ranges_.end(), word,
                                       [](std::uint32_t value, const auto& range) { return value < range.first; });
    if (code != code_ranges_.begin() && word < std::prev(code)->second) return true;
    const auto answering =
        std::upper_bound(answering_.begin(), answering_.end(), word,
                         [](std::uint32_t value, const AnsweringRange& range) { return value < range.begin; });
    if (answering == answering_.begin() || word >= std::prev(answering)->end) return false;
    return analysis_.scan_reads(word);
}

void StackRedaction::take_word(std::uint32_t word) {
    const bool keep = (word_index_ == 0 && keep_first_word_) || kept(word);
    ++stack_words_;
    if (!keep) {
        ++zeroed_words_;
        zero(word_offset_, 4);
    }
    ++word_index_;
    // Moves on for kept words too, so that the next zeroed word gets its own place in the file.
    word_offset_ += 4;
}

void StackRedaction::zero(std::uint64_t offset, std::uint64_t size) {
    if (size == 0) return;
    // Words zeroed at 4600 and 4604 make one run of 8 bytes; if 4608 is kept, 4612 starts another.
    if (!zeroed_.empty() && zeroed_.back().offset + zeroed_.back().size == offset) {
        zeroed_.back().size += size;
        return;
    }
    if (sink_ && zeroed_.size() >= MAX_HELD) hand_on_rest();
    zeroed_.push_back({offset, size});
}

bool StackRedaction::hand_on_rest() {
    // A failure sticks. The runs are dropped even then, so that memory stays bounded.
    if (sink_ && !sink_failed_ && !zeroed_.empty()) sink_failed_ = !sink_(zeroed_);
    if (sink_) zeroed_.clear();
    return !sink_failed_;
}

// A stack dump cut short: its words run from where the reader stopped (just
// past the word count) to the end of the file; none is read but the
// look-ahead's.
void StackRedaction::end_record(const RecordModel& record, bool) {
    if (record.stack || record.cut_short != RecordElement::stack_dump) return;
    std::uint64_t from = trap_.position();
    if (from >= file_size_) return;
    if (keep_first_word_) from = std::min(file_size_, from + 4);
    const std::uint64_t size = file_size_ - from;
    // A partial last word counts as one: with 14 bytes left and the look-ahead's word kept, 10
    // bytes are zeroed, counted as 3 words zeroed of 4 met.
    stack_words_ += (size + 3) / 4 + (keep_first_word_ ? 1 : 0);
    zeroed_words_ += (size + 3) / 4;
    zero(from, size);
}

bool RedactedCopy::write(std::span<const ZeroedBytes> zeroed) {
    if (zeroed.empty()) return true;
    return copy(zeroed.back().offset + zeroed.back().size, zeroed);
}

bool RedactedCopy::copy(std::uint64_t to, std::span<const ZeroedBytes> zeroed) {
    constexpr std::uint64_t PIECE = 1 << 20;
    std::vector<char> piece(static_cast<std::size_t>(std::min(PIECE, to > written_ ? to - written_ : 0)));
    auto next = zeroed.begin();
    while (written_ < to) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), to - written_));
        if (!read_file_at(in_, written_, piece.data(), count)) return false;
        const std::uint64_t end = written_ + count;
        while (next != zeroed.end() && next->offset + next->size <= written_) ++next;
        // A run may cross pieces, so it is trimmed to this one and passed over only once its end
        // is behind. With pieces of 1048576 bytes, a run of 12 at 1048570 zeroes 6 bytes in each
        // of two.
        for (auto run = next; run != zeroed.end() && run->offset < end; ++run) {
            const std::uint64_t from = std::max(run->offset, written_);
            const std::uint64_t until = std::min(run->offset + run->size, end);
            std::memset(piece.data() + (from - written_), 0, static_cast<std::size_t>(until - from));
        }
        out_.write(std::string_view(piece.data(), count));
        written_ = end;
    }
    return true;
}

std::optional<RedactedTrap> redact_trap_bytes(std::span<const std::uint8_t> bytes, AnalysisSettings settings) {
    int error = 0;
    const std::optional<InputFile> input = open_memory_input(bytes, error);
    if (!input) return std::nullopt;
    const std::unique_ptr<std::FILE, FileCloser> stream(input->stream);
    settings.scan_bytes.reset();
    settings.signature_rules = nullptr;
    TrapReader trap(input->stream, bytes.size());
    TrapAnalysis analysis(trap, std::move(settings));
    StackRedaction redaction(trap, analysis, bytes.size());
    RedactedTrap redacted;
    // Zeroing goes into this copy, so the records still to be analysed are read unchanged.
    redacted.bytes.assign(bytes.begin(), bytes.end());
    redaction.set_sink([&redacted](std::span<const ZeroedBytes> zeroed) {
        for (const ZeroedBytes& run : zeroed) {
            std::fill_n(redacted.bytes.begin() + static_cast<std::ptrdiff_t>(run.offset), run.size, std::uint8_t{0});
        }
        return true;
    });
    RecordView* const views[] = {&redaction};
    for (;;) {
        std::optional<PresentedRecord> presented = analysis.present_next_record(views);
        // Asked before the missing record is taken as the end of the file, so that a spooling
        // failure gives no result at all.
        if (trap.spool_error() != 0) return std::nullopt;
        if (!presented) break;
        if (presented->record.cut_short || !presented->stack_whole || presented->stopped) {
            redacted.complete = false;
            break;
        }
    }
    redaction.hand_on_rest();
    redacted.zeroed_words = redaction.zeroed_words();
    redacted.stack_words = redaction.stack_words();
    return redacted;
}

}  // namespace qmx
