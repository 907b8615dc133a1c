// The scripted host and clock of the program tests (see script.h).
//
// The line is real: a FIFO (or, for the tests of what is sent to the TNC, a
// pseudo-terminal), or a recording written to a file before the run, read by
// the program's own line and receiver code as a user's line is. A step of
// bytes writes them on the line and serves the line's source at once, as the
// real wait would when its descriptor turned readable; a FIFO's write is
// there for the read as soon as it returns, so every run is the same. The
// scripted clock drives every deadline, the line's own included.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>

#include "platform/host/clock_step.h"
#include "platform/line/line.h"
#include "platform/pcap/recording.h"
#include "support/script.h"

namespace talvex {
namespace {

// The test's end of the line.
struct ScriptedLine {
    LineKind kind = LineKind::stream;
    std::string path;
    int writer = -1;      // a FIFO's writing end, or a pty's master
    int pty_slave = -1;   // kept open so the pty stays while the program reopens it
    std::string pending;  // bytes of a step the line did not take yet (the ring was full)
};

struct ScriptedWorld {
    Script* script = nullptr;
    std::int64_t wall_ms = 0;
    std::int64_t monotonic_ms = 0;
    int end_signal = 0;
    int clock_step_fd = -1;  // the scripted clock-step watch's descriptor (an eventfd)
    int wakes_without_a_step = 0;  // waits in a row that ended on a deadline already passed
    ScriptedLine line;
};

ScriptedWorld& world() {
    static ScriptedWorld the_world;
    return the_world;
}

Script& script() {
    static Script none;
    return world().script != nullptr ? *world().script : none;
}

void close_line_ends() {
    ScriptedLine& line = world().line;
    if (line.writer >= 0) close(line.writer);
    if (line.pty_slave >= 0) close(line.pty_slave);
    line.writer = line.pty_slave = -1;
    line.pending.clear();
}

// Everything the program sent on a pty comes back on its master.
void collect_sent() {
    ScriptedLine& line = world().line;
    if (line.kind != LineKind::tty || line.writer < 0) return;
    char bytes[256];
    for (ssize_t got; (got = read(line.writer, bytes, sizeof bytes)) > 0;) script().sent_to_tnc.append(bytes, std::size_t(got));
}

// Serves every source whose descriptor is ready now, then every one whose
// (scripted) deadline passed; what they wake as.
HostServed serve_sources_now(Host& host) {
    HostServed served;
    for (std::size_t i = 0; i < host.sources.size(); ++i) {
        const HostSource& source = host.sources[i];
        if (source.fd < 0) continue;
        pollfd ready = {source.fd, static_cast<short>(source.writable ? POLLOUT : POLLIN), 0};
        if (poll(&ready, 1, 0) > 0 && (ready.revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)) != 0)
            host_serve_source(host, i, served);
    }
    const HostServed due = host_serve_due_sources(host, world().monotonic_ms);
    served.source = served.source || due.source;
    served.line = served.line || due.line;
    return served;
}

// The line's source, once the program registered it.
const HostSource* line_source(const Host& host) {
    for (const HostSource& source : host.sources)
        if (source.reason == WakeReason::line) return &source;
    return nullptr;
}

// A pty hands the master's bytes to the slave a moment later: waits (in real
// time, briefly) until they are there, so the read takes them all.
void await_pty_bytes(const Host& host) {
    const HostSource* source = line_source(host);
    if (source == nullptr || source->fd < 0) return;
    pollfd ready = {source->fd, POLLIN, 0};
    poll(&ready, 1, 1000);
    for (int settled = 0; settled < 3; ++settled) {
        int queued = 0;
        ioctl(world().line.pty_slave, FIONREAD, &queued);
        if (queued > 0) return;
        poll(&ready, 1, 5);
    }
}

// Writes what the line takes of the pending bytes and serves the line after
// each write, until all are written or the line takes no more.
HostServed put_pending_on_line(Host& host) {
    ScriptedLine& line = world().line;
    HostServed served;
    while (!line.pending.empty()) {
        if (line.writer < 0 && line.kind == LineKind::stream)
            line.writer = open(line.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (line.writer < 0) break;
        const ssize_t put = write(line.writer, line.pending.data(), line.pending.size());
        if (put <= 0) {
            // The pipe is full and the ring too: the loop works the ring off first.
            const HostSource* source = line_source(host);
            if (source == nullptr || source->fd < 0) break;
        } else {
            line.pending.erase(0, std::size_t(put));
            if (line.kind == LineKind::tty) await_pty_bytes(host);
        }
        const HostServed now = serve_sources_now(host);
        served.line = served.line || now.line;
        served.source = served.source || now.source;
        if (put <= 0 && !now.line) break;
    }
    return served;
}

// The wall clock steps: the watch's descriptor turns readable.
void step_wall_clock(std::int64_t ms) {
    world().wall_ms += ms;
    if (world().clock_step_fd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(world().clock_step_fd, &one, sizeof one);
}

void push_keys(Host& host, const std::string& codes) {
    for (char code : codes) key_queue_push(host.keys, static_cast<std::uint8_t>(code));
}

bool source_events(Host& host, std::int64_t id) {
    for (std::size_t i = 0; i < host.sources.size(); ++i) {
        if (host.sources[i].id != id) continue;
        HostServed served;
        host_serve_source(host, i, served);
        return true;
    }
    return false;  // a source no longer registered has nothing to say
}

bool deadline_passed(std::int64_t deadline_ms) { return deadline_ms >= 0 && world().monotonic_ms >= deadline_ms; }

// Applies the next step; throws ScriptEnded when none is left.
void apply_step(Host& host) {
    Script& s = script();
    if (s.next >= s.steps.size()) throw ScriptEnded{};
    const ScriptStep& step = s.steps[s.next++];
    switch (step.kind) {
        case ScriptStepKind::bytes: world().line.pending += step.data; return;
        case ScriptStepKind::keys: return push_keys(host, step.data);
        case ScriptStepKind::advance: return clock_advance(host.clock, step.number);
        case ScriptStepKind::signal: world().end_signal = static_cast<int>(step.number); return;
        case ScriptStepKind::source: source_events(host, step.number); return;
        case ScriptStepKind::fail: throw std::bad_alloc();
        case ScriptStepKind::recorded: return;  // written into the recording before the run
        case ScriptStepKind::line_ends:
            // A FIFO's writer leaves; a recording's end is its file's.
            if (world().line.kind == LineKind::stream) close_line_ends();
            return;
        case ScriptStepKind::wall_step: return step_wall_clock(step.number);
    }
}

// A loop that keeps waking without the script moving on sleeps for no time
// over and over: on a real machine it would spin. After this many such wakes
// in a row the run fails.
constexpr int WAKES_WITHOUT_A_STEP_LIMIT = 1000;

// Each turn stands for one poll of the real wait: what was ready is served,
// the timers whose time came are marked on the one clock, and only when
// nothing woke the wait does the script move on (the sleep).
WakeReason scripted_wait(Host& host, std::int64_t deadline_ms, bool line_wakes) {
    host_present(host);
    for (;;) {
        if (world().end_signal != 0) return WakeReason::end_signal;
        if (!key_queue_empty(host.keys)) return WakeReason::key;
        HostServed served = put_pending_on_line(host);
        const HostServed now = serve_sources_now(host);
        served.line = served.line || now.line;
        served.source = served.source || now.source;
        const bool timer_due = host_mark_due_timers(host, world().monotonic_ms);
        collect_sent();
        if (!key_queue_empty(host.keys)) return WakeReason::key;
        if (served.source) return WakeReason::source;
        if (served.line && line_wakes) return WakeReason::line;
        if (timer_due && line_wakes) return WakeReason::timer;
        if (deadline_passed(deadline_ms)) {
            if (++world().wakes_without_a_step > WAKES_WITHOUT_A_STEP_LIMIT) throw ScriptSpins{};
            return WakeReason::deadline;
        }
        world().wakes_without_a_step = 0;
        apply_step(host);
    }
}

// The frames of a recording's steps, each with its step's recorded time.
void write_recording(const std::string& path) {
    unlink(path.c_str());  // a recording of this run's steps alone, not continued from the last run's
    RecordingWriter writer;
    std::string error;
    recording_create(writer, path, error);
    for (const ScriptStep& step : script().steps) {
        if (step.kind != ScriptStepKind::recorded) continue;
        std::vector<std::uint8_t> frame;
        for (std::size_t i = 0; i <= step.data.size(); ++i) {
            const bool fend = i == step.data.size() || std::uint8_t(step.data[i]) == 0xC0;
            if (!fend) {
                frame.push_back(std::uint8_t(step.data[i]));
                continue;
            }
            if (frame.size() > 1) recording_write(writer, frame.data() + 1, frame.size() - 1, step.number);
            frame.clear();
        }
    }
    recording_close(writer);
}

// A raw KISS file of every step's bytes.
void write_raw_file(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    for (const ScriptStep& step : script().steps)
        if (step.kind == ScriptStepKind::bytes || step.kind == ScriptStepKind::recorded) out << step.data;
}

}  // namespace

std::string script_prepare_line(Script& s, const std::string& folder) {
    close_line_ends();
    ScriptedLine& line = world().line;
    line.kind = s.line_kind;
    switch (s.line_kind) {
        case LineKind::tty: {
            int master = -1, slave = -1;
            char name[128] = {};
            if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return "/nonexistent-pty";
            fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
            line.writer = master;
            line.pty_slave = slave;
            line.path = name;
            break;
        }
        case LineKind::pcap:
            line.path = folder + "/line.pcap";
            write_recording(line.path);
            break;
        case LineKind::file:
            line.path = folder + "/line.kiss";
            write_raw_file(line.path);
            break;
        case LineKind::tcp:
        case LineKind::stream:
            line.kind = LineKind::stream;
            line.path = folder + "/line.fifo";
            unlink(line.path.c_str());
            mkfifo(line.path.c_str(), 0600);
            break;
    }
    return line.path;
}

void script_collect_sent(Script&) { collect_sent(); }

void script_release_line() { close_line_ends(); }

std::size_t script_line_pending_bytes() { return world().line.pending.size(); }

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

std::int64_t clock_source_wall_ms() { return world().wall_ms; }
std::int64_t clock_source_monotonic_ms() { return world().monotonic_ms; }
// As the kernel's coarse clock, behind the fine one by up to its grain.
std::int64_t clock_source_coarse_ms() { return world().monotonic_ms - world().monotonic_ms % COARSE_CLOCK_GRAIN_MS; }
void clock_source_local_parts(std::int64_t second, std::tm& parts) {
    const std::time_t seconds = static_cast<std::time_t>(second);
    gmtime_r(&seconds, &parts);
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
    if (script().signal_during_write != 0) {
        // The write blocked on a slow reader and the signal cut it short.
        world().end_signal = script().signal_during_write;
        error = "Interrupted system call";
        return OutputResult::failed;
    }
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
void host_say_at_end(Host&, const std::string& text) { script().standard_error += text; }
bool host_terminal_busy(const Host&) { return false; }
bool host_send_to_terminal(Host&, const std::string&) { return true; }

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

}  // namespace talvex
