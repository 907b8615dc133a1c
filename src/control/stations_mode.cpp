/*
 * Shows the stations list in place of the main screen, pages it and gives the main screen back.
 * Opening, paging and table changes all draw through draw_list, which also tells the redraw
 * cadence when it drew.
 */
#include "control/stations_mode.h"

#include "control/monitor.h"

namespace talvex {
namespace {

std::int64_t monotonic_now(const Monitor& m) { return clock_monotonic_ms(m.host.clock); }

void draw_list(Monitor& m) {
    StationsMode& s = m.stations_mode;
    // The date needs the wall clock; the redraw gap runs on the monotonic one, which setting the
    // time does not move.
    const DateStamp today = clock_now_at(m.host.clock, clock_wall_ms(m.host.clock)).date;
    draw_stations_screen(m.host.screen, m.stations, s.view, today);
    redraw_cadence_drawn(s.redraw, monotonic_now(m));
}

// A key code as the program reads keys: an extended key by its scan code.
std::uint8_t read_key_code(Host& host) {
    const std::uint8_t code = getch(host);
    // The second read takes the scan code now, or it would pass for the next key.
    return code == 0 ? getch(host) : code;
}

}  // namespace

void stations_open(Monitor& m) {
    // Must precede draw_list, which paints over what is saved here.
    gettext(m.host.screen, m.screen_save);
    m.stations_mode.view = StationsView{};
    m.mode = ScreenMode::stations;
    draw_list(m);
}

void stations_serve_key(Monitor& m) {
    if (!kbhit(m.host)) return;
    const std::uint8_t code = read_key_code(m.host);
    switch (stations_key(m.stations_mode.view, m.stations, code)) {
        // Paging draws at once, whatever is left of the gap.
        case StationsKeyResult::moved: return draw_list(m);
        case StationsKeyResult::leave: return redraw_main_screen(m, MainScreenReturn::renewed);
    }
}

void stations_follow_frame(Monitor& m) {
    StationsMode& s = m.stations_mode;
    // Drawn at 1000 ms, a change at 1100 waits until 1250.
    if (redraw_cadence_changed(s.redraw, monotonic_now(m), STATIONS_REDRAW_MS)) draw_list(m);
}

void stations_serve_redraw(Monitor& m) {
    // Its timer came due: the time is not judged again here.
    if (m.stations_mode.redraw.pending) draw_list(m);
}

std::int64_t stations_next_deadline(const Monitor& m) {
    return redraw_cadence_deadline(m.stations_mode.redraw);
}

}  // namespace talvex
