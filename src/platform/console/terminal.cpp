// The terminal presenter over ncursesw.
//
// The TextScreen is the truth. ncurses sets the terminal up, reads its keys
// (wget_wch, turned into DOS codes by two tables), shows the enlarge request
// and gives the terminal back; its own window is kept blank otherwise. The
// cells go out through the steady update (text_presenter.cpp), in one write per
// present: ncurses would send one write per cursor move, and every write to a
// pty wakes the terminal's program. What the terminal shows is forgotten, and
// the next present clears it and draws it whole, after anything that may have
// touched it: a resize, the shell, a stop (SIGCONT says the program goes on),
// another drawing. This is the only file of the program that includes the
// curses header.

// The curses header would otherwise define getch() and friends as macros, which
// clash with the console operations of the same names elsewhere in the program.
#define NCURSES_NOMACROS 1
#define NCURSES_WIDECHAR 1

#include "platform/console/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <curses.h>

// From term.h, which would also bring in macros (`columns`, `lines`) that
// clash with the names used here.
extern "C" char* tigetstr(const char* capability);
extern "C" int tigetflag(const char* capability);

namespace talvex {

namespace {

constexpr std::uint32_t ALL_ROWS = (1u << SCREEN_ROWS) - 1;
constexpr int ESCAPE_DELAY_MS = 25;  // ESC alone must answer at once, not after a second
constexpr char ENLARGE_REQUEST[] = "Allargare il terminale ad almeno 80x25";

// Character types tried, in order, when the user's locale is not UTF-8: the box
// characters and glyphs need one to reach the terminal at all.
constexpr const char* UTF8_CTYPES[] = {"C.UTF-8", "en_US.UTF-8"};

// A terminal key that ncurses reports as a key code, and the DOS code it stands for.
struct CursesKey {
    int curses_key;
    std::uint8_t code;  // the scan code when `extended`, else the plain code
    bool extended;
};

constexpr CursesKey CURSES_KEYS[] = {
    {KEY_F(1), SCAN_F1, true},
    {KEY_F(2), SCAN_F2, true},
    {KEY_F(3), SCAN_F3, true},
    {KEY_F(4), SCAN_F4, true},
    {KEY_F(5), SCAN_F5, true},
    {KEY_F(6), SCAN_F6, true},
    {KEY_F(7), SCAN_F7, true},
    {KEY_F(8), SCAN_F8, true},
    {KEY_F(9), SCAN_F9, true},
    {KEY_F(10), SCAN_F10, true},
    {KEY_UP, SCAN_UP, true},
    {KEY_DOWN, SCAN_DOWN, true},
    {KEY_LEFT, SCAN_LEFT, true},
    {KEY_RIGHT, SCAN_RIGHT, true},
    {KEY_HOME, SCAN_HOME, true},
    {KEY_END, SCAN_END, true},
    {KEY_PPAGE, SCAN_PGUP, true},
    {KEY_NPAGE, SCAN_PGDN, true},
    {KEY_IC, SCAN_INS, true},
    {KEY_DC, SCAN_DEL, true},
    // The keypad's corners, on terminals that report them apart.
    {KEY_A1, SCAN_HOME, true},
    {KEY_A3, SCAN_PGUP, true},
    {KEY_C1, SCAN_END, true},
    {KEY_C3, SCAN_PGDN, true},
    {KEY_BACKSPACE, 8, false},
    {KEY_ENTER, 13, false},
};

// A character the terminal sends that DOS gave as another code.
struct CharacterKey {
    wint_t character;
    std::uint8_t code;
};

constexpr CharacterKey CHARACTER_KEYS[] = {
    {L'\n', 13},  // Enter: DOS gave CR
    {L'\r', 13},
    {0x7F, 8},  // the Backspace key of most terminals
};

constexpr const char* CONTROLLING_TERMINAL = "/dev/tty";

// Standard output, or the controlling terminal when standard output is taken.
bool choose_output(Terminal& terminal, bool standard_output_taken, std::string& error) {
    if (!standard_output_taken) {
        terminal.output = stdout;
        return true;
    }
    if (terminal.own_output == nullptr) terminal.own_output = std::fopen(CONTROLLING_TERMINAL, "we");
    if (terminal.own_output == nullptr) {
        error = std::string("impossibile aprire ") + CONTROLLING_TERMINAL + ": " + std::strerror(errno);
        return false;
    }
    terminal.output = terminal.own_output;
    return true;
}

SCREEN* curses_screen(const Terminal& terminal) { return static_cast<SCREEN*>(terminal.curses_screen); }

bool codeset_is_utf8() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// The user's character type, a UTF-8 one put in when it is not: the screen's
// glyphs need it, and nothing else of the locale is taken. Numbers the
// program writes (the -m file, the standard lines) keep the C locale's point
// under an Italian locale's comma, as their readers expect.
void choose_locale() {
    std::setlocale(LC_CTYPE, "");
    for (const char* ctype : UTF8_CTYPES) {
        if (codeset_is_utf8()) return;
        std::setlocale(LC_CTYPE, ctype);
    }
}

// Sends what stdscr holds now to the terminal.
void send_update(const Terminal& terminal) {
    wnoutrefresh(stdscr);
    doupdate();
    std::fflush(terminal.output);
}

bool capability_present(const char* text) { return text != nullptr && text != reinterpret_cast<char*>(-1); }

std::string capability(const char* name) {
    const char* text = tigetstr(name);
    return capability_present(text) ? text : "";
}

// The strings of the terminal ncurses was started on.
TerminalStrings read_terminal_strings() {
    TerminalStrings strings;
    strings.cursor_address = capability("cup");
    strings.column_address = capability("hpa");
    strings.clear_screen = capability("clear");
    strings.bold = capability("bold");
    strings.normal = capability("sgr0");
    strings.margins_off = capability("rmam");
    strings.margins_on = capability("smam");
    strings.auto_margins = tigetflag("am") > 0;
    strings.no_pad_character = tigetflag("npc") > 0;
    return strings;
}

// The steady update's strings of the terminal in use, made when it opens.
TextPresenterStrings present_strings;

// Where the terminal could not be opened again for the updates alone:
// writes every byte, past interruptions and a terminal that takes them
// slowly; false when the terminal refused some (it is gone, which shows up on
// its input).
bool write_out_blocking(const Terminal& terminal, const std::string& bytes) {
    const int fd = fileno(terminal.output);
    const char* next = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = write(fd, next, left);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EAGAIN) {
            pollfd ready{fd, POLLOUT, 0};
            poll(&ready, 1, -1);
            continue;
        }
        if (written <= 0) return false;
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// The terminal opened a second time, for the updates alone, never blocking:
// O_NONBLOCK set on standard output itself would reach the user's shell,
// which shares it and may not expect it. -1 where it cannot be opened.
int open_update_fd(const Terminal& terminal) {
    const std::string path = "/proc/self/fd/" + std::to_string(fileno(terminal.output));
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && isatty(fd) != 1) {
        close(fd);
        return -1;
    }
    return fd;
}

// The update just made becomes the one that waits, and the terminal is handed what it takes of it now.
void send_update_bytes(Terminal& terminal) {
    std::fflush(terminal.output);  // whatever went through the stream goes first
    if (terminal.update_fd < 0) {
        // Bytes cut short leave the terminal showing part of them: all of it again next time.
        if (!write_out_blocking(terminal, terminal.update_bytes)) text_presenter_forget(terminal.shown);
        return;
    }
    std::swap(terminal.waiting, terminal.update_bytes);
    terminal.waiting_sent = 0;
    terminal_send_waiting(terminal);
}

// The terminal's modes as the program found them, for an end at which the
// terminal takes no output: ncurses' own restore writes (the keypad's mode)
// and would wait for ever.
struct termios modes_found {};
bool modes_saved = false;

void save_modes_found(const Terminal& terminal) { modes_saved = tcgetattr(fileno(terminal.output), &modes_found) == 0; }

void give_modes_back_silently(const Terminal& terminal) {
    if (modes_saved) tcsetattr(fileno(terminal.output), TCSANOW, &modes_found);
}

using SteadyClock = std::chrono::steady_clock;

// Waits, at most until `until`, for the terminal to take the update that
// waits and to have room for more; false when it did not.
bool terminal_takes_by(Terminal& terminal, SteadyClock::time_point until) {
    if (terminal.update_fd < 0) return true;
    for (;;) {
        const bool sent = terminal_send_waiting(terminal);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
        pollfd room{terminal.update_fd, POLLOUT, 0};
        const int ready = poll(&room, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0 && errno == EINTR) continue;  // an end signal: the bound still holds
        if (ready <= 0) return false;
        if (sent) return true;
    }
}

// The whole screen is to be drawn again at the next present.
void forget_shown(Terminal& terminal, TextScreen& screen) {
    text_presenter_forget(terminal.shown);
    screen.row_changed = ALL_ROWS;
}

// ncurses takes the terminal again (after endwin: its modes, the cursor
// hidden, the keypad) and blanks it, from its own window kept blank.
void curses_take_terminal(const Terminal& terminal) {
    werase(stdscr);
    clearok(curscr, TRUE);
    send_update(terminal);
}

// --- what tells the presenter the terminal was touched -------------------------

// Set by SIGCONT: the program was stopped (Ctrl-Z) and goes on; the shell used
// the terminal meanwhile.
volatile std::sig_atomic_t continued = 0;
// Set by SIGWINCH, beside ncurses' own handler: a resize that arrives while the
// loop is busy interrupts no wait, and no key read would report it.
volatile std::sig_atomic_t resized = 0;

struct sigaction continue_action_before {};
struct sigaction resize_action_before {};  // ncurses' handler, called on

void on_continue(int) { continued = 1; }

void on_resize(int number) {
    resized = 1;
    const struct sigaction& before = resize_action_before;
    if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN)
        before.sa_handler(number);
}

