// Builds report text straight in the stream's buffer, for the lines written
// once per module, frame or instruction: the same bytes as their printf
// formats, without parsing a format each time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/output_stream.h"
#include "report/hex_digits.h"

namespace qmx {

class LineWriter {
public:
    // Room for at most `most` bytes; the text is handed to the stream when
    // the writer goes.
    LineWriter(OutputStream& stream, std::size_t most) : stream_(stream), start_(stream.reserve(most)), at_(start_) {}
    ~LineWriter() { stream_.commit(static_cast<std::size_t>(at_ - start_)); }
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // "%s" (or "%.*s" of a text that holds no NUL).
    LineWriter& text(std::string_view piece) {
        if (piece.empty()) return *this;
        std::memcpy(at_, piece.data(), piece.size());
        at_ += piece.size();
        return *this;
    }
    LineWriter& put(char c) {
        *at_++ = c;
        return *this;
    }
    // "%-Ns": left-aligned, blanks up to `width`; a longer text whole.
    LineWriter& left_aligned(std::string_view piece, std::size_t width) {
        text(piece);
        if (piece.size() < width) {
            std::memset(at_, ' ', width - piece.size());
            at_ += width - piece.size();
        }
        return *this;
    }
    // "%8.8lX" and "%8.8lx".
    LineWriter& hex_upper(std::uint32_t value) {
        at_ = put_hex8_upper(at_, value);
        return *this;
    }
    LineWriter& hex_lower(std::uint32_t value) {
        at_ = put_hex8_lower(at_, value);
        return *this;
    }

private:
    OutputStream& stream_;
    char* start_;
    char* at_;
};

}  // namespace qmx
