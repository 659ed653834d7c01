// Time zones for tests. A test that depends on the zone names it: it begins
// with QMX_REQUIRE_TIME_ZONE(zone), then sets the zone for code in this
// process with a ScopedTimeZone, or for the tool with TZ in its environment.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace qmx::testing {

// Why this process can give neither its own code nor the tool the zone `zone`
// (TZ syntax), or nothing when it can. POSIX reads TZ at every conversion, so
// any zone can be set. Windows takes the zone from the system, never from
// TZ: a test process runs in one zone, and so does every tool it starts.
// Under wine that zone is the one matched to the TZ the process started
// with, which CTest sets for the entries that run such cases
// (tests/CMakeLists.txt).
std::optional<std::string> time_zone_unavailable(const std::string& zone);

#if defined(_WIN32)

// The zone cannot be changed from within the process: the object only makes
// sure that the zone is the one in force.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone);
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
};

#else

inline std::optional<std::string> time_zone_unavailable(const std::string&) { return std::nullopt; }

// Sets TZ for the running test process and puts the previous value back when
// the object goes.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone.c_str(), 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

#endif

// The instant of a UTC calendar time.
inline std::time_t utc_instant(int year, int month, int day, int hour, int minute) {
    using namespace std::chrono;
    const sys_days date = year_month_day{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
    return system_clock::to_time_t(date + hours(hour) + minutes(minute));
}

}  // namespace qmx::testing

// Skips the test where the zone cannot be had (see time_zone_unavailable).
#define QMX_REQUIRE_TIME_ZONE(zone)                                                                          \
    if (const std::optional<std::string> qmx_zone_unavailable = ::qmx::testing::time_zone_unavailable(zone)) \
    GTEST_SKIP() << *qmx_zone_unavailable
