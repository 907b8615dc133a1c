#include "platform/dos/clock.h"

#include <ctime>

namespace talvex {
namespace {

std::int64_t real_wall_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Scripted time is kept as if it were local time, so tests do not depend on
// the machine's time zone.
std::tm broken_down(const Clock& clock, std::int64_t& ms_out) {
    std::tm parts{};
    if (clock.scripted) {
        ms_out = clock.scripted_ms;
        const std::time_t seconds = static_cast<std::time_t>(clock.scripted_ms / 1000);
        gmtime_r(&seconds, &parts);
    } else {
        ms_out = real_wall_ms();
        const std::time_t seconds = static_cast<std::time_t>(ms_out / 1000);
        localtime_r(&seconds, &parts);
    }
    return parts;
}

}  // namespace

Now clock_now(const Clock& clock) {
    std::int64_t ms = 0;
    const std::tm parts = broken_down(clock, ms);
    Now now{};
    now.date.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
    now.date.month = static_cast<std::uint8_t>(parts.tm_mon + 1);
    now.date.day = static_cast<std::uint8_t>(parts.tm_mday);
    now.time.hour = static_cast<std::uint8_t>(parts.tm_hour);
    now.time.minute = static_cast<std::uint8_t>(parts.tm_min);
    now.time.second = static_cast<std::uint8_t>(parts.tm_sec);
    now.time.hundredths = static_cast<std::uint8_t>((ms % 1000) / 10);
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
    std::int64_t ms = 0;
    const std::tm parts = broken_down(clock, ms);
    const std::int64_t into_minute = parts.tm_sec * 1000 + ms % 1000;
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
    clock.scripted_ms = static_cast<std::int64_t>(timegm(&parts)) * 1000;
}

void clock_advance(Clock& clock, std::int64_t ms) {
    clock.scripted_ms += ms;
    clock.scripted_monotonic_ms += ms;
}

}  // namespace talvex
