// The main screen: the frame of box characters, the link table with its
// headings, the packet window, the menu window's place, and row 25 with the
// date, the state of the line and the clock.
#pragma once

#include <cstdint>

#include "ax25/ax25.h"
#include "links/link_table.h"
#include "platform/console/text_screen.h"
#include "platform/host/clock.h"
#include "platform/text/text_line.h"

namespace talvex {

constexpr int LINK_FIRST_ROW = 4;       // slot n on row n + 4
constexpr int LINE_STATUS_COLUMN = 14;  // row 25, between the date and the clock
constexpr int LINE_STATUS_WIDTH = 59;   // up to column 72
constexpr int CLOCK_COLUMN = 75;
constexpr int CLOCK_ROW = 25;

// The date and the time of day last drawn on row 25. The clock can be set
// by any step (exactly some hours, a month to the same day), so the whole
// date and the hour take part, not the day and the minute alone; a day of 0
// and an hour of 0xFF mean nothing drawn yet.
struct ClockShown {
    DateStamp shown_date{0, 0, 0};
    std::uint8_t shown_hour = 0xFF;
    std::uint8_t shown_minute = 0xFF;
};

void select_full_screen(TextScreen& screen);
void select_packet_window(TextScreen& screen);
void select_menu_window(TextScreen& screen);

// The frame and the column headings, on a cleared screen.
void draw_main_frame(TextScreen& screen);
// One link row from the slot's record; nothing for an empty slot. Every field
// is cleared up to the next field's column before it is written, so no digit
// of a longer number written earlier stays beside a shorter one.
void draw_link_row(TextScreen& screen, const LinkTable& table, std::uint8_t slot);
// The frame's line at the bottom of the packet window, the older ones scrolled up.
void print_packet_line(TextScreen& screen, const DecodedFrame& frame);
// The drawing of frames worked off in a backlog, put off until the backlog
// gives the loop back: a flood works thousands of frames between two looks at
// the screen, and only the rows and the packet lines shown then need drawing.
// The packet window keeps its newest lines: the lines before them would be
// scrolled off by them anyway.
constexpr int PACKET_WINDOW_ROWS = 5;
constexpr int DEFERRED_PACKET_LINES = PACKET_WINDOW_ROWS;  // the newest lines, one a row
struct DeferredDraws {
    std::uint16_t link_rows = 0;  // bit n: slot n's row is to be drawn
    TextLine packet_lines[DEFERRED_PACKET_LINES];  // the newest lines, a ring
    std::uint8_t packet_count = 0;  // lines waiting, at most DEFERRED_PACKET_LINES of them kept
    std::uint8_t packet_next = 0;   // where the ring takes the next line
};
void defer_link_row(DeferredDraws& draws, std::uint8_t slot);
void defer_packet_line(DeferredDraws& draws, const DecodedFrame& frame);
// Draws what was put off, as drawing every frame in its turn would have left
// the screen, and forgets it.
void draw_deferred(TextScreen& screen, const LinkTable& table, DeferredDraws& draws);
inline bool draws_deferred(const DeferredDraws& draws) { return draws.link_rows != 0 || draws.packet_count != 0; }
// The frame's line as print_packet_line writes it: two blanks, source, "->",
// destination, the kind and, by kind, the sequence numbers and the type. The
// first blank fills the window's last cell; the rest is the new bottom row.
void packet_line_text(TextLine& line, const DecodedFrame& frame);
// The new bottom row alone: packet_line_text without its first blank.
void packet_row_text(TextLine& line, const DecodedFrame& frame);
// Prints " %s" for the node and every one after it, as glyphs, into the window in force.
void print_digipeaters(TextScreen& screen, const DigiNode* node);
// Draws the date when it differs in any part from the one shown, and the
// clock when its hour or minute does (or when nothing was drawn yet).
void update_clock(TextScreen& screen, ClockShown& shown, const Now& now, int column, int row);
// Row 25 between the date and the clock: `text` in high video, or blank for none.
void draw_line_status(TextScreen& screen, const char* text);

}  // namespace talvex
