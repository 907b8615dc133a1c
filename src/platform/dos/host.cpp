#include "platform/dos/host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace talvex {
namespace {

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

void apply_script_step(Host& host) {
    Script& script = *host.script;
    if (script.next >= script.steps.size()) throw ScriptEnded{};
    const ScriptStep& step = script.steps[script.next++];
    switch (step.kind) {
        case ScriptStepKind::bytes:
            host.scripted_line.insert(host.scripted_line.end(),
                                      reinterpret_cast<const std::uint8_t*>(step.data.data()),
                                      reinterpret_cast<const std::uint8_t*>(step.data.data() + step.data.size()));
            break;
        case ScriptStepKind::keys:
            for (char code : step.data) key_queue_push(host.keys, static_cast<std::uint8_t>(code));
            break;
        case ScriptStepKind::advance: clock_advance(host.clock, step.ms); break;
    }
}

void read_terminal_keys(Host& host) {
    if (host.terminal.open && !host.terminal.suspended)
        terminal_read_keys(host.terminal, host.keys, host.screen);
}

bool terminal_has_input(const Host& host) {
    if (!host.terminal.open || host.terminal.suspended || host.terminal.input_fd < 0) return false;
    pollfd input{host.terminal.input_fd, POLLIN, 0};
    return poll(&input, 1, 0) > 0;
}

// Runs `shell` in a child; -1 when it could not be started. A close-on-exec
// pipe tells a failed exec apart from an interpreter that ran and failed.
pid_t start_shell(const std::string& shell) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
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

// Waits for the interpreter; an end signal hangs it up first.
int wait_for_shell(Host& host, pid_t child) {
    int status = 0;
    bool hung_up = false;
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

Host::Host() {
    screen_init(screen);
    key_queue_clear(keys);
}

void host_catch_end_signals(Host& host) {
    end_signal_fd = host.end_signal.fd;
    end_signal_number = 0;
    struct sigaction action {};
    action.sa_handler = on_end_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked wait returns and sees the request
    for (int number : {SIGTERM, SIGHUP, SIGINT}) sigaction(number, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a TCP peer that went away is a line gone, not a reason to die
}

int host_end_signal(const Host& host) {
    return host.script != nullptr ? 0 : static_cast<int>(end_signal_number);
}

bool kbhit(Host& host) {
    if (host.script == nullptr) {
        throw_if_end_requested(host);
        if (key_queue_empty(host.keys) && terminal_has_input(host)) read_terminal_keys(host);
    }
    return !key_queue_empty(host.keys);
}

std::uint8_t getch(Host& host) {
    while (!kbhit(host)) host_wait(host, -1);
    return key_queue_pop(host.keys);
}

void host_present(Host& host) {
    if (host.terminal.open && !host.terminal.suspended) terminal_present(host.terminal, host.screen);
}

void host_wait(Host& host, int timeout_ms) {
    if (host.script != nullptr) {
        apply_script_step(host);
        return;
    }
    throw_if_end_requested(host);
    host_present(host);
    pollfd fds[3] = {
        {host.line_ready.fd, POLLIN, 0},
        {host.end_signal.fd, POLLIN, 0},
        {-1, POLLIN, 0},
    };
    nfds_t count = 2;
    if (host.terminal.open && !host.terminal.suspended && host.terminal.input_fd >= 0) {
        fds[2].fd = host.terminal.input_fd;
        count = 3;
    }
    poll(fds, count, timeout_ms);  // EINTR (a resize, a signal) just ends the wait early
    wakeup_clear(host.line_ready);
    throw_if_end_requested(host);
    read_terminal_keys(host);
}

void host_give_back(Host& host) { terminal_close(host.terminal); }

std::string host_shell_path() {
    const char* shell = std::getenv("SHELL");
    return (shell != nullptr && shell[0] != '\0') ? std::string(shell) : std::string("/bin/sh");
}

int host_run_shell(Host& host, const char* banner) {
    if (host.script != nullptr) {
        host.script->shell_runs += 1;
        host.script->standard_output += banner;
        return host.script->shell_result;
    }
    terminal_suspend(host.terminal);
    std::fputs(banner, stdout);
    std::fflush(stdout);
    // Like system(): the keyboard's interrupt keys belong to the interpreter now.
    struct sigaction ignore {
    }, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    const pid_t child = start_shell(host_shell_path());
    const int result = child < 0 ? -1 : wait_for_shell(host, child);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    terminal_resume(host.terminal, host.screen);
    throw_if_end_requested(host);
    return result;
}

}  // namespace talvex
