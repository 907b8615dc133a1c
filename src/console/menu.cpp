/*
 * Turns key presses into menu commands and draws the menu window, its questions and the
 * full-screen messages. read_menu_key returns at once when no key waits, while the two questions
 * and the failed-shell message block in getch. Drawing in the menu window starts with
 * select_menu_window, because the coordinates count from that window's corner. draw_menu,
 * show_capture_state and show_link_info select the full screen again at the end; ask_leave_kiss,
 * and ask_exit when the answer is yes, return with the menu window still selected.
 */
#include "console/menu.h"

#include <cstring>
#include <string>

#include "ax25/ax25.h"
#include "console/main_screen.h"

namespace talvex {
namespace {

// Column and row count inside the menu window, which is 43 columns by 7 rows, so row 7 is its
// last.
struct MenuLine {
    int column;
    int row;
    const char* text;
};

constexpr MenuLine MENU_LINES[] = {
    {7, 1, "(n) info sul link n"},  {7, 2, "(C)apture"},       {7, 3, "(A)nalisi buffer"},
    {7, 4, "(D)os Shell"},          {7, 5, "(V)ista grafica"}, {7, 6, "Esce (S)alvando il log attuale"},
    {7, 7, "(E)sce senza salvare"},
};

struct CommandKey {
    std::uint8_t code;
    MenuCommand command;
};

// Codes are matched exactly, so the letters count in lower case only. '?' is code 63, which is
// also the scan code of F5: that is how F5 brings the menu back.
constexpr CommandKey COMMAND_KEYS[] = {
    {'s', MenuCommand::exit_saving},    {'e', MenuCommand::exit_discarding}, {'?', MenuCommand::redraw_menu},
    {'c', MenuCommand::toggle_capture}, {'a', MenuCommand::analysis},        {'d', MenuCommand::dos_shell},
    {'v', MenuCommand::graphic_view},   {'h', MenuCommand::stations_heard}, {'q', MenuCommand::link_quality},
};

constexpr const char* SHELL_BANNER = "Batti <exit> per tornare a TALVEX.....\n\n\n";

struct ErrorLine {
    int row;
    const char* text;
};

constexpr ErrorLine DECODING_ERROR_LINES[] = {
    {10, "ERRORI DI DECODIFICA..."},
    {12, "Programma terminato in modo anomalo."},
    {14, "Probabilmente il TNC non e' in KISS mode (o comunque"},
    {15, "Qualche suo parametro e' male impostato),"},
    {16, "oppure la Tbaud TNC - Computer e' troppo elevata."},
    {17, "Controllare."},
};

// An extended key arrives as 0 and then its scan code. Both are taken here, or the scan code would
// be read next as a key of its own. The result no longer tells the two kinds apart: F1 gives 59,
// the same as ';'.
std::uint8_t read_key_code(Host& host) {
    const std::uint8_t code = getch(host);
    return code == 0 ? getch(host) : code;
}

void show_side(TextScreen& screen, int row, const char* callsign, unsigned sent) {
    gotoxy(screen, 10, row);
    // The limit of nine is needed for side A, whose callsign is followed by the rest of the pair
    // text and not by a NUL.
    cput_glyphs(screen, callsign, strnlen(callsign, 9));
    cprintf(screen, " ha inviato %3d I", static_cast<int>(sent));
}

// Text written the way standard output wrote it on the screen: a line feed
// also returns to column 1.
void write_as_standard_output(TextScreen& screen, const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '\n') putch(screen, '\r');
        putch(screen, static_cast<std::uint8_t>(*c));
    }
}

// The interpreter's name stands where the DOS message named COMMAND.COM.
std::string shell_not_found_message() {
    return host_shell_path() + " non trovato.\n\nPremere F1 per proseguire\n\n";
}

}  // namespace

MenuKey read_menu_key(Host& host, std::uint8_t link_count, std::uint16_t captured_frames) {
    MenuKey key;
    // getch would wait for a key, so an empty queue is answered before it is reached.
    if (!kbhit(host)) return key;
    const std::uint8_t code = read_key_code(host);
    if (code >= '0' && code <= '9') {
        // With 3 links '0' to '2' ask for a link's details, and '3' returns the key as it was
        // initialised.
        if (code - '0' < link_count) key = {MenuCommand::link_info, static_cast<std::uint8_t>(code - '0')};
        return key;
    }
    for (const CommandKey& entry : COMMAND_KEYS)
        if (entry.code == code) key.command = entry.command;
    // Analysis needs at least one captured frame; without any the key does nothing.
    if (key.command == MenuCommand::analysis && captured_frames == 0) key.command = MenuCommand::none;
    return key;
}

