#include "report/stack_dump_section.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "report/hex_digits.h"
#include "trapfile/little_endian.h"

namespace qmx {

namespace {

constexpr std::string_view BOTTOM_LINE = "\n/*----- Stack Bottom ---*/";
constexpr std::string_view TOP_LINE = "\n/*----- Stack Top -----*/\n";
// Two blanks end the line before; the row's address follows.
constexpr std::string_view ROW_LEAD = "  \n ";
constexpr std::string_view ADDRESS_END = " :";

constexpr std::size_t WORD_SIZE = 4;
constexpr std::size_t WORDS_PER_ROW = 4;
constexpr std::size_t ROW_BYTES = WORD_SIZE * WORDS_PER_ROW;
// The longest row: lead, address, " :", four words with their blanks, and
// four characters per word.
constexpr std::size_t ROW_TEXT_MAX =
    ROW_LEAD.size() + 8 + ADDRESS_END.size() + WORDS_PER_ROW * (8 + 1) + WORDS_PER_ROW * WORD_SIZE;

char* put_text(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// One row of `count` words (1 to 4) at `address`: the words as little-endian
// values, each followed by a blank, then their bytes as characters. A row of
// fewer than four words is not filled up.
char* put_row(char* at, std::uint32_t address, const std::uint8_t* words, std::size_t count) {
    at = put_text(at, ROW_LEAD);
    at = put_hex8_upper(at, address);
    at = put_text(at, ADDRESS_END);
    for (std::size_t i = 0; i < count; ++i) {
        at = put_hex8_upper(at, load_u32(words + i * WORD_SIZE));
        *at++ = ' ';
    }
    for (std::size_t i = 0; i < count * WORD_SIZE; ++i) *at++ = dump_character(words[i]);
    return at;
}

// A row of four words, the common case: the same text as put_row.
char* put_full_row(char* at, std::uint32_t address, const std::uint8_t* words) {
    at = put_text(at, ROW_LEAD);
    at = put_hex8_upper(at, address);
    at = put_text(at, ADDRESS_END);
    return put_four_words_and_characters(at, words);
}

// Full rows are written in batches into the stream's buffer.
constexpr std::size_t ROWS_PER_BATCH = 4096;

}  // namespace

void StackDumpText::begin(std::uint32_t address) {
    address_ = address;
    carried_size_ = 0;
    report_.write(BOTTOM_LINE);
}

// Moves the address past the rows (wrapping at 32 bits).
void StackDumpText::write_full_rows(const std::uint8_t* bytes, std::size_t rows) {
    for (std::size_t done = 0; done < rows;) {
        const std::size_t batch = std::min(ROWS_PER_BATCH, rows - done);
        char* const start = report_.reserve(batch * ROW_TEXT_MAX);
        char* at = start;
        for (std::size_t row = 0; row < batch; ++row) {
            at = put_full_row(at, address_, bytes);
            bytes += ROW_BYTES;
            address_ += static_cast<std::uint32_t>(ROW_BYTES);
        }
        report_.commit(static_cast<std::size_t>(at - start));
        done += batch;
    }
}

void StackDumpText::piece(std::span<const std::uint8_t> bytes) {
    if (carried_size_ > 0) {
        const std::size_t taken = std::min(bytes.size(), ROW_BYTES - carried_size_);
        std::memcpy(carried_.data() + carried_size_, bytes.data(), taken);
        carried_size_ += taken;
        bytes = bytes.subspan(taken);
        if (carried_size_ < ROW_BYTES) return;
        write_full_rows(carried_.data(), 1);
        carried_size_ = 0;
    }
    const std::size_t rows = bytes.size() / ROW_BYTES;
    write_full_rows(bytes.data(), rows);
    carried_size_ = bytes.size() - rows * ROW_BYTES;
    std::memcpy(carried_.data(), bytes.data() + rows * ROW_BYTES, carried_size_);
}

void StackDumpText::end() {
    if (const std::size_t words = carried_size_ / WORD_SIZE; words > 0) {
        char* const start = report_.reserve(ROW_TEXT_MAX);
        const char* const end = put_row(start, address_, carried_.data(), words);
        report_.commit(static_cast<std::size_t>(end - start));
        address_ += static_cast<std::uint32_t>(words * WORD_SIZE);
    }
    carried_size_ = 0;
    report_.write(TOP_LINE);
}

}  // namespace qmx
