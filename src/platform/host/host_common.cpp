// What the real host and the program tests' host share: the record itself,
// the list of registered sources, the interpreter's name and the present cadence.
#include <algorithm>
#include <cstdlib>

#include "platform/host/host.h"

namespace talvex {

Host::Host() {
    screen_init(screen);
    key_queue_clear(keys);
}

int host_add_source(Host& host, int fd, std::function<void(KeyQueue&)> read_events,
                    std::function<void()> present) {
    const int id = host.next_source_id++;
    host.sources.push_back(HostSource{id, fd, std::move(read_events), std::move(present)});
    return id;
}

void host_remove_source(Host& host, int id) {
    std::erase_if(host.sources, [id](const HostSource& source) { return source.id == id; });
}

void host_set_source_fd(Host& host, int id, int fd) {
    for (HostSource& source : host.sources)
        if (source.id == id) source.fd = fd;
}

void host_present_if_due(Host& host, std::int64_t period_ms) {
    if (clock_monotonic_ms(host.clock) - host.last_present_ms >= period_ms) host_present(host);
}

std::string host_shell_path() {
    const char* shell = std::getenv("SHELL");
    return (shell != nullptr && shell[0] != '\0') ? std::string(shell) : std::string("/bin/sh");
}

}  // namespace talvex
