// The map's window on the desktop, through SDL2: the framebuffer shown as the
// EGA monitor showed it, a 4:3 picture, as large as the window the user makes
// (centred, black around it), its keys turned into DOS key codes for the
// program's one key queue, its close button acting as ESC. The window opens
// centred at no more than 90% of the display, and can be made no smaller than
// the picture at its own width (so no pixel of it is lost).
//
// The window keeps the picture it shows; presenting sends only the area that
// changed since (frame_update). Its events are read when the descriptor of the
// display connection is readable, so the program's one wait covers it. SDL
// appears in this unit only, and is loaded only when a window first opens.
//
// Only a driver that shows a window on a desktop is taken (X11, Wayland):
// SDL's offscreen and console drivers would show the map to nobody. Nothing
// SDL or the window systems under it write reaches the terminal: standard
// error is set aside while the window is open. A desktop that goes away while the
// window is up (the X server ends, the Wayland compositor goes) ends neither
// the program nor its table: the window says it is lost, and the caller closes it.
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

// Why no window could be opened, for the caller to say.
enum class WindowFailure {
    none,
    no_library,        // SDL2 is not installed, or lacks a call this unit makes
    no_desktop,        // no desktop answered at DISPLAY or WAYLAND_DISPLAY
    no_window_driver,  // SDL has only drivers that show no window (offscreen, console)
    old_xlib,          // this libX11 cannot survive its display going away: it would end the program
    desktop_lost,      // the X display went away earlier in this run: SDL cannot start on X again
    no_window,         // the desktop did not give the window
};

// How the picture lies in a window's surface of surface_width x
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

struct SdlWindow {
    void* window = nullptr;  // SDL_Window, kept opaque so no other unit sees SDL
    int fd = -1;             // the display connection, -1 when SDL gives none
    bool on_x11 = false;     // the window is on an X display (else Wayland)
    bool lost = false;       // the desktop went away: nothing more is shown, the window is to be closed
    WindowFailure failure = WindowFailure::none;  // why the last open failed
    WindowPicture layout;  // the picture in the window's surface as it is now
    Framebuffer shown;     // what the window shows now
    bool repaint = false;  // the desktop lost the window's pixels: send the whole picture
    bool video_started = false;
    int saved_standard_error = -1;  // the terminal's standard error, set aside while the window is open
    // On X: what sends a changed area without SDL's round trip (opaque, so no other unit sees Xlib).
    void* x_display = nullptr;
    unsigned long x_window = 0;
    int x_depth = 0;
    void* x_gc = nullptr;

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

// Opens a window for a width x height picture, shown blank, centred on the
// display at up to WINDOW_DISPLAY_PERCENT of it, resizable. False, with
// window.failure and SDL's own words in `error`, when SDL is not installed,
// no desktop can be reached or none would show the window.
bool sdl_window_open(SdlWindow& window, int width, int height, std::string& error);
// Closes the window, a lost one too; safe to call on a closed one.
void sdl_window_close(SdlWindow& window);
bool sdl_window_is_open(const SdlWindow& window);
// Did the desktop go away under the open window?
bool sdl_window_lost(const SdlWindow& window);
// The descriptor to wait on for the window's events, or -1 when SDL gives none.
int sdl_window_fd(const SdlWindow& window);
// Every event waiting: typed characters and known keys into `keys` (extended
// keys as 0 and the scan code), the close button as ESC; a window the desktop
// uncovered is repainted whole at the next present; a desktop gone marks the window lost.
void sdl_window_read_events(SdlWindow& window, KeyQueue& keys);
// Shows `frame`: the changed area, scaled to the window's picture; after a
// resize the whole picture at its new size. Events the display sent meanwhile
// are read into `keys`, so none waits unseen behind a descriptor that is no
// longer readable.
void sdl_window_present(SdlWindow& window, const Framebuffer& frame, KeyQueue& keys);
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
