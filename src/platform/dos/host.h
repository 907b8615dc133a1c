// The machine under the program: screen, keys, clock, terminal and the wakeups
// the receive loop waits on. In a real run it is Linux; in a program test a
// Script drives it and there is no terminal.
//
// Waiting is done here and nowhere else: host_wait presents the screen and then
// sleeps until a byte arrives on the line, a key is typed, a signal asks the
// program to end, or the timeout passes.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/console/keys.h"
#include "platform/console/terminal.h"
#include "platform/console/text_screen.h"
#include "platform/dos/clock.h"
#include "platform/dos/script.h"
#include "platform/dos/wakeup.h"

namespace talvex {

struct Host {
    TextScreen screen;
    KeyQueue keys;
    Clock clock;
    Terminal terminal;                        // not opened in program tests
    Wakeup line_ready;                        // raised by the line reader when bytes wait
    Wakeup end_signal;                        // raised by SIGTERM, SIGHUP and SIGINT
    Script* script = nullptr;                 // a program test's script, or none for a real run
    std::vector<std::uint8_t> scripted_line;  // bytes the script put on the line, not yet taken
    std::size_t scripted_line_taken = 0;

    Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
};

// Thrown by the waits when a signal asked the program to end; the program
// then takes its orderly way out.
struct EndRequested {
    int signal_number;
};

// Signals that end the program in order are routed to host.end_signal.
void host_catch_end_signals(Host& host);
// The signal that asked the program to end, or 0.
int host_end_signal(const Host& host);

// Is a key waiting? Reads the terminal without blocking. Throws EndRequested.
bool kbhit(Host& host);
// The next key code, waiting for it (presenting the screen first). Throws EndRequested.
std::uint8_t getch(Host& host);
// Presents the screen, then waits up to timeout_ms (-1: no limit) for a byte on
// the line, a key or an end signal. In a scripted run, applies the next step
// instead, and throws ScriptEnded when there is none. Throws EndRequested.
void host_wait(Host& host, int timeout_ms);
// Copies the screen to the terminal now, when there is one.
void host_present(Host& host);
// The program's end: gives back everything the host took for showing the
// program (the terminal now, a graphics window too while one is open), so the
// user's terminal is as it was. Safe to call twice.
void host_give_back(Host& host);

// Runs the user's command interpreter ($SHELL, else /bin/sh) in the terminal and
// waits for it: -1 when it could not be started, else its exit status. The
// terminal is handed over with `banner` written on it, and taken back after.
// An end signal meanwhile hangs the interpreter up and throws EndRequested.
int host_run_shell(Host& host, const char* banner);
// The interpreter host_run_shell starts.
std::string host_shell_path();

}  // namespace talvex
