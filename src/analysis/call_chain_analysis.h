// The FrameEntry list of a record, entry by entry: the order test, and the
// symbols of the valid entries.
#pragma once

#include <cstdint>
#include <optional>

#include "analysis/record_rules.h"
#include "analysis/symbol_access.h"
#include "model/record.h"
#include "trapfile/trap_reader.h"

namespace qmx {

// Reads the list up to its terminator or a short read.
class FrameListReader {
public:
    // Slot names come from `names` when given.
    FrameListReader(TrapReader& trap, const ModuleTable& table, const SymbolAccess* names = nullptr)
        : trap_(trap), table_(table), names_(names) {}

    enum class Step { frame, end_of_list, cut };
    // The next entry as `frame`; at a cut, cut_after_frame_pointer() names
    // the last whole entry, with which the cut is reported.
    Step next(Frame& frame);
    std::optional<std::uint32_t> cut_after_frame_pointer() const { return cut_after_; }

private:
    TrapReader& trap_;
    const ModuleTable& table_;
    const SymbolAccess* names_;
    FrameOrder order_;
    std::optional<std::uint32_t> last_frame_pointer_;
    std::optional<std::uint32_t> cut_after_;
};

// The extra first line of the chain: the look-ahead's word, shown with the
// context's Ecx. Its LocationText is not searched for the handler.
Frame lookahead_frame(const ModuleTable& table, std::uint32_t address, std::uint32_t ecx,
                      const SymbolAccess* names = nullptr);

}  // namespace qmx
