// The links' quality as one of the program's screens: opened from the main
// screen with 'q' (the main screen saved first), left with any key, which
// gives the main screen back with its rows up to date. Frames keep being
// read, counted and logged while it is up, and every frame counted on a
// link is followed into its figures whatever the screen; one that changes
// them has the screen drawn again, at most every LINK_QUALITY_REDRAW_MS.
#pragma once

#include "control/redraw_cadence.h"

#include <cstdint>

namespace talvex {

struct Monitor;

constexpr int LINK_QUALITY_REDRAW_MS = 250;

struct LinkQualityMode {
    RedrawCadence redraw;
};

// The 'q' command: saves the main screen and shows the links' quality.
void link_quality_open(Monitor& monitor);
// One key read on the screen: any gives the main screen back.
void link_quality_serve_key(Monitor& monitor);
// The frame in hand went through the table, which counted `heard_before`
// activities before it: a link that took a slot starts anew, and a frame the
// table counted on a link goes into its figures.
void link_quality_after_frame(Monitor& monitor, std::uint64_t heard_before);
// While the screen is up: the frame in hand changed the figures; drawn now, or when the gap is over.
void link_quality_follow_frame(Monitor& monitor);
// The pending redraw, its timer due.
void link_quality_serve_redraw(Monitor& monitor);
// When the pending redraw is due, or -1 for none.
std::int64_t link_quality_next_deadline(const Monitor& monitor);

}  // namespace talvex
