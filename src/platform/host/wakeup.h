// A wakeup: an eventfd that the end signals' handler writes and the one wait
// polls: how an end signal reaches the loop without it ever spinning.
#pragma once

namespace talvex {

struct Wakeup {
    int fd = -1;

    Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    ~Wakeup();
};

}  // namespace talvex
