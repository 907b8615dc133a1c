/*
 * Probes descriptor 1 without writing to it.
 */
#include "platform/files/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace talvex {

// F_GETFD fails with EBADF when nothing is open there.
bool standard_output_closed() { return fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF; }

}  // namespace talvex