void draw_menu(TextScreen& screen, bool capture_on) {
    select_menu_window(screen);
    clrscr(screen);
    for (const MenuLine& line : MENU_LINES) {
        gotoxy(screen, line.column, line.row);
        cputs(screen, line.text);
    }
    gotoxy(screen, MENU_STATE_COLUMN, 2);
    cputs(screen, capture_on ? "ON " : "OFF");
    select_full_screen(screen);
}

void show_capture_state(TextScreen& screen, bool capture_on) {
    select_menu_window(screen);
    gotoxy(screen, MENU_STATE_COLUMN, 2);
    // The window is not cleared here, so "ON " carries a blank to cover the last letter of "OFF".
    cputs(screen, capture_on ? "ON " : "OFF");
    select_full_screen(screen);
}

void show_link_info(TextScreen& screen, const LinkRecord& record) {
    select_menu_window(screen);
    clrscr(screen);
    show_side(screen, 2, record.pair, record.sent_a);
    show_side(screen, 3, record.pair + SIDE_B_OFFSET, record.sent_b);
    gotoxy(screen, 9, 4);
    cputs(screen, "connessione: ");
    const DigiNode* first = record.digipeaters.get();
    if (first == nullptr) {
        cputs(screen, "diretta");
    } else {
        cputs(screen, "via ");
        cput_glyphs(screen, first->callsign.text, std::strlen(first->callsign.text));
        // The first digipeater follows "via " directly. The others go on the next row, each after
        // a blank; with only one, print_digipeaters gets null and prints nothing.
        gotoxy(screen, 4, 5);
        print_digipeaters(screen, first->next.get());
    }
    gotoxy(screen, 13, 7);
    cputs(screen, "Battere F5 per il menu");
    select_full_screen(screen);
}

// Only 's' confirms. Any other answer redraws the menu over the question, which is all capture_on
// is needed for.
bool ask_exit(Host& host, bool save_log, bool capture_on) {
    TextScreen& screen = host.screen;
    select_menu_window(screen);
    clrscr(screen);
    gotoxy(screen, 3, 3);
    cputs(screen,
          save_log ? "Esco salvando il log attuale (S/N)?" : "Esco senza salvare il log attuale (S/N)?");
    // One getch: an extended key's leading 0 cancels, its scan code stays queued.
    if (getch(host) == 's') return true;
    select_menu_window(screen);
    clrscr(screen);
    draw_menu(screen, capture_on);
    return false;
}

bool ask_leave_kiss(Host& host) {
    TextScreen& screen = host.screen;
    select_menu_window(screen);
    clrscr(screen);
    gotoxy(screen, 3, 3);
    cputs(screen, "Lascio  il  TNC in KISS mode (K)");
    gotoxy(screen, 3, 5);
    cputs(screen, "o lo riporto in modo normale (N) ?   ");
    // Only 'n' gives true, for taking the TNC out of KISS mode; any other key keeps it there.
    const bool leave = getch(host) == 'n';
    select_menu_window(screen);
    clrscr(screen);
    return leave;
}

int run_dos_shell(Host& host, ScreenSave& screen_save) {
    TextScreen& screen = host.screen;
    select_full_screen(screen);
    // The copy has to be taken before clrscr. It is not put back here, so the caller holds the old
    // screen in screen_save.
    gettext(screen, screen_save);
    clrscr(screen);
    // The banner also stands on the saved-away screen, where a failed start shows it.
    write_as_standard_output(screen, SHELL_BANNER);
    int result = host_run_shell(host, SHELL_BANNER);
    const std::string not_found = shell_not_found_message();
    // -1 stands for a shell that did not start. The message is written again after each key other
    // than F1, and F1 turns the result into 0, so the caller does not see -1.
    while (result == -1) {
        write_as_standard_output(screen, not_found.c_str());
        if (read_key_code(host) == SCAN_F1) result = 0;
    }
    clrscr(screen);
    return result;
}

void show_decoding_error(TextScreen& screen) {
    select_full_screen(screen);
    clrscr(screen);
    for (const ErrorLine& line : DECODING_ERROR_LINES) {
        gotoxy(screen, 1, line.row);
        cputs(screen, line.text);
    }
    // Leaves the cursor below the last message row, 17, so text written next does not run over it.
    gotoxy(screen, 1, 22);
}

}  // namespace talvex
