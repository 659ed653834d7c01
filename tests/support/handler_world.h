// An executable that fails inside the product's exception handler, so that
// the report looks ahead for the first stack word: its symbol file and the
// record of the failing thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "trap_builder.h"

namespace qmx::testing {

// Symbols of the executable (base 0x400000): main <app> at 0x401000,
// rtkxhndl <rtk> at 0x402000 and rtkxhndl_tail <rtk> at 0x402100 (one group,
// so no AlternativeText inside the handler), report <io> at 0x402200, and
// `more` among them in the order of their offsets.
inline Bytes handler_executable_symbols(const std::vector<SymbolFields>& more = {}) {
    std::vector<SymbolFields> symbols = {{0x1000, "main", "app"},
                                         {0x2000, "rtkxhndl", "rtk"},
                                         {0x2100, "rtkxhndl_tail", "rtk"},
                                         {0x2200, "report", "io"}};
    symbols.insert(symbols.end(), more.begin(), more.end());
    std::stable_sort(symbols.begin(), symbols.end(),
                     [](const SymbolFields& a, const SymbolFields& b) { return a.offset < b.offset; });
    return build_symbol_file(0, symbols);
}

// A record failing at 0x402010 in rtkxhndl, with Ecx 0x0BADF00D and a code
// dump of a nop and a ret there.
inline RecordFields record_in_handler(std::vector<FrameFields> frames, std::vector<std::uint32_t> stack_words) {
    RecordFields record;
    record.context = ContextFields{};
    record.context->eip = 0x00402010;
    record.context->ecx = 0x0BADF00D;
    record.header.code_address = 0x00402010;
    record.code = Bytes{0x90, 0xC3};
    record.frames = std::move(frames);
    record.stack_words = std::move(stack_words);
    return record;
}

}  // namespace qmx::testing
