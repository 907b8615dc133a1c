// The real host: the terminal through the console presenter, the end signals
// through an eventfd the signal handler raises, one poll() over the end
// signal, the terminal's input and the registered sources (the line among
// them), and the shell waited for through its pidfd in that same poll.
#include "platform/host/host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>

namespace talvex {
namespace {

// A wait looks at this many registered sources: the line, the clock-step
// watch, the map's window and the shell's end, with room to spare.
constexpr std::size_t HOST_SOURCES_POLLED = 8;

// The signal handler can reach only plain globals: the fd of the host's end
// wakeup and the number of the signal that asked for the end.
int end_signal_fd = -1;
volatile std::sig_atomic_t end_signal_number = 0;

void on_end_signal(int signal_number) {
    const int saved_errno = errno;  // the interrupted code may be about to read it
    end_signal_number = signal_number;
    if (end_signal_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(end_signal_fd, &one, sizeof one);
    }
    errno = saved_errno;
}

void throw_if_end_requested(const Host& host) {
    if (host_end_signal(host) != 0) throw EndRequested{host_end_signal(host)};
}

bool terminal_takes_keys(const Host& host) {
    return host.terminal.open && !host.terminal.suspended && host.terminal.input_fd >= 0 && !host.terminal_keys_held;
}

// Every source whose descriptor is ready is served, then every one whose
// deadline passed; what they wake the wait as.
HostServed serve_ready_sources(Host& host, const pollfd* ready, std::size_t first, std::size_t polled) {
    HostServed served;
    const std::size_t count = std::min(host.sources.size(), polled);
    for (std::size_t i = 0; i < count && i < host.sources.size(); ++i)
        if ((ready[first + i].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)) != 0)
            host_serve_source(host, i, served);
    const HostServed due = host_serve_due_sources(host, clock_monotonic_ms(host.clock));
    served.source = served.source || due.source;
    served.line = served.line || due.line;
    return served;
}

// The descriptors of one wait: the end signal, the terminal's input (or
// nothing, as -1), the terminal's output while an update waits for it to
// take more, then one per source, up to HOST_SOURCES_POLLED.
constexpr std::size_t TERMINAL_OUTPUT_SLOT = 2;
constexpr std::size_t FIRST_SOURCE_SLOT = 3;
using WaitSet = std::array<pollfd, FIRST_SOURCE_SLOT + HOST_SOURCES_POLLED>;

nfds_t wait_set(const Host& host, WaitSet& fds) {
    nfds_t count = 0;
    fds[count++] = {host.end_signal.fd, POLLIN, 0};
    fds[count++] = {terminal_takes_keys(host) ? host.terminal.input_fd : -1, POLLIN, 0};
    fds[count++] = {terminal_output_waiting_fd(host.terminal), POLLOUT, 0};
    for (const HostSource& source : host.sources)
        if (count < fds.size()) fds[count++] = {source.fd, static_cast<short>(source.writable ? POLLOUT : POLLIN), 0};
    return count;
}

// The terminal takes output again: it gets the rest of the update that
// waited, then the screen as it is now.
void take_terminal_room(Host& host, const WaitSet& ready) {
    if ((ready[TERMINAL_OUTPUT_SLOT].revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return;
    if (!terminal_send_waiting(host.terminal)) return;
    host_present(host);  // the screen and the sources' pictures as they are now
}

int timeout_until(const Host& host, std::int64_t deadline_ms) {
    if (deadline_ms < 0) return -1;
    const std::int64_t left = deadline_ms - clock_monotonic_ms(host.clock);
    return left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left, 24 * 3600 * 1000));
}

// The stream the screen goes to: standard output, or /dev/tty when standard
// output carries something else.
std::FILE* terminal_stream(const Host& host) {
    return host.terminal.output != nullptr ? host.terminal.output : stdout;
}

// Runs `shell` in a child with the terminal as its standard input, output
// and error (not a recording's pipe, nor a file standard error was sent to);
// -1 when it could not be started. A close-on-exec pipe tells a failed exec apart from
// an interpreter that ran and failed.
pid_t start_shell(const std::string& shell, int terminal_fd, int input_fd) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        if (input_fd >= 0 && input_fd != STDIN_FILENO) dup2(input_fd, STDIN_FILENO);
        if (terminal_fd != STDOUT_FILENO) dup2(terminal_fd, STDOUT_FILENO);
        if (terminal_fd != STDERR_FILENO) dup2(terminal_fd, STDERR_FILENO);
        execlp(shell.c_str(), shell.c_str(), static_cast<char*>(nullptr));  // searched along PATH
        const int failure = errno;
        [[maybe_unused]] ssize_t written = write(report[1], &failure, sizeof failure);
        _exit(127);
    }
    close(report[1]);
    int failure = 0;
    ssize_t got = -1;
    do got = read(report[0], &failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    if (child < 0) return -1;
    if (got > 0) {
        waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

// Waits for the interpreter in the one wait, its pidfd beside the line, so
// the frames heard meanwhile keep their time; an end signal hangs it up
// first. Without pidfds (an old kernel) it waits in waitpid.
int wait_for_shell(Host& host, pid_t child) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    bool hung_up = false;
    if (pidfd >= 0) {
        bool ended = false;
        const int source = host_add_source(host, pidfd, [&ended](KeyQueue&) { ended = true; }, nullptr);
        while (!ended) {
            if (host_wait(host, NO_DEADLINE, false) != WakeReason::end_signal || hung_up) continue;
            kill(child, SIGHUP);
            hung_up = true;
            // The end signal stays raised: from now on only the interpreter's end is waited for.
            pollfd gone = {pidfd, POLLIN, 0};
            while (poll(&gone, 1, -1) < 0 && errno == EINTR) {
            }
            ended = true;
        }
        host_remove_source(host, source);
        close(pidfd);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
        if (host_end_signal(host) != 0 && !hung_up) {
            kill(child, SIGHUP);
            hung_up = true;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

void host_catch_end_signals(Host& host) {
    end_signal_fd = host.end_signal.fd;
    end_signal_number = 0;
    struct sigaction action {};
    action.sa_handler = on_end_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked wait returns and sees the request
    for (int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(number, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a TCP peer that went away is a line gone, not a reason to die
}

int host_end_signal(const Host&) { return static_cast<int>(end_signal_number); }

// How often kbhit looks at the terminal while the loop is busy: a key is
// still served within a few milliseconds, and a flood of frames does not pay
// a poll() for every frame.
constexpr std::int64_t KEY_POLL_MS = 2;

bool kbhit(Host& host) {
    throw_if_end_requested(host);
    if (!key_queue_empty(host.keys)) return true;
    const std::int64_t now = clock_source_coarse_ms();
    if (now < host.next_key_poll_ms) return false;
    host.next_key_poll_ms = now + KEY_POLL_MS;
    WaitSet ready;
    const nfds_t count = wait_set(host, ready);
    const int polled = poll(ready.data(), count, 0);
    if (polled > 0 && (ready[1].revents & POLLIN)) terminal_read_keys(host.terminal, host.keys, host.screen);
    if (polled > 0) take_terminal_room(host, ready);
    serve_ready_sources(host, ready.data(), FIRST_SOURCE_SLOT, polled > 0 ? count - FIRST_SOURCE_SLOT : 0);
    return !key_queue_empty(host.keys);
}

// A prompt waits for its key alone: the line is read meanwhile, and its
// frames wait in the ring without waking the prompt over and over.
std::uint8_t getch(Host& host) {
    while (!kbhit(host))
        if (host_wait(host, NO_DEADLINE, false) == WakeReason::end_signal) throw_if_end_requested(host);
    return key_queue_pop(host.keys);
}

namespace {

// Has the host something to draw: changed rows of the text screen, or a
// source's picture (the map)?
bool host_has_drawing(const Host& host) {
    // While an update waits for the terminal, the terminal's room is what presents next.
    if (host.screen.row_changed != 0 && terminal_output_waiting_fd(host.terminal) < 0) return true;
    for (const HostSource& source : host.sources)
        if (source.present) return true;
    return false;
}

}  // namespace

void host_present(Host& host) {
    // Only a present that draws counts for the gap below: the wakes of a frame
    // that trickles in draw nothing, and must not hold its last piece back.
    if (host_has_drawing(host)) host.last_present_ms = clock_monotonic_ms(host.clock);
    host.present_due_ms = -1;
    if (host.terminal.open && !host.terminal.suspended) terminal_present(host.terminal, host.screen);
    for (const HostSource& source : host.sources)
        if (source.present) source.present();
}

// A burst of reads (a flood, a pty handing a frame over in pieces) wakes the
// loop far more often than a screen can be read: the screen is presented at
// most every PRESENT_GAP_MS then, and a frame still shows within that gap.
constexpr std::int64_t PRESENT_GAP_MS = 4;

// Presents now, or, when the last present is less than PRESENT_GAP_MS old,
// once that gap is over (the wait's timeout then ends there).
void present_soon(Host& host) {
    const std::int64_t now = clock_monotonic_ms(host.clock);
    if (!host_has_drawing(host) || now - host.last_present_ms >= PRESENT_GAP_MS) return host_present(host);
    host.present_due_ms = host.last_present_ms + PRESENT_GAP_MS;
}

std::int64_t earlier_of(std::int64_t a, std::int64_t b) { return a < 0 ? b : (b < 0 ? a : std::min(a, b)); }

WakeReason host_wait(Host& host, std::int64_t deadline_ms, bool line_wakes) {
    present_soon(host);
    WaitSet fds;
    for (;;) {
        if (host_end_signal(host) != 0) return WakeReason::end_signal;
        if (!key_queue_empty(host.keys)) return WakeReason::key;
        const nfds_t count = wait_set(host, fds);
        const std::int64_t wake_at = earlier_of(host_earliest_deadline(host, deadline_ms), host.present_due_ms);
        const int ready = poll(fds.data(), count, timeout_until(host, wake_at));
        // The poll just looked at the terminal and the sources: kbhit need not again at once.
        host.next_key_poll_ms = clock_source_coarse_ms() + KEY_POLL_MS;
        // One reading of the one clock the timeout was worked out on judges what came due.
        const std::int64_t now = clock_monotonic_ms(host.clock);
        const bool timer_due = host_mark_due_timers(host, now);
        const bool presented_when_due = host.present_due_ms >= 0 && now >= host.present_due_ms;
        if (presented_when_due) host_present(host);
        if (ready < 0 && errno != EINTR) return WakeReason::deadline;  // nothing to wait on is left
        if (host_end_signal(host) != 0) return WakeReason::end_signal;
        // A resize interrupts the poll (SIGWINCH) and reaches the program as a key of ncurses'.
        const bool interrupted = ready < 0;
        if ((ready > 0 && (fds[1].revents & POLLIN)) || (interrupted && terminal_takes_keys(host)))
            terminal_read_keys(host.terminal, host.keys, host.screen);
        if (ready > 0) take_terminal_room(host, fds);
        const HostServed served =
            serve_ready_sources(host, fds.data(), FIRST_SOURCE_SLOT, ready > 0 ? count - FIRST_SOURCE_SLOT : 0);
        if (!key_queue_empty(host.keys)) return WakeReason::key;
        if (served.source) return WakeReason::source;
        if (served.line && line_wakes) return WakeReason::line;
        if (timer_due && line_wakes) return WakeReason::timer;
        if (deadline_ms >= 0 && now >= deadline_ms) return WakeReason::deadline;
        // A resize, a signal that ends nothing, the line read for a prompt: sleep on.
        // A wake for the put-off present alone has just shown everything: a
        // source's picture (the map) counts as drawing at every present, so
        // presenting soon again would wake every PRESENT_GAP_MS for ever.
        if (!served.line && !(ready == 0 && presented_when_due)) present_soon(host);
    }
}

bool host_open_terminal(Host& host, std::string& error, bool standard_output_taken) {
    return terminal_open(host.terminal, error, standard_output_taken);
}

void host_give_back(Host& host) {
    host.sources.clear();
    terminal_close(host.terminal);
}

void host_leave_rows(Host& host, int first_row, int last_row) {
    if (host.terminal.stalled) return;  // it took nothing at the end: writing would wait for ever
    terminal_leave_rows(host.screen, first_row, last_row, terminal_stream(host));
}

int host_run_shell(Host& host, const char* banner) {
    terminal_suspend(host.terminal);
    std::FILE* terminal = terminal_stream(host);
    std::fputs(banner, terminal);
    std::fflush(terminal);
    // Like system(): the keyboard's interrupt keys belong to the interpreter now.
    struct sigaction ignore {
    }, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    const pid_t child = start_shell(host_shell_path(), fileno(terminal), host.terminal.input_fd);
    const int result = child < 0 ? -1 : wait_for_shell(host, child);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    terminal_resume(host.terminal, host.screen);
    throw_if_end_requested(host);
    return result;
}

namespace {

OutputResult output_failure(std::string& error) {
    if (errno == EPIPE) return OutputResult::reader_gone;
    error = std::strerror(errno);
    return OutputResult::failed;
}

}  // namespace

// Large blocks for a recording read as fast as it goes: one write for many lines.
constexpr std::size_t OUTPUT_BLOCK_BYTES = 1u << 16;

void host_output_line_by_line(Host&, bool line_by_line) {
    // glibc takes the size only with a buffer of the caller's: without one it keeps 4 KiB.
    static char output_block[OUTPUT_BLOCK_BYTES];
    std::setvbuf(stdout, output_block, line_by_line ? _IOLBF : _IOFBF, OUTPUT_BLOCK_BYTES);
}

// The program's thread alone writes standard output: no lock for every line.
// A line-buffered stream takes the whole line even when sending it failed;
// the stream's error flag says so.
OutputResult host_write_output(Host&, const char* text, std::size_t length, std::string& error) {
    if (fwrite_unlocked(text, 1, length, stdout) == length && !ferror_unlocked(stdout)) return OutputResult::written;
    return output_failure(error);
}

OutputResult host_flush_output(Host&, std::string& error) {
    if (std::fflush(stdout) == 0) return OutputResult::written;
    return output_failure(error);
}

bool host_terminal_busy(const Host& host) { return terminal_busy(host.terminal); }

bool host_send_to_terminal(Host& host, const std::string& bytes) {
    if (terminal_busy(host.terminal)) return false;
    terminal_send_drawing(host.terminal, bytes);
    return true;
}

void host_say_at_end(Host& host, const std::string& text) {
    if (text.empty()) return;
    if (!host.terminal.stalled || isatty(STDERR_FILENO) != 1) {
        std::fputs(text.c_str(), stderr);
        return;
    }
    // Opened anew, so the shell's standard error is never left non-blocking.
    const int fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
    close(fd);
}

void host_write_notice(Host&, const std::string& text) {
    std::fputs(text.c_str(), stderr);  // unbuffered: it is there at once
}

}  // namespace talvex
