// The list of the stations heard, over the whole screen: a title row with
// how many there are and the page, the column headings, one station a row
// from the most recently heard, and row 25 with the keys.
//
//   STAZIONE   FRAME     BYTE DALLE ALLE  PROTOC. VIA               TESTO
//   N0CALL-9      12      840 10:20 10:31  AX-25  WIDE1-1*,WIDE2-1  !4237.14N/07120.
//
// A time of another day than today's shows its day and month instead
// (20/12). Everything of a station that came from the radio is written as
// printable ASCII: a callsign character that is not is '?', and the text
// was kept printable by the table.
#pragma once

#include <cstdint>

#include "ax25/ax25.h"
#include "links/stations.h"
#include "platform/console/text_screen.h"
#include "platform/host/clock.h"

namespace talvex {

constexpr const char* STATIONS_TITLE = "Stazioni ascoltate";
constexpr int STATIONS_FIRST_ROW = 3;
constexpr int STATIONS_PAGE_ROWS = 22;  // rows 3 to 24
constexpr int CALLSIGN_SHORT_SIZE = 10;  // "N0CALL-15" and NUL

// Which stations the screen shows: the rank of its first row.
struct StationsView {
    int first_rank = 0;
};

// What a key did on the list.
enum class StationsKeyResult : std::uint8_t {
    moved,  // PgUp, PgDn, Home or End: the page to show (it may be the same one)
    leave,  // any other key: back to the main screen
};

// A callsign as stations write it on the air and on the list: the
// callsign's characters without the blanks that pad it (a blank inside
// stays: "N0 C-1"), then "-SSID" unless the SSID is 0 ("WIDE1-1",
// "N0CALL"); a character that is not printable ASCII becomes '?'.
// Returns the length, NUL written after it.
int callsign_short(const Callsign& callsign, char (&out)[CALLSIGN_SHORT_SIZE]);
// The whole list page on a cleared screen, the cursor at (80, 25); `today`
// decides whether a time shows its hour or its day.
void draw_stations_screen(TextScreen& screen, const StationTable& table, const StationsView& view,
                          const DateStamp& today);
// One key code (an extended key by its scan code) acting on the view.
StationsKeyResult stations_key(StationsView& view, const StationTable& table, std::uint8_t code);

}  // namespace talvex
