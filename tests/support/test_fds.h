// What the line tests hand the program: a pty whose master plays the TNC, and
// a temporary file of recorded bytes.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace talvex::testing {

// A pty pair: the program opens `slave`, the test plays the TNC on `master`.
struct Pty {
    int master = -1;
    std::string slave;

    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
    }
    ~Pty() { close_master(); }
    void close_master() {
        if (master >= 0) close(master);
        master = -1;
    }
};

// A temporary file holding `bytes`, removed at the end of the test.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string& bytes) {
        char name[] = "/tmp/talvex-test-XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        [[maybe_unused]] ssize_t written = write(fd, bytes.data(), bytes.size());
        close(fd);
    }
    ~TempFile() { unlink(path.c_str()); }
};

}  // namespace talvex::testing
