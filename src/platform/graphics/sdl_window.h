// The map's window on the desktop, through SDL2: the framebuffer shown as the
// EGA monitor showed it, a 4:3 picture, as large as the window the user makes
// (centred, black around it), its keys turned into DOS key codes for the
// program's one key queue, its close button acting as ESC. The window opens
// centred at no more than 90% of the display, and can be made no smaller than
// the picture at its own width (so no pixel of it is lost).
//
// The window lives in a process of its own, forked when it opens: every call
// into SDL and Xlib is made there, so nothing a desktop does (a server that
// freezes, accepts and never answers, or ends in the middle of a call) can
// hold, spin or end the program. The program and the window's process share
// the picture in a memory file and talk over a socket pair that is one source
// of the one wait: the program offers a picture, the process shows it and
// says when its connection has taken it, and only then is the next picture
// offered (one in flight; the states in between are skipped, the latest is
// the one offered). A station's flash is asked of the window, which times
// its steps itself. Keys, the close button and the desktop's loss come back
// the same way. Closing the window ends its process at once (SIGKILL): the
// desktop frees the window with its connection, and no close can wait.
//
// Only a driver that shows a window on a desktop is taken (X11, Wayland):
// SDL's offscreen and console drivers would show the map to nobody. Nothing
// SDL or the window systems under it write reaches the terminal: the window's
// process writes to /dev/null. On X the display is asked first, within a
// bound, whether it takes the client (x_probe), so a refusal is told as one
// and a display that never answers costs the bound alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/keys.h"
#include "platform/graphics/bgi.h"
#include "platform/graphics/presenter.h"

namespace talvex {

constexpr const char* WINDOW_TITLE = "TALVEX - Vista grafica";
constexpr int WINDOW_DISPLAY_PERCENT = 90;  // of the display's usable area, at most, when it opens

// How long a window may take to open, from the fork to its first picture's
// place on the desktop; the display's own answer is asked within the first part.
constexpr int WINDOW_OPEN_MS = 5000;
constexpr int WINDOW_PROBE_MS = 2000;

// Why no window could be opened, for the caller to say.
enum class WindowFailure : std::uint8_t {
    none,
    no_library,        // SDL2 is not installed, or lacks a call this unit makes
    no_desktop,        // no desktop is there at DISPLAY or WAYLAND_DISPLAY
    refused,           // the X display answered and refused the program (no cookie, a wrong one)
    no_answer,         // the display took the connection and did not answer within the bound
    no_window_driver,  // SDL has only drivers that show no window (offscreen, console)
    no_window,         // the desktop did not give the window, or its process could not start
};

// How a picture lies in a window's surface of surface_width x
// surface_height: scaled at 4:3 to the largest size that fits, centred.
struct WindowPicture {
    PictureScale scale;  // the framebuffer onto the picture's place
    PixelBox place{};    // where the picture lies in the surface, in surface pixels
    int surface_width = 0, surface_height = 0;  // the surface it was laid out for
    std::vector<std::uint8_t> scaled_row;       // one shown row's colour indices, kept between draws
};

// A surface's 32-bit pixels: `pitch` pixels from a row to the next.
struct WindowPixels {
    std::uint32_t* pixels;
    int pitch, width, height;
};

enum class WindowState : std::uint8_t {
    closed,
    opening,  // the process started and has not yet said whether it has a window
    open,
    lost,     // the desktop went away, or the process ended: nothing more is shown, the window is to be closed
};

// A flash asked of the window, not yet sent.
struct WindowFlashAsked {
    PixelBox box;
    int inversions, step_ms;
};
constexpr int WINDOW_FLASHES_ASKED = 8;

// The program's side of the window.
struct SdlWindow {
    WindowState state = WindowState::closed;
    int process = -1;        // the window's process (a pid), -1 when none
    int channel = -1;        // the socket to and from it, -1 when none
    std::uint8_t* mirror = nullptr;  // the picture offered: the palette, then the pixels (shared with the process)
    std::size_t mirror_bytes = 0;
    int width = 0, height = 0;       // the picture's size, as the window was opened for it
    bool in_flight = false;  // a picture offered that the window's connection has not yet taken
    std::uint32_t offered = 0;  // the number of the last picture offered
    bool on_x11 = false;     // the window is on an X display (else Wayland)
    unsigned long x_window = 0;  // its X window, for whoever wants to look at it on the display
    WindowFailure failure = WindowFailure::none;  // why the last open failed
    Framebuffer shown;       // the picture last offered
    // Flashes asked for since the last present: sent with the picture, so
    // the window's process takes a frame's picture and flash in one wake.
    WindowFlashAsked flashes_asked[WINDOW_FLASHES_ASKED] = {};
    int flashes_asked_count = 0;

