#include "report/stack_dump_section.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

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

// Writes the rows and moves `address` past the last word (wrapping at 32 bits).
void write_rows(OutputStream& report, const std::vector<std::uint8_t>& stack_words, std::uint32_t& address) {
    const std::size_t word_count = stack_words.size() / WORD_SIZE;
    const std::size_t full_rows = word_count / WORDS_PER_ROW;
    const std::uint8_t* words = stack_words.data();
    for (std::size_t done = 0; done < full_rows;) {
        const std::size_t batch = std::min(ROWS_PER_BATCH, full_rows - done);
        char* const start = report.reserve(batch * ROW_TEXT_MAX);
        char* at = start;
        for (std::size_t row = 0; row < batch; ++row) {
            at = put_full_row(at, address, words);
            words += WORDS_PER_ROW * WORD_SIZE;
            address += static_cast<std::uint32_t>(WORDS_PER_ROW * WORD_SIZE);
        }
        report.commit(static_cast<std::size_t>(at - start));
        done += batch;
    }
    if (const std::size_t rest = word_count % WORDS_PER_ROW; rest != 0) {
        char* const start = report.reserve(ROW_TEXT_MAX);
        const char* const end = put_row(start, address, words, rest);
        report.commit(static_cast<std::size_t>(end - start));
        address += static_cast<std::uint32_t>(rest * WORD_SIZE);
    }
}

}  // namespace

SectionFailure write_stack_dump(RunState& state) {
    {
        std::uint32_t word_count = 0;
        std::vector<std::uint8_t> stack_words;
        if (!state.trap.read_stack_dump(word_count, stack_words)) return SectionFailure::stack_dump;
        state.report.write(BOTTOM_LINE);
        // The dump runs from the context's Esp, which it leaves just past its
        // last word for a later record without a context record.
        write_rows(state.report, stack_words, state.context.Esp);
    }  // the stack words are released here
    state.report.write(TOP_LINE);
    return SectionFailure::none;
}

}  // namespace qmx
