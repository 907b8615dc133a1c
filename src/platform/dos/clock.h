// The DOS clock: the date and time of day as getdate/gettime gave them, and the
// calendar time in seconds. A scripted clock stands in for the real one in tests.
#pragma once

#include <climits>
#include <cstdint>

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
};

struct Clock {
    bool scripted = false;
    // The last second turned into a date and time, kept because the loop asks
    // for the time on every pass and the conversion costs more than the rest.
    mutable std::int64_t converted_second = INT64_MIN;
    mutable Now converted{};
    std::int64_t scripted_ms = 0;  // scripted wall time, ms since 1970-01-01 00:00 (taken as local time)
    std::int64_t scripted_monotonic_ms = 0;
};

// The current local date and time of day.
Now clock_now(const Clock& clock);
// Seconds since 1970 (the DOS `time`).
std::int64_t clock_calendar_seconds(const Clock& clock);
// A clock that never goes back, in milliseconds, for pauses and timeouts.
std::int64_t clock_monotonic_ms(const Clock& clock);
// Milliseconds from now to the start of the next minute of the wall clock (1 to 60000).
int clock_ms_to_next_minute(const Clock& clock);

// Scripted clocks only: set the wall time, move both clocks on.
void clock_set(Clock& clock, int year, int month, int day, int hour, int minute, int second);
void clock_advance(Clock& clock, std::int64_t ms);

}  // namespace talvex
