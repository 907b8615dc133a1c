// The machine under the program: screen, keys, clock, terminal, the end
// signals, and the event sources the program registers (the line, the map's
// window, the clock-step watch, the shell's end). The real host is Linux; the
// program tests link a host of their own in its place, with the same operations.
//
// Waiting is done here and nowhere else: host_wait presents what is shown and
// then sleeps in one poll over every source until the first of a key, an
// event of a source, the caller's deadline or an end signal, and says which
// it was. A source is served wherever the program waits (the line is read in
// a prompt, the viewer and the shell too), on its descriptor or on its own
// deadline. Callers keep their own deadlines (the next minute, a flash on the
// map); nothing anywhere waits by polling.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/console/keys.h"
#include "platform/console/terminal.h"
#include "platform/console/text_screen.h"
#include "platform/host/clock.h"
#include "platform/host/wakeup.h"

namespace talvex {

// A host_wait deadline that never comes.
constexpr std::int64_t NO_DEADLINE = -1;

enum class WakeReason {
    line,        // the line was served: bytes came, or it changed state
    key,         // a key waits in the queue
    source,      // a registered source had events (they may have queued keys too)
    deadline,    // the caller's deadline passed
    timer,       // a timer of the program's came due (host_take_timer says which)
    end_signal,  // SIGTERM, SIGHUP, SIGINT or SIGQUIT asked the program to end
};

// A descriptor the program registers: its events are served by
// `read_events` (which may queue keys) when it is ready or when its own
// deadline passes, and `present` shows its picture whenever the host
// presents. The line is a source whose events wake the wait as `line`.
struct HostSource {
    int id = 0;
    int fd = -1;
    std::function<void(KeyQueue&)> read_events;
    std::function<void()> present;
    bool writable = false;                 // wait for the descriptor to take bytes (a connect), not to give them
    std::int64_t deadline_ms = -1;         // monotonic; served when it passes, -1 for none
    WakeReason reason = WakeReason::source;  // what its events wake a wait as
};

// A timed thing of the program's (the log's sync, the next minute, a flash on
// the map), registered with the host under an index the program gives it.
// The wait's timeout is the earliest timer among the sources' deadlines, and
// after the sleep the host alone judges which timers came due, on the clock
// the timeout was worked out on: a timer is never due on one clock and not
// yet on another, so no wake is followed by a poll that cannot sleep.
constexpr std::size_t HOST_TIMERS = 8;

struct HostTimer {
    std::int64_t at_ms = NO_DEADLINE;  // monotonic; NO_DEADLINE while unset or once due
    bool due = false;                  // its time came; the program has not served it yet
};

struct Host {
    TextScreen screen;
    KeyQueue keys;
    Clock clock;
    Terminal terminal;  // not opened in program tests
    Wakeup end_signal;  // raised by the end signals
    std::vector<HostSource> sources;
    HostTimer timers[HOST_TIMERS];
    int next_source_id = 1;
    std::int64_t last_present_ms = 0;  // monotonic time of the last present
    std::int64_t present_due_ms = -1;  // a present put off in a burst of reads is due then; -1 for none
    std::int64_t next_key_poll_ms = 0;  // kbhit looks at the terminal again from then (coarse clock)
    bool terminal_keys_held = false;     // the terminal's input is read by a source (a reply to a query), not as keys

    Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
};

// Thrown by kbhit and getch when a signal asked the program to end; the
// program then takes its orderly way out.
struct EndRequested {
    int signal_number;
};

// Routes the signals that end the program in order to host.end_signal.
void host_catch_end_signals(Host& host);
// The signal that asked the program to end, or 0.
int host_end_signal(const Host& host);

// Presents, then sleeps until something happens or `deadline_ms` (monotonic,
// NO_DEADLINE for none) passes, and says what. A key already queued returns at
// once. With `line_wakes` false the line is still served but does not end the
// wait (a prompt, or a screen that already knows frames wait), and neither
// does a timer coming due: it stays due for the loop to serve afterwards.
WakeReason host_wait(Host& host, std::int64_t deadline_ms, bool line_wakes = true);
// Is a key waiting? Reads the terminal and the sources without blocking.
// Throws EndRequested.
bool kbhit(Host& host);
// The next key code, sleeping in host_wait until one comes (the line is read
// meanwhile, its frames wait in the ring). Throws EndRequested.
std::uint8_t getch(Host& host);
// Shows the text screen on the terminal and every source's picture, now.
void host_present(Host& host);
// Another drawing for the terminal (the sixel map), sent as the screen's
// updates are: never blocking, one in flight. False, sending nothing, while
// the terminal has not taken the last one yet: the caller offers its picture
// again at the next present, as it is then.
bool host_send_to_terminal(Host& host, const std::string& bytes);
// Does the terminal still hold an update back? A drawing made now would wait behind it.
bool host_terminal_busy(const Host& host);
// Has `period_ms` passed since the last present? The loop presents then
// while it works off a backlog, so the screen keeps moving.
bool host_present_due(const Host& host, std::int64_t period_ms);

// Registers a source; its id for host_remove_source.
int host_add_source(Host& host, int fd, std::function<void(KeyQueue&)> read_events,
                    std::function<void()> present);
// Forgets a source; an unknown id does nothing.
void host_remove_source(Host& host, int id);
// Waits on another descriptor for a source from now on; -1 leaves it out of
// the waits until it is set again. An unknown id does nothing.
void host_set_source_fd(Host& host, int id, int fd);
// Sets all a source waits for: its descriptor (readable, or writable), its
// deadline (-1 for none). An unknown id does nothing.
void host_set_source_wait(Host& host, int id, int fd, bool writable, std::int64_t deadline_ms);
// Says that a source's events wake a wait as `reason` (the line's as `line`).
void host_set_source_reason(Host& host, int id, WakeReason reason);
// Sets timer `timer` to come due at `at_ms` (monotonic), NO_DEADLINE to
// clear it; a due timer not yet taken stays due. An index past HOST_TIMERS does nothing.
void host_set_timer(Host& host, std::size_t timer, std::int64_t at_ms);
// Timer `timer` is due now, whatever its time.
void host_make_timer_due(Host& host, std::size_t timer);
// Did timer `timer` come due? True once for each time it did.
bool host_take_timer(Host& host, std::size_t timer);
// Marks every timer whose time came by `now_ms` as due; true when one did now.
// The wait does this after every sleep; a loop working off a backlog, which
// does not sleep, does it itself.
bool host_mark_due_timers(Host& host, std::int64_t now_ms);
// The earliest deadline among `deadline_ms`, the timers and the sources' own.
std::int64_t host_earliest_deadline(const Host& host, std::int64_t deadline_ms);
// Serves every source whose deadline passed at `now_ms`; what they wake as.
struct HostServed {
    bool source = false;  // a source other than the line had events
    bool line = false;    // the line was served
};
HostServed host_serve_due_sources(Host& host, std::int64_t now_ms);
// Serves the source `index` (into host.sources) that had events.
void host_serve_source(Host& host, std::size_t index, HostServed& served);

// Opens the terminal for the program's screens, on /dev/tty when standard
// output is taken for something else. False, with the reason in `error`.
bool host_open_terminal(Host& host, std::string& error, bool standard_output_taken = false);
// The program's end: gives back everything the host took for showing the
// program (the terminal, and the sources still registered), so the user's
// terminal is as it was. Safe to call twice.
void host_give_back(Host& host);
// After host_give_back: rows first..last of the last screen stay on the terminal.
void host_leave_rows(Host& host, int first_row, int last_row);

// Runs the user's command interpreter ($SHELL, else /bin/sh) in the terminal and
// waits for it in the one wait (its end beside the line): -1 when it could
// not be started, else its exit status. The terminal is handed over with
// `banner` written on it, and taken back after. An end signal meanwhile
// hangs the interpreter up and, once it has ended, throws EndRequested.
int host_run_shell(Host& host, const char* banner);
// The interpreter host_run_shell starts.
std::string host_shell_path();

// What became of text written to standard output.
enum class OutputResult {
    written,
    reader_gone,  // the pipe's reader closed it
    failed,       // any other failure (a full disk); the reason in `error`
};

// How standard output is written from now on, set before anything is written:
// line by line (a pipe sees every line as it is written) or in large blocks.
void host_output_line_by_line(Host& host, bool line_by_line);
// Appends `text` to standard output.
OutputResult host_write_output(Host& host, const char* text, std::size_t length, std::string& error);
// Pushes what standard output still holds to its file or pipe.
OutputResult host_flush_output(Host& host, std::string& error);
// The program's last words on standard error, after host_give_back. A
// terminal that took nothing at the end (output stopped) gets what it takes
// at once and no more: the end never waits for it.
void host_say_at_end(Host& host, const std::string& text);
// Writes one line for the operator on standard error at once (`text` ends with its line end).
void host_write_notice(Host& host, const std::string& text);

}  // namespace talvex
