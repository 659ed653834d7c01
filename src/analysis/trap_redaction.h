// The redaction of a trap file: every stack word is zeroed but those the
// analysis reads and those that hold code addresses, so that a trap file can
// be kept or passed on without the data of the failing process's stack. The
// words kept, record by record:
//
// - the first word of the stack dump, when the failing instruction's
//   look-ahead read it (a failing address in the exception handler);
// - every word the stack scan (--scan, at any bound) lists: a word that the
//   module table resolves to a symbol (TrapAnalysis::scan_reads);
// - every word whose value lies in a module range of the module list
//   (TrapAnalysis::process_module_ranges), whatever it resolves to.
//
// The words of a stack dump cut short (which the analysis never reads but
// for the look-ahead's) are zeroed to the end of the file. Everything else
// (headers, exception and context records, the module list, the code dump,
// the frame list, the word counts) is kept as it is: the redacted file is an
// ordinary trap file of the same size, whose report shows 00000000 where
// words were zeroed and whose analysis under the same options and symbol
// files decides the same.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/trap_analysis.h"
#include "model/record_view.h"
#include "platform/output_stream.h"
#include "symbols/address_resolution.h"
#include "trapfile/trap_reader.h"

namespace qmx {

// Bytes of the trap file to be zeroed.
struct ZeroedBytes {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// A view that finds, record by record, the stack words to zero. It reads
// where the stack lies from the trap reader and which words are read from
// the analysis, both of which must outlive it; used on the analysis's
// thread alone.
class StackRedaction final : public RecordView {
public:
    StackRedaction(const TrapReader& trap, const TrapAnalysis& analysis, std::uint64_t file_size);

    void begin_record(const RecordModel&) override {}
    void frame(const Frame&) override {}
    void end_frames(const RecordModel& record) override;
    void stack_piece(std::span<const std::uint8_t> bytes) override;
    void end_record(const RecordModel& record, bool stack_whole) override;

    // Where the bytes to zero go, in file order, none overlapping: at most
    // MAX_HELD at a time are held, then handed on (so that a stack of any
    // size takes bounded memory), and the rest by hand_on_rest(). A sink
    // that answers false is not called again; without a sink they are held.
    static constexpr std::size_t MAX_HELD = 1 << 16;
    using Sink = std::function<bool(std::span<const ZeroedBytes>)>;
    void set_sink(Sink sink) { sink_ = std::move(sink); }
    // False when the sink failed, now or before.
    bool hand_on_rest();
    const std::vector<ZeroedBytes>& zeroed() const { return zeroed_; }
    std::uint64_t zeroed_words() const { return zeroed_words_; }
    // Every stack word met, zeroed or kept.
    std::uint64_t stack_words() const { return stack_words_; }

private:
    void take_word(std::uint32_t word);
    bool kept(std::uint32_t word) const;
    void zero(std::uint64_t offset, std::uint64_t size);

    const TrapReader& trap_;
    const TrapAnalysis& analysis_;
    std::uint64_t file_size_;
    std::vector<ZeroedBytes> zeroed_;
    Sink sink_;
    bool sink_failed_ = false;
    std::uint64_t zeroed_words_ = 0;
    std::uint64_t stack_words_ = 0;
    // The stack of the record being presented.
    std::uint64_t word_offset_ = 0;  // in the file, of the next whole word
    std::uint64_t word_index_ = 0;
    bool keep_first_word_ = false;
    // For the record's stack, searched by halves: the module ranges (ends as
    // 64-bit, for a range that runs to the top of memory), and where a slot
    // answers for an address, outside which the scan lists no word.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> code_ranges_;
    std::vector<AnsweringRange> answering_;
    std::uint8_t carried_[4] = {};
    std::size_t carried_size_ = 0;
};

// Copies the bytes of a trap file (read at their offsets, so that its
// stream stays where it is) to `out` in file order, with the zeroed bytes
// zeroed, as they are handed on. Used on one thread.
class RedactedCopy {
public:
    RedactedCopy(std::FILE* in, OutputStream& out) : in_(in), out_(out) {}
    // Writes every byte up to the end of the last of `zeroed`, which follow
    // those handed on before. False when `in` could not be read.
    bool write(std::span<const ZeroedBytes> zeroed);
    // Writes the rest, up to `size`.
    bool finish(std::uint64_t size) { return copy(size, {}); }

private:
    bool copy(std::uint64_t to, std::span<const ZeroedBytes> zeroed);
    std::FILE* in_;
    OutputStream& out_;
    std::uint64_t written_ = 0;
};

// A trap file in memory, redacted.
struct RedactedTrap {
    std::vector<std::uint8_t> bytes;  // of the same size as the original
    std::uint64_t zeroed_words = 0;
    std::uint64_t stack_words = 0;
    // Every record was read to its end (the file was not cut short).
    bool complete = true;
};

// Redacts a trap file held in memory, analysed with `settings` (its symbol
// directory, files and stores, as the trap would be reported with; the scan
// bound and signature rules play no part). None when no stream over the
// bytes could be made, or when a stack could not be spooled.
std::optional<RedactedTrap> redact_trap_bytes(std::span<const std::uint8_t> bytes, AnalysisSettings settings);

}  // namespace qmx
