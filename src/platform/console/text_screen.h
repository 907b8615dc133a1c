// The 80x25 text screen the program draws on, kept in memory.
//
// Every cell holds a code of the PC character set (code page 437) and a video
// attribute. Drawing works as the DOS text console did: 1-based windows, a
// cursor relative to the window in force, writing at a window's last column
// moves on to the next row and writing past its last row scrolls the window up
// by one. Nothing here touches the terminal; the presenter copies the cells out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvex {

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr std::uint8_t LOW_VIDEO = 0x07;
constexpr std::uint8_t HIGH_VIDEO = 0x0F;

struct Cell {
    std::uint8_t code;       // CP437 code, shown as its glyph whatever its value
    std::uint8_t attribute;  // LOW_VIDEO or HIGH_VIDEO
};

// A window in full-screen coordinates, 1-based and inclusive.
struct ConsoleWindow {
    int left;
    int top;
    int right;
    int bottom;
};

struct TextScreen {
    Cell cells[SCREEN_ROWS][SCREEN_COLUMNS];
    ConsoleWindow window;       // the window in force
    int cursor_x;               // 1-based column inside the window
    int cursor_y;               // 1-based row inside the window
    std::uint8_t attribute;     // attribute of the next cells written
    std::uint32_t row_changed;  // bit r set: row r (0-based) changed since the presenter last looked
};

// The whole screen, characters and attributes, as gettext/puttext copy it.
struct ScreenSave {
    Cell cells[SCREEN_ROWS][SCREEN_COLUMNS];
};

// Blank screen in low video, full-screen window, cursor at (1, 1).
void screen_init(TextScreen& screen);

// Selects a window (clamped to the screen; an empty one is refused) and homes the cursor.
void window(TextScreen& screen, int left, int top, int right, int bottom);
// Moves the cursor inside the window; a position outside it is ignored.
void gotoxy(TextScreen& screen, int x, int y);
int wherex(const TextScreen& screen);
int wherey(const TextScreen& screen);
// Clears the window with the current attribute and homes the cursor.
void clrscr(TextScreen& screen);
void highvideo(TextScreen& screen);
void lowvideo(TextScreen& screen);

// Writes one code: BEL is ignored, BS moves left, LF moves down (scrolling at
// the last row), CR goes to column 1; every other code is written as a glyph.
void putch(TextScreen& screen, std::uint8_t code);
// putch for every byte of a NUL-terminated text of the program's own.
void cputs(TextScreen& screen, const char* text);
// printf-style formatting into the window, then cputs.
void cprintf(TextScreen& screen, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes `count` bytes as glyphs, never as control codes: the form for every
// text that came from the radio.
void cput_glyphs(TextScreen& screen, const char* bytes, std::size_t count);

// Copies the whole screen out and back in (columns 1-80, rows 1-25).
void gettext(const TextScreen& screen, ScreenSave& save);
void puttext(TextScreen& screen, const ScreenSave& save);

// Reads one cell, 1-based full-screen coordinates; for tests and the presenter.
Cell screen_cell(const TextScreen& screen, int column, int row);
// The codes of one full-screen row as text (codes kept as they are); for tests.
void screen_row_text(const TextScreen& screen, int row, char out[SCREEN_COLUMNS + 1]);

}  // namespace talvex
