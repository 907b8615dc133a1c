/*
 * Creates a non-blocking eventfd and closes it, skipping a failed creation's -1.
 */
#include "platform/host/wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace talvex {

Wakeup::Wakeup() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Wakeup::~Wakeup() {
    if (fd >= 0) close(fd);
}

}  // namespace talvex
