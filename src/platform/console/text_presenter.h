// The steady update of the terminal: from what the terminal shows and what the
// TextScreen holds, the bytes that bring the one to the other.
//
// The update touches nothing outside its arguments: the terminal's strings are
// read once from terminfo and handed in as a plain record, so the bytes of an
// update depend on the cells and that record alone. Every cell that differs
// is in the bytes, however many there are, and `shown` records exactly what
// the bytes leave on the terminal. Every CP437 code goes out as its Unicode
// glyph, so no cell reaches the terminal as a control character.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console/text_screen.h"

namespace talvex {

// The terminal's own strings as terminfo holds them: parameters and padding
// (`$<5>`) still in them, "" for what the terminal lacks.
struct TerminalStrings {
    std::string cursor_address;     // cup
    std::string column_address;     // hpa
    std::string clear_screen;       // clear: blanks the screen and homes the cursor
    std::string bold;               // bold
    std::string normal;             // sgr0
    std::string margins_off;        // rmam
    std::string margins_on;         // smam
    bool auto_margins = false;      // am: writing the last column moves on, and at the bottom-right scrolls
    bool no_pad_character = false;  // npc: padding would be a sleep, not bytes
};

// The bytes the update sends, made once from the TerminalStrings: every move
// with its parameters put in and its padding turned by tputs into the delay
// bytes the terminal needs (or none), never a literal `$<N>`.
struct TextPresenterStrings {
    std::string move_to[SCREEN_ROWS][SCREEN_COLUMNS];  // cup of every cell
    std::string column_to[SCREEN_COLUMNS];             // hpa of every column, "" for none
    std::string clear_screen;
    std::string bold;  // "" with `normal` "" when the terminal has no way to show high video
    std::string normal;
    std::string before_bottom_right;  // around the bottom-right cell, so that it never scrolls
    std::string after_bottom_right;
    bool bottom_right_writable = false;  // false: the bottom-right cell is never written
};

// What the terminal shows, as far as the presenter knows.
struct TextPresenterShown {
    Cell cells[SCREEN_ROWS][SCREEN_COLUMNS] = {};
    bool known = false;        // false: anything may be on the terminal; the next update clears it first
    bool video_known = false;  // the terminal is known to be in low video
};

// The TextPresenterStrings of `terminal`, padded for the line speed of the
// terminal terminfo is set up for (none: no delay bytes); false when it cannot
// address the cursor (no cup, or one whose parameters cannot be put in).
bool text_presenter_strings_make(const TerminalStrings& terminal, TextPresenterStrings& out);

// Appends to `bytes` what brings the terminal from `shown` to `wanted`: for
// each row marked in `rows` (bit r: row r, 0-based; every row when `shown` is
// not known, after a clear), the cells that differ, each with a cursor move
// where the cursor is not already and the video where it changes; the update
// ends in low video. `shown` becomes what the bytes leave on the terminal.
// Nothing is appended when nothing differs.
void text_presenter_update(TextPresenterShown& shown, const Cell (&wanted)[SCREEN_ROWS][SCREEN_COLUMNS],
                           std::uint32_t rows, const TextPresenterStrings& strings, std::string& bytes);

// The terminal may show anything now (a resize, a child process, a stop): the
// next update clears it and draws every cell.
void text_presenter_forget(TextPresenterShown& shown);

// The Unicode character shown for a CP437 code (all 256 are printable glyphs).
char32_t cp437_to_unicode(std::uint8_t code);
// Appends the UTF-8 form of `character` to `out`.
void text_presenter_put_utf8(std::string& out, char32_t character);

}  // namespace talvex
