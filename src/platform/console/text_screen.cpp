// The text screen: cells in memory, written the way the DOS console wrote them.
//
// The cursor is kept relative to the window in force and always lies inside
// it. Writing a glyph advances it; at the window's last column it moves on to
// column 1 of the next row at once, and past the last row the window scrolls
// up by one, so the cursor never stands outside the window. Every row a write
// touches gets its bit in `row_changed`; the presenter copies only those rows.
#include "platform/console/text_screen.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace talvex {

namespace {

constexpr std::uint32_t ALL_ROWS = (1u << SCREEN_ROWS) - 1;
constexpr std::uint8_t CODE_BEL = 0x07;
constexpr std::uint8_t CODE_BS = 0x08;
constexpr std::uint8_t CODE_LF = 0x0A;
constexpr std::uint8_t CODE_CR = 0x0D;

int window_width(const TextScreen& screen) { return screen.window.right - screen.window.left + 1; }
int window_height(const TextScreen& screen) { return screen.window.bottom - screen.window.top + 1; }

void mark_row(TextScreen& screen, int row_index) { screen.row_changed |= 1u << row_index; }

// Marks full-screen rows first..last (0-based, inclusive).
void mark_rows(TextScreen& screen, int first, int last) {
    screen.row_changed |= ((1u << (last + 1)) - 1) & ~((1u << first) - 1);
}

// Fills `count` cells from `from` with blanks in `attribute`.
void fill_blank(Cell* from, int count, std::uint8_t attribute) {
    for (int i = 0; i < count; ++i) from[i] = Cell{' ', attribute};
}

// Moves the window's rows up by one and blanks its bottom row in the current attribute.
void scroll_window_up(TextScreen& screen) {
    const ConsoleWindow& w = screen.window;
    const int left = w.left - 1;
    const std::size_t row_bytes = static_cast<std::size_t>(window_width(screen)) * sizeof(Cell);
    for (int row = w.top - 1; row < w.bottom - 1; ++row) {
        std::memmove(&screen.cells[row][left], &screen.cells[row + 1][left], row_bytes);
    }
    fill_blank(&screen.cells[w.bottom - 1][left], window_width(screen), screen.attribute);
    mark_rows(screen, w.top - 1, w.bottom - 1);
}

// Down one row inside the window, scrolling it when the cursor is on its last row.
void line_feed(TextScreen& screen) {
    if (screen.cursor_y < window_height(screen)) {
        ++screen.cursor_y;
    } else {
        scroll_window_up(screen);
    }
}

// Writes up to `count` bytes as glyphs, a run of cells at a time: each run ends
// at the window's last column, where the cursor moves on to the next row.
void write_glyph_run(TextScreen& screen, const std::uint8_t* bytes, std::size_t count) {
    const int width = window_width(screen);
    while (count > 0) {
        const int room = width - screen.cursor_x + 1;
        const int run = count < static_cast<std::size_t>(room) ? static_cast<int>(count) : room;
        const int row = screen.window.top - 1 + screen.cursor_y - 1;
        // The codes cannot overlap the cells; saying so lets the copy run wide.
        Cell* __restrict cell = &screen.cells[row][screen.window.left - 1 + screen.cursor_x - 1];
        const std::uint8_t* __restrict codes = bytes;
        const std::uint8_t attribute = screen.attribute;
        for (int i = 0; i < run; ++i) {
            cell[i].code = codes[i];
            cell[i].attribute = attribute;
        }
        mark_row(screen, row);
        bytes += run;
        count -= static_cast<std::size_t>(run);
        if (run == room) {
            screen.cursor_x = 1;
            line_feed(screen);
        } else {
            screen.cursor_x += run;
        }
    }
}

bool is_console_control(std::uint8_t code) {
    return code == CODE_BEL || code == CODE_BS || code == CODE_LF || code == CODE_CR;
}

}  // namespace

