// Flashes timed by the X server itself, for the map window's process.
//
// A flash is six inversions of a station's box 50 ms apart. Timed by the
// window's process, each inversion is a wake of that process and a request
// to the server: five wakes a frame for nothing but the clock. Here the whole
// flash is sent at once, on a connection of its own, as the server's own
// timetable: invert, wait until the server's clock (the SYNC extension's
// SERVERTIME counter) is a step on, invert, ... and last a change of a
// property on a window of that connection's own, whose notice says the
// timetable ran out. The waits hold that connection's requests alone, so the
// window's own connection goes on as ever; inversions commute (each inverts
// the bits), so they mix with the window's own in any order, and a put over
// a flashing box carries the inversion due at its time (`server_flash_inverted`).
//
// A box that flashes again before its timetable ran out has its timetable
// lengthened, keeping its steps. Each connection flashes one box at a time;
// when every one is busy, or the server has no SYNC, or a connection cannot
// be made, the caller times the flash itself.
//
// Data model: `ServerFlashes` is the set of connections (at most
// `SERVER_FLASH_CONNECTIONS`) and what they share: the server's clock and
// the notice's property. `ServerFlash` is one connection and the flash it
// is running.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/presenter.h"

namespace talvex {

constexpr int SERVER_FLASH_CONNECTIONS = 4;

// An area of the window, in its own pixels.
struct WindowArea {
    int x = 0, y = 0, width = 0, height = 0;
};

struct ServerFlash {
    void* display = nullptr;       // the connection (Xlib's Display)
    void* gc = nullptr;            // inverts the window's colour bits where it fills
    unsigned long notice_window = 0;
    int fd = -1;
    bool busy = false;             // a timetable is queued or running
    PixelBox box{};                // the flashing box, in the picture's pixels
    WindowArea area;               // where its inversions fall in the window
    std::int64_t start_ms = 0;     // when its first inversion was sent, on CLOCK_MONOTONIC
    int step_ms = 0;
    int steps = 0;                 // inversions in its timetable
    int notices_due = 0;           // timetables' ends not yet told
    bool carried = false;          // a put over its area carried an inversion: put it again at the end
};

struct ServerFlashes {
    bool set_up = false;    // tried once: `usable` says whether it works
    bool usable = false;
    std::string display_name;
    unsigned long window = 0;        // the map's X window
    unsigned long colour_bits = 0;   // the window's red, green and blue masks together
    unsigned long server_clock = 0;  // the SERVERTIME counter
    unsigned long notice_atom = 0;
    std::vector<ServerFlash> connections;
};

// Says which window the flashes go to; no connection is made yet.
void server_flashes_start(ServerFlashes& flashes, const char* display_name, unsigned long window,
                          unsigned long colour_bits);

// Sends the timetable of a flash of `box` at `area`: `inversions`, the first
// now, `step_ms` apart. A box already flashing gets its timetable lengthened
// to end that long after now. False when the caller must time the flash
// itself (no SYNC on the server, no connection free, or bad arguments).
bool server_flash_begin(ServerFlashes& flashes, const PixelBox& box, const WindowArea& area, int inversions,
                        int step_ms, std::int64_t now_ms);

// Whether the flash's inversions sent up to `now_ms` are odd in number.
bool server_flash_inverted(const ServerFlash& flash, std::int64_t now_ms);

// Reads the notices the connection holds without waiting; true when its
// flash just ended (the caller then shows its area as the picture is).
bool server_flash_serve(ServerFlash& flash);

}  // namespace talvex
