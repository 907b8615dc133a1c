// The scripted host, clock and line of the program tests (see script.h).
//
// The line hands the reader thread whatever bytes the script put on it. The
// hand-over is a small rendezvous: a step of bytes waits until the reader has
// taken them all and come back for more, which it does only after it has
// published the last read in the ring. So when host_wait returns, the ring
// holds every byte of the step, as the loop expects of a read that is done.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/line/line.h"
#include "support/script.h"

namespace talvex {
namespace {

struct ScriptedWorld {
    Script* script = nullptr;
    std::atomic<std::int64_t> wall_ms{0};
    std::atomic<std::int64_t> monotonic_ms{0};
    int end_signal = 0;
    // The line: bytes the script put on it and the reader has not taken.
    std::mutex line_lock;
    std::condition_variable line_changed;
    std::string pending;
    bool reader_waiting = false;  // the reader came back for more and found nothing
    bool reader_stopped = true;   // no reader is reading the line
    Wakeup bytes_put;             // wakes the reader's wait
};

ScriptedWorld& world() {
    static ScriptedWorld the_world;
    return the_world;
}

Script& script() {
    static Script none;
    return world().script != nullptr ? *world().script : none;
}

// How long a step of bytes waits for a reader that does not come back (a full ring).
constexpr auto READER_PATIENCE = std::chrono::seconds(2);

void put_on_line(const std::string& bytes) {
    ScriptedWorld& w = world();
    std::unique_lock<std::mutex> hold(w.line_lock);
    w.pending += bytes;
    w.reader_waiting = false;
    wakeup_raise(w.bytes_put);
    w.line_changed.wait_for(hold, READER_PATIENCE,
                            [&w] { return w.reader_stopped || (w.reader_waiting && w.pending.empty()); });
}

void push_keys(Host& host, const std::string& codes) {
    for (char code : codes) key_queue_push(host.keys, static_cast<std::uint8_t>(code));
}

bool source_events(Host& host, std::int64_t id) {
    for (HostSource& source : host.sources) {
        if (source.id != id) continue;
        if (source.read_events) source.read_events(host.keys);
        return true;
    }
    return false;  // a source no longer registered has nothing to say
}

bool deadline_passed(std::int64_t deadline_ms) {
    return deadline_ms >= 0 && world().monotonic_ms.load() >= deadline_ms;
}

// Applies steps until one wakes this wait; throws ScriptEnded when none is left.
WakeReason apply_steps(Host& host, std::int64_t deadline_ms, bool line_wakes) {
    Script& s = script();
    for (;;) {
        if (s.next >= s.steps.size()) throw ScriptEnded{};
        const ScriptStep& step = s.steps[s.next++];
        switch (step.kind) {
            case ScriptStepKind::bytes:
                put_on_line(step.data);
                if (line_wakes) return WakeReason::line;
                break;
            case ScriptStepKind::keys:
                push_keys(host, step.data);
                return WakeReason::key;
            case ScriptStepKind::advance:
                clock_advance(host.clock, step.number);
                if (deadline_passed(deadline_ms)) return WakeReason::deadline;
                break;
            case ScriptStepKind::signal:
                world().end_signal = static_cast<int>(step.number);
                return WakeReason::end_signal;
            case ScriptStepKind::source:
                if (source_events(host, step.number))
                    return key_queue_empty(host.keys) ? WakeReason::source : WakeReason::key;
                break;
            case ScriptStepKind::fail: throw std::bad_alloc();
        }
    }
}

WakeReason scripted_wait(Host& host, std::int64_t deadline_ms, bool line_wakes) {
    host_present(host);
    if (world().end_signal != 0) return WakeReason::end_signal;
    if (!key_queue_empty(host.keys)) return WakeReason::key;
    if (deadline_passed(deadline_ms)) return WakeReason::deadline;
    return apply_steps(host, deadline_ms, line_wakes);
}

}  // namespace

void script_use(Script& s) {
    world().script = &s;
    world().end_signal = 0;
}

void clock_set(Clock&, int year, int month, int day, int hour, int minute, int second) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    world().wall_ms = static_cast<std::int64_t>(timegm(&parts)) * 1000;
}

