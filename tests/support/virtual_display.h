// An X server of a test's or a benchmark's own (Xvfb), for the map's window.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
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
        pollfd wait{ready[0], POLLIN, 0};
        char number[16] = {};
        if (poll(&wait, 1, 10000) > 0 && read(ready[0], number, sizeof number - 1) > 0)
            display = ":" + std::string(number, std::strcspn(number, "\n"));
        close(ready[0]);
    }
    ~VirtualDisplay() {
        if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
};

}  // namespace talvex::testing
