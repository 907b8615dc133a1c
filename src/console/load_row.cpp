/*
 * Formats the channel's load as one line of text and draws it over the whole width of its row.
 */
#include "console/load_row.h"

#include <cstdio>

#include "console/main_screen.h"

namespace talvex {

std::size_t load_row_text(const LoadFigures& figures, char (&text)[LOAD_TEXT_SIZE]) {
    const int length =
        std::snprintf(text, LOAD_TEXT_SIZE, "Canale: %u%% occupato  %u pkt/min  %u stazioni  %u ripetizioni/min",
                      figures.busy_percent, figures.frames, figures.stations, figures.collisions);
    if (length < 0) return 0;
    // snprintf returns the length the whole text needs: 130 would mean 127 characters and the NUL
    // were stored.
    return static_cast<std::size_t>(length) < LOAD_TEXT_SIZE ? static_cast<std::size_t>(length) : LOAD_TEXT_SIZE - 1;
}

void draw_load_row(TextScreen& screen, const char* text, std::size_t length) {
    select_full_screen(screen);
    lowvideo(screen);
    const std::size_t shown = length < LOAD_WIDTH ? length : LOAD_WIDTH;
    gotoxy(screen, LOAD_COLUMN, LOAD_ROW);
    cput_glyphs(screen, text, shown);
    // After a 60-character text in columns 2 to 61, blanks run to column 79 and spare the border
    // at 80.
    for (std::size_t column = shown; column < LOAD_WIDTH; ++column) putch(screen, ' ');
    select_full_screen(screen);
}

}  // namespace talvex
