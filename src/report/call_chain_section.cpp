#include "report/call_chain_section.h"

namespace qmx {

void write_call_chain(RunState& state) {
    FrameEntry entry;
    while (state.trap.read_frame_entry(entry) == FrameRead::entry) {
    }
}

}  // namespace qmx