void clock_advance(Clock&, std::int64_t ms) {
    world().wall_ms += ms;
    world().monotonic_ms += ms;
}

// ---- the clock's sources

std::int64_t clock_source_wall_ms() { return world().wall_ms.load(); }
std::int64_t clock_source_monotonic_ms() { return world().monotonic_ms.load(); }
std::int64_t clock_source_coarse_ms() { return world().monotonic_ms.load(); }
void clock_source_local_parts(std::int64_t second, std::tm& parts) {
    const std::time_t seconds = static_cast<std::time_t>(second);
    gmtime_r(&seconds, &parts);
}
void clock_source_delay_ms(std::int64_t ms) {
    world().wall_ms += ms;
    world().monotonic_ms += ms;
}

// ---- the host

void host_catch_end_signals(Host&) {}
int host_end_signal(const Host&) { return world().end_signal; }

WakeReason host_wait(Host& host, std::int64_t deadline_ms, bool line_wakes) {
    const WakeReason reason = scripted_wait(host, deadline_ms, line_wakes);
    script().wakes.push_back(reason);
    return reason;
}

bool kbhit(Host& host) {
    if (world().end_signal != 0) throw EndRequested{world().end_signal};
    return !key_queue_empty(host.keys);
}

std::uint8_t getch(Host& host) {
    while (!kbhit(host)) host_wait(host, NO_DEADLINE, false);
    return key_queue_pop(host.keys);
}

void host_present(Host& host) {
    host.last_present_ms = clock_source_monotonic_ms();
    script().presents += 1;
    for (const HostSource& source : host.sources)
        if (source.present) source.present();
}

bool host_open_terminal(Host&, std::string&) { return true; }
void host_give_back(Host& host) { host.sources.clear(); }
void host_leave_rows(Host&, int, int) {}

int host_run_shell(Host&, const char* banner) {
    script().shell_runs += 1;
    script().standard_output += banner;
    return script().shell_result;
}

// ---- the line

Line::~Line() { line_close(*this); }

LineKind line_kind_of(const std::string&) { return LineKind::tty; }

bool line_open(Line& line, const std::string& device, int baud, std::string&) {
    ScriptedWorld& w = world();
    std::lock_guard<std::mutex> hold(w.line_lock);
    line.kind = LineKind::tty;
    line.device = device;
    line.baud = baud;
    w.pending.clear();
    w.reader_waiting = false;
    w.reader_stopped = false;
    wakeup_clear(w.bytes_put);
    return true;
}

bool line_reopen(Line&, int) { return false; }

LineRead line_read(Line&, std::uint8_t* out, std::size_t capacity, std::size_t& count,
                   std::int64_t& arrival_ms, int stop_fd, int timeout_ms) {
    ScriptedWorld& w = world();
    count = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(w.line_lock);
            if (!w.pending.empty() && capacity > 0) {
                count = std::min(capacity, w.pending.size());
                std::memcpy(out, w.pending.data(), count);
                w.pending.erase(0, count);
                arrival_ms = clock_source_wall_ms();
                return LineRead::data;
            }
            w.reader_waiting = true;
            w.line_changed.notify_all();
        }
        pollfd fds[2] = {{w.bytes_put.fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        const int ready = poll(fds, stop_fd >= 0 ? 2 : 1, timeout_ms);
        if (stop_fd >= 0 && (fds[1].revents & POLLIN)) {
            std::lock_guard<std::mutex> hold(w.line_lock);
            w.reader_stopped = true;
            w.line_changed.notify_all();
            return LineRead::stopped;
        }
        if (ready == 0) return LineRead::timeout;
        wakeup_clear(w.bytes_put);
    }
}

bool line_send(Line&, const std::uint8_t* bytes, std::size_t count, int) {
    script().sent_to_tnc.append(reinterpret_cast<const char*>(bytes), count);
    return true;
}

std::size_t line_pending_bytes(const Line&) { return 0; }

void line_close(Line& line) { line.fd = -1; }

}  // namespace talvex
