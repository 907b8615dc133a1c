// The network map as one of the program's screens: opened from the menu with
// the presenter the machine has (a window under a desktop, else sixel in a
// terminal that draws it), kept up to date by the receive loop (links created
// and closed, the sender of every frame, flashes on their deadlines), and
// left with ESC, the window's close button, or when graphics are lost.
//
// While a window shows the map the terminal keeps the main screen as it was,
// with row 25 saying the map is open; keys typed in either act on the map.
// In sixel the map replaces the text screen until it closes.
#pragma once

#include <cstdint>

#include "netview/view.h"
#include "platform/graphics/presenter.h"
#include "platform/graphics/sdl_window.h"
#include "platform/graphics/sixel_screen.h"

namespace talvex {

struct Monitor;

constexpr const char* MAP_OPEN_TEXT = "Mappa aperta nella sua finestra: ESC per tornare";
// How long the terminal has to answer what it can draw (asked once, at the
// first 'v' without a desktop; a reply later than this would reach the menu as keys).
constexpr int TERMINAL_REPLY_MS = 1000;

struct MapScreen {
    NetView view;
    PresenterKind shown_by = PresenterKind::none;  // while the map is up
    SdlWindow window;
    SixelScreen sixel;
    int source_id = 0;
    bool terminal_asked = false;  // the terminal was asked what it draws (once: its answer is kept below)
    bool terminal_draws_sixel = false;
    // Tests say which presenter the machine has instead of asking the desktop
    // and the terminal; `none` presenters then show nothing.
    bool probe_machine = true;
    PresenterKind machine_has = PresenterKind::none;
};

// The 'v' command: saves the text screen and opens the map; nothing changes
// when no presenter can be had.
void map_open(Monitor& monitor);
// One key read on the map (ESC or the close button: back to the text screen).
void map_serve_key(Monitor& monitor);
// The flash inversions that are due, each presented at once.
void map_serve_flashes(Monitor& monitor);
// When the next flash inversion is due, or -1.
std::int64_t map_next_deadline(const Monitor& monitor);
// The table's news for the map: the link created and the one closed by the frame in hand.
void map_follow_changes(Monitor& monitor);
// Links that expired while the map is up.
void map_follow_expired(Monitor& monitor, const std::uint8_t* slots, int count);
// The frame's sender flashes.
void map_flash_sender(Monitor& monitor);
// Closes the map and gives the text screen back (the saved screen, renewed).
void map_close(Monitor& monitor);

}  // namespace talvex
