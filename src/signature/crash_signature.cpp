/*
 * Offers each record's thread signature to the failing record choice and hands back the one it
 * settled on.
 */
#include "signature/crash_signature.h"

namespace qmx {

void SignatureCollector::add(const RecordModel& record) {
    choice_.offer(record, [](const RecordModel& offered) { return offered.thread_signature; });
}

std::optional<CrashSignature> SignatureCollector::result() const {
    // The outer optional is empty when nothing was chosen, the inner when the chosen record has no
    // signature.
    const std::optional<std::optional<CrashSignature>>& chosen = choice_.chosen();
    if (!chosen) return std::nullopt;
    return *chosen;
}

}  // namespace qmx
