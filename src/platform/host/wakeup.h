// A wakeup: an eventfd that one thread (or a signal handler) raises and a
// poll elsewhere waits on. It is how "a byte, a key or a timer" reaches the
// loop without it ever spinning.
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
// Waits up to timeout_ms (-1: no limit) for the wakeup behind `fd` (-1: none,
// just the wait) to be raised, without lowering it; true when it was.
bool wakeup_wait(int fd, int timeout_ms);
// Waits up to timeout_ms for either of two wakeups (an fd of -1 is left out),
// without lowering them: 1 when the first was raised, else 2 when the second
// was, 0 when neither was.
int wakeup_wait_either(int first_fd, int second_fd, int timeout_ms);

}  // namespace talvex
