/*
 * Turns typed values into the tab-separated text of an export line and back. Each value is a tab,
 * a letter for its type and its text, with tabs and line breaks in strings escaped, so a line can
 * be split at its tabs before any value is decoded. On reading, split_fields comes first, the
 * first field then picks the table or marks the end record, and parse_value decodes the other
 * fields. The end record is built from the same value text. Malformed text gives an empty optional
 * or a null pointer.
 */
#include "store/export_format.h"

#include <exception>

#include "store/chunk_packing.h"

namespace qmx::store {

// The type letter keeps values apart that would read alike: the number 12 becomes "i12", the
// string "12" becomes "s12", and a blob of the one byte 0x12 becomes "b12". An empty string is a
// bare "s", which differs from null's "N".
void put_value(std::string& line, const Value& value) {
    line += '\t';
    if (is_null(value)) {
        line += 'N';
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
        line += 'i';
        line += std::to_string(*number);
    } else if (const auto* blob = std::get_if<Blob>(&value)) {
        static constexpr char DIGITS[] = "0123456789abcdef";
        line += 'b';
        for (const std::uint8_t byte : blob->bytes) {
            line += DIGITS[byte >> 4];
            line += DIGITS[byte & 0xf];
        }
    } else {
        line += 's';
        for (const char c : std::get<std::string>(value)) {
            switch (c) {
                case '\\':
                    line += "\\\\";
                    break;
                case '\t':
                    line += "\\t";
                    break;
                case '\n':
                    line += "\\n";
                    break;
                case '\r':
                    line += "\\r";
                    break;
                default:
                    line += c;
            }
        }
    }
}

// Undoes put_value for one field without its leading tab. An empty field is refused, since even a
// null or an empty string has its letter.
std::optional<Value> parse_value(std::string_view field) {
    if (field.empty()) return std::nullopt;
    const char kind = field[0];
    field.remove_prefix(1);
    if (kind == 'N' && field.empty()) return Value(nullptr);
    if (kind == 'i') {
        // Twenty characters is the length of the smallest 64-bit number, -9223372036854775808. A
        // longer text need not be converted to be refused.
        if (field.empty() || field.size() > 20) return std::nullopt;
        std::size_t i = field[0] == '-' ? 1 : 0;
        if (i == field.size()) return std::nullopt;
        for (std::size_t k = i; k < field.size(); ++k) {
            if (field[k] < '0' || field[k] > '9') return std::nullopt;
        }
        // Text that passes the digit check can still be out of range, such as 9223372036854775808,
        // and std::stoll throws for it.
        try {
            return Value(static_cast<std::int64_t>(std::stoll(std::string(field))));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (kind == 's') {
        std::string text;
        text.reserve(field.size());
        for (std::size_t i = 0; i < field.size(); ++i) {
            if (field[i] != '\\') {
                text += field[i];
                continue;
            }
            // A backslash must have a character after it, so one that ends the field makes it
            // invalid.
            if (++i == field.size()) return std::nullopt;
            switch (field[i]) {
                case '\\':
                    text += '\\';
                    break;
                case 't':
                    text += '\t';
                    break;
                case 'n':
                    text += '\n';
                    break;
                case 'r':
                    text += '\r';
                    break;
                default:
                    return std::nullopt;
            }
        }
        return Value(std::move(text));
    }
    if (kind == 'b') {
        // Two digits make a byte, so an odd length is refused; this also makes field[i + 1] valid
        // below. A blob may hold at most CHUNK_SIZE bytes.
        if (field.size() % 2 != 0 || field.size() > 2 * CHUNK_SIZE) return std::nullopt;
        Blob blob;
        blob.bytes.reserve(field.size() / 2);
        // Upper-case digits are refused, as put_value writes lower case.
        auto digit = [](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        for (std::size_t i = 0; i < field.size(); i += 2) {
            const int high = digit(field[i]);
            const int low = digit(field[i + 1]);
            if (high < 0 || low < 0) return std::nullopt;
            blob.bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        return Value(std::move(blob));
    }
    return std::nullopt;
}

// The result points at the constant itself, so callers can tell tables apart by address.
const TableSpec* table_named(std::string_view name) {
    if (name == BLOBS_TABLE.name) return &BLOBS_TABLE;
    if (name == CHUNKS_TABLE.name) return &CHUNKS_TABLE;
    for (const TableSpec& table : TRAP_TABLES) {
        if (name == table.name) return &table;
    }
    for (const TableSpec& table : WHOLE_TABLES) {
        if (name == table.name) return &table;
    }
    return nullptr;
}

// The fields are views into the caller's text and last only as long as it stays unchanged. There
// is always at least one field: an empty line gives one empty field, so fields[0] can be read
// without a check.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    return fields;
}

std::string end_line(const ExportEnd& end) {
    std::string line = END_RECORD;
    put_value(line, end.rows);
    put_value(line, end.blobs);
    put_value(line, end.traps);
    put_value(line, end.sha);
    return line;
}

// The counts come in the order end_line writes them, and a negative one is refused. The hash is
// checked for its length of 64 characters; comparing it with the file's is left to the caller.
std::optional<ExportEnd> parse_end(const std::vector<std::string_view>& fields) {
    if (fields.size() != 5 || fields[0] != END_RECORD) return std::nullopt;
    ExportEnd end;
    std::int64_t* counts[] = {&end.rows, &end.blobs, &end.traps};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<Value> value = parse_value(fields[i + 1]);
        const auto* number = value ? std::get_if<std::int64_t>(&*value) : nullptr;
        if (number == nullptr || *number < 0) return std::nullopt;
        *counts[i] = *number;
    }
    const std::optional<Value> sha = parse_value(fields[4]);
    const auto* text = sha ? std::get_if<std::string>(&*sha) : nullptr;
    if (text == nullptr || text->size() != 64) return std::nullopt;
    end.sha = *text;
    return end;
}

}  // namespace qmx::store
