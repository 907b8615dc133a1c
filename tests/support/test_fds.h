// What the line tests hand the program: a pty whose master plays the TNC, a
// FIFO a writer feeds, and a temporary file of recorded bytes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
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
    // Writes every byte on the master, as the TNC sends them.
    void write(const std::string& bytes) const {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t put = ::write(master, bytes.data() + sent, bytes.size() - sent);
            if (put > 0)
                sent += static_cast<std::size_t>(put);
            else
                usleep(1000);
        }
    }
    void close_master() {
        if (master >= 0) close(master);
        master = -1;
    }
};

// A FIFO in /tmp, removed at the end of the test.
struct Fifo {
    std::string path;
    Fifo() {
        char name[] = "/tmp/talvex-fifo-XXXXXX";
        const int fd = mkstemp(name);
        close(fd);
        unlink(name);
        path = name;
        if (mkfifo(path.c_str(), 0600) != 0) path.clear();
    }
    ~Fifo() {
        if (!path.empty()) unlink(path.c_str());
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
