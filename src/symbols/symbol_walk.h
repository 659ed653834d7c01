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

// The byte after the record that starts at `position`, or 0 when the image
// ends before the record does, whatever its lengths say.
inline std::size_t symbol_record_end(std::span<const std::uint8_t> image, std::size_t position) {
    const std::size_t size = image.size();
    if (position > size || size - position < SYMBOL_OFFSET_SIZE + SYMBOL_LENGTH_SIZE) return 0;
    const std::size_t name_length = load_u16(image.data() + position + SYMBOL_OFFSET_SIZE);
    if (size - position < SYMBOL_OFFSET_SIZE + SYMBOL_LENGTH_SIZE + name_length + SYMBOL_LENGTH_SIZE) return 0;
    const std::size_t group_length_at = position + SYMBOL_OFFSET_SIZE + SYMBOL_LENGTH_SIZE + name_length;
    const std::size_t group_length = load_u16(image.data() + group_length_at);
    const std::size_t end = group_length_at + SYMBOL_LENGTH_SIZE + group_length;
    return end <= size ? end : 0;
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
