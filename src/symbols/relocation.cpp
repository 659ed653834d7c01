#include "symbols/relocation.h"

#include "symbols/symbol_walk.h"

namespace qmx {

void relocate_module(ModuleRecord& record, std::optional<std::string_view> anchor_name,
                     std::uint32_t anchor_address) {
    record.base = 0;
    record.dbg_time = symbol_file_time(record.image);
    // A file without any whole record has no last offset; it counts as 0, so
    // that last_symbol_address is the base itself.
    std::uint32_t last_offset = 0;
    SymbolWalk walk(record.image);
    SymbolEntry entry;
    while (walk.next(entry)) {
        last_offset = entry.offset;
        // Exact name and length, case counts; a later match replaces an earlier one.
        if (anchor_name && entry.name == *anchor_name) record.base = anchor_address - entry.offset;
    }
    if (!anchor_name) record.base = EXE_IMAGE_BASE;
    record.last_symbol_address = last_offset + record.base;
}

}  // namespace qmx
