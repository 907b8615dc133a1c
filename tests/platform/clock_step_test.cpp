// The clock-step watch over a real timerfd: quiet while the clock runs
// steadily, readable at once when the wall clock is set.
//
// Setting the clock needs CAP_SYS_TIME and touches the whole machine, so the
// second test runs only when asked: TALVEX_TEST_STEPS_CLOCK=1 sets the wall
// clock to the time it already shows (a step of about nothing).
#include "platform/host/clock_step.h"

#include <poll.h>

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace talvex {
namespace {

bool readable(int fd, int timeout_ms) {
    pollfd ready = {fd, POLLIN, 0};
    return poll(&ready, 1, timeout_ms) == 1 && (ready.revents & POLLIN) != 0;
}

TEST(ClockStepWatch, StaysQuietWhileTheClockRunsSteadily) {
    ClockStepWatch watch;
    ASSERT_TRUE(clock_step_open(watch));
    EXPECT_FALSE(readable(watch.fd, 200));
}

TEST(ClockStepWatch, ASetOfTheWallClockMakesItReadableAndItIsArmedAgain) {
    const char* asked = std::getenv("TALVEX_TEST_STEPS_CLOCK");
    if (asked == nullptr || std::string(asked) != "1") GTEST_SKIP() << "set TALVEX_TEST_STEPS_CLOCK=1 to step the clock";
    ClockStepWatch watch;
    ASSERT_TRUE(clock_step_open(watch));
    for (int step = 0; step < 2; ++step) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        if (clock_settime(CLOCK_REALTIME, &now) != 0) GTEST_SKIP() << "no CAP_SYS_TIME here";
        ASSERT_TRUE(readable(watch.fd, 1000)) << "step " << step;
        EXPECT_TRUE(clock_step_take(watch));
        EXPECT_FALSE(readable(watch.fd, 100)) << "armed again, quiet again";
    }
}

}  // namespace
}  // namespace talvex
