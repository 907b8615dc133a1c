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

#include "platform/host/clock_step.h"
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
    std::int64_t pending_recorded_ms = -1;  // the recorded time of the pending bytes' FENDs; -1: heard now
    bool line_ended = false;      // a recording's end was put on the line
    bool reader_saw_end = false;  // the reader was told the line ended
    bool reader_waiting = false;  // the reader came back for more and found nothing
    bool reader_stopped = true;   // no reader is reading the line
    Wakeup bytes_put;             // wakes the reader's wait
    int clock_step_fd = -1;       // the scripted clock-step watch's descriptor (an eventfd)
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

void put_on_line(const std::string& bytes, std::int64_t recorded_ms = -1) {
    ScriptedWorld& w = world();
    std::unique_lock<std::mutex> hold(w.line_lock);
    w.pending += bytes;
    w.pending_recorded_ms = recorded_ms;
    w.reader_waiting = false;
    wakeup_raise(w.bytes_put);
    w.line_changed.wait_for(hold, READER_PATIENCE,
                            [&w] { return w.reader_stopped || (w.reader_waiting && w.pending.empty()); });
}

// The recording ends: returns once the reader has said so to the loop
// (the line's wakeup raised after the state), so the loop sees the end.
void end_line(Host& host) {
    ScriptedWorld& w = world();
    {
        std::unique_lock<std::mutex> hold(w.line_lock);
        w.line_ended = true;
        wakeup_raise(w.bytes_put);
        w.line_changed.wait_for(hold, READER_PATIENCE, [&w] { return w.reader_stopped || w.reader_saw_end; });
    }
    wakeup_wait(host.line_ready.fd, static_cast<int>(std::chrono::milliseconds(READER_PATIENCE).count()));
}

// The wall clock steps: the watch's descriptor turns readable and its
// source is told; true when that wakes the wait (a source is registered on it).
bool step_wall_clock(Host& host, std::int64_t ms) {
    world().wall_ms += ms;
    if (world().clock_step_fd < 0) return false;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(world().clock_step_fd, &one, sizeof one);
    for (HostSource& source : host.sources) {
        if (source.fd != world().clock_step_fd) continue;
        if (source.read_events) source.read_events(host.keys);
        return true;
    }
    return false;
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

// A step of a recording (its bytes, its end) or of the wall clock; true, with
// the reason, when it wakes the wait.
bool apply_recording_or_clock_step(Host& host, const ScriptStep& step, bool line_wakes, WakeReason& reason) {
    switch (step.kind) {
        case ScriptStepKind::recorded: put_on_line(step.data, step.number); break;
        case ScriptStepKind::line_ends: end_line(host); break;
        case ScriptStepKind::wall_step:
            reason = WakeReason::source;
            return step_wall_clock(host, step.number);
        case ScriptStepKind::bytes:
        case ScriptStepKind::keys:
        case ScriptStepKind::advance:
        case ScriptStepKind::signal:
        case ScriptStepKind::source:
        case ScriptStepKind::fail: return false;
    }
    reason = WakeReason::line;
    return line_wakes;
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
            case ScriptStepKind::recorded:
            case ScriptStepKind::line_ends:
            case ScriptStepKind::wall_step: {
                WakeReason reason = WakeReason::deadline;
                if (apply_recording_or_clock_step(host, step, line_wakes, reason)) return reason;
                break;
            }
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

bool host_open_terminal(Host&, std::string&, bool) {
    script().terminal_opens += 1;
    return true;
}
void host_give_back(Host& host) { host.sources.clear(); }
void host_leave_rows(Host&, int, int) {}

int host_run_shell(Host&, const char* banner) {
    script().shell_runs += 1;
    script().standard_output += banner;
    return script().shell_result;
}

void host_output_line_by_line(Host&, bool line_by_line) { script().output_line_by_line = line_by_line; }

OutputResult host_write_output(Host&, const char* text, std::size_t length, std::string& error) {
    if (script().output_closed) return OutputResult::reader_gone;
    if (!script().output_error.empty()) {
        error = script().output_error;
        return OutputResult::failed;
    }
    script().standard_output.append(text, length);
    return OutputResult::written;
}

OutputResult host_flush_output(Host&, std::string& error) {
    if (script().output_closed) return OutputResult::reader_gone;
    if (script().output_error.empty()) return OutputResult::written;
    error = script().output_error;
    return OutputResult::failed;
}

void host_write_notice(Host&, const std::string& text) { script().standard_error += text; }

// ---- the clock-step watch: an eventfd the script raises

ClockStepWatch::~ClockStepWatch() {
    if (fd < 0) return;
    if (world().clock_step_fd == fd) world().clock_step_fd = -1;
    close(fd);
}

bool clock_step_open(ClockStepWatch& watch) {
    if (watch.fd < 0) watch.fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    world().clock_step_fd = watch.fd;
    return watch.fd >= 0;
}

bool clock_step_take(ClockStepWatch& watch) {
    std::uint64_t value = 0;
    return watch.fd >= 0 && read(watch.fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

// ---- the line

Line::~Line() { line_close(*this); }

LineKind line_kind_of(const std::string&) { return script().line_kind; }

bool line_open(Line& line, const std::string& device, int baud, std::string&) {
    ScriptedWorld& w = world();
    std::lock_guard<std::mutex> hold(w.line_lock);
    line.kind = script().line_kind;
    line.device = device;
    line.baud = baud;
    w.pending.clear();
    w.pending_recorded_ms = -1;
    w.line_ended = false;
    w.reader_saw_end = false;
    w.reader_waiting = false;
    w.reader_stopped = false;
    wakeup_clear(w.bytes_put);
    return true;
}

bool line_reopen(Line&, int) { return false; }

namespace {

// Every FEND of a recorded read gets the recording's time, as a pcap line
// stamps the closing FEND of every frame it hands over.
void stamp_recorded_fends(Line& line, const std::uint8_t* bytes, std::size_t count, std::int64_t wall_ms) {
    for (std::size_t i = 0; i < count && line.frame_time_count < LINE_FRAME_TIMES; ++i)
        if (bytes[i] == 0xC0) line.frame_times[line.frame_time_count++] = LineFrameTime{i + 1, wall_ms};
}

}  // namespace

LineRead line_read(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count,
                   std::int64_t& arrival_ms, int stop_fd, int timeout_ms) {
    ScriptedWorld& w = world();
    count = 0;
    line.frame_time_count = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(w.line_lock);
            if (!w.pending.empty() && capacity > 0) {
                count = std::min(capacity, w.pending.size());
                std::memcpy(out, w.pending.data(), count);
                w.pending.erase(0, count);
                arrival_ms = clock_source_wall_ms();
                if (w.pending_recorded_ms >= 0) stamp_recorded_fends(line, out, count, w.pending_recorded_ms);
                return LineRead::data;
            }
            if (w.line_ended) {
                w.reader_saw_end = true;
                w.line_changed.notify_all();
                return LineRead::ended;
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
