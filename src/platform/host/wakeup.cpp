#include "platform/host/wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace talvex {

Wakeup::Wakeup() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Wakeup::~Wakeup() {
    if (fd >= 0) close(fd);
}

void wakeup_raise(const Wakeup& wakeup) {
    const std::uint64_t one = 1;
    // A full counter already means "raised"; nothing else can go wrong here.
    [[maybe_unused]] ssize_t written = write(wakeup.fd, &one, sizeof one);
}

bool wakeup_clear(const Wakeup& wakeup) {
    std::uint64_t value = 0;
    return read(wakeup.fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value) && value != 0;
}

}  // namespace talvex
