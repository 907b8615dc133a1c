// The network map as one of the program's screens: opened from the menu with
// the presenter the machine has (a window under a desktop, else sixel in a
// terminal that draws it), kept up to date by the receive loop (links created
// and closed, the sender of every frame, flashes on their deadlines), and
// left with ESC, the window's close button, or when graphics are lost.
//
// While a window shows the map the terminal keeps the main screen live
// beside it (rows, packet window, row 15, the clock), with row 25 saying the
// map is open; keys typed in either act on the map. The window's opening is
// waited for in the one wait, at most WINDOW_OPEN_MS, the line read meanwhile.
// In sixel the map replaces the text screen until it closes.
//
// The window is tried first where a desktop is named; when it cannot be had
// the map falls back to sixel in a terminal that draws it, and when neither
// can show it row 25 says why and the text screen stays. A desktop that goes
// away while the window is up closes the map: the text screen comes back,
// row 25 says why, and the monitor goes on with its table whole.
#pragma once

#include <cstdint>

#include "netview/view.h"
#include "platform/graphics/presenter.h"
#include "platform/graphics/sdl_window.h"
#include "platform/graphics/sixel_screen.h"

namespace talvex {

struct Monitor;

constexpr const char* MAP_OPEN_TEXT = "Mappa aperta nella sua finestra: ESC per tornare";
constexpr const char* MAP_LOST_TEXT = "Mappa chiusa: persa la connessione col display";
constexpr const char* MAP_NO_SCREEN_TEXT = "Vista grafica non disponibile: nessun display, niente sixel";
constexpr const char* MAP_NO_DESKTOP_TEXT = "Vista grafica non disponibile: il display non risponde";
constexpr const char* MAP_NO_SDL_TEXT = "Vista grafica non disponibile: manca la libreria SDL2";
constexpr const char* MAP_NO_WINDOW_DRIVER_TEXT = "Vista grafica non disponibile: SDL non apre finestre";
constexpr const char* MAP_REFUSED_TEXT = "Vista grafica non disponibile: accesso negato dal display";
constexpr const char* MAP_NO_WINDOW_TEXT = "Vista grafica non disponibile: il display nega la finestra";
// How long row 25 says why the map closed or could not open.
constexpr int MAP_NOTICE_MS = 10000;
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
    // and the terminal (window: a desktop; sixel: a terminal that draws it);
    // the presenters then show nothing. A window the test's desktop refuses
    // fails as `window_fails` says, and falls back to sixel where
    // terminal_draws_sixel says the terminal has it.
    bool probe_machine = true;
    PresenterKind machine_has = PresenterKind::none;
    WindowFailure window_fails = WindowFailure::none;
};

// The 'v' command: saves the text screen and opens the map; when no presenter
// can be had the text screen stays and row 25 says why.
void map_open(Monitor& monitor);
// One key read on the map (ESC or the close button: back to the text screen).
void map_serve_key(Monitor& monitor);
// The flash inversions that are due, each presented at once; a window whose
// desktop went away closes the map, and row 25 says so.
void map_serve_flashes(Monitor& monitor);
// When the next flash inversion is due (now, for a window the desktop lost), or -1.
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
