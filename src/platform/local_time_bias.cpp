// The time-zone bias from the C library: the host time zone, TZ.
#include <ctime>

#include "platform/time_conversion.h"

namespace qmx {

long long local_time_bias_seconds(std::time_t now) {
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}

}  // namespace qmx
