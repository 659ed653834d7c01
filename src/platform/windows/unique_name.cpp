/*
 * Mixes process id, performance counter and a call counter into a seed, then draws six characters
 * from it.
 */
#include "platform/windows/unique_name.h"

#include <atomic>

#include "platform/windows/win32.h"

namespace qmx {

std::string unique_suffix() {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<unsigned> counter{0};
    LARGE_INTEGER clock{};
    ::QueryPerformanceCounter(&clock);
    unsigned long long mix = static_cast<unsigned long long>(::GetCurrentProcessId()) * 1'000'003ull ^
                             static_cast<unsigned long long>(clock.QuadPart) ^ (counter.fetch_add(1) * 7919ull);
    // Each step is a linear congruential one modulo 2^64; the shift by 33 passes over its low
    // bits, which repeat soonest.
    std::string suffix;
    for (int k = 0; k < 6; ++k) {
        mix = mix * 6364136223846793005ull + 1442695040888963407ull;
        suffix += ALPHABET[(mix >> 33) % (sizeof ALPHABET - 1)];
    }
    return suffix;
}

}  // namespace qmx