void install_notices() {
    continued = 0;
    resized = 0;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // a poll still wakes; a read or a write elsewhere is not cut short
    action.sa_handler = on_continue;
    sigaction(SIGCONT, &action, &continue_action_before);
    action.sa_handler = on_resize;
    sigaction(SIGWINCH, &action, &resize_action_before);
}

void remove_notices() {
    sigaction(SIGCONT, &continue_action_before, nullptr);
    sigaction(SIGWINCH, &resize_action_before, nullptr);
}

// A stop or a resize since the last present: the terminal's modes back as the
// program set them, ncurses told the new size, everything drawn again.
void take_notices(Terminal& terminal, TextScreen& screen) {
    if (continued == 0 && resized == 0) return;
    if (continued != 0) reset_prog_mode();
    continued = 0;
    resized = 0;
    curses_take_terminal(terminal);  // ncurses' update reads a pending size change
    terminal.too_small = false;
    forget_shown(terminal, screen);
}

void show_enlarge_request(Terminal& terminal, int columns) {
    clearok(curscr, TRUE);  // what the terminal shows is not what ncurses last drew
    werase(stdscr);
    mvwaddnstr(stdscr, 0, 0, ENLARGE_REQUEST, columns);
    send_update(terminal);
    werase(stdscr);  // ncurses' window stays blank for the next time it takes the terminal
    text_presenter_forget(terminal.shown);
}

