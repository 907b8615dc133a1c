// Row 15 of the link box: the channel's load over the last minute,
// "Canale: 23% occupato  41 pkt/min  12 stazioni  2 ripetizioni/min".
// The text is made apart from its drawing, so the screen and standard error
// say the same words.
#pragma once

#include <cstddef>

#include "links/channel_load.h"
#include "platform/console/text_screen.h"

namespace talvex {

constexpr int LOAD_ROW = 15;
constexpr int LOAD_COLUMN = 2;
constexpr int LOAD_WIDTH = 78;  // up to column 79, inside the box
constexpr std::size_t LOAD_TEXT_SIZE = 128;

// The load's words into `text` (NUL-ended, cut to LOAD_TEXT_SIZE); their length.
std::size_t load_row_text(const LoadFigures& figures, char (&text)[LOAD_TEXT_SIZE]);
// Row 15 anew: `text` in low video from LOAD_COLUMN, blanks after it to the
// box's right side; the full-screen window is selected after.
void draw_load_row(TextScreen& screen, const char* text, std::size_t length);

}  // namespace talvex
