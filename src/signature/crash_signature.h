// The crash signature of a trap file: the thread signature of its failing
// record. The analysis makes every record's (analysis/thread_signature.h);
// the collector keeps the one of the failing record.
#pragma once

#include <optional>

#include "model/failing_record_choice.h"
#include "model/record.h"

namespace qmx {

// Takes every record of one trap file, in order, once the views have had it,
// and keeps the thread signature of the failing one.
class SignatureCollector {
public:
    void add(const RecordModel& record);
    // None when no record was added, or the records carry no signature.
    std::optional<CrashSignature> result() const;

private:
    FailingRecordChoice<std::optional<CrashSignature>> choice_;
};

}  // namespace qmx