void push_curses_key(KeyQueue& keys, wint_t key) {
    for (const CursesKey& entry : CURSES_KEYS) {
        if (static_cast<wint_t>(entry.curses_key) != key) continue;
        if (entry.extended) {
            key_queue_push_extended(keys, entry.code);
        } else {
            key_queue_push(keys, entry.code);
        }
        return;
    }
}

// The CP437 code of a character beyond ASCII (an accented letter), or 0 when it has none.
std::uint8_t cp437_code_of(wint_t character) {
    for (int code = 0x80; code < 0x100; ++code) {
        if (static_cast<wint_t>(cp437_to_unicode(static_cast<std::uint8_t>(code))) == character) {
            return static_cast<std::uint8_t>(code);
        }
    }
    return 0;
}

void push_character(KeyQueue& keys, wint_t character) {
    for (const CharacterKey& entry : CHARACTER_KEYS) {
        if (entry.character == character) {
            key_queue_push(keys, entry.code);
            return;
        }
    }
    if (character >= 1 && character < 0x80) {
        key_queue_push(keys, static_cast<std::uint8_t>(character));
        return;
    }
    const std::uint8_t code = cp437_code_of(character);
    if (code != 0) key_queue_push(keys, code);
}

}  // namespace

Terminal::~Terminal() {
    terminal_close(*this);
    if (own_output != nullptr) std::fclose(own_output);
}

