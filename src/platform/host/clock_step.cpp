// The clock-step watch over a Linux timerfd.
#include "platform/host/clock_step.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace talvex {
namespace {

// Far enough ahead never to fire in practice; when it does, it is armed again.
constexpr time_t ARMED_AHEAD_SECONDS = 365 * 24 * 3600;

bool arm(int fd) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    itimerspec armed{};
    armed.it_value.tv_sec = now.tv_sec + ARMED_AHEAD_SECONDS;
    return timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &armed, nullptr) == 0;
}

}  // namespace

ClockStepWatch::~ClockStepWatch() {
    if (fd >= 0) close(fd);
}

bool clock_step_open(ClockStepWatch& watch) {
    if (watch.fd >= 0) return true;
    watch.fd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (watch.fd < 0) return false;
    if (arm(watch.fd)) return true;
    close(watch.fd);
    watch.fd = -1;
    return false;
}

bool clock_step_take(ClockStepWatch& watch) {
    if (watch.fd < 0) return false;
    std::uint64_t expirations = 0;
    const ssize_t got = read(watch.fd, &expirations, sizeof expirations);
    const bool stepped = got < 0 && errno == ECANCELED;
    arm(watch.fd);
    return stepped;
}

}  // namespace talvex
