// The hex and character dump of the stack words, written piece by piece as
// the words are read, so that a stack of any size is never held whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/output_stream.h"

namespace qmx {

class StackDumpText {
public:
    explicit StackDumpText(OutputStream& report) : report_(report) {}

    // The bottom line; the first row starts at `address` (the context's Esp).
    void begin(std::uint32_t address);
    // The next words, in rows of four with their characters; the pieces may
    // end anywhere.
    void piece(std::span<const std::uint8_t> bytes);
    // The unfinished last row, then the top line.
    void end();

private:
    void write_full_rows(const std::uint8_t* bytes, std::size_t rows);

    OutputStream& report_;
    std::uint32_t address_ = 0;
    std::array<std::uint8_t, 16> carried_{};  // the bytes of a row not yet complete
    std::size_t carried_size_ = 0;
};

}  // namespace qmx
