/*
 * Collects the failing record's stack while the analysis hands its records on. For each record
 * begin_record() refreshes the module table and finds out whether the record is a candidate,
 * frame() adds to its stack, and end_frames() copies the signature and closes it. Frames are
 * placed against the most recent listed modules, which outlast the record that brought them.
 */
#include "grouping/stack_facts.h"

#include "analysis/thread_signature.h"
#include "symbols/module_table.h"

namespace qmx {

namespace {

std::uint64_t ticks(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

std::vector<ModuleFacts> module_facts(const ModuleList& list) {
    std::vector<ModuleFacts> facts;
    for (const ModuleLine& line : list.entries) {
        if (!line.row || line.entry.anchor_address == 0) continue;  // not in the process
        ModuleFacts module;
        module.slot = line.entry.module_index;
        module.module = std::string(line.row->module_name);
        module.anchor_address = line.entry.anchor_address;
        module.time_stamp = ticks(line.entry.timestamp);
        module.loaded = line.relocated;
        // A later entry of the same slot stands for it.
        std::erase_if(facts, [&](const ModuleFacts& earlier) { return earlier.slot == module.slot; });
        facts.push_back(std::move(module));
    }
    return facts;
}

StackFrame stack_frame(const ResolvedAddress& resolved, const std::vector<ModuleFacts>& modules) {
    StackFrame frame;
    frame.name = frame_name(resolved);
    frame.address = resolved.address;
    frame.named = resolved.location.has_value();
    // Both addresses are widened to signed 64 bits before subtracting, so one below the anchor
    // gives a negative offset: 0x1000 against an anchor at 0x1200 gives -0x200.
    const auto place_in = [&](const ModuleFacts& module) {
        return ModulePlace{
            module.module,
            static_cast<std::int64_t>(resolved.address) - static_cast<std::int64_t>(module.anchor_address),
            module.time_stamp};
    };
    for (const ModuleFacts& module : modules) {
        if (frame.named ? module.slot == resolved.location->slot : !module.loaded) {
            frame.places.push_back(place_in(module));
        }
    }
    return frame;
}

void StackCollector::add(Pending& pending, const ResolvedAddress& resolved) const {
    // Frames are counted before merging, so a repeat uses up the limit too: A, A, B takes three
    // but leaves two frames.
    if (pending.taken == SIGNATURE_FRAME_LIMIT) return;
    ++pending.taken;
    StackFrame frame = stack_frame(resolved, modules_);
    std::vector<StackFrame>& frames = pending.stack.frames;
    if (!frames.empty() && frames.back().name == frame.name) return;
    frames.push_back(std::move(frame));
}

void StackCollector::begin_record(const RecordModel& record) {
    if (record.modules && record.modules->listed) modules_ = module_facts(*record.modules);
    current_ = choice_.offer(record, [](const RecordModel&) { return Pending{}; });
    // Eip goes in ahead of the walked frames as the top of the stack, placed by the modules set
    // above.
    if (current_ && record.eip) add(*current_, *record.eip);
}

void StackCollector::frame(const Frame& frame) {
    if (!current_ || frame.invalid || !frame.resolved) return;
    add(*current_, *frame.resolved);
}

void StackCollector::end_frames(const RecordModel& record) {
    if (!current_) return;
    if (record.thread_signature) {
        current_->stack.signature = record.thread_signature->signature;
        current_->stack.signature_id = record.thread_signature->signature_id;
        current_->stack.tag = record.thread_signature->tag;
        current_->signed_ = true;
    }
    // Frames that arrive before the next begin_record() are then ignored.
    current_ = nullptr;
}

std::optional<TrapStack> StackCollector::result() const {
    const std::optional<Pending>& chosen = choice_.chosen();
    if (!chosen || !chosen->signed_) return std::nullopt;
    return chosen->stack;
}

}  // namespace qmx
