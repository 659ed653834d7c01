/*
 * Reads the parameters an access violation carries in its exception record. Both functions test
 * the exception code first, so for a given record either both return a value or both return none.
 */
#include "analysis/exception_facts.h"

#include <algorithm>
#include <array>
#include <utility>

namespace qmx {

std::optional<AccessKind> access_kind(const EXCEPTION_RECORD& record) {
    if (record.ExceptionCode != STATUS_ACCESS_VIOLATION) return std::nullopt;
    switch (record.ExceptionInformation[0]) {
        case 0:
            return AccessKind::read;
        case 1:
            return AccessKind::write;
        case 8:
            return AccessKind::execute;
        default:
            return AccessKind::unknown;
    }
}

std::optional<std::uint32_t> access_address(const EXCEPTION_RECORD& record) {
    if (record.ExceptionCode != STATUS_ACCESS_VIOLATION) return std::nullopt;
    return record.ExceptionInformation[1];
}

}  // namespace qmx
