#include "symbols/relocation.h"

#include "symbols/symbol_walk.h"

namespace qmx {

void relocate_module(ModuleRecord& record, std::optional<std::string_view> anchor_name,
                     std::uint32_t anchor_address) {
    record.base = 0;
    record.dbg_time = symbol_file_time(record.image);
    if (!anchor_name) {
        record.base = EXE_IMAGE_BASE;
    } else if (const std::optional<std::uint32_t> offset = record.index.anchor_offset(record.image, *anchor_name)) {
        record.base = anchor_address - *offset;
    }
    // A file without any whole record has no last offset; it counts as 0, so
    // that last_symbol_address is the base itself.
    record.last_symbol_address = record.index.last_offset().value_or(0) + record.base;
}

}  // namespace qmx
