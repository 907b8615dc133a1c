#include "platform/host/clock.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace talvex {

namespace {

void convert(const Clock& clock, std::int64_t second) {
    std::tm parts{};
    clock_source_local_parts(second, parts);
    Now& now = clock.converted;
    now.date.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
    now.date.month = static_cast<std::uint8_t>(parts.tm_mon + 1);
    now.date.day = static_cast<std::uint8_t>(parts.tm_mday);
    now.time.hour = static_cast<std::uint8_t>(parts.tm_hour);
    now.time.minute = static_cast<std::uint8_t>(parts.tm_min);
    now.time.second = static_cast<std::uint8_t>(parts.tm_sec);
    now.utc_offset_seconds = static_cast<std::int32_t>(parts.tm_gmtoff);
    clock.converted_second = second;
}

}  // namespace

// A local minute is turned into a date and time once; the seconds after the
// one converted, up to the minute's end, only move the seconds on, and the
// calls within a second only add the hundredths.
Now clock_now_at(const Clock& clock, std::int64_t wall_ms) {
    const std::int64_t second = wall_ms / 1000;
    const bool none = clock.converted_second == INT64_MIN;
    if (none || second < clock.converted_second || second - clock.converted_second > 59 - clock.converted.time.second)
        convert(clock, second);
    const auto seconds = static_cast<std::uint32_t>(clock.converted.time.second + (second - clock.converted_second));
    const auto hundredths = static_cast<std::uint32_t>((wall_ms - second * 1000) / 10);
    // The date and time set as one word, not field by field: every frame's
    // time is copied and compared whole next, and a whole read of bytes just
    // stored in pieces waits for them to reach the cache.
    static_assert(std::endian::native == std::endian::little, "byte k of a word is the k-th in memory");
    static_assert(offsetof(Now, time) == 4 && offsetof(TimeStamp, hundredths) == 2 && offsetof(TimeStamp, second) == 3);
    constexpr int HUNDREDTHS_SHIFT = 8 * (4 + 2), SECOND_SHIFT = 8 * (4 + 3);
    std::uint64_t date_and_time = 0;
    std::memcpy(&date_and_time, &clock.converted, sizeof date_and_time);
    date_and_time = (date_and_time & ~(std::uint64_t{0xFFFF} << HUNDREDTHS_SHIFT)) |
                    std::uint64_t{hundredths} << HUNDREDTHS_SHIFT | std::uint64_t{seconds & 0xFFu} << SECOND_SHIFT;
    Now now;
    std::memcpy(static_cast<void*>(&now), &date_and_time, sizeof date_and_time);  // date and time, no padding
    now.utc_offset_seconds = clock.converted.utc_offset_seconds;
    return now;
}

Now clock_now(const Clock& clock) { return clock_now_at(clock, clock_source_wall_ms()); }

std::int64_t clock_wall_ms(const Clock&) { return clock_source_wall_ms(); }


std::int64_t clock_monotonic_ms(const Clock&) { return clock_source_monotonic_ms(); }

std::int64_t clock_coarse_ms(const Clock&) { return clock_source_coarse_ms(); }

int clock_ms_to_next_minute(const Clock& clock) {
    // One reading serves both the seconds and the milliseconds, so they cannot straddle a second:
    // at 42 s and 350 ms, 17650 remain.
    const std::int64_t ms = clock_source_wall_ms();
    const Now now = clock_now_at(clock, ms);
    const std::int64_t into_minute = now.time.second * 1000 + ms % 1000;
    const std::int64_t left = 60000 - into_minute;
    return static_cast<int>(left < 1 ? 1 : (left > 60000 ? 60000 : left));
}

}  // namespace talvex
