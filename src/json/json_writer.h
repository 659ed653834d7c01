// A streaming JSON writer straight into an OutputStream's buffer.
//
// Written by hand rather than taken from a library because the document must
// stream: a stack of 64 MiB becomes 128 MiB of hex digits in one string,
// written piece by piece as the stack is read, without the document or the
// string ever held whole. Measured (bench/json_writer_bench.cpp), this writer
// turns a 64 MiB stack into its JSON as fast as the finished 128 MiB of text
// can be copied through the stream's buffer; nlohmann-json (a tree, dumped
// as one string) is about a hundred times slower and holds the hex string
// twice, rapidjson (strings only whole) about fifty times slower and holds it
// once. nlohmann-json would also refuse the Latin-1 bytes of trap files as
// invalid UTF-8.
//
// The document is indented by two blanks per level, one member or element a
// line; a container opened as a line (and everything in it) stands on one
// line, its values apart by ", ". Strings are bytes taken as Latin-1: byte n is U+00nn, written as
// UTF-8; '"' and '\' are escaped, and every control character (U+0000 to
// U+001F, U+007F to U+009F) is written as \u00xx, so the text holds no raw
// control character at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/output_stream.h"

namespace qmx {

class JsonWriter {
public:
    explicit JsonWriter(OutputStream& out) : out_(out) {}

    enum class Layout { block, line };
    void begin_object(Layout layout = Layout::block);
    void end_object();
    void begin_array(Layout layout = Layout::block);
    void end_array();
    // The name of the next member; plain ASCII, written as it stands.
    JsonWriter& key(std::string_view name);

    void null();
    void boolean(bool value);
    void number(std::uint64_t value);
    void signed_number(std::int64_t value);
    // Bytes as a Latin-1 string.
    void string(std::string_view bytes);
    // "0x%08x": addresses and raw 32-bit words.
    void hex32(std::uint32_t value);

    // A string of two lower-case hex digits per byte, given in pieces.
    void begin_hex_string();
    void hex_bytes(std::span<const std::uint8_t> bytes);
    void end_hex_string();
    // The same, given whole.
    void hex_string(std::span<const std::uint8_t> bytes);

    // Ends the document with a line end.
    void end_document();

private:
    void before_value();
    void open(char bracket, Layout layout);
    void close(char bracket);
    void new_line();

    OutputStream& out_;
    struct Container {
        bool empty = true;  // holds no value yet
        bool on_one_line = false;
    };
    std::vector<Container> open_;
    bool after_key_ = false;
};

// Appends `bytes` as the inside of a JSON string (no quotes) at `at`, which
// has room for 6 bytes per byte; returns the end. Exposed for its tests.
char* put_latin1_json_text(char* at, std::string_view bytes);

}  // namespace qmx