bool terminal_available(bool standard_output_taken) {
    if (isatty(STDIN_FILENO) != 1) return false;
    if (!standard_output_taken) return isatty(STDOUT_FILENO) == 1;
    const int tty = open(CONTROLLING_TERMINAL, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return false;
    const bool usable = isatty(tty) == 1;
    close(tty);
    return usable;
}

namespace {

// The modes the screen and the keys need: raw keys without echo, at once,
// the keypad's codes, ESC without delay, no cursor.
void set_curses_modes() {
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    leaveok(stdscr, TRUE);
    curs_set(0);
    set_escdelay(ESCAPE_DELAY_MS);
}

// A terminal to draw on, and the stream to draw with; the reason when there is none.
bool terminal_reachable(Terminal& terminal, bool standard_output_taken, std::string& error) {
    if (!terminal_available(standard_output_taken)) {
        error = standard_output_taken ? "lo standard input o /dev/tty non e' un terminale"
                                      : "lo standard input o lo standard output non e' un terminale";
        return false;
    }
    return choose_output(terminal, standard_output_taken, error);
}

}  // namespace

bool terminal_open(Terminal& terminal, std::string& error, bool standard_output_taken) {
    if (terminal.open) return true;
    if (!terminal_reachable(terminal, standard_output_taken, error)) return false;
    choose_locale();
    const char* type = std::getenv("TERM");
    if (type == nullptr || *type == '\0') {
        error = "la variabile TERM non e' impostata";
        return false;
    }
    save_modes_found(terminal);
    SCREEN* screen = newterm(nullptr, terminal.output, stdin);
    if (screen == nullptr) {
        error = std::string("tipo di terminale sconosciuto: ") + type;
        return false;
    }
    set_term(screen);
    // The screen is drawn by moving the cursor; a terminal that cannot would
    // show a heap of characters in place of the screen.
    if (!text_presenter_strings_make(read_terminal_strings(), present_strings)) {
        endwin();
        delscreen(screen);
        error = std::string("il terminale ") + type + " non sa posizionare il cursore";
        return false;
    }
    set_curses_modes();
    def_prog_mode();  // the modes a continue after a stop comes back to
    install_notices();
    terminal.curses_screen = screen;
    terminal.input_fd = STDIN_FILENO;
    terminal.open = true;
    terminal.suspended = false;
    terminal.too_small = false;
    text_presenter_forget(terminal.shown);
    curses_take_terminal(terminal);
    terminal.update_fd = open_update_fd(terminal);
    terminal.stalled = false;
    return true;
}

void terminal_close(Terminal& terminal) {
    if (!terminal.open) return;
    remove_notices();
    // ncurses' own restore writes, and would wait for ever on a terminal that
    // takes nothing: such a terminal gets its modes back without a byte.
    const bool takes = terminal.suspended ||
                       terminal_takes_by(terminal, SteadyClock::now() + std::chrono::milliseconds(TERMINAL_RESTORE_MS));
    terminal.stalled = !takes;
    if (!takes) {
        give_modes_back_silently(terminal);
    } else {
        if (!terminal.suspended) endwin();
        delscreen(curses_screen(terminal));
        std::fflush(terminal.output);
    }
    if (terminal.update_fd >= 0) close(terminal.update_fd);
    terminal.update_fd = -1;
    terminal.waiting.clear();
    terminal.curses_screen = nullptr;
    terminal.input_fd = -1;
    terminal.open = false;
    terminal.suspended = false;
    terminal.too_small = false;
}

bool terminal_busy(const Terminal& terminal) { return !terminal.waiting.empty(); }

void terminal_send_drawing(Terminal& terminal, const std::string& bytes) {
    if (!terminal.open || terminal.suspended || bytes.empty()) return;
    terminal.update_bytes = bytes;
    send_update_bytes(terminal);
}

int terminal_output_waiting_fd(const Terminal& terminal) {
    return terminal.open && !terminal.suspended && !terminal.waiting.empty() ? terminal.update_fd : -1;
}

bool terminal_send_waiting(Terminal& terminal) {
    while (terminal.waiting_sent < terminal.waiting.size()) {
        const ssize_t written = write(terminal.update_fd, terminal.waiting.data() + terminal.waiting_sent,
                                      terminal.waiting.size() - terminal.waiting_sent);
        if (written > 0) {
            terminal.waiting_sent += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EAGAIN) return false;
        // Refused (the terminal is gone, which shows up on its input): what it shows is not known.
        text_presenter_forget(terminal.shown);
        break;
    }
    terminal.waiting.clear();
    terminal.waiting_sent = 0;
    return true;
}

void terminal_present(Terminal& terminal, TextScreen& screen) {
    if (!terminal.open || terminal.suspended) return;
    // The last update first: until the terminal took it, the rows changed since wait for the next.
    if (!terminal.waiting.empty() && !terminal_send_waiting(terminal)) return;
    take_notices(terminal, screen);
    const int rows = getmaxy(stdscr);
    const int columns = getmaxx(stdscr);
    if (rows < SCREEN_ROWS || columns < SCREEN_COLUMNS) {
        if (!terminal.too_small) show_enlarge_request(terminal, columns);
        terminal.too_small = true;
        return;
    }
    if (terminal.too_small) {
        terminal.too_small = false;
        forget_shown(terminal, screen);
    }
    if (screen.row_changed == 0 && terminal.shown.known) return;
    terminal.update_bytes.clear();
    text_presenter_update(terminal.shown, screen.cells, screen.row_changed, present_strings,
                          terminal.update_bytes);
    screen.row_changed = 0;
    send_update_bytes(terminal);
}

void terminal_read_keys(Terminal& terminal, KeyQueue& keys, TextScreen& screen) {
    if (!terminal.open || terminal.suspended) return;
    bool resized_now = false;
    wint_t key = 0;
    for (int kind = wget_wch(stdscr, &key); kind != ERR; kind = wget_wch(stdscr, &key)) {
        if (kind == KEY_CODE_YES && key == KEY_RESIZE) {
            resized_now = true;
        } else if (terminal.too_small) {
            // Keys typed at the enlarge request would answer prompts nobody can see.
        } else if (kind == KEY_CODE_YES) {
            push_curses_key(keys, key);
        } else {
            push_character(keys, key);
        }
    }
    if (!resized_now) return;
    // A terminal may have reflowed what it showed: draw everything again, or the
    // enlarge request when it is still too small.
    forget_shown(terminal, screen);
    terminal.too_small = false;
    terminal_present(terminal, screen);
}

void terminal_suspend(Terminal& terminal) {
    if (!terminal.open || terminal.suspended) return;
    // The child writes over whatever part of the last update did not go out:
    // the screen is drawn whole when the program has the terminal back.
    if (!terminal_takes_by(terminal, SteadyClock::now() + std::chrono::milliseconds(TERMINAL_RESTORE_MS))) {
        terminal.waiting.clear();
        terminal.waiting_sent = 0;
    }
    def_prog_mode();
    endwin();
    std::fflush(terminal.output);
    terminal.suspended = true;
}

void terminal_repaint(Terminal& terminal, TextScreen& screen) {
    if (!terminal.open || terminal.suspended) return;
    forget_shown(terminal, screen);
}

void terminal_resume(Terminal& terminal, TextScreen& screen) {
    if (!terminal.open || !terminal.suspended) return;
    terminal.suspended = false;
    reset_prog_mode();
    curses_take_terminal(terminal);
    // The child wrote over the screen: nothing of what was shown holds.
    forget_shown(terminal, screen);
    terminal.too_small = false;
    terminal_present(terminal, screen);
}

void terminal_leave_rows(const TextScreen& screen, int first_row, int last_row, std::FILE* out) {
    if (first_row < 1) first_row = 1;
    if (last_row > SCREEN_ROWS) last_row = SCREEN_ROWS;
    std::string line;
    for (int row = first_row; row <= last_row; ++row) {
        int length = SCREEN_COLUMNS;
        while (length > 0 && cp437_to_unicode(screen.cells[row - 1][length - 1].code) == U' ') --length;
        line.clear();
        for (int column = 0; column < length; ++column)
            text_presenter_put_utf8(line, cp437_to_unicode(screen.cells[row - 1][column].code));
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), out);
    }
    std::fflush(out);
}

}  // namespace talvex
