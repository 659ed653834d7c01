// A record's frames as trap_records.frames holds them: each as
// " KEY+OFFSET" (the number of its module and symbol in frame_symbols, and
// how far past the symbol), or " ADDRESS" for a frame that no symbol names,
// in lower-case hex without leading zeros. The symbol's address is the
// symbol file's to know; the frame's own is not kept for these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmx::store {

struct PackedFrame {
    std::uint32_t address = 0;
    std::optional<std::int64_t> symbol_key;
    std::uint32_t offset = 0;
};

// By hand, as a stored trap's frames are written a few hundred at a time on
// the store's one writer.
void append_hex(std::string& text, std::uint64_t value);
void append_named_frame(std::string& text, std::int64_t symbol_key, std::uint32_t offset);
void append_unnamed_frame(std::string& text, std::uint32_t address);

// The frames of a record's text; an item that is not one is left out.
std::vector<PackedFrame> unpack_frames(std::string_view text);

// A LIKE pattern that finds the records whose frames name `symbol_key`.
std::string frames_naming(std::int64_t symbol_key);

}  // namespace qmx::store