void screen_init(TextScreen& screen) {
    for (auto& row : screen.cells) fill_blank(row, SCREEN_COLUMNS, LOW_VIDEO);
    screen.window = ConsoleWindow{1, 1, SCREEN_COLUMNS, SCREEN_ROWS};
    screen.cursor_x = 1;
    screen.cursor_y = 1;
    screen.attribute = LOW_VIDEO;
    screen.row_changed = ALL_ROWS;
}

void window(TextScreen& screen, int left, int top, int right, int bottom) {
    if (left < 1) left = 1;
    if (top < 1) top = 1;
    if (right > SCREEN_COLUMNS) right = SCREEN_COLUMNS;
    if (bottom > SCREEN_ROWS) bottom = SCREEN_ROWS;
    if (left > right || top > bottom) return;
    screen.window = ConsoleWindow{left, top, right, bottom};
    screen.cursor_x = 1;
    screen.cursor_y = 1;
}

void gotoxy(TextScreen& screen, int x, int y) {
    if (x < 1 || y < 1 || x > window_width(screen) || y > window_height(screen)) return;
    screen.cursor_x = x;
    screen.cursor_y = y;
}

int wherex(const TextScreen& screen) { return screen.cursor_x; }
int wherey(const TextScreen& screen) { return screen.cursor_y; }

void clrscr(TextScreen& screen) {
    const ConsoleWindow& w = screen.window;
    for (int row = w.top - 1; row < w.bottom; ++row) {
        fill_blank(&screen.cells[row][w.left - 1], window_width(screen), screen.attribute);
    }
    mark_rows(screen, w.top - 1, w.bottom - 1);
    screen.cursor_x = 1;
    screen.cursor_y = 1;
}

void highvideo(TextScreen& screen) { screen.attribute = HIGH_VIDEO; }
void lowvideo(TextScreen& screen) { screen.attribute = LOW_VIDEO; }

void putch(TextScreen& screen, std::uint8_t code) {
    switch (code) {
        case CODE_BEL: return;
        case CODE_BS:
            if (screen.cursor_x > 1) --screen.cursor_x;
            return;
        case CODE_LF: line_feed(screen); return;
        case CODE_CR: screen.cursor_x = 1; return;
        default: write_glyph_run(screen, &code, 1); return;
    }
}

void cputs(TextScreen& screen, const char* text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
    while (*bytes != 0) {
        std::size_t run = 0;
        while (bytes[run] != 0 && !is_console_control(bytes[run])) ++run;
        if (run > 0) {
            write_glyph_run(screen, bytes, run);
            bytes += run;
        } else {
            putch(screen, *bytes++);
        }
    }
}

void cprintf(TextScreen& screen, const char* format, ...) {
    // Every text the program formats fits the first buffer; a longer one is
    // formatted again into one of its own size rather than cut short.
    char buffer[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof buffer) {
        va_end(again);
        cputs(screen, buffer);
        return;
    }
    std::vector<char> large(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, again);
    va_end(again);
    cputs(screen, large.data());
}

void cput_glyphs(TextScreen& screen, const char* bytes, std::size_t count) {
    write_glyph_run(screen, reinterpret_cast<const std::uint8_t*>(bytes), count);
}

void gettext(const TextScreen& screen, ScreenSave& save) {
    std::memcpy(save.cells, screen.cells, sizeof save.cells);
}

void puttext(TextScreen& screen, const ScreenSave& save) {
    std::memcpy(screen.cells, save.cells, sizeof screen.cells);
    screen.row_changed = ALL_ROWS;
}

Cell screen_cell(const TextScreen& screen, int column, int row) {
    if (column < 1 || row < 1 || column > SCREEN_COLUMNS || row > SCREEN_ROWS) {
        return Cell{' ', LOW_VIDEO};
    }
    return screen.cells[row - 1][column - 1];
}

void screen_row_text(const TextScreen& screen, int row, char out[SCREEN_COLUMNS + 1]) {
    out[0] = '\0';
    if (row < 1 || row > SCREEN_ROWS) return;
    for (int column = 0; column < SCREEN_COLUMNS; ++column) {
        out[column] = static_cast<char>(screen.cells[row - 1][column].code);
    }
    out[SCREEN_COLUMNS] = '\0';
}

}  // namespace talvex
