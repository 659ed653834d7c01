// Walking the SymbolEntry records of a symbol file image in place. A symbol
// file is an 8-byte FILETIME (dbg_time) followed by records, back to back, to
// the last byte of the file:
//   u32 offset, u16 name_length, name, u16 group_length, group
// with no count and no terminator.
//
// Damaged images are walked soundly, and no byte beyond the image is read:
// - an image shorter than its 8-byte header has a zero dbg_time and no
//   records;
// - a last record cut short by the end of the image does not count: the walk
//   ends after the last whole record, whatever name_length and group_length
//   say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/win_types.h"
#include "trapfile/little_endian.h"

namespace qmx {

inline constexpr std::size_t SYMBOL_FILE_HEADER_SIZE = 8;

struct SymbolEntry {
    std::uint32_t offset = 0;
    std::string_view name;   // points into the image
    std::string_view group;  // points into the image
};

inline constexpr std::size_t SYMBOL_OFFSET_SIZE = 4;
inline constexpr std::size_t SYMBOL_LENGTH_SIZE = 2;
// A record with an empty name and an empty group.
inline constexpr std::size_t SYMBOL_RECORD_LEAST_SIZE = SYMBOL_OFFSET_SIZE + 2 * SYMBOL_LENGTH_SIZE;

// Where the parts of the whole record that starts at `position` lie. Each
// length field is read once and every position is worked out from that one
// reading, so that the record's parts stay inside the image even when the
// bytes under a mapped image change while they are read.
struct SymbolRecordExtent {
    std::size_t name_length = 0;
    std::size_t group_length = 0;
    std::size_t end = 0;  // the byte after the record

    std::size_t name_position(std::size_t position) const { return position + SYMBOL_OFFSET_SIZE + SYMBOL_LENGTH_SIZE; }
    std::size_t group_position() const { return end - group_length; }
};

// False when the image ends before the record does, whatever its lengths say.
inline bool symbol_record_extent(std::span<const std::uint8_t> image, std::size_t position,
                                 SymbolRecordExtent& extent) {
    const std::size_t size = image.size();
    if (position > size || size - position < SYMBOL_OFFSET_SIZE + SYMBOL_LENGTH_SIZE) return false;
    const std::size_t name_length = load_u16(image.data() + position + SYMBOL_OFFSET_SIZE);
    if (size - position < SYMBOL_OFFSET_SIZE + SYMBOL_LENGTH_SIZE + name_length + SYMBOL_LENGTH_SIZE) return false;
    const std::size_t group_length_at = position + SYMBOL_OFFSET_SIZE + SYMBOL_LENGTH_SIZE + name_length;
    const std::size_t group_length = load_u16(image.data() + group_length_at);
    const std::size_t end = group_length_at + SYMBOL_LENGTH_SIZE + group_length;
    if (end > size) return false;
    extent.name_length = name_length;
    extent.group_length = group_length;
    extent.end = end;
    return true;
}

// The byte after the record that starts at `position`, or 0 when the image
// ends before the record does, whatever its lengths say.
inline std::size_t symbol_record_end(std::span<const std::uint8_t> image, std::size_t position) {
    SymbolRecordExtent extent;
    return symbol_record_extent(image, position, extent) ? extent.end : 0;
}

// The image's dbg_time; zero for an image shorter than its header.
FILETIME symbol_file_time(std::span<const std::uint8_t> image);

// Decodes the whole record that starts at `position`; false when the image
// ends before the record does. On success `next_position` is the byte after it.
bool decode_symbol_entry(std::span<const std::uint8_t> image, std::size_t position, SymbolEntry& entry,
                         std::size_t& next_position);

// The records of an image in file order, from byte 8 to the last whole record.
class SymbolWalk {
public:
    explicit SymbolWalk(std::span<const std::uint8_t> image);

    // The next whole record; false at the end of the image or at a record cut
    // short by it.
    bool next(SymbolEntry& entry);
    // The byte position of the record that the next call to next() decodes.
    std::size_t position() const { return position_; }

private:
    std::span<const std::uint8_t> image_;
    std::size_t position_;
    bool ended_ = false;
};

}  // namespace qmx
