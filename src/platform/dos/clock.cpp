#include "platform/dos/clock.h"

#include <algorithm>
#include <ctime>
#include <iterator>

namespace talvex {
namespace {

// The coarse clock (a few milliseconds) is all the hundredths need, and costs
// a fraction of the fine one; the loop asks for the time twice per frame.
std::int64_t real_wall_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Scripted time is kept as if it were local time, so tests do not depend on
// the machine's time zone. The conversion is made once per second.
const int* broken_down(const Clock& clock, std::int64_t& ms_out) {
    ms_out = clock.scripted ? clock.scripted_ms : real_wall_ms();
    const std::int64_t second = ms_out / 1000;
    if (second != clock.converted_second) {
        std::tm parts{};
        const std::time_t seconds = static_cast<std::time_t>(second);
        if (clock.scripted)
            gmtime_r(&seconds, &parts);
        else
            localtime_r(&seconds, &parts);
        const int converted[6] = {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                                  parts.tm_hour,        parts.tm_min,     parts.tm_sec};
        std::copy(std::begin(converted), std::end(converted), clock.converted_parts);
        clock.converted_second = second;
    }
    return clock.converted_parts;
}

}  // namespace

Now clock_now(const Clock& clock) {
    std::int64_t ms = 0;
    const int* parts = broken_down(clock, ms);
    Now now{};
    now.date.year = static_cast<std::uint16_t>(parts[0]);
    now.date.month = static_cast<std::uint8_t>(parts[1]);
    now.date.day = static_cast<std::uint8_t>(parts[2]);
    now.time.hour = static_cast<std::uint8_t>(parts[3]);
    now.time.minute = static_cast<std::uint8_t>(parts[4]);
    now.time.second = static_cast<std::uint8_t>(parts[5]);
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
    const int* parts = broken_down(clock, ms);
    const std::int64_t into_minute = parts[5] * 1000 + ms % 1000;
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
