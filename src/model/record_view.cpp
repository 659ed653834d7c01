/*
 * Walks one record through a list of views, in list order at every step. No state is kept between
 * calls, so the caller must keep the order: start, frames, rest.
 */
#include "model/record_view.h"

namespace qmx {

void present_start(const RecordModel& record, std::span<RecordView* const> views) {
    for (RecordView* view : views) view->begin_record(record);
}

void present_frame(const Frame& frame, std::span<RecordView* const> views) {
    for (RecordView* view : views) view->frame(frame);
}

bool present_rest(const RecordModel& record, std::span<RecordView* const> views) {
    for (RecordView* view : views) view->end_frames(record);
    // Stays true for a record without a stack dump.
    bool stack_whole = true;
    if (record.stack) {
        stack_whole = record.stack->words.for_each_piece([&](std::span<const std::uint8_t> piece) {
            for (RecordView* view : views) view->stack_piece(piece);
        });
    }
    // Runs after a failed read too, so every view can still end its record.
    for (RecordView* view : views) view->end_record(record, stack_whole);
    return stack_whole;
}

bool present_record(const RecordModel& record, std::span<RecordView* const> views) {
    present_start(record, views);
    return present_rest(record, views);
}

}  // namespace qmx
