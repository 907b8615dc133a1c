// The cadence of a screen drawn again as frames change what it shows (the
// stations heard, the links' quality): at once when it was last drawn at
// least a period ago, else once that period is over, so a flood costs a few
// redraws a second and a quiet channel none.
#pragma once

#include <cstdint>

namespace talvex {

struct RedrawCadence {
    bool pending = false;     // a frame changed what is shown since it was drawn
    std::int64_t drawn_ms = -1;  // monotonic time it was last drawn, -1 before the first
    std::int64_t due_ms = -1;    // when the pending redraw is due
};

// The screen was drawn at `now_ms`: nothing is pending.
inline void redraw_cadence_drawn(RedrawCadence& cadence, std::int64_t now_ms) {
    cadence = RedrawCadence{false, now_ms, -1};
}

// A frame changed what is shown at `now_ms`: true when the screen is to be
// drawn now; else the redraw is pending until a period after the last drawing.
inline bool redraw_cadence_changed(RedrawCadence& cadence, std::int64_t now_ms, int period_ms) {
    if (cadence.drawn_ms < 0 || now_ms - cadence.drawn_ms >= period_ms) return true;
    cadence.pending = true;
    cadence.due_ms = cadence.drawn_ms + period_ms;
    return false;
}

// When the pending redraw is due, -1 for none.
inline std::int64_t redraw_cadence_deadline(const RedrawCadence& cadence) {
    return cadence.pending ? cadence.due_ms : -1;
}

}  // namespace talvex
