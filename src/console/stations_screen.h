// The list of the stations heard, over the whole screen: a title row with
// how many there are, the order and the page, the column headings, one
// station a row, the whole path of the station under the cursor on rows 23
// and 24, and row 25 with the keys. Two sets of columns, Tab between them:
//
//   STAZIONE   FRAME     BYTE DALLE ALLE  PROTOC. VIA               TESTO
//   N0CALL-9      12      840 10:20 10:31  AX-25  WIDE1-1*,WIDE2-1  !4237.14N/07120.
//
//   STAZIONE  DESTINAZ. PORTA  FRAME      I      S      U RIPETUTI     BYTE  ALLE
//   N0CALL-9  APZ010        0     12      0      0     12        0      840 10:31
//
// The rows go by the last heard (the most recent first), by callsign, or by
// frames (the most first); 'o' takes the next order. A path longer than its
// column is shortened in the middle, ".." where hops were left out, so the
// hop marked '*' (the last that repeated the frame) and the last hop stay in
// sight. A time of another day than today's shows its day and month instead
// (20/12). Everything of a station that came from the radio is written as
// printable ASCII: a callsign character that is not is '?', and the text
// was kept printable by the table.
#pragma once

#include <cstdint>
#include <string>

#include "ax25/ax25.h"
#include "links/stations.h"
#include "platform/console/text_screen.h"
#include "platform/host/clock.h"

namespace talvex {

constexpr const char* STATIONS_TITLE = "Stazioni ascoltate";
constexpr int STATIONS_FIRST_ROW = 3;
constexpr int STATIONS_PAGE_ROWS = 20;  // rows 3 to 22
constexpr int STATIONS_PATH_ROW = 23;   // rows 23 and 24: the cursor's station's whole path
constexpr int STATIONS_PATH_WIDTH = 17;
constexpr std::uint8_t STATIONS_ORDER_KEY = 'o';
constexpr std::uint8_t STATIONS_COLUMNS_KEY = '\t';

enum class StationsOrder : std::uint8_t {
    last_heard,  // the most recent first
    callsign,    // as the texts compare
    frames,      // the most frames first
};

enum class StationsColumns : std::uint8_t {
    path,     // frames, bytes, first and last heard, protocol, path, text
    traffic,  // destination, KISS port, frames, I, S, U, repeated, bytes, last heard
};

// Which stations the screen shows and how: the rank of its first row and of
// the cursor's, in the order chosen; `ranked` is that order, made anew at every drawing.
struct StationsView {
    int first_rank = 0;
    int cursor_rank = 0;
    StationsOrder order = StationsOrder::last_heard;
    StationsColumns columns = StationsColumns::path;
    std::uint16_t ranked[STATION_SLOTS];
    int ranked_count = 0;
};

// What a key did on the list.
enum class StationsKeyResult : std::uint8_t {
    moved,  // a key of the list: the page to show (it may be the same one)
    leave,  // any other key: back to the main screen
};

// The record's path as the list writes it: hops comma between, '*' after the
// last that repeated the frame; at most `width` characters (0: no limit),
// shortened in the middle as the header says.
std::string stations_path_text(const StationRecord& record, std::size_t width);
// The whole list page on a cleared screen, the cursor at (80, 25); `today`
// decides whether a time shows its hour or its day. The view's order is made anew.
void draw_stations_screen(TextScreen& screen, const StationTable& table, StationsView& view, const DateStamp& today);
// One key code (an extended key by its scan code) acting on the view.
StationsKeyResult stations_key(StationsView& view, const StationTable& table, std::uint8_t code);

}  // namespace talvex