    SdlWindow() = default;
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;
    ~SdlWindow();
};

// A key of the program: a plain code, or an extended key's scan code.
struct DosKey {
    bool known;
    bool extended;
    std::uint8_t code;
};

// Starts opening a window for a width x height picture, shown blank,
// centred on the display at up to WINDOW_DISPLAY_PERCENT of it, resizable:
// the answer comes through sdl_window_read_events. False, with
// window.failure, when the window's process could not start.
bool sdl_window_start(SdlWindow& window, int width, int height);
// Has the window's process not yet said whether it has a window?
bool sdl_window_opening(const SdlWindow& window);
// Gives up a window still opening (its bound passed): its process is ended,
// and window.failure says the display did not answer.
void sdl_window_give_up(SdlWindow& window);
// Starts a window and waits up to WINDOW_OPEN_MS for it, reading nothing
// else meanwhile (for callers that have nothing else to read). False, with
// window.failure, when no window opened.
bool sdl_window_open(SdlWindow& window, int width, int height);
// Closes the window at once (its process ended), a lost or opening one too; safe on a closed one.
void sdl_window_close(SdlWindow& window);
bool sdl_window_is_open(const SdlWindow& window);
// Did the desktop go away under the open window (or its process end)?
bool sdl_window_lost(const SdlWindow& window);
// The descriptor to wait on for the window's news, or -1 when there is no window.
int sdl_window_fd(const SdlWindow& window);
// All the window's news waiting: typed characters and known keys into `keys`
// (extended keys as 0 and the scan code), the close button as ESC; whether
// it opened, or why not; its connection taking the picture offered; a
// desktop gone or a process ended marks the window lost.
void sdl_window_read_events(SdlWindow& window, KeyQueue& keys);
// Offers `frame` to the window when no picture is in flight and it changed
// since the last one offered; else nothing (the next present after the
// window took the last offers the picture as it is then). Never waits.
void sdl_window_present(SdlWindow& window, const Framebuffer& frame, KeyQueue& keys);
// Asks the window to flash `box` of the picture: `inversions` inversions
// `step_ms` apart, the first at the next present (with the picture, if it
// changed), timed by the window itself over the picture offered (a box
// flashing already starts its sequence again). A window that cannot take
// the request then (frozen) shows no flash.
void sdl_window_flash(SdlWindow& window, const PixelBox& box, int inversions, int step_ms);
// Has the window's connection taken the last picture offered? (When not, the
// window is asked to say when it has, as a news for sdl_window_read_events.)
bool sdl_window_picture_taken(SdlWindow& window);
// Lays the picture out for a surface of this size; true when it was laid
// out afresh (a new size of the surface or the picture): draw it whole.
bool window_picture_lay_out(WindowPicture& layout, int surface_width, int surface_height, const Framebuffer& frame);
// Draws `box` of the shown picture (its pixels at the layout's scale) into
// `to` at the picture's place, in `colours` (one per colour index); the part
// of `box` outside the picture is left out, and a surface of another size
// than the layout's gets nothing.
void window_picture_draw(WindowPicture& layout, const WindowPixels& to, const Framebuffer& frame, const PixelBox& box,
                         const std::uint32_t* colours);
// The window's first size for a picture on a display whose usable area is
// display_width x display_height: 4:3, at most WINDOW_DISPLAY_PERCENT of it.
PixelSize window_first_size(int display_width, int display_height);
// The smallest the window may be made: the picture at its own width, 4:3,
// unless the display is smaller than that.
PixelSize window_minimum_size(int picture_width, int display_width, int display_height);
// The DOS code of a key that types no character (ESC, Enter, function and cursor keys).
DosKey sdl_key_to_dos(std::int32_t sdl_keycode);

}  // namespace talvex
