// The terminal presenter over ncursesw.
//
// The TextScreen is the truth. ncurses sets the terminal up, reads its keys
// (wget_wch, turned into DOS codes by two tables), draws the whole screen when
// it must be drawn afresh (the first present, a resize, the return from the
// shell, the enlarge request) and gives the terminal back. Between those, a
// present is a pure function of what the terminal shows (`shown`) and the
// screen: the cells that differ, with the terminal's own cursor moves and
// video strings, sent in one write; ncurses would send one write per cursor
// move, and every write to a pty wakes the terminal's program. Every CP437
// code goes out as its Unicode glyph. This is the only file of the program
// that includes the curses header.

// The curses header would otherwise define getch() and friends as macros, which
// clash with the console operations of the same names elsewhere in the program.
#define NCURSES_NOMACROS 1
#define NCURSES_WIDECHAR 1

#include "platform/console/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <curses.h>

// From term.h, which would also bring in macros (`columns`, `lines`) that
// clash with the names used here.
extern "C" char* tigetstr(const char* capability);
extern "C" char* tiparm(const char* capability, ...);

namespace talvex {

namespace {

constexpr std::uint32_t ALL_ROWS = (1u << SCREEN_ROWS) - 1;
constexpr int ESCAPE_DELAY_MS = 25;  // ESC alone must answer at once, not after a second
constexpr char ENLARGE_REQUEST[] = "Allargare il terminale ad almeno 80x25";

// Character types tried, in order, when the user's locale is not UTF-8: the box
// characters and glyphs need one to reach the terminal at all.
constexpr const char* UTF8_CTYPES[] = {"C.UTF-8", "en_US.UTF-8"};

// CP437 codes 0x00-0x1F as the PC showed them; 0x00 is a blank.
constexpr char32_t LOW_GLYPHS[] = U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
// CP437 codes 0x7F-0xFF; 0xFF is the no-break space.
constexpr char32_t HIGH_GLYPHS[] =
    U"⌂"
    U"ÇüéâäàåçêëèïîìÄÅ"
    U"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    U"áíóúñÑªº¿⌐¬½¼¡«»"
    U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    U"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    U"αßΓπΣσµτΦΘΩδ∞φε∩"
    U"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
static_assert(sizeof LOW_GLYPHS / sizeof(char32_t) == 0x20 + 1);
static_assert(sizeof HIGH_GLYPHS / sizeof(char32_t) == 0x81 + 1);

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

bool addresses_cursor() {
    const char* move = tigetstr("cup");
    return move != nullptr && move != reinterpret_cast<char*>(-1);
}

SCREEN* curses_screen(const Terminal& terminal) { return static_cast<SCREEN*>(terminal.curses_screen); }

bool codeset_is_utf8() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// The user's locale, with a UTF-8 character type put in when it has none.
void choose_locale() {
    std::setlocale(LC_ALL, "");
    for (const char* ctype : UTF8_CTYPES) {
        if (codeset_is_utf8()) return;
        std::setlocale(LC_CTYPE, ctype);
    }
}

// The curses cell of every CP437 code, in low video [0] and high video [1].
cchar_t glyph_cells[2][256];

void build_glyph_cells() {
    for (int code = 0; code < 256; ++code) {
        const wchar_t text[2] = {static_cast<wchar_t>(cp437_to_unicode(static_cast<std::uint8_t>(code))), 0};
        setcchar(&glyph_cells[0][code], text, A_NORMAL, 0, nullptr);
        setcchar(&glyph_cells[1][code], text, A_BOLD, 0, nullptr);
    }
}

// High video is the intensity bit of the attribute.
const cchar_t& glyph_cell(Cell cell) { return glyph_cells[(cell.attribute & 0x08) != 0][cell.code]; }

// Sends what stdscr holds now to the terminal.
void send_update(const Terminal& terminal) {
    wnoutrefresh(stdscr);
    doupdate();
    std::fflush(terminal.output);
}

bool same_cell(Cell a, Cell b) { return a.code == b.code && a.attribute == b.attribute; }

// Appends the UTF-8 form of `character` to `out`; returns the new end.
char* put_utf8(char* out, char32_t character) {
    const auto c = static_cast<std::uint32_t>(character);
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Copies every cell of the marked rows into stdscr, for ncurses to draw the
// whole screen (the first present, after a resize or the shell).
void copy_changed_rows(Terminal& terminal, TextScreen& screen) {
    cchar_t line[SCREEN_COLUMNS];
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        if ((screen.row_changed & (1u << row)) == 0) continue;
        for (int column = 0; column < SCREEN_COLUMNS; ++column) {
            line[column] = glyph_cell(screen.cells[row][column]);
            terminal.shown[row][column] = screen.cells[row][column];
        }
        // The n-form leaves the cursor where it is, so the bottom-right cell never scrolls.
        mvwadd_wchnstr(stdscr, row, 0, line, SCREEN_COLUMNS);
    }
    screen.row_changed = 0;
}

bool capability_present(const char* text) { return text != nullptr && text != reinterpret_cast<char*>(-1); }

// The terminal's strings the steady present needs, made once when it opens:
// tiparm costs more than all the rest of a present.
struct PresentStrings {
    const char* move = nullptr;    // cup
    const char* bold = nullptr;    // bold, or none
    const char* normal = nullptr;  // sgr0, or none
    char move_to[SCREEN_ROWS][SCREEN_COLUMNS][24];  // cup for every cell
    char column_to[SCREEN_COLUMNS][16];             // hpa for every column, "" for none
    bool normal_video = false;                      // the terminal is known to be in low video
};

PresentStrings present_strings;

void read_present_strings() {
    present_strings.move = tigetstr("cup");
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        for (int column = 0; column < SCREEN_COLUMNS; ++column) {
            char* slot = present_strings.move_to[row][column];
            const char* text = capability_present(present_strings.move) ? tiparm(present_strings.move, row, column) : nullptr;
            const std::size_t length = text != nullptr ? std::strlen(text) : 0;
            if (length == 0 || length >= sizeof present_strings.move_to[row][column]) {
                present_strings.move = nullptr;  // a move this terminal needs more for: ncurses presents
                return;
            }
            std::memcpy(slot, text, length + 1);
        }
    }
    const char* column_move = tigetstr("hpa");
    for (int column = 0; column < SCREEN_COLUMNS; ++column) {
        char* slot = present_strings.column_to[column];
        slot[0] = '\0';
        const char* text = capability_present(column_move) ? tiparm(column_move, column) : nullptr;
        if (text != nullptr && std::strlen(text) < sizeof present_strings.column_to[column]) std::strcpy(slot, text);
    }
    const char* bold = tigetstr("bold");
    const char* normal = tigetstr("sgr0");
    const bool video = capability_present(bold) && capability_present(normal);
    present_strings.bold = video ? bold : nullptr;
    present_strings.normal = video ? normal : nullptr;
}

// The bytes of one steady present: for every cell of a marked row that
// differs from what the terminal shows, a cursor move where the cursor is not
// already, the video attribute where it changes, and the glyph as UTF-8.
struct PresentBytes {
    char text[16384];
    std::size_t length = 0;
    int row = -1, column = -1;  // where the terminal's cursor stands, -1 unknown
    bool bold = false;
};

void add_text(PresentBytes& out, const char* text) {
    const std::size_t length = std::strlen(text);
    if (out.length + length > sizeof out.text) return;
    std::memcpy(out.text + out.length, text, length);
    out.length += length;
}

// The shorter of a move to the column alone (on the same row) and a move to the cell.
void add_move(PresentBytes& out, int row, int column) {
    const char* to_cell = present_strings.move_to[row][column];
    const char* to_column = present_strings.column_to[column];
    const bool same_row = row == out.row && to_column[0] != '\0' && std::strlen(to_column) < std::strlen(to_cell);
    add_text(out, same_row ? to_column : to_cell);
}

void add_cell(PresentBytes& out, int row, int column, Cell cell) {
    if (out.length + 64 > sizeof out.text) return;
    if (row != out.row || column != out.column) add_move(out, row, column);
    const bool bold = (cell.attribute & 0x08) != 0;
    if (present_strings.bold != nullptr && bold != out.bold) {
        add_text(out, bold ? present_strings.bold : present_strings.normal);
        out.bold = bold;
    }
    out.length = static_cast<std::size_t>(put_utf8(out.text + out.length, cp437_to_unicode(cell.code)) - out.text);
    out.row = row;
    out.column = column + 1;
}

// Writes every byte, past interruptions; a terminal gone shows up on its input.
void write_out(const Terminal& terminal, const char* bytes, std::size_t length) {
    std::fflush(terminal.output);  // whatever ncurses left in the stream goes first
    const int fd = fileno(terminal.output);
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

// The present of a running screen, in one write: ncurses sends every cursor
// move as a write of its own, and every write to a pty wakes the terminal's
// program. The bottom-right cell is never written, so the screen never scrolls.
constexpr int REWRITE_GAP = 4;

void write_changed_cells(Terminal& terminal, TextScreen& screen) {
    static PresentBytes out;
    out.length = 0;
    out.row = out.column = -1;
    out.bold = false;
    // After ncurses drew, the terminal's video is whatever it left.
    if (!present_strings.normal_video && present_strings.normal != nullptr) add_text(out, present_strings.normal);
    present_strings.normal_video = true;
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        if ((screen.row_changed & (1u << row)) == 0) continue;
        const int last = row == SCREEN_ROWS - 1 ? SCREEN_COLUMNS - 1 : SCREEN_COLUMNS;
        for (int column = 0; column < last; ++column) {
            const Cell cell = screen.cells[row][column];
            if (same_cell(cell, terminal.shown[row][column])) continue;
            // A few unchanged cells since the last one written cost less
            // written again than a cursor move over them.
            if (out.row == row && column > out.column && column - out.column <= REWRITE_GAP)
                for (int between = out.column; between < column; ++between)
                    add_cell(out, row, between, screen.cells[row][between]);
            add_cell(out, row, column, cell);
            terminal.shown[row][column] = cell;
        }
    }
    screen.row_changed = 0;
    if (out.bold) add_text(out, present_strings.normal);
    write_out(terminal, out.text, out.length);
}

void show_enlarge_request(const Terminal& terminal, int columns) {
    clearok(curscr, TRUE);  // what the terminal shows is not what ncurses last drew
    werase(stdscr);
    mvwaddnstr(stdscr, 0, 0, ENLARGE_REQUEST, columns);
    send_update(terminal);
    present_strings.normal_video = false;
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

char32_t cp437_to_unicode(std::uint8_t code) {
    if (code < 0x20) return LOW_GLYPHS[code];
    if (code < 0x7F) return code;
    return HIGH_GLYPHS[code - 0x7F];
}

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
    SCREEN* screen = newterm(nullptr, terminal.output, stdin);
    if (screen == nullptr) {
        error = std::string("tipo di terminale sconosciuto: ") + type;
        return false;
    }
    set_term(screen);
    // The screen is drawn by moving the cursor; a terminal that cannot would
    // show a heap of characters in place of the screen.
    if (!addresses_cursor()) {
        endwin();
        delscreen(screen);
        error = std::string("il terminale ") + type + " non sa posizionare il cursore";
        return false;
    }
    set_curses_modes();
    build_glyph_cells();
    read_present_strings();
    terminal.curses_screen = screen;
    terminal.input_fd = STDIN_FILENO;
    terminal.open = true;
    terminal.suspended = false;
    terminal.too_small = false;
    terminal.shown_valid = false;
    return true;
}

void terminal_close(Terminal& terminal) {
    if (!terminal.open) return;
    if (!terminal.suspended) endwin();
    delscreen(curses_screen(terminal));
    std::fflush(terminal.output);
    terminal.curses_screen = nullptr;
    terminal.input_fd = -1;
    terminal.open = false;
    terminal.suspended = false;
    terminal.too_small = false;
}

void terminal_present(Terminal& terminal, TextScreen& screen) {
    if (!terminal.open || terminal.suspended) return;
    const int rows = getmaxy(stdscr);
    const int columns = getmaxx(stdscr);
    if (rows < SCREEN_ROWS || columns < SCREEN_COLUMNS) {
        if (!terminal.too_small) show_enlarge_request(terminal, columns);
        terminal.too_small = true;
        return;
    }
    if (terminal.too_small) {
        terminal.too_small = false;
        werase(stdscr);
        screen.row_changed = ALL_ROWS;
        terminal.shown_valid = false;
    }
    if (screen.row_changed == 0) return;
    if (terminal.shown_valid && capability_present(present_strings.move)) {
        write_changed_cells(terminal, screen);
        return;
    }
    screen.row_changed = ALL_ROWS;
    copy_changed_rows(terminal, screen);
    send_update(terminal);
    terminal.shown_valid = true;
    present_strings.normal_video = false;
}

void terminal_read_keys(Terminal& terminal, KeyQueue& keys, TextScreen& screen) {
    if (!terminal.open || terminal.suspended) return;
    bool resized = false;
    wint_t key = 0;
    for (int kind = wget_wch(stdscr, &key); kind != ERR; kind = wget_wch(stdscr, &key)) {
        if (kind == KEY_CODE_YES && key == KEY_RESIZE) {
            resized = true;
        } else if (terminal.too_small) {
            // Keys typed at the enlarge request would answer prompts nobody can see.
        } else if (kind == KEY_CODE_YES) {
            push_curses_key(keys, key);
        } else {
            push_character(keys, key);
        }
    }
    if (!resized) return;
    // A terminal may have reflowed what it showed: draw everything again, or the
    // enlarge request when it is still too small.
    clearok(curscr, TRUE);
    screen.row_changed = ALL_ROWS;
    terminal.shown_valid = false;
    terminal.too_small = false;
    terminal_present(terminal, screen);
}

void terminal_suspend(Terminal& terminal) {
    if (!terminal.open || terminal.suspended) return;
    def_prog_mode();
    endwin();
    std::fflush(terminal.output);
    terminal.suspended = true;
}

void terminal_repaint(Terminal& terminal, TextScreen& screen) {
    if (!terminal.open || terminal.suspended) return;
    clearok(curscr, TRUE);
    screen.row_changed = ALL_ROWS;
    terminal.shown_valid = false;
}

void terminal_resume(Terminal& terminal, TextScreen& screen) {
    if (!terminal.open || !terminal.suspended) return;
    terminal.suspended = false;
    reset_prog_mode();
    // The child wrote over the screen: nothing ncurses remembers of it holds.
    clearok(curscr, TRUE);
    screen.row_changed = ALL_ROWS;
    terminal.shown_valid = false;
    terminal.too_small = false;
    terminal_present(terminal, screen);
}

void terminal_leave_rows(const TextScreen& screen, int first_row, int last_row, std::FILE* out) {
    if (first_row < 1) first_row = 1;
    if (last_row > SCREEN_ROWS) last_row = SCREEN_ROWS;
    char line[SCREEN_COLUMNS * 3 + 1];
    for (int row = first_row; row <= last_row; ++row) {
        int length = SCREEN_COLUMNS;
        while (length > 0 && cp437_to_unicode(screen.cells[row - 1][length - 1].code) == U' ') --length;
        char* end = line;
        for (int column = 0; column < length; ++column) {
            end = put_utf8(end, cp437_to_unicode(screen.cells[row - 1][column].code));
        }
        *end++ = '\n';
        std::fwrite(line, 1, static_cast<std::size_t>(end - line), out);
    }
    std::fflush(out);
}

}  // namespace talvex
