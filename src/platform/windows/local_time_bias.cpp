// The time-zone bias from the system's time-zone settings. The Win32 time
// calls know nothing of TZ: the zone is the one the machine is set to (under
// wine, the Windows zone that wine matched to the Unix zone it started in).
#include "platform/time_conversion.h"
#include "platform/windows/win32.h"

namespace qmx {

namespace {

constexpr long long TICKS_PER_SECOND = 10'000'000;
constexpr long long SECONDS_FROM_1601_TO_1970 = 11'644'473'600;

long long ticks_of(const ::FILETIME& time) {
    return static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

}  // namespace

// The local time of the instant `now` by the rules the system's zone has for
// that year (daylight-saving time included), less the instant itself; 0 when
// the system cannot say.
long long local_time_bias_seconds(std::time_t now) {
    const long long seconds = static_cast<long long>(now);
    if (seconds < -SECONDS_FROM_1601_TO_1970 || seconds > INT64_MAX / TICKS_PER_SECOND - SECONDS_FROM_1601_TO_1970) {
        return 0;
    }
    const auto utc_ticks = static_cast<unsigned long long>((seconds + SECONDS_FROM_1601_TO_1970) * TICKS_PER_SECOND);
    const ::FILETIME utc_file_time{static_cast<DWORD>(utc_ticks), static_cast<DWORD>(utc_ticks >> 32)};
    ::SYSTEMTIME utc{};
    ::TIME_ZONE_INFORMATION zone{};
    ::SYSTEMTIME local{};
    ::FILETIME local_file_time{};
    if (!::FileTimeToSystemTime(&utc_file_time, &utc) || !::GetTimeZoneInformationForYear(utc.wYear, nullptr, &zone) ||
        !::SystemTimeToTzSpecificLocalTime(&zone, &utc, &local) || !::SystemTimeToFileTime(&local, &local_file_time)) {
        return 0;
    }
    return (ticks_of(local_file_time) - static_cast<long long>(utc_ticks)) / TICKS_PER_SECOND;
}

}  // namespace qmx
