// The list of the stations heard as one of the program's screens: opened
// from the main screen with 'h' (the main screen saved first), paged with
// PgUp, PgDn, Home and End, left with any other key, which gives the main
// screen back with its rows up to date. Frames keep being read, counted and
// logged while it is up; one that changes the table has the list drawn
// again, at most every STATIONS_REDRAW_MS, so a flood costs a few redraws a
// second and a quiet channel none.
#pragma once

#include <cstdint>

#include "console/stations_screen.h"
#include "control/redraw_cadence.h"

namespace talvex {

struct Monitor;

constexpr int STATIONS_REDRAW_MS = 250;

struct StationsMode {
    StationsView view{};
    RedrawCadence redraw;
};

// The 'h' command: saves the main screen and shows the list from its first page.
void stations_open(Monitor& monitor);
// One key read on the list.
void stations_serve_key(Monitor& monitor);
// The frame in hand changed the table: the list is drawn now, or when the gap is over.
void stations_follow_frame(Monitor& monitor);
// The pending redraw, once it is due.
void stations_serve_redraw(Monitor& monitor);
// When the pending redraw is due, or -1 for none.
std::int64_t stations_next_deadline(const Monitor& monitor);

}  // namespace talvex
