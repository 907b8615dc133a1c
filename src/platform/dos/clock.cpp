#include "platform/dos/clock.h"

#include <ctime>

namespace talvex {
namespace {

// The coarse clock (a few milliseconds) is all the hundredths need, and costs
// a fraction of the fine one; the loop asks for the time twice per frame.
std::int64_t real_wall_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

// Scripted time is kept as if it were local time, so tests do not depend on
// the machine's time zone. A second is turned into a date and time once; the
// calls within it only add the hundredths.
Now clock_now(const Clock& clock) {
    const std::int64_t ms = clock.scripted ? clock.scripted_ms : real_wall_ms();
    const std::int64_t second = ms / 1000;
    if (second != clock.converted_second) {
        std::tm parts{};
        const std::time_t seconds = static_cast<std::time_t>(second);
        if (clock.scripted)
            gmtime_r(&seconds, &parts);
        else
            localtime_r(&seconds, &parts);
        Now& now = clock.converted;
        now.date.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
        now.date.month = static_cast<std::uint8_t>(parts.tm_mon + 1);
        now.date.day = static_cast<std::uint8_t>(parts.tm_mday);
        now.time.hour = static_cast<std::uint8_t>(parts.tm_hour);
        now.time.minute = static_cast<std::uint8_t>(parts.tm_min);
        now.time.second = static_cast<std::uint8_t>(parts.tm_sec);
        clock.converted_second = second;
    }
    Now now = clock.converted;
    now.time.hundredths = static_cast<std::uint8_t>((ms - second * 1000) / 10);
    return now;
}

std::int64_t clock_calendar_seconds(const Clock& clock) {
    return (clock.scripted ? clock.scripted_ms : real_wall_ms()) / 1000;
}

std::int64_t clock_monotonic_ms(const Clock& clock) {
    if (clock.scripted) return clock.scripted_monotonic_ms;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int clock_ms_to_next_minute(const Clock& clock) {
    const Now now = clock_now(clock);
    const std::int64_t ms = clock.scripted ? clock.scripted_ms : real_wall_ms();
    const std::int64_t into_minute = now.time.second * 1000 + ms % 1000;
    const std::int64_t left = 60000 - into_minute;
    return static_cast<int>(left < 1 ? 1 : (left > 60000 ? 60000 : left));
}

void clock_set(Clock& clock, int year, int month, int day, int hour, int minute, int second) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    clock.scripted = true;
    clock.converted_second = INT64_MIN;
    clock.scripted_ms = static_cast<std::int64_t>(timegm(&parts)) * 1000;
}

void clock_advance(Clock& clock, std::int64_t ms) {
    clock.scripted_ms += ms;
    clock.scripted_monotonic_ms += ms;
}

}  // namespace talvex
