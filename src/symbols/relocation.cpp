#include "symbols/relocation.h"

#include "symbols/symbol_walk.h"

namespace qmx {

namespace {

// The offset of the last record named `anchor_name`: known to the image when
// it is the anchor it was built for, else kept in the slot after one walk.
std::optional<std::uint32_t> anchor_offset(ModuleRecord& record, std::string_view anchor_name) {
    const SymbolIndex& index = record.image.index();
    if (const std::optional<std::optional<std::uint32_t>> known = index.known_anchor_offset(anchor_name)) return *known;
    if (record.anchor_answer && record.anchor_answer->name == anchor_name) return record.anchor_answer->offset;
    const std::optional<std::uint32_t> offset = index.find_anchor_offset(record.image, anchor_name);
    record.anchor_answer = AnchorAnswer{std::string(anchor_name), offset};
    return offset;
}

}  // namespace

void relocate_module(ModuleRecord& record, std::optional<std::string_view> anchor_name, std::uint32_t anchor_address) {
    record.base = 0;
    record.dbg_time = symbol_file_time(record.image);
    if (!anchor_name) {
        record.base = EXE_IMAGE_BASE;
    } else if (const std::optional<std::uint32_t> offset = anchor_offset(record, *anchor_name)) {
        record.base = anchor_address - *offset;
    }
    // A file without any whole record has no last offset; it counts as 0, so
    // that last_symbol_address is the base itself.
    record.last_symbol_address = record.image.index().last_offset().value_or(0) + record.base;
}

}  // namespace qmx
