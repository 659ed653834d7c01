#include "analysis/call_chain_analysis.h"

namespace qmx {

FrameListReader::Step FrameListReader::next(Frame& frame) {
    frame = Frame{};
    switch (trap_.read_frame_entry(frame.entry)) {
        case FrameRead::end_of_list:
            return Step::end_of_list;
        case FrameRead::short_read:
            // The entry that was cut gets no line; the last whole one is named.
            cut_after_ = last_frame_pointer_;
            return Step::cut;
        case FrameRead::entry:
            break;
    }
    last_frame_pointer_ = frame.entry.frame_pointer;
    frame.invalid = order_.check(frame.entry.frame_pointer);
    // Invalid entries are not resolved.
    if (frame.invalid) return Step::frame;
    frame.resolved = resolve(table_, frame.entry.return_address, names_);
    // A frame of the exception handler carries the address it handles in its
    // third argument.
    if (in_exception_handler(*frame.resolved)) frame.handler_arg = resolve(table_, frame.entry.arg3, names_);
    return Step::frame;
}

Frame lookahead_frame(const ModuleTable& table, std::uint32_t address, std::uint32_t ecx, const SymbolAccess* names) {
    Frame frame;
    frame.kind = FrameKind::lookahead;
    frame.entry.return_address = address;
    frame.ecx = ecx;
    frame.resolved = resolve(table, address, names);
    return frame;
}

}  // namespace qmx
