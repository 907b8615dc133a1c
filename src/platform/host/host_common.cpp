// What the real host and the program tests' host share: the record itself,
// the list of registered sources, the interpreter's name and the present cadence.
#include <algorithm>
#include <cstdlib>

#include "platform/host/host.h"

namespace talvex {

// Only the screen and the key queue need setting up by hand. Catching the end signals and opening
// the terminal are separate calls.
Host::Host() {
    screen_init(screen);
    key_queue_clear(keys);
}

int host_add_source(Host& host, int fd, std::function<void(KeyQueue&)> read_events,
                    std::function<void()> present) {
    // Ids count up and are not handed out again, so an id kept after its source was removed cannot
    // reach a later one.
    const int id = host.next_source_id++;
    HostSource source;
    source.id = id;
    source.fd = fd;
    source.read_events = std::move(read_events);
    source.present = std::move(present);
    host.sources.push_back(std::move(source));
    return id;
}

// Serving a source leaves its deadline standing: `read_events` has to move or clear it, or the
// next wait gets a timeout of 0 and serves it again.
void host_set_source_wait(Host& host, int id, int fd, bool writable, std::int64_t deadline_ms) {
    for (HostSource& source : host.sources) {
        if (source.id != id) continue;
        source.fd = fd;
        source.writable = writable;
        source.deadline_ms = deadline_ms;
    }
}

void host_set_source_reason(Host& host, int id, WakeReason reason) {
    for (HostSource& source : host.sources)
        if (source.id == id) source.reason = reason;
}

void host_set_timer(Host& host, std::size_t timer, std::int64_t at_ms) {
    if (timer < HOST_TIMERS) host.timers[timer].at_ms = at_ms;
}

void host_make_timer_due(Host& host, std::size_t timer) {
    if (timer < HOST_TIMERS) host.timers[timer].due = true;
}

bool host_take_timer(Host& host, std::size_t timer) {
    if (timer >= HOST_TIMERS || !host.timers[timer].due) return false;
    host.timers[timer].due = false;
    return true;
}

// With timers at 500 and 900, a call at 600 marks the first, unsets its time and returns true; a
// second call at 600 returns false. A timer made due by host_make_timer_due is not reported here.
bool host_mark_due_timers(Host& host, std::int64_t now_ms) {
    bool marked = false;
    for (HostTimer& timer : host.timers) {
        if (timer.at_ms < 0 || now_ms < timer.at_ms) continue;
        // Its time is over: it leaves every later timeout until the program sets it again.
        timer.at_ms = NO_DEADLINE;
        timer.due = true;
        marked = true;
    }
    return marked;
}

// A negative time means none: no caller's deadline (-1), a timer at 900 and a source at 700 give
// 700.
std::int64_t host_earliest_deadline(const Host& host, std::int64_t deadline_ms) {
    for (const HostTimer& timer : host.timers)
        if (timer.at_ms >= 0 && (deadline_ms < 0 || timer.at_ms < deadline_ms)) deadline_ms = timer.at_ms;
    for (const HostSource& source : host.sources)
        if (source.deadline_ms >= 0 && (deadline_ms < 0 || source.deadline_ms < deadline_ms))
            deadline_ms = source.deadline_ms;
    return deadline_ms;
}

void host_serve_source(Host& host, std::size_t index, HostServed& served) {
    // Copied first: a source's events may register or forget sources.
    const WakeReason reason = host.sources[index].reason;
    // The copy also keeps the function alive while it runs, should it remove its own source.
    const std::function<void(KeyQueue&)> read_events = host.sources[index].read_events;
    if (read_events) read_events(host.keys);
    if (reason == WakeReason::line)
        served.line = true;
    else
        served.source = true;
}

HostServed host_serve_due_sources(Host& host, std::int64_t now_ms) {
    HostServed served;
    // The size is read anew each round, since a served source may change the list.
    for (std::size_t i = 0; i < host.sources.size(); ++i) {
        const std::int64_t deadline = host.sources[i].deadline_ms;
        if (deadline >= 0 && now_ms >= deadline) host_serve_source(host, i, served);
    }
    return served;
}

// The descriptor stays open, its closing left to the caller. Later sources move down an index, but
// keep their ids.
void host_remove_source(Host& host, int id) {
    std::erase_if(host.sources, [id](const HostSource& source) { return source.id == id; });
}

// poll() skips a negative descriptor, yet the source's deadline still counts.
void host_set_source_fd(Host& host, int id, int fd) {
    for (HostSource& source : host.sources)
        if (source.id == id) source.fd = fd;
}

bool host_present_due(const Host& host, std::int64_t period_ms) {
    return clock_coarse_ms(host.clock) - host.last_present_ms >= period_ms;
}

// An empty SHELL counts as unset. start_shell passes the value to execlp as one program name, so
// arguments in it are not split off.
std::string host_shell_path() {
    const char* shell = std::getenv("SHELL");
    return (shell != nullptr && shell[0] != '\0') ? std::string(shell) : std::string("/bin/sh");
}

}  // namespace talvex
