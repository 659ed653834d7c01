// The failing record of a trap file: the first with an exception record,
// else the first with a context record of its own, else the first record.
// The crash signature, the brief summary and the batch's summaries all take
// it from here.
#pragma once

#include <optional>

#include "model/record.h"

namespace qmx {

// Keeps what `make` takes from the failing record while the records of a
// trap file come in order: from the first, the first with a context record
// of its own and the first with an exception record, as long as each may
// still turn out to be the failing one.
template <class T>
class FailingRecordChoice {
public:
    // Returns what was kept of this record, for a caller that goes on filling
    // it in while the rest of the record passes; null when it was not kept.
    template <class Make>
    T* offer(const RecordModel& record, Make make) {
        if (with_exception_) return nullptr;
        if (record.exception) return &with_exception_.emplace(make(record));
        if (with_context_) return nullptr;
        if (record.context) return &with_context_.emplace(make(record));
        if (first_) return nullptr;
        return &first_.emplace(make(record));
    }
    // None when no record was offered.
    const std::optional<T>& chosen() const {
        if (with_exception_) return with_exception_;
        if (with_context_) return with_context_;
        return first_;
    }

private:
    std::optional<T> first_;
    std::optional<T> with_context_;
    std::optional<T> with_exception_;
};

}  // namespace qmx
