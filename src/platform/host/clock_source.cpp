// The time sources of the real host: Linux's clocks and the local time zone.
#include "platform/host/clock.h"

#include <time.h>

namespace talvex {

// The coarse clock (a few milliseconds) is all the hundredths need, and costs
// a fraction of the fine one; the loop asks for the time on every frame.
std::int64_t clock_source_wall_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::int64_t clock_source_monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::int64_t clock_source_coarse_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void clock_source_local_parts(std::int64_t second, std::tm& parts) {
    const std::time_t seconds = static_cast<std::time_t>(second);
    localtime_r(&seconds, &parts);
}

}  // namespace talvex
