// The DOS clock: the date and time of day as getdate/gettime gave them, and the
// calendar time in seconds, over two time sources: the wall clock and a clock
// that never goes back. The sources are the host's (clock_source_*): the real
// program reads Linux's clocks; the program tests link a host whose time is
// set and moved on by the test.
#pragma once

#include <climits>
#include <cstdint>
#include <ctime>

namespace talvex {

struct DateStamp {
    std::uint16_t year;
    std::uint8_t day;    // day of the month, 1-31
    std::uint8_t month;  // 1-12
};

struct TimeStamp {
    std::uint8_t minute;
    std::uint8_t hour;
    std::uint8_t hundredths;
    std::uint8_t second;
};

struct Now {
    DateStamp date;
    TimeStamp time;
    // Seconds east of UTC of this local time (3600 for CET, 7200 for CEST):
    // the same local time is two instants on the night the clocks go back.
    std::int32_t utc_offset_seconds = 0;
};

struct Clock {
    // The last second turned into a date and time, kept because the loop asks
    // for the time on every pass (and for every frame's time) and the
    // conversion costs more than the rest. Up to the end of its local minute
    // only the seconds move on from it: the local time changes its offset only
    // when a minute begins.
    mutable std::int64_t converted_second = INT64_MIN;
    mutable Now converted{};
};

// The host's time sources. Milliseconds of the wall clock since 1970.
std::int64_t clock_source_wall_ms();
// Milliseconds of a clock that never goes back, for pauses and deadlines.
std::int64_t clock_source_monotonic_ms();
// The same clock at a few milliseconds' grain, for what may be late by that much.
std::int64_t clock_source_coarse_ms();
// The local date and time of day of a second of the wall clock, with
// tm_gmtoff its offset from UTC in seconds.
void clock_source_local_parts(std::int64_t second, std::tm& parts);

// The current local date and time of day.
Now clock_now(const Clock& clock);
// The local date and time of day of `wall_ms` (a time the line noted for a frame).
Now clock_now_at(const Clock& clock, std::int64_t wall_ms);
// Milliseconds of the wall clock since 1970 (clock_source_wall_ms).
std::int64_t clock_wall_ms(const Clock& clock);
// clock_source_monotonic_ms.
std::int64_t clock_monotonic_ms(const Clock& clock);
// The same to a few milliseconds, at a fraction of the cost: for what is
// looked at on every frame and needs no finer time (the log's sync, the
// screen's cadence in a backlog).
std::int64_t clock_coarse_ms(const Clock& clock);
// Milliseconds from now to the start of the next minute of the wall clock (1 to 60000).
int clock_ms_to_next_minute(const Clock& clock);

}  // namespace talvex
