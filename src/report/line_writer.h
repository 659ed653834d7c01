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
    // A text from a symbol file (a LocationText): its control bytes (C0,
    // DEL and the C1 bytes 0x80-0x9F) as \xnn, as the brief and the pages
    // show them, so that no name moves a terminal's cursor or breaks a line;
    // the room it takes is shown_size().
    LineWriter& shown(std::string_view piece) {
        for (const char c : piece) {
            const auto byte = static_cast<unsigned char>(c);
            if (!is_control(byte)) {
                *at_++ = c;
                continue;
            }
            static constexpr char DIGITS[] = "0123456789abcdef";
            *at_++ = '\\';
            *at_++ = 'x';
            *at_++ = DIGITS[byte >> 4];
            *at_++ = DIGITS[byte & 0xf];
        }
        return *this;
    }
    static std::size_t shown_size(std::string_view piece) {
        std::size_t size = piece.size();
        for (const char c : piece) size += is_control(static_cast<unsigned char>(c)) ? 3 : 0;
        return size;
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
    static bool is_control(unsigned char byte) { return byte < 0x20 || (byte >= 0x7F && byte <= 0x9F); }

    OutputStream& stream_;
    char* start_;
    char* at_;
};

}  // namespace qmx
