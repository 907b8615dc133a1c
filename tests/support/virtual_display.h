// An X server of a test's or a benchmark's own (Xvfb), for the map's window.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace talvex::testing {

// Starts Xvfb on a display number it picks itself; `display` (":N") is
// empty when Xvfb is missing or did not come up within ten seconds.
struct VirtualDisplay {
    pid_t pid = -1;
    std::string display;

    VirtualDisplay() {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        int ready[2];
        if (pipe(ready) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            const std::string fd = std::to_string(ready[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1400x800x24",
                  "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        const std::string number = read_display_number(ready[0]);
        if (!number.empty()) display = ":" + number;
        close(ready[0]);
    }
    ~VirtualDisplay() {
        if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

private:
    // The number up to its newline: Xvfb writes the two apart and ends itself
    // when the pipe is closed between them. Empty after ten seconds without it.
    static std::string read_display_number(int fd) {
        std::string told;
        pollfd wait{fd, POLLIN, 0};
        for (int waits = 0; told.find('\n') == std::string::npos && waits < 100; ++waits) {
            if (poll(&wait, 1, 100) <= 0) continue;
            char bytes[16];
            const ssize_t got = read(fd, bytes, sizeof bytes);
            if (got <= 0) return {};
            told.append(bytes, static_cast<std::size_t>(got));
        }
        const std::size_t end = told.find('\n');
        return end == std::string::npos ? std::string() : told.substr(0, end);
    }
};

}  // namespace talvex::testing
