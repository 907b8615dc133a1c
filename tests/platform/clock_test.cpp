// The clock's conversion of wall times into local dates and times, which it
// keeps for a local minute: every second gives what the system's own local
// time gives, across minutes, a change of the offset (summer time) and a
// clock that goes back. POSIX spells the zone out, so no zone file is needed.
#include "platform/host/clock.h"

#include <stdlib.h>

#include <ctime>

#include <gtest/gtest.h>

namespace talvex {
namespace {

// Central European time with its summer time, as POSIX spells it out.
constexpr const char* ROME = "CET-1CEST,M3.5.0,M10.5.0/3";
// 2026-03-29 00:59:00 UTC: a minute before the clocks of Rome go forward an hour.
constexpr std::int64_t BEFORE_SUMMER_TIME = 1774745940;
// 2026-10-25 00:59:00 UTC (02:59 summer time): a minute before they go back an hour.
constexpr std::int64_t BEFORE_WINTER_TIME = 1792889940;

TEST(Clock, EverySecondIsTheLocalTimeTheSystemGives) {
    const char* saved = std::getenv("TZ");
    const std::string previous = saved != nullptr ? saved : "";
    setenv("TZ", ROME, 1);
    tzset();
    // Seconds forward through the change of offset, across minutes, then back:
    // into summer time, and out of it, where 02:00 to 02:59 come twice.
    const std::int64_t steps[] = {0, 1, 58, 59, 60, 61, 119, 120, 660, 3599, 3600, 3661, 4260, 30, -86400, 7};
    for (const std::int64_t change : {BEFORE_SUMMER_TIME, BEFORE_WINTER_TIME}) {
        Clock clock;
        for (std::int64_t step : steps) {
            const std::int64_t second = change + step;
            const std::time_t as_time = static_cast<std::time_t>(second);
            std::tm expected{};
            localtime_r(&as_time, &expected);
            const Now now = clock_now_at(clock, second * 1000 + 420);
            SCOPED_TRACE(step);
            EXPECT_EQ(now.date.year, expected.tm_year + 1900);
            EXPECT_EQ(now.date.month, expected.tm_mon + 1);
            EXPECT_EQ(now.date.day, expected.tm_mday);
            EXPECT_EQ(now.time.hour, expected.tm_hour);
            EXPECT_EQ(now.time.minute, expected.tm_min);
            EXPECT_EQ(now.time.second, expected.tm_sec);
            EXPECT_EQ(now.time.hundredths, 42);
            EXPECT_EQ(now.utc_offset_seconds, expected.tm_gmtoff);
        }
    }
    if (saved != nullptr)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace talvex
