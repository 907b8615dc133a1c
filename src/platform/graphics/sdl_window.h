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
#pragma once

#include <cstdint>
#include <string>

#include "platform/console/keys.h"
#include "platform/graphics/bgi.h"
#include "platform/graphics/presenter.h"

namespace talvex {

constexpr const char* WINDOW_TITLE = "TALVEX - Vista grafica";
constexpr int WINDOW_DISPLAY_PERCENT = 90;  // of the display's usable area, at most, when it opens

struct SdlWindow {
    void* window = nullptr;  // SDL_Window, kept opaque so no other unit sees SDL
    PictureScale scale;    // the framebuffer onto the picture's place in the window
    PixelBox picture{};    // where the picture lies in the window, in window pixels
    Framebuffer shown;     // what the window shows now
    bool repaint = false;  // the desktop lost the window's pixels: send the whole picture
    bool video_started = false;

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
// display at up to WINDOW_DISPLAY_PERCENT of it, resizable. False, with the
// reason in `error`, when SDL is not installed or there is no desktop it can reach.
bool sdl_window_open(SdlWindow& window, int width, int height, std::string& error);
// Closes the window; safe to call on a closed one.
void sdl_window_close(SdlWindow& window);
bool sdl_window_is_open(const SdlWindow& window);
// The descriptor to wait on for the window's events, or -1 when SDL gives none.
int sdl_window_fd(const SdlWindow& window);
// Every event waiting: typed characters and known keys into `keys` (extended
// keys as 0 and the scan code), the close button as ESC; a window the desktop
// uncovered is repainted whole at the next present.
void sdl_window_read_events(SdlWindow& window, KeyQueue& keys);
// Shows `frame`: the changed area, scaled to the window's picture; after a
// resize the whole picture at its new size. Events the display sent meanwhile
// are read into `keys`, so none waits unseen behind a descriptor that is no
// longer readable.
void sdl_window_present(SdlWindow& window, const Framebuffer& frame, KeyQueue& keys);
// The window's first size for a picture on a display whose usable area is
// display_width x display_height: 4:3, at most WINDOW_DISPLAY_PERCENT of it.
PixelSize window_first_size(int display_width, int display_height);
// The smallest the window may be made: the picture at its own width, 4:3,
// unless the display is smaller than that.
PixelSize window_minimum_size(int picture_width, int display_width, int display_height);
// The DOS code of a key that types no character (ESC, Enter, function and cursor keys).
DosKey sdl_key_to_dos(std::int32_t sdl_keycode);

}  // namespace talvex
