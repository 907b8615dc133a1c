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

bool wakeup_wait(int fd, int timeout_ms) {
    pollfd raised = {fd, POLLIN, 0};
    return poll(&raised, fd >= 0 ? 1 : 0, timeout_ms) > 0 && (raised.revents & POLLIN) != 0;
}

int wakeup_wait_either(int first_fd, int second_fd, int timeout_ms) {
    pollfd raised[2] = {{first_fd, POLLIN, 0}, {second_fd, POLLIN, 0}};
    if (poll(raised, 2, timeout_ms) <= 0) return 0;
    if (raised[0].revents & POLLIN) return 1;
    return (raised[1].revents & POLLIN) ? 2 : 0;
}

}  // namespace talvex
