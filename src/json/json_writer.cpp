/*
 * Turns calls for brackets, keys and values into indented JSON text, placed straight in the
 * stream's buffer. A value first passes before_value, which settles the comma, line break or blank
 * due in front of it from two pieces of state: the stack of open containers and the flag that a
 * key was just written. The caller must keep the order, since nothing here checks it: a begin
 * needs its matching end, and a key inside an object is followed by one value. Long strings go out
 * in bounded parts.
 */
#include "json/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "report/hex_digits.h"

namespace qmx {

namespace {

constexpr char LOWER_HEX[] = "0123456789abcdef";

// Two hex digits for every byte value, in memory order.
constexpr std::array<char, 512> make_byte_digits() {
    std::array<char, 512> digits{};
    for (int b = 0; b < 256; ++b) {
        digits[2 * b] = LOWER_HEX[b >> 4];
        digits[2 * b + 1] = LOWER_HEX[b & 15];
    }
    return digits;
}
// Built at compile time. Byte 0x3F has its digits "3f" at places 126 and 127.
constexpr std::array<char, 512> BYTE_DIGITS = make_byte_digits();

bool is_control(unsigned char b) { return b < 0x20 || (b >= 0x7F && b <= 0x9F); }

// Strings longer than this are written in parts, so no reservation grows
// beyond a few pieces' worth.
constexpr std::size_t STRING_PART = 64 * 1024;
// Counted in input bytes, so a full part reserves 512 KiB of digits. Being a multiple of 16, it
// leaves nothing over for the byte-by-byte loop.
constexpr std::size_t HEX_PART = 256 * 1024;

}  // namespace

// A byte from 0xA0 up becomes two bytes of UTF-8: 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, that is C3
// A9.
char* put_latin1_json_text(char* at, std::string_view bytes) {
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '"' || b == '\\') {
            *at++ = '\\';
            *at++ = static_cast<char>(b);
        } else if (is_control(b)) {
            std::memcpy(at, "\\u00", 4);
            at[4] = LOWER_HEX[b >> 4];
            at[5] = LOWER_HEX[b & 15];
            at += 6;
        } else if (b < 0x80) {
            *at++ = static_cast<char>(b);
        } else {
            *at++ = static_cast<char>(0xC0 | (b >> 6));
            *at++ = static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return at;
}

void JsonWriter::new_line() {
    const std::size_t indent = 2 * open_.size();
    char* const at = out_.reserve(1 + indent);
    at[0] = '\n';
    std::memset(at + 1, ' ', indent);
    out_.commit(1 + indent);
}

void JsonWriter::before_value() {
    // The key has already placed the comma and the line break, so its value follows on the same
    // line.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (open_.empty()) return;
    Container& container = open_.back();
    const bool first = container.empty;
    container.empty = false;
    if (container.on_one_line) {
        if (!first) out_.write(", ");
        return;
    }
    if (!first) out_.put(',');
    new_line();
}

JsonWriter& JsonWriter::key(std::string_view name) {
    before_value();
    char* const start = out_.reserve(name.size() + 4);
    char* at = start;
    *at++ = '"';
    std::memcpy(at, name.data(), name.size());
    at += name.size();
    std::memcpy(at, "\": ", 3);
    out_.commit(static_cast<std::size_t>(at + 3 - start));
    after_key_ = true;
    return *this;
}

void JsonWriter::open(char bracket, Layout layout) {
    // Must come before the push: it marks the parent as no longer empty and indents at the
    // parent's depth.
    before_value();
    out_.put(bracket);
    const bool inside_line = !open_.empty() && open_.back().on_one_line;
    open_.push_back(Container{true, inside_line || layout == Layout::line});
}

void JsonWriter::close(char bracket) {
    const Container container = open_.back();
    open_.pop_back();
    // The container is popped by now, so the closing bracket lines up with the line that opened
    // it. An empty one closes at once, as "{}".
    if (!container.empty && !container.on_one_line) new_line();
    out_.put(bracket);
}

void JsonWriter::begin_object(Layout layout) { open('{', layout); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array(Layout layout) { open('[', layout); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::null() {
    before_value();
    out_.write("null");
}

void JsonWriter::boolean(bool value) {
    before_value();
    out_.write(value ? "true" : "false");
}

void JsonWriter::number(std::uint64_t value) {
    before_value();
    // The largest value, 18446744073709551615, has 20 digits, so to_chars cannot run out of room.
    char* const at = out_.reserve(20);
    out_.commit(static_cast<std::size_t>(std::to_chars(at, at + 20, value).ptr - at));
}

void JsonWriter::signed_number(std::int64_t value) {
    before_value();
    // The lowest value has 19 digits and a sign, again 20 characters.
    char* const at = out_.reserve(20);
    out_.commit(static_cast<std::size_t>(std::to_chars(at, at + 20, value).ptr - at));
}

void JsonWriter::string(std::string_view bytes) {
    before_value();
    out_.put('"');
    for (std::size_t done = 0; done < bytes.size(); done += STRING_PART) {
        const std::string_view part = bytes.substr(done, STRING_PART);
        // Room for the worst case, every byte escaped; only what was really written is committed.
        char* const start = out_.reserve(6 * part.size());
        out_.commit(static_cast<std::size_t>(put_latin1_json_text(start, part) - start));
    }
    out_.put('"');
}

void JsonWriter::hex32(std::uint32_t value) {
    before_value();
    char* const at = out_.reserve(12);
    at[0] = '"';
    at[1] = '0';
    at[2] = 'x';
    for (int i = 0; i < 8; ++i) at[3 + i] = LOWER_HEX[(value >> (28 - 4 * i)) & 15];
    at[11] = '"';
    out_.commit(12);
}

void JsonWriter::begin_hex_string() {
    before_value();
    out_.put('"');
}

// Adds no quotes and no separator, so it belongs between begin_hex_string and end_hex_string; an
// empty piece writes nothing.
void JsonWriter::hex_bytes(std::span<const std::uint8_t> bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t count = std::min(HEX_PART, bytes.size() - done);
        char* at = out_.reserve(2 * count);
        const std::uint8_t* from = bytes.data() + done;
        const std::uint8_t* const end = from + count;
        for (; end - from >= 16; from += 16) at = put_hex_bytes16_lower(at, from);
        for (; from < end; ++from) {
            std::memcpy(at, &BYTE_DIGITS[2 * *from], 2);
            at += 2;
        }
        out_.commit(2 * count);
        done += count;
    }
}

void JsonWriter::end_hex_string() { out_.put('"'); }

void JsonWriter::hex_string(std::span<const std::uint8_t> bytes) {
    begin_hex_string();
    hex_bytes(bytes);
    end_hex_string();
}

void JsonWriter::end_document() { out_.put('\n'); }

}  // namespace qmx
