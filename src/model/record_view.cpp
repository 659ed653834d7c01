#include "model/record_view.h"

namespace qmx {

bool present_record(const RecordModel& record, std::span<RecordView* const> views) {
    for (RecordView* view : views) view->begin_record(record);
    bool stack_whole = true;
    if (record.stack) {
        stack_whole = record.stack->words.for_each_piece([&](std::span<const std::uint8_t> piece) {
            for (RecordView* view : views) view->stack_piece(piece);
        });
    }
    for (RecordView* view : views) view->end_record(record, stack_whole);
    return stack_whole;
}

}  // namespace qmx
