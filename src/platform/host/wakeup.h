// A wakeup: an eventfd that a signal handler raises and the one wait polls:
// how an end signal reaches the loop without it ever spinning.
#pragma once

namespace talvex {

struct Wakeup {
    int fd = -1;

    Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    ~Wakeup();
};

// Raises the wakeup; async-signal-safe.
void wakeup_raise(const Wakeup& wakeup);
// Lowers it again; returns true when it had been raised.
bool wakeup_clear(const Wakeup& wakeup);

}  // namespace talvex
