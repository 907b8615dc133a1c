// A watch on steps of the wall clock: a clock set by hand, NTP stepping it, a
// resume from suspend. The date, the clock and the expiry of quiet links
// follow the wall clock, and the loop sleeps until the minute turns; a step
// must wake it at once instead of when the old minute would have turned.
//
// Linux says so through a timer on the wall clock armed with
// TFD_TIMER_CANCEL_ON_SET: any change of the clock that is not its steady
// running cancels the timer, and its descriptor turns readable. The loop
// registers the descriptor as a source of its one wait. The timer itself is
// set a year ahead, so a watch costs nothing while the clock runs steadily.
// The program tests link a watch of their own in place of this one.
#pragma once

namespace talvex {

struct ClockStepWatch {
    int fd = -1;  // readable when the wall clock was stepped

    ClockStepWatch() = default;
    ClockStepWatch(const ClockStepWatch&) = delete;
    ClockStepWatch& operator=(const ClockStepWatch&) = delete;
    ~ClockStepWatch();
};

// Opens and arms the watch; false when the system gives none (the clock then
// follows a step at the next turn of the minute).
bool clock_step_open(ClockStepWatch& watch);
// Once the descriptor is readable: true when the wall clock was stepped. The
// watch is armed again either way.
bool clock_step_take(ClockStepWatch& watch);

}  // namespace talvex
