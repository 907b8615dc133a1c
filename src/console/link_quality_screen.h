// The quality of the ten links, over the whole screen: a title row, the
// column headings, two rows a link of the table (one a direction: the frames
// that side sent), a row that says what the columns are, and row 25.
//
//   DA         A           I  BYTE  RIP SALT REJ SREJ RNR POLL   ACK   MAX B/MIN
//   0: N0CALL   ->N1CALL-5   12   840    1    0    0    0    0    2  1.2s  3.4s   520
//      N1CALL-5 ->N0CALL      3    60    0    0    0    0    0    0  0.8s  0.8s
//
// ACK and MAX are the mean and the greatest time from an I frame to the
// first frame of the other side that acknowledged it ("-" before any);
// B/MIN the information bytes a minute, both ways, while the link has been
// active. The callsigns come from the link table's pair text, already printable.
#pragma once

#include "links/link_quality.h"
#include "links/link_table.h"
#include "platform/console/text_screen.h"

namespace talvex {

constexpr const char* LINK_QUALITY_TITLE = "Qualita' dei link";
constexpr int LINK_QUALITY_FIRST_ROW = 3;

// The whole screen on a cleared screen, the cursor at (80, 25).
void draw_link_quality_screen(TextScreen& screen, const LinkTable& links, const LinkQualityTable& quality);

}  // namespace talvex
