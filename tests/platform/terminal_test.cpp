// The presenter's map from CP437 to Unicode, the rows left on the terminal at
// the end, and one run of the real presenter on a pseudo terminal.
#include "platform/console/terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

namespace talvex {
namespace {

TEST(Cp437Test, EveryCodeIsADistinctSingleWidthGlyph) {
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    const bool utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    std::set<char32_t> seen;
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        const char32_t glyph = cp437_to_unicode(static_cast<std::uint8_t>(code));
        EXPECT_GE(glyph, U' ');
        EXPECT_FALSE(glyph >= 0x7F && glyph < 0xA0) << "a C1 control or DEL";
        EXPECT_FALSE(glyph >= 0xD800 && glyph < 0xE000);
        // A glyph two cells wide, or none, would shift the rest of its row.
        if (utf8) {
            EXPECT_EQ(wcwidth(static_cast<wchar_t>(glyph)), 1);
        }
        if (code != 0) {
            EXPECT_TRUE(seen.insert(glyph).second) << "shown like another code";
        }
    }
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(Cp437Test, BoxCharactersAndGlyphsOfTheMainScreen) {
    const struct {
        std::uint8_t code;
        char32_t glyph;
    } cases[] = {
        {0xDA, U'┌'}, {0xC4, U'─'}, {0xBF, U'┐'}, {0xB3, U'│'}, {0xC3, U'├'}, {0xB4, U'┤'},
        {0xC0, U'└'}, {0xD9, U'┘'}, {0xC2, U'┬'}, {0xC1, U'┴'}, {0x02, U'☻'}, {0x18, U'↑'},
        {0x19, U'↓'}, {0x1B, U'←'}, {0xFE, U'■'}, {0x7F, U'⌂'}, {0x00, U' '}, {'A', U'A'},
        {0x80, U'Ç'}, {0xE1, U'ß'}, {0xF9, U'∙'}, {0xFA, U'·'},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp437_to_unicode(c.code), c.glyph) << "code " << int(c.code);
    }
}

TEST(TerminalLeaveRowsTest, WritesRowsAsUtf8WithoutTrailingBlanks) {
    TextScreen screen;
    screen_init(screen);
    gotoxy(screen, 2, 3);
    cputs(screen, "\xDA\xC4\xBF ok");
    gotoxy(screen, 1, 4);
    putch(screen, 0x1B);
    testing::internal::CaptureStdout();
    terminal_leave_rows(screen, 2, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n ┌─┐ ok\n←\n");
}

// --- the presenter on a pseudo terminal -------------------------------------

void set_size(int fd, int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(fd, TIOCSWINSZ, &size);
}

// In the child: shows a screen, then presents and reads keys until 'x', and
// reports the key codes through `report`.
[[noreturn]] void run_presenter(int report) {
    setenv("TERM", "xterm", 1);
    setenv("LANG", "C", 1);  // not UTF-8: the presenter must find a UTF-8 character type itself
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    setenv("LC_NUMERIC", "C.UTF-8", 1);  // a user's locale for numbers: the program keeps C's
    TextScreen screen;
    screen_init(screen);
    cputs(screen, "TALVEX \xDA\xC4\xBF ");
    putch(screen, 0x1B);
    KeyQueue keys;
    key_queue_clear(keys);
    Terminal terminal;
    std::string error;
    if (!terminal_open(terminal, error)) _exit(2);
    if (std::strcmp(std::setlocale(LC_NUMERIC, nullptr), "C") != 0) _exit(4);
    terminal_present(terminal, screen);
    char last = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (last != 'x' && std::chrono::steady_clock::now() < deadline) {
        pollfd input{terminal.input_fd, POLLIN, 0};
        poll(&input, 1, 50);
        terminal_read_keys(terminal, keys, screen);
        // Each key is reported as it is read, so the test can wait for it before typing the next.
        std::string codes;
        while (!key_queue_empty(keys)) codes += static_cast<char>(key_queue_pop(keys));
        if (!codes.empty() && write(report, codes.data(), codes.size()) < 0) _exit(3);
        if (!codes.empty()) last = codes.back();
        terminal_present(terminal, screen);
    }
    terminal_close(terminal);
    _exit(0);
}

// Reads the child's report into `report` until it holds `size` bytes (or the
// child ends), draining what it draws meanwhile so it never waits on the pty.
bool read_report(int report_fd, int master, std::string& report, std::size_t size) {
    while (report.size() < size) {
        pollfd fds[2] = {{report_fd, POLLIN, 0}, {master, POLLIN, 0}};
        if (poll(fds, 2, 5000) <= 0) return false;
        char buffer[4096];
        if ((fds[1].revents & POLLIN) && read(master, buffer, sizeof buffer) <= 0) return false;
        if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) continue;
        const ssize_t length = read(report_fd, buffer, sizeof buffer);
        if (length <= 0) return false;
        report.append(buffer, static_cast<std::size_t>(length));
    }
    return true;
}

// Reads what the child draws until it ends.
void drain_until_exit(int master) {
    char buffer[4096];
    for (;;) {
        pollfd output{master, POLLIN, 0};
        if (poll(&output, 1, 5000) <= 0 || read(master, buffer, sizeof buffer) <= 0) return;
    }
}

// Reads the child's output into `seen` until it holds `needle` after `from`.
bool read_until(int master, std::string& seen, std::size_t from, const std::string& needle) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.find(needle, from) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd output{master, POLLIN, 0};
        if (poll(&output, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t length = read(master, buffer, sizeof buffer);
        if (length <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(length));
    }
    return true;
}

// A child on a new 80x25 pseudo terminal running `body`, which reports on a pipe.
struct PresenterChild {
    pid_t pid = -1;
    int master = -1;  // the terminal's side the test reads and types on
    int report = -1;  // the pipe's end the test reads the child's report from
};

PresenterChild start_presenter_child(void (*body)(int report)) {
    PresenterChild child;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return child;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    child.pid = forkpty(&child.master, nullptr, nullptr, &size);
    if (child.pid == 0) {
        close(pipe_fds[0]);
        body(pipe_fds[1]);
        _exit(0);
    }
    close(pipe_fds[1]);
    child.report = pipe_fds[0];
    return child;
}

void send(int master, const char* bytes) { ASSERT_GT(write(master, bytes, std::strlen(bytes)), 0); }

TEST(TerminalPtyTest, ShowsGlyphsAsksToEnlargeAndMapsKeys) {
    const PresenterChild child = start_presenter_child(run_presenter);
    if (child.pid < 0) GTEST_SKIP() << "no pseudo terminal here";
    const int master = child.master;
    const int pipe_fds[1] = {child.report};
    std::string seen;
    EXPECT_TRUE(read_until(master, seen, 0, "TALVEX ┌─┐ ←")) << seen;

    set_size(master, 40, 10);
    EXPECT_TRUE(read_until(master, seen, 0, "Allargare il terminale ad almeno 80x25")) << seen;
    const std::size_t small_at = seen.size();
    set_size(master, 100, 30);
    EXPECT_TRUE(read_until(master, seen, small_at, "TALVEX")) << "screen not back after enlarging";

    // Stopped and continued (Ctrl-Z, then fg): the shell had the terminal
    // meanwhile, so the screen, unchanged, is cleared and drawn whole again.
    const std::size_t stopped_at = seen.size();
    kill(child.pid, SIGSTOP);
    kill(child.pid, SIGCONT);
    EXPECT_TRUE(read_until(master, seen, stopped_at, "\x1b[H\x1b[2JTALVEX ┌─┐ ←"))
        << "screen not back after a stop";

    // A lone ESC is a key of its own only once the keys before it were read:
    // each is typed after the child reported the ones before.
    std::string report;
    send(master, "\x1b[15~\x1bOAq\r\x7f\xc3\xa8");  // F5, Up, q, Enter, Backspace, e grave
    EXPECT_TRUE(read_report(pipe_fds[0], master, report, 8)) << report.size();
    send(master, "\x1b");
    EXPECT_TRUE(read_report(pipe_fds[0], master, report, 9)) << report.size();
    send(master, "x");
    EXPECT_TRUE(read_report(pipe_fds[0], master, report, 10)) << report.size();
    drain_until_exit(master);
    int status = 0;
    waitpid(child.pid, &status, 0);
    close(master);
    close(pipe_fds[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string expected{0, SCAN_F5, 0, SCAN_UP, 'q', 13, 8, '\x8a', KEY_ESC, 'x'};
    EXPECT_EQ(report, expected);
}

// In the child: presents SCREENS different screens on a terminal nobody
// reads, reports "done" when every present has returned, then presents on
// as the terminal takes output again until 'x'.
constexpr int SCREENS = 300;

[[noreturn]] void run_unread_presenter(int report) {
    setenv("TERM", "xterm", 1);
    TextScreen screen;
    screen_init(screen);
    KeyQueue keys;
    key_queue_clear(keys);
    Terminal terminal;
    std::string error;
    if (!terminal_open(terminal, error)) _exit(2);
    // Every screen differs from the one before in every cell; the last says so on row 25.
    for (int n = 0; n < SCREENS; ++n) {
        const std::string row_text(SCREEN_COLUMNS - 1, static_cast<char>('a' + n % 26));
        for (int row = 1; row <= SCREEN_ROWS; ++row) {
            gotoxy(screen, 1, row);
            cputs(screen, row_text.c_str());
        }
        gotoxy(screen, 1, SCREEN_ROWS);
        if (n == SCREENS - 1) cputs(screen, "ULTIMO SCHERMO");
        terminal_present(terminal, screen);
    }
    if (write(report, "done", 4) != 4) _exit(3);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fds[2] = {{terminal.input_fd, POLLIN, 0}, {terminal_output_waiting_fd(terminal), POLLOUT, 0}};
        poll(fds, 2, 50);
        terminal_read_keys(terminal, keys, screen);
        if (!key_queue_empty(keys) && key_queue_pop(keys) == 'x') break;
        terminal_present(terminal, screen);
    }
    terminal_close(terminal);
    _exit(0);
}

// Guards against a terminal that stops taking output (Ctrl-S, a stalled SSH
// session, a pane nobody reads) holding the program in a write: the presents
// return, and once the terminal reads again it gets the last screen.
TEST(TerminalPtyTest, ATerminalThatTakesNothingHoldsNoPresentAndGetsTheLastScreen) {
    const PresenterChild child = start_presenter_child(run_unread_presenter);
    if (child.pid < 0) GTEST_SKIP() << "no pseudo terminal here";
    const int master = child.master;
    const int pipe_fds[1] = {child.report};
    // Nothing is read from the terminal until every present has returned.
    pollfd done{pipe_fds[0], POLLIN, 0};
    ASSERT_EQ(poll(&done, 1, 10000), 1) << "a present waited for the terminal";
    char word[8] = {};
    EXPECT_EQ(read(pipe_fds[0], word, sizeof word), 4);
    std::string seen;
    EXPECT_TRUE(read_until(master, seen, 0, "ULTIMO SCHERMO")) << "the last screen never came";
    EXPECT_LT(seen.size(), std::size_t(SCREENS) * 2000 / 4) << "the screens in between were sent, not skipped";
    send(master, "x");
    drain_until_exit(master);
    int status = 0;
    waitpid(child.pid, &status, 0);
    close(master);
    close(pipe_fds[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace talvex
