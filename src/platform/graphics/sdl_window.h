// The map's window on the desktop, through SDL2: the framebuffer scaled up by
// a whole factor with nearest-neighbour pixels, its keys turned into DOS key
// codes for the program's one key queue, its close button acting as ESC.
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

namespace talvex {

constexpr int WINDOW_SCALE = 2;
constexpr const char* WINDOW_TITLE = "TALVEX - Vista grafica";

struct SdlWindow {
    void* window = nullptr;  // SDL_Window, kept opaque so no other unit sees SDL
    int scale = WINDOW_SCALE;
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

// Opens a window for a width x height picture, shown blank. False, with the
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
// Shows `frame`: the changed area, scaled; a picture of another size resizes
// the window. Events the display sent meanwhile are read into `keys`, so none
// waits unseen behind a descriptor that is no longer readable.
void sdl_window_present(SdlWindow& window, const Framebuffer& frame, KeyQueue& keys);
// The DOS code of a key that types no character (ESC, Enter, function and cursor keys).
DosKey sdl_key_to_dos(std::int32_t sdl_keycode);

}  // namespace talvex
