// The terminal presenter: shows the TextScreen on the user's terminal and
// turns the terminal's keys into DOS key codes.
//
// ncursesw sets the terminal up, reads its keys and gives the terminal back;
// the cells go out through the steady update (text_presenter.h), with the
// terminal's own strings. Every CP437 code is drawn as its Unicode glyph, so no
// cell can reach the terminal as a control character; high video is drawn
// bold. A terminal smaller than 80x25 gets a one-line request to enlarge it,
// and the screen comes back when it is large enough. The whole screen is drawn
// again after anything that may have touched the terminal: a resize, a child
// process, a stop and continue (Ctrl-Z and fg), another drawing. The screen
// goes to standard output, or, when standard output carries something else (a
// recording written to a pipe), to the controlling terminal, /dev/tty.
// ncurses and terminfo appear in this unit only.
#pragma once

#include <cstdio>
#include <string>

#include "platform/console/keys.h"
#include "platform/console/text_presenter.h"
#include "platform/console/text_screen.h"

namespace talvex {

struct Terminal {
    bool open = false;
    bool suspended = false;           // left for a child process (the shell)
    bool too_small = false;           // showing the enlarge request instead of the screen
    int input_fd = -1;                // the fd to poll for keys
    void* curses_screen = nullptr;    // ncurses' SCREEN, kept opaque so no other unit sees curses
    TextPresenterShown shown;         // what the terminal shows, for the update to send only what differs
    std::string update_bytes;         // the bytes of one update, kept to spare an allocation per present
    std::FILE* output = nullptr;      // where the screen goes: standard output or /dev/tty; kept after close
    std::FILE* own_output = nullptr;  // /dev/tty when the terminal opened it; closed with the Terminal
    // The screen's updates go out on a descriptor of their own that never
    // blocks: the terminal opened again, so the user's shell, which shares
    // standard output, never sees it non-blocking. -1 where it could not be
    // opened (the updates then go to `output`, which may block).
    int update_fd = -1;
    // What the terminal has not taken yet of the last update (Ctrl-S, a
    // stalled SSH session, a pane nobody reads). Only one update waits: the
    // next is worked out once this one is gone, from what the terminal shows
    // then to the screen as it is then, so the states in between are skipped.
    std::string waiting;
    std::size_t waiting_sent = 0;
    bool stalled = false;  // the terminal took nothing within the last restore's bound: nothing more is written

    Terminal() = default;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal();
};

// Standard input is a terminal, and so is standard output, or, when standard
// output is taken for something else, the controlling terminal can be opened.
bool terminal_available(bool standard_output_taken = false);
// Picks a UTF-8 character type when the user's locale has none, then starts
// ncurses on standard output (on /dev/tty when `standard_output_taken`).
// False, with the reason in `error`, when it cannot.
bool terminal_open(Terminal& terminal, std::string& error, bool standard_output_taken = false);
// Gives the terminal back as it was found, within TERMINAL_RESTORE_MS
// whatever the terminal does. Safe to call twice.
void terminal_close(Terminal& terminal);
// Sends, in one write that never blocks, the cells of the changed rows of
// `screen` that differ from what the terminal shows (every cell after a
// resize, a resume or a stop). What the terminal does not take waits for it
// (terminal_send_waiting); while it waits no new update is made, and the
// rows changed meanwhile go out once it is gone.
void terminal_present(Terminal& terminal, TextScreen& screen);
// The descriptor to wait on for the terminal to take output again while an
// update waits for it; -1 when nothing waits.
int terminal_output_waiting_fd(const Terminal& terminal);
// Hands the terminal what it takes now of the update that waits, never
// blocking; true when nothing waits any more.
bool terminal_send_waiting(Terminal& terminal);
// Does an update still wait for the terminal to take it? Nothing new is made meanwhile.
bool terminal_busy(const Terminal& terminal);
// Sends `bytes` of another drawing on the terminal (the sixel map) the way
// the screen's updates go: they become the update that waits, never blocking.
// Called only while the terminal is not busy.
void terminal_send_drawing(Terminal& terminal, const std::string& bytes);
// How long the end gives a terminal that takes no output to take the last
// screen and the restore of its modes; past that the modes are restored
// without writing, and nothing more is written to it.
constexpr int TERMINAL_RESTORE_MS = 1000;
// Reads every key waiting, without blocking, into `keys` (extended keys as 0 and
// the scan code); handles a resize on the way. Keys typed while the terminal is
// too small to show the screen are dropped.
void terminal_read_keys(Terminal& terminal, KeyQueue& keys, TextScreen& screen);
// Something else drew on the terminal (the map as sixel images): the next
// present clears it and draws the whole screen again.
void terminal_repaint(Terminal& terminal, TextScreen& screen);
// Leaves ncurses for a child process that uses the terminal, and comes back.
void terminal_suspend(Terminal& terminal);
void terminal_resume(Terminal& terminal, TextScreen& screen);
// After terminal_close: writes rows first..last (1-based, clamped to the screen)
// of `screen` to `out` (the terminal's output) as UTF-8 lines without
// trailing blanks, so that a final screen stays on the terminal.
void terminal_leave_rows(const TextScreen& screen, int first_row, int last_row, std::FILE* out = stdout);

}  // namespace talvex
