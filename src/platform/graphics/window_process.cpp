// The window's process: SDL loaded and run here alone. It opens the window,
// then serves its socket to the program and the display connection in one
// poll: a picture offered is copied from the shared memory, scaled into the
// window's own surface (no renderer, no GPU) and only its changed areas sent
// to the desktop (on X by this process itself, see put_areas_on_x); then the
// program is told the picture was taken. The desktop's events become keys for
// the program, and an uncovered or resized window is painted again from the
// process's own copy, without asking the program.
//
// Everything here may wait on the desktop as long as the desktop likes: the
// program never waits on this process. A broken X connection ends the
// process from Xlib's I/O error handler itself, after telling the program:
// the handler never returns, so no Xlib call is left to loop on a dead
// connection, and nothing of the program's is in this process to lose.
// SDL's signal handlers are off; the end signals are ignored here (the
// program ends this process itself), and the process ends with the program.
#include "platform/graphics/window_process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
#include <wayland-client.h>
#endif

#include "platform/graphics/x_probe.h"


#include "platform/graphics/presenter.h"
#include "platform/graphics/server_flash.h"
#include "platform/host/library_call.h"

namespace talvex {
namespace {

constexpr const char* SDL_LIBRARY = "libSDL2-2.0.so.0";

// The SDL calls this unit makes, looked up in the library once it is loaded.
struct SdlCalls {
    void* library = nullptr;
    decltype(&SDL_SetHint) set_hint = nullptr;
    decltype(&SDL_InitSubSystem) init_sub_system = nullptr;
    decltype(&SDL_QuitSubSystem) quit_sub_system = nullptr;
    decltype(&SDL_GetError) get_error = nullptr;
    decltype(&SDL_CreateWindow) create_window = nullptr;
    decltype(&SDL_DestroyWindow) destroy_window = nullptr;
    decltype(&SDL_GetWindowWMInfo) get_window_wm_info = nullptr;
    decltype(&SDL_PollEvent) poll_event = nullptr;
    decltype(&SDL_MapRGB) map_rgb = nullptr;
    decltype(&SDL_FillRect) fill_rect = nullptr;
    decltype(&SDL_GetDisplayUsableBounds) get_display_usable_bounds = nullptr;
    decltype(&SDL_SetWindowMinimumSize) set_window_minimum_size = nullptr;
    decltype(&SDL_GetWindowSurface) get_window_surface = nullptr;
    decltype(&SDL_LockSurface) lock_surface = nullptr;
    decltype(&SDL_UnlockSurface) unlock_surface = nullptr;
    decltype(&SDL_UpdateWindowSurfaceRects) update_window_surface_rects = nullptr;
    decltype(&SDL_GetCurrentVideoDriver) get_current_video_driver = nullptr;
    decltype(&SDL_LogSetOutputFunction) log_set_output_function = nullptr;
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    decltype(&::wl_display_get_fd) wayland_display_fd = nullptr;  // from Wayland's library, under SDL's
#endif
};

SdlCalls sdl_calls;

// Looks `name` up in the loaded library; true when it is there.
template <typename Call>
bool find_call(void* library, const char* name, Call& call, std::string& missing) {
    const bool found = find_library_call(library, name, call);
    if (!found && missing.empty()) missing = name;
    return found;
}

bool find_sdl_calls(SdlCalls& c, std::string& missing) {
    void* l = c.library;
    bool found = find_call(l, "SDL_SetHint", c.set_hint, missing);
    found &= find_call(l, "SDL_InitSubSystem", c.init_sub_system, missing);
    found &= find_call(l, "SDL_QuitSubSystem", c.quit_sub_system, missing);
    found &= find_call(l, "SDL_GetError", c.get_error, missing);
    found &= find_call(l, "SDL_CreateWindow", c.create_window, missing);
    found &= find_call(l, "SDL_DestroyWindow", c.destroy_window, missing);
    found &= find_call(l, "SDL_GetWindowWMInfo", c.get_window_wm_info, missing);
    found &= find_call(l, "SDL_PollEvent", c.poll_event, missing);
    found &= find_call(l, "SDL_MapRGB", c.map_rgb, missing);
    found &= find_call(l, "SDL_FillRect", c.fill_rect, missing);
    found &= find_call(l, "SDL_GetDisplayUsableBounds", c.get_display_usable_bounds, missing);
    found &= find_call(l, "SDL_SetWindowMinimumSize", c.set_window_minimum_size, missing);
    found &= find_call(l, "SDL_GetWindowSurface", c.get_window_surface, missing);
    found &= find_call(l, "SDL_LockSurface", c.lock_surface, missing);
    found &= find_call(l, "SDL_UnlockSurface", c.unlock_surface, missing);
    found &= find_call(l, "SDL_UpdateWindowSurfaceRects", c.update_window_surface_rects, missing);
    found &= find_call(l, "SDL_GetCurrentVideoDriver", c.get_current_video_driver, missing);
    found &= find_call(l, "SDL_LogSetOutputFunction", c.log_set_output_function, missing);
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    // Optional: without it the window is polled for its events instead.
    c.wayland_display_fd = reinterpret_cast<decltype(c.wayland_display_fd)>(dlsym(l, "wl_display_get_fd"));
#endif
    return found;
}

// Loads SDL the first time; false, with the reason in `error`, when it is
// not installed or lacks a call this unit makes.
bool load_sdl(std::string& error) {
    if (sdl_calls.library != nullptr) return true;
    void* library = dlopen(SDL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* cause = dlerror();  // names the library and why it could not be loaded
        error = std::string("impossibile caricare SDL2: ") + (cause != nullptr ? cause : SDL_LIBRARY);
        return false;
    }
    SdlCalls calls;
    calls.library = library;
    std::string missing;
    if (!find_sdl_calls(calls, missing)) {
        error = std::string("la libreria ") + SDL_LIBRARY + " non ha " + missing;
        dlclose(library);
        return false;
    }
    sdl_calls = calls;
    return true;
}

// Standard error is the terminal the text screen is drawn on: what SDL, Xlib,
// Wayland and the libraries under them write there goes into a memory file

void log_nothing(void*, int, SDL_LogPriority, const char*) {}

// The drivers that show a window on a desktop, in SDL's own order.
constexpr const char* WINDOW_DRIVERS = "x11,wayland";

bool shows_a_window(const char* driver) {
    return driver != nullptr && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
}

// The surface's values of the picture's colours.
struct SurfaceColours {
    Uint32 of[EGA_COLOURS];
    // Bit i: colour ~i (the flash's inversion of index i) is colour i with
    // every colour bit inverted, so inverting on the server shows it exactly.
    std::uint16_t inverted_by_bits = 0;
    Uint32 colour_bits = 0;  // the surface's red, green and blue masks together
};

// The colours as last worked out, for the surface's pixel format and the
// picture's palette they were worked out for: a put asks for them each time.
struct KnownColours {
    bool known = false;
    Uint32 format = 0;
    std::uint8_t palette[EGA_COLOURS] = {};
    SurfaceColours colours{};
};

// A box flashing: inverted over the program's picture `left` more times.
struct FlashOverlay {
    PixelBox box;
    int left;
    bool inverted;
    int step_ms;
    std::int64_t due_ms;
};

// This process's one window, and what it shows.
struct WindowProcess {
    int channel = -1;
    const std::uint8_t* mirror = nullptr;  // the program's shared picture
    MirrorHead* head = nullptr;            // at its start
    SDL_Window* window = nullptr;
    int fd = -1;  // the display connection, -1 when SDL gives none
    bool on_x11 = false;
    bool lost = false;
    WindowPicture layout;  // the picture in the window's surface as it is now
    Framebuffer picture;   // the picture as the program last offered it, with the flashes' inversions
    std::vector<FlashOverlay> flashes;
    KnownColours colours;
    bool repaint = true;   // the desktop lost the window's pixels, or none were sent yet: send the whole picture
    // On X: what sends a changed area without SDL's round trip (see put_areas_on_x).
    void* x_display = nullptr;
    unsigned long x_window = 0;
    int x_depth = 0;
    void* x_gc = nullptr;
    void* x_invert_gc = nullptr;  // inverts the colour bits it fills (see invert_areas_on_x); null when none
    unsigned long x_invert_bits = 0;  // the bits it inverts: the window's red, green and blue masks
    ServerFlashes server_flashes;     // flashes the X server times (see server_flash.h)
};

// Tells the program `message`; a program gone (or a full socket, which one
// picture in flight never makes) loses nothing of the program's.
void tell(int channel, const WindowMessage& message) {
    send(channel, &message, sizeof message, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void tell_kind(int channel, WindowNews kind) {
    WindowMessage message;
    message.kind = kind;
    tell(channel, message);
}

int report_channel = -1;  // for Xlib's handler, which is given no context

#if defined(SDL_VIDEO_DRIVER_X11)
// Xlib's handlers, looked up in the libX11 SDL loaded.
struct XlibCalls {
    decltype(&::XSetIOErrorHandler) set_io_error_handler = nullptr;
    decltype(&::XSetErrorHandler) set_error_handler = nullptr;
};

// The calls that send a changed area straight to the window (see put_areas_on_x).
struct XPutCalls {
    decltype(&::XGetWindowAttributes) get_window_attributes = nullptr;
    decltype(&::XCreateGC) create_gc = nullptr;
    decltype(&::XInitImage) init_image = nullptr;
    decltype(&::XPutImage) put_image = nullptr;
    decltype(&::XFillRectangles) fill_rectangles = nullptr;
    decltype(&::XFlush) flush = nullptr;
    decltype(&::XEventsQueued) events_queued = nullptr;
};

XPutCalls x_put_calls;

// The connection broke: the program is told, and this process ends here,
// inside Xlib, which is never returned to (it would loop on the dead
// connection). _exit: nothing of this process needs writing out.
int end_on_x_io_error(Display*) {
    tell_kind(report_channel, WindowNews::lost);
    _exit(0);
}
// A request the server refused (a window gone under a request): nothing of the map depends on it.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

bool find_xlib_calls(XlibCalls& x) {
    void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) return false;
    find_library_call(library, "XSetIOErrorHandler", x.set_io_error_handler);
    find_library_call(library, "XSetErrorHandler", x.set_error_handler);
    XPutCalls& p = x_put_calls;
    find_library_call(library, "XGetWindowAttributes", p.get_window_attributes);
    find_library_call(library, "XCreateGC", p.create_gc);
    find_library_call(library, "XInitImage", p.init_image);
    find_library_call(library, "XPutImage", p.put_image);
    find_library_call(library, "XFillRectangles", p.fill_rectangles);
    find_library_call(library, "XFlush", p.flush);
    find_library_call(library, "XEventsQueued", p.events_queued);
    // Kept loaded: SDL loads this same library, and the handlers set here are its own.
    return x.set_io_error_handler != nullptr && x.set_error_handler != nullptr;
}

bool x_put_calls_found() {
    const XPutCalls& p = x_put_calls;
    return p.get_window_attributes != nullptr && p.create_gc != nullptr &&
           p.init_image != nullptr && p.put_image != nullptr && p.flush != nullptr && p.events_queued != nullptr;
}

// The connection and the X window of the window SDL opened on X.
bool x_window_of(SDL_Window* window, Display*& display, ::Window& x_window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdl_calls.get_window_wm_info(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    display = info.info.x11.display;
    x_window = info.info.x11.window;
    return display != nullptr;
}

// SDL sends every update with a round trip to the server (XSync after the
// put), and the reply wakes the program again: of a flash's six presents,
// that was the larger part of the cost. Changed areas go instead as a plain
// XPutImage of the window surface's own pixels, on SDL's connection (so in
// order with SDL's own requests), and a flush; the pixels are copied into the
// request as it is sent, so the surface is free to change at once after.
// Whole repaints still go through SDL. Needs a 32-bit surface on a 24- or
// 32-bit window; otherwise every update goes through SDL.
void start_x_puts(WindowProcess& window) {
    // The calls were looked up with the handlers, by guard_x_display.
    Display* display = nullptr;
    ::Window x_window = 0;
    XWindowAttributes attributes{};
    if (!x_put_calls_found() || !x_window_of(window.window, display, x_window)) return;
    if (x_put_calls.get_window_attributes(display, x_window, &attributes) == 0) return;
    if (attributes.depth != 24 && attributes.depth != 32) return;
    GC gc = x_put_calls.create_gc(display, x_window, 0, nullptr);
    if (gc == nullptr) return;
    window.x_display = display;
    window.x_window = x_window;
    window.x_depth = attributes.depth;
    window.x_gc = gc;
    const Visual* visual = attributes.visual;
    if (x_put_calls.fill_rectangles == nullptr || visual == nullptr) return;
    XGCValues invert{};
    invert.function = GXxor;
    invert.foreground = window.x_invert_bits = visual->red_mask | visual->green_mask | visual->blue_mask;
    invert.plane_mask = AllPlanes;
    window.x_invert_gc = x_put_calls.create_gc(display, x_window, GCFunction | GCForeground | GCPlaneMask, &invert);
    if (window.x_invert_gc != nullptr)
        server_flashes_start(window.server_flashes, DisplayString(display), x_window, window.x_invert_bits);
}

// The surface as an image Xlib can send, made again only when SDL made the
// surface again (a resize): each put would otherwise work it out anew.
struct SurfaceImage {
    XImage image{};
    const void* pixels = nullptr;
    int width = 0, height = 0, pitch = 0;
};

SurfaceImage surface_image;

// The image of `surface`; null when this path cannot send it.
XImage* image_of(const WindowProcess& window, SDL_Surface* surface) {
    SurfaceImage& made = surface_image;
    if (made.pixels == surface->pixels && made.width == surface->w && made.height == surface->h &&
        made.pitch == surface->pitch)
        return &made.image;
    made.pixels = nullptr;
    XImage image{};
    image.width = surface->w;
    image.height = surface->h;
    image.format = ZPixmap;
    image.data = static_cast<char*>(surface->pixels);
    image.byte_order = SDL_BYTEORDER == SDL_BIG_ENDIAN ? MSBFirst : LSBFirst;  // the surface's, as SDL keeps it
    image.bitmap_unit = 32;
    image.bitmap_bit_order = image.byte_order;
    image.bitmap_pad = 32;
    image.depth = window.x_depth;
    image.bytes_per_line = surface->pitch;
    image.bits_per_pixel = 32;
    image.red_mask = surface->format->Rmask;
    image.green_mask = surface->format->Gmask;
    image.blue_mask = surface->format->Bmask;
    if (x_put_calls.init_image(&image) == 0) return nullptr;
    made = {image, surface->pixels, surface->w, surface->h, surface->pitch};
    return &made.image;
}

// Sends `rects` of the surface to the window with one flush; false when the
// surface is not one this path can send (the caller then asks SDL).
bool put_areas_on_x(WindowProcess& window, SDL_Surface* surface, const SDL_Rect* rects, int count) {
    if (window.x_gc == nullptr || surface->format->BytesPerPixel != 4) return false;
    XImage* image = image_of(window, surface);
    if (image == nullptr) return false;
    Display* display = static_cast<Display*>(window.x_display);
    for (int i = 0; i < count; ++i)
        x_put_calls.put_image(display, window.x_window, static_cast<GC>(window.x_gc), image, rects[i].x,
                              rects[i].y, rects[i].x, rects[i].y, static_cast<unsigned>(rects[i].w),
                              static_cast<unsigned>(rects[i].h));
    x_put_calls.flush(display);
    return true;
}

// Inverts `rects` of the window on the server itself: a flash's step is then
// a request of a few bytes, where a put sends every pixel of the box; the
// surface was inverted alike. False when this path has no inverting GC.
bool invert_areas_on_x(WindowProcess& window, const SDL_Rect* rects, int count) {
    if (window.x_invert_gc == nullptr) return false;
    XRectangle areas[FRAME_UPDATE_BOXES];
    const int area_count = std::min(count, FRAME_UPDATE_BOXES);
    for (int i = 0; i < area_count; ++i)
        areas[i] = {static_cast<short>(rects[i].x), static_cast<short>(rects[i].y),
                    static_cast<unsigned short>(rects[i].w), static_cast<unsigned short>(rects[i].h)};
    Display* display = static_cast<Display*>(window.x_display);
    x_put_calls.fill_rectangles(display, window.x_window, static_cast<GC>(window.x_invert_gc), areas, area_count);
    x_put_calls.flush(display);
    return true;
}

// Events the last flush read into Xlib's queue: the descriptor no longer shows them.
bool x_events_queued(const WindowProcess& window) {
    return window.x_gc != nullptr && !window.lost &&
           x_put_calls.events_queued(static_cast<Display*>(window.x_display), QueuedAlready) > 0;
}

#else
void start_x_puts(WindowProcess&) {}
bool put_areas_on_x(WindowProcess&, SDL_Surface*, const SDL_Rect*, int) { return false; }
bool invert_areas_on_x(WindowProcess&, const SDL_Rect*, int) { return false; }
bool x_events_queued(const WindowProcess&) { return false; }
#endif

// Xlib's handlers are this process's before SDL makes its first connection:
// a server that goes in the middle of SDL's start ends this process, not
// through Xlib's exit (which would run the program's exit handlers here).
void guard_x_connections() {
#if defined(SDL_VIDEO_DRIVER_X11)
    XlibCalls x;
    if (!find_xlib_calls(x)) return;
    x.set_io_error_handler(end_on_x_io_error);
    x.set_error_handler(ignore_x_error);
#endif
}

int window_fd(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdl_calls.get_window_wm_info(window, &info)) return -1;
    switch (info.subsystem) {
#if defined(SDL_VIDEO_DRIVER_X11)
        case SDL_SYSWM_X11: return ConnectionNumber(info.info.x11.display);
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
        case SDL_SYSWM_WAYLAND:
            return sdl_calls.wayland_display_fd != nullptr ? sdl_calls.wayland_display_fd(info.info.wl.display)
                                                           : -1;
#endif
        default: return -1;
    }
}

struct KeyMapping {
    SDL_Keycode key;
    bool extended;
    std::uint8_t code;
};

constexpr KeyMapping KEY_MAPPINGS[] = {
    {SDLK_ESCAPE, false, KEY_ESC},
    {SDLK_RETURN, false, 13},
    {SDLK_KP_ENTER, false, 13},
    {SDLK_BACKSPACE, false, 8},
    {SDLK_TAB, false, 9},
    {SDLK_F1, true, SCAN_F1},
    {SDLK_F2, true, SCAN_F2},
    {SDLK_F3, true, SCAN_F3},
    {SDLK_F4, true, SCAN_F4},
    {SDLK_F5, true, SCAN_F5},
    {SDLK_F6, true, SCAN_F6},
    {SDLK_F7, true, SCAN_F7},
    {SDLK_F8, true, SCAN_F8},
    {SDLK_F9, true, SCAN_F9},
    {SDLK_F10, true, SCAN_F10},
    {SDLK_HOME, true, SCAN_HOME},
    {SDLK_UP, true, SCAN_UP},
    {SDLK_PAGEUP, true, SCAN_PGUP},
    {SDLK_LEFT, true, SCAN_LEFT},
    {SDLK_RIGHT, true, SCAN_RIGHT},
    {SDLK_END, true, SCAN_END},
    {SDLK_DOWN, true, SCAN_DOWN},
    {SDLK_PAGEDOWN, true, SCAN_PGDN},
    {SDLK_INSERT, true, SCAN_INS},
    {SDLK_DELETE, true, SCAN_DEL},
};


void push_key(KeyQueue& keys, const DosKey& key) {
    if (!key.known) return;
    if (key.extended)
        key_queue_push_extended(keys, key.code);
    else
        key_queue_push(keys, key.code);
}

void read_window_event(WindowProcess& window, const SDL_WindowEvent& event, KeyQueue& keys) {
    switch (event.event) {
        case SDL_WINDOWEVENT_CLOSE: key_queue_push(keys, KEY_ESC); break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SIZE_CHANGED: window.repaint = true; break;
        default: break;
    }
}

void read_event(WindowProcess& window, const SDL_Event& event, KeyQueue& keys) {
    switch (event.type) {
        // With the last window's close not taken for a quit and no signal
        // handlers, SDL quits only when the desktop's connection broke (Wayland).
        case SDL_QUIT: window.lost = true; break;
        case SDL_WINDOWEVENT: read_window_event(window, event.window, keys); break;
        case SDL_KEYDOWN: push_key(keys, sdl_key_to_dos(event.key.keysym.sym)); break;
        case SDL_TEXTINPUT:
            // Only the printable ASCII characters are keys of the program.
            for (const char* c = event.text.text; *c != '\0'; ++c)
                if (*c >= 0x20 && *c < 0x7F) key_queue_push(keys, static_cast<std::uint8_t>(*c));
            break;
        default: break;
    }
}

std::uint32_t surface_colour(SDL_Surface* surface, std::uint32_t rgb) {
    return sdl_calls.map_rgb(surface->format, rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

const SurfaceColours& surface_colours(SDL_Surface* surface, const Framebuffer& frame, KnownColours& known) {
    if (known.known && known.format == surface->format->format &&
        std::memcmp(known.palette, frame.palette, EGA_COLOURS) == 0)
        return known.colours;
    for (int i = 0; i < EGA_COLOURS; ++i)
        known.colours.of[i] = surface_colour(surface, pixel_rgb(frame, static_cast<std::uint8_t>(i)));
    const Uint32 colour_bits = surface->format->Rmask | surface->format->Gmask | surface->format->Bmask;
    known.colours.inverted_by_bits = 0;
    known.colours.colour_bits = colour_bits;
    for (int i = 0; i < EGA_COLOURS; ++i)
        if (known.colours.of[~i & 15] == (known.colours.of[i] ^ colour_bits))
            known.colours.inverted_by_bits = static_cast<std::uint16_t>(known.colours.inverted_by_bits | 1u << i);
    known.known = true;
    known.format = surface->format->format;
    std::memcpy(known.palette, frame.palette, EGA_COLOURS);
    return known.colours;
}

// Writes the shown pixels of `box` into the surface at the picture's place;
// any surface other than 32-bit gets one filled rectangle per pixel.
void scale_into_surface(SDL_Surface* surface, WindowProcess& window, const PixelBox& box,
                        const SurfaceColours& colours) {
    const Framebuffer& frame = window.picture;
    if (surface->format->BytesPerPixel == 4) {
        const WindowPixels pixels{static_cast<std::uint32_t*>(surface->pixels), surface->pitch / 4, surface->w,
                                  surface->h};
        return window_picture_draw(window.layout, pixels, frame, box, colours.of);
    }
    std::vector<std::uint8_t>& indices = window.layout.scaled_row;
    indices.resize(static_cast<std::size_t>(box.right - box.left + 1));
    for (int y = box.top; y <= box.bottom; ++y) {
        picture_scale_row(window.layout.scale, frame, y, box.left, box.right, indices.data());
        for (int x = box.left; x <= box.right; ++x) {
            SDL_Rect pixel{window.layout.place.left + x, window.layout.place.top + y, 1, 1};
            sdl_calls.fill_rect(surface, &pixel, colours.of[indices[static_cast<std::size_t>(x - box.left)] & 15]);
        }
    }
}

// Sends the keys the desktop's events made to the program, a message at a time.
void tell_keys(WindowProcess& window, KeyQueue& keys) {
    while (!key_queue_empty(keys)) {
        WindowMessage message;
        message.kind = WindowNews::keys;
        while (!key_queue_empty(keys) && message.key_count < WINDOW_MESSAGE_KEYS)
            message.keys[message.key_count++] = key_queue_pop(keys);
        tell(window.channel, message);
    }
}

// Every event waiting; a desktop gone (Wayland's quit) is told, and ends the process.
void read_events(WindowProcess& window) {
    KeyQueue keys{};
    SDL_Event event;
    while (!window.lost && sdl_calls.poll_event(&event) != 0) {
        read_event(window, event, keys);
        if (keys.count >= KEY_QUEUE_SIZE - 4) tell_keys(window, keys);
    }
    tell_keys(window, keys);
    if (window.lost) {
        tell_kind(window.channel, WindowNews::lost);
        _exit(0);
    }
}

std::int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Inverts the part of `box` within rows first..last of the picture (as the
// program's NOT put does: every colour index to its complement).
void invert_rows(Framebuffer& picture, const PixelBox& box, int first, int last) {
    const int top = std::max({box.top, first, 0}), bottom = std::min({box.bottom, last, picture.height - 1});
    const int left = std::max(box.left, 0), right = std::min(box.right, picture.width - 1);
    for (int y = top; y <= bottom; ++y) {
        std::uint8_t* row = picture.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width);
        for (int x = left; x <= right; ++x) row[x] = static_cast<std::uint8_t>(~row[x] & 15);
    }
}

FrameUpdate update_of(const PixelBox& box) {
    FrameUpdate update{};
    update.box_count = 1;
    update.boxes[0] = box;
    return update;
}

// Copies the rows of the offered picture's changed areas from the shared memory.
void take_offered_picture(WindowProcess& window, const FrameUpdate& update) {
    Framebuffer& picture = window.picture;
    std::memcpy(picture.palette, window.mirror + MIRROR_HEAD_BYTES, EGA_COLOURS);
    const std::uint8_t* pixels = window.mirror + MIRROR_HEAD_BYTES + EGA_COLOURS;
    const std::size_t row = static_cast<std::size_t>(picture.width);
    for (int i = 0; i < update.box_count; ++i) {
        const int top = std::max(update.boxes[i].top, 0), bottom = std::min(update.boxes[i].bottom, picture.height - 1);
        if (top > bottom) continue;
        const std::size_t from = static_cast<std::size_t>(top) * row;
        std::memcpy(picture.pixels.data() + from, pixels + from, static_cast<std::size_t>(bottom - top + 1) * row);
        // A box shown inverted stays so over the program's new rows.
        for (const FlashOverlay& flash : window.flashes)
            if (flash.inverted) invert_rows(picture, flash.box, top, bottom);
    }
}

// Whether the server's inversion of the shown `box` (in picture pixels) is
// exactly the flash's: each shown pixel is one picture pixel (the window is
// never smaller than the picture but on a display that is), and every colour
// in the box inverts by its bits (the map's colours do; brown does not).
bool inverts_on_server(const WindowProcess& window, const SurfaceColours& colours, const PixelBox& box) {
    const PictureScale& scale = window.layout.scale;
    if (window.x_invert_gc == nullptr || colours.colour_bits != window.x_invert_bits ||
        scale.to_width < scale.from_width || scale.to_height < scale.from_height)
        return false;
    const Framebuffer& picture = window.picture;
    const int top = std::max(box.top, 0), bottom = std::min(box.bottom, picture.height - 1);
    const int left = std::max(box.left, 0), right = std::min(box.right, picture.width - 1);
    for (int y = top; y <= bottom; ++y) {
        const std::uint8_t* row = picture.pixels.data() + static_cast<std::size_t>(y) * picture.width;
        for (int x = left; x <= right; ++x)
            if ((colours.inverted_by_bits >> (row[x] & 15) & 1) == 0) return false;
    }
    return true;
}

// Inverts, in the surface, the part within `drawn` of each box the server is
// showing inverted now, so a put over a flashing box carries its inversion.
void carry_server_flashes(WindowProcess& window, SDL_Surface* surface, const SDL_Rect& drawn) {
    if (surface->format->BytesPerPixel != 4) return;
    const std::int64_t now = monotonic_ms();
    const Uint32 bits = static_cast<Uint32>(window.x_invert_bits);
    for (ServerFlash& flash : window.server_flashes.connections) {
        const int left = std::max({flash.area.x, drawn.x, 0});
        const int top = std::max({flash.area.y, drawn.y, 0});
        const int right = std::min({flash.area.x + flash.area.width, drawn.x + drawn.w, surface->w});
        const int bottom = std::min({flash.area.y + flash.area.height, drawn.y + drawn.h, surface->h});
        if (!flash.busy || left >= right || top >= bottom) continue;
        flash.carried = true;  // its end puts the box again, after the server's last inversion
        if (!server_flash_inverted(flash, now)) continue;
        for (int y = top; y < bottom; ++y) {
            auto* row = reinterpret_cast<Uint32*>(static_cast<std::uint8_t*>(surface->pixels) +
                                                  static_cast<std::ptrdiff_t>(y) * surface->pitch);
            for (int x = left; x < right; ++x) row[x] ^= bits;
        }
    }
}

// How the areas of an update reach the window.
enum class AreaSend { put, invert };

// Shows the picture: the whole of it after a resize or an uncovering, else
// the areas of `update`, inverted on the server when `send` says they are
// only inverted and that shows them exactly. True when it went through SDL
// (see serve_channel).
bool show(WindowProcess& window, const FrameUpdate& update, AreaSend send = AreaSend::put) {
    SDL_Surface* surface = sdl_calls.get_window_surface(window.window);
    if (surface == nullptr) return true;
    if (window_picture_lay_out(window.layout, surface->w, surface->h, window.picture)) window.repaint = true;
    const bool whole = window.repaint || update.whole;
    bool invert = send == AreaSend::invert && !whole;
    if (SDL_MUSTLOCK(surface)) sdl_calls.lock_surface(surface);
    SDL_Rect rects[FRAME_UPDATE_BOXES];
    int rect_count = 0;
    const SurfaceColours& colours = surface_colours(surface, window.picture, window.colours);
    const PictureScale& scale = window.layout.scale;
    if (whole) {
        sdl_calls.fill_rect(surface, nullptr, surface_colour(surface, 0x000000));
        scale_into_surface(surface, window, PixelBox{0, 0, scale.to_width - 1, scale.to_height - 1}, colours);
        rects[rect_count++] = SDL_Rect{0, 0, surface->w, surface->h};
        carry_server_flashes(window, surface, rects[0]);
    } else {
        for (int i = 0; i < update.box_count; ++i) invert = invert && inverts_on_server(window, colours, update.boxes[i]);
        // Each changed area apart: a flash far from another sends two small areas.
        for (int i = 0; i < update.box_count; ++i) {
            const PixelBox box = picture_scale_box(scale, update.boxes[i]);
            scale_into_surface(surface, window, box, colours);
            rects[rect_count++] = SDL_Rect{window.layout.place.left + box.left, window.layout.place.top + box.top,
                                           box.right - box.left + 1, box.bottom - box.top + 1};
            if (!invert) carry_server_flashes(window, surface, rects[rect_count - 1]);
        }
    }
    if (SDL_MUSTLOCK(surface)) sdl_calls.unlock_surface(surface);
    const bool put_directly = !whole && ((invert && invert_areas_on_x(window, rects, rect_count)) ||
                                         put_areas_on_x(window, surface, rects, rect_count));
    if (!put_directly) sdl_calls.update_window_surface_rects(window.window, rects, rect_count);
    window.repaint = false;
    return !put_directly;
}

// One inversion of a flashing box in the picture; the box is then to be sent.
void invert_flash(WindowProcess& window, FlashOverlay& flash) {
    invert_rows(window.picture, flash.box, flash.box.top, flash.box.bottom);
    flash.inverted = !flash.inverted;
    --flash.left;
}

// When a flash of `self` begun at `now` takes its second inversion (see flash_second_step_due).
std::int64_t second_step_due(const WindowProcess& window, const FlashOverlay* self, std::int64_t now, int step_ms) {
    std::int64_t others[16];
    std::size_t count = 0;
    for (const FlashOverlay& flash : window.flashes)
        if (&flash != self && flash.left > 0 && count < std::size(others)) others[count++] = flash.due_ms;
    return flash_second_step_due(std::span<const std::int64_t>(others, count), now, step_ms);
}

// Hands the flash to the X server when it can time it and its inversions
// show the box exactly (see server_flash.h); false when this process times it.
bool flash_on_server(WindowProcess& window, const PixelBox& box, int inversions, int step_ms) {
    if (window.x_invert_gc == nullptr || window.repaint) return false;
    for (const FlashOverlay& flash : window.flashes)
        if (std::memcmp(&flash.box, &box, sizeof box) == 0) return false;  // this process times it already
    SDL_Surface* surface = sdl_calls.get_window_surface(window.window);
    if (surface == nullptr || surface->format->BytesPerPixel != 4) return false;
    if (window_picture_lay_out(window.layout, surface->w, surface->h, window.picture)) {
        window.repaint = true;
        return false;
    }
    if (!inverts_on_server(window, surface_colours(surface, window.picture, window.colours), box)) return false;
    const PixelBox shown = picture_scale_box(window.layout.scale, box);
    const WindowArea area{window.layout.place.left + shown.left, window.layout.place.top + shown.top,
                          shown.right - shown.left + 1, shown.bottom - shown.top + 1};
    return server_flash_begin(window.server_flashes, box, area, inversions, step_ms, monotonic_ms());
}

// A flash the server timed ran out: an odd number of inversions stays in the
// picture, and the box is put as the picture has it (over any inversion of
// the server's that came after a put of its area had carried it).
void end_server_flash(WindowProcess& window, const ServerFlash& flash) {
    if (flash.steps % 2 == 1) invert_rows(window.picture, flash.box, flash.box.top, flash.box.bottom);
    if (!flash.carried) return;  // the server's inversions alone: it shows the box as it ended
    const PixelBox shown = picture_scale_box(window.layout.scale, flash.box);
    const bool same_place = flash.area.x == window.layout.place.left + shown.left &&
                            flash.area.y == window.layout.place.top + shown.top &&
                            flash.area.width == shown.right - shown.left + 1 &&
                            flash.area.height == shown.bottom - shown.top + 1;
    if (!same_place) {
        window.repaint = true;  // the window was laid out anew under the flash
        return;
    }
    show(window, update_of(flash.box));
}

// Reads the notices of the server's flashes, and ends those that ran out.
void serve_server_flashes(WindowProcess& window) {
    for (ServerFlash& flash : window.server_flashes.connections)
        if (flash.busy && server_flash_serve(flash)) end_server_flash(window, flash);
}

// A flash asked for: its first inversion now; a box flashing already starts its sequence again.
void start_flash(WindowProcess& window, const PixelBox& box, int inversions, int step_ms) {
    serve_server_flashes(window);  // frees the connections whose flash ran out
    if (flash_on_server(window, box, inversions, step_ms)) {
        serve_server_flashes(window);  // the flush may have read a notice the descriptor no longer shows
        return;
    }
    FlashOverlay* found = nullptr;
    for (FlashOverlay& flash : window.flashes)
        if (std::memcmp(&flash.box, &box, sizeof box) == 0) found = &flash;
    if (found == nullptr) {
        window.flashes.push_back({box, 0, false, step_ms, 0});
        found = &window.flashes.back();
    }
    found->step_ms = step_ms;
    found->due_ms = second_step_due(window, found, monotonic_ms(), step_ms);
    // A box shown inverted already has the sequence's first inversion.
    found->left = found->inverted ? inversions - 1 : inversions;
    if (!found->inverted) {
        invert_flash(window, *found);
        show(window, update_of(found->box), AreaSend::invert);
    }
    std::erase_if(window.flashes, [](const FlashOverlay& flash) { return flash.left <= 0; });
}

// Every box whose step is due, inverted and sent in one update (or more, past its areas).
void run_due_flashes(WindowProcess& window) {
    const std::int64_t now = monotonic_ms();
    FrameUpdate update{};
    for (FlashOverlay& flash : window.flashes) {
        if (flash.due_ms > now) continue;
        invert_flash(window, flash);
        // Each box an area of its own: a box joined to another would invert what lies between.
        if (update.box_count == FRAME_UPDATE_BOXES) {
            show(window, update, AreaSend::invert);
            update = FrameUpdate{};
        }
        update.boxes[update.box_count++] = flash.box;
        flash.due_ms = now + flash.step_ms;
    }
    if (update.box_count > 0) show(window, update, AreaSend::invert);
    std::erase_if(window.flashes, [](const FlashOverlay& flash) { return flash.left <= 0; });
}

// The poll's timeout: until the next flash step, else none.
int until_next_flash(const WindowProcess& window) {
    std::int64_t next = -1;
    for (const FlashOverlay& flash : window.flashes)
        if (next < 0 || flash.due_ms < next) next = flash.due_ms;
    if (next < 0) return -1;
    return static_cast<int>(std::max<std::int64_t>(next - monotonic_ms(), 0));
}

// Tells the program why no window opened, and ends.
[[noreturn]] void fail(const WindowProcess& window, WindowFailure failure) {
    WindowMessage message;
    message.kind = WindowNews::failed;
    message.failure = failure;
    tell(window.channel, message);
    _exit(0);
}

// On X, asks the display first whether it takes the client at all.
void probe_the_display(const WindowProcess& window) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (display == nullptr || *display == '\0') return;
    const std::string authority = x_authority_path();
    const XProbe probe = x_probe(display, authority.empty() ? nullptr : authority.c_str(), WINDOW_PROBE_MS);
    const bool wayland_named = wayland != nullptr && *wayland != '\0';
    switch (probe.result) {
        case XProbeResult::answered: return;
        case XProbeResult::refused: fail(window, WindowFailure::refused);
        case XProbeResult::no_answer: fail(window, WindowFailure::no_answer);
        case XProbeResult::unreachable:
            if (!wayland_named) fail(window, WindowFailure::no_desktop);
            return;  // SDL goes on to Wayland
    }
}

void start_video(WindowProcess& window) {
    std::string error;
    if (!load_sdl(error)) fail(window, WindowFailure::no_library);
    guard_x_connections();
    sdl_calls.log_set_output_function(log_nothing, nullptr);
    sdl_calls.set_hint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl_calls.set_hint(SDL_HINT_VIDEODRIVER, WINDOW_DRIVERS);
    sdl_calls.set_hint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (sdl_calls.init_sub_system(SDL_INIT_VIDEO) != 0) fail(window, WindowFailure::no_desktop);
    const char* driver = sdl_calls.get_current_video_driver();
    // SDL_VIDEODRIVER named one that shows nothing on a desktop.
    if (!shows_a_window(driver)) fail(window, WindowFailure::no_window_driver);
    window.on_x11 = std::strcmp(driver, "x11") == 0;
    // On X the window's own surface, no GPU; Wayland has none, and SDL backs it with a texture.
    sdl_calls.set_hint(SDL_HINT_FRAMEBUFFER_ACCELERATION, window.on_x11 ? "0" : "1");
}

void open_window(WindowProcess& window, int width) {
    probe_the_display(window);
    start_video(window);
    SDL_Rect display{0, 0, 0, 0};
    if (sdl_calls.get_display_usable_bounds(0, &display) != 0 || display.w <= 0 || display.h <= 0)
        display = {0, 0, 1024, 768};  // a display that does not say its size: the smallest common one
    const PixelSize first = window_first_size(display.w, display.h);
    window.window = sdl_calls.create_window(WINDOW_TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                            first.width, first.height, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (window.window == nullptr) fail(window, WindowFailure::no_window);
    window.fd = window_fd(window.window);
    if (window.on_x11) start_x_puts(window);
    const PixelSize smallest = window_minimum_size(width, display.w, display.h);
    sdl_calls.set_window_minimum_size(window.window, smallest.width, smallest.height);
}

void tell_opened(const WindowProcess& window) {
    WindowMessage message;
    message.kind = WindowNews::opened;
    message.on_x11 = window.on_x11;
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    ::Window x_window = 0;
    if (window.on_x11 && x_window_of(window.window, display, x_window))
        message.x_window = static_cast<std::uint32_t>(x_window);
#endif
    tell(window.channel, message);
}

// A picture offered: shown, then said taken. A channel closed (the program
// gone or done with the window) ends the process. True when a picture went
// through SDL, whose round trip may have read the desktop's events.
bool serve_channel(WindowProcess& window) {
    bool through_sdl = false;
    WindowMessage message;
    for (;;) {
        const ssize_t got = recv(window.channel, &message, sizeof message, MSG_DONTWAIT);
        if (got == 0) _exit(0);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return through_sdl;
            _exit(0);
        }
        if (static_cast<std::size_t>(got) != sizeof message) continue;
        if (message.kind == WindowNews::flash) {
            start_flash(window, message.update.boxes[0], static_cast<int>(std::min(message.sequence, 64u)),
                        message.step_ms);
            through_sdl = true;  // a flash's first inversion may have gone through SDL
            continue;
        }
        if (message.kind != WindowNews::picture) continue;
        take_offered_picture(window, message.update);
        through_sdl |= show(window, message.update);
        window.head->taken.store(message.sequence);
        if (window.head->program_waits.exchange(0) != 0) tell_kind(window.channel, WindowNews::taken);
    }
}

// The process's signals: none of the program's handlers (they would raise
// the program's own wake-up), the end signals ignored (the program ends it).
void settle_signals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) signal(signal_number, SIG_DFL);
    for (const int ignored : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
        signal(ignored, SIG_IGN);
}

// Only the channel and the shared picture stay open, as descriptors 3 and 4;
// standard input, output and error are /dev/null.
void settle_descriptors(int& channel, int& mirror) {
    const int nowhere = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nowhere >= 0)
        for (int fd = 0; fd <= 2; ++fd) dup2(nowhere, fd);
    const int moved_channel = fcntl(channel, F_DUPFD, 10), moved_mirror = fcntl(mirror, F_DUPFD, 10);
    dup2(moved_channel, 3);
    dup2(moved_mirror, 4);
    close_range(5, ~0U, 0);
    channel = 3, mirror = 4;
}

}  // namespace

std::int64_t flash_second_step_due(std::span<const std::int64_t> others, std::int64_t now, int step_ms) {
    const std::int64_t own = now + step_ms;
    std::int64_t due = own;
    for (const std::int64_t other : others)
        if (std::abs(other - own) <= step_ms / 2 && (due == own || other < due)) due = other;
    return due;
}

DosKey sdl_key_to_dos(std::int32_t sdl_keycode) {
    for (const KeyMapping& mapping : KEY_MAPPINGS)
        if (mapping.key == sdl_keycode) return {true, mapping.extended, mapping.code};
    return {false, false, 0};
}

void window_process_run(int channel, int mirror, int width, int height) {
    const pid_t program = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != program) _exit(0);  // the program ended before the line above
    settle_signals();
    settle_descriptors(channel, mirror);
    WindowProcess window;
    window.channel = report_channel = channel;
    void* shared = mmap(nullptr, window_mirror_bytes(width, height), PROT_READ | PROT_WRITE, MAP_SHARED, mirror, 0);
    if (shared == MAP_FAILED) fail(window, WindowFailure::no_window);
    window.mirror = static_cast<const std::uint8_t*>(shared);
    window.head = static_cast<MirrorHead*>(shared);
    window.picture.width = width;
    window.picture.height = height;
    window.picture.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    open_window(window, width);
    tell_opened(window);
    for (;;) {
        pollfd ready[2 + SERVER_FLASH_CONNECTIONS] = {{channel, POLLIN, 0}, {window.fd, POLLIN, 0}};
        nfds_t count = window.fd >= 0 ? 2 : 1;
        // Only a flash whose end must be put again is waited for; the others'
        // notices are read when a connection is next wanted, with no wake.
        for (const ServerFlash& flash : window.server_flashes.connections)
            if (flash.busy && flash.carried && count < std::size(ready)) ready[count++] = {flash.fd, POLLIN, 0};
        // A window that gives no descriptor is read every 50 ms instead.
        const int flash = until_next_flash(window);
        const int timeout = window.fd >= 0 ? flash : (flash >= 0 ? std::min(flash, 50) : 50);
        const int got = poll(ready, count, timeout);
        if (got < 0 && errno != EINTR) _exit(0);
        run_due_flashes(window);
        const nfds_t first_flash = window.fd >= 0 ? 2 : 1;
        bool flash_notice = false;
        for (nfds_t i = first_flash; i < count; ++i) flash_notice |= ready[i].revents != 0;
        if (flash_notice) serve_server_flashes(window);
        bool events = window.fd < 0 || ready[1].revents != 0;
        if (ready[0].revents != 0) events |= serve_channel(window);
        if (events || x_events_queued(window)) read_events(window);
        // Painting the whole window is no cause of another uncovering: this ends.
        while (window.repaint) {
            show(window, FrameUpdate{});
            read_events(window);
        }
    }
}

}  // namespace talvex
