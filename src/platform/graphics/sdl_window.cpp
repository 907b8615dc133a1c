// SDL draws into the window's own surface here (no renderer, no GPU): the
// changed area is scaled into it (PictureScale) and only that rectangle is
// sent to the desktop (on X by the program itself, see put_areas_on_x).
// SDL's signal handlers are turned off, so the end signals stay the program's own.
//
// SDL and the dozens of libraries under it (sound, X11, Wayland) are loaded
// when the first window opens, not at every start: a monitor that never shows
// its map, or shows it as sixel, never pays for them. Once loaded SDL stays
// for the program's life; its headers give the types and the constants.
//
// A desktop that goes away. Xlib's own handling of a broken connection is to
// print a line and exit; the program would lose its table. Here, while SDL
// runs on X, the I/O error handler and the window's connection's exit handler
// (XSetIOErrorExitHandler, libX11 1.7.1 on) only note the loss and return, so
// the Xlib call that met it returns and SDL with it; no longjmp is taken out
// of Xlib. SDL keeps a second connection of its own that the program cannot
// reach: closing it after the loss would run into Xlib's default exit. So a
// lost X display leaves SDL as it is, its window and video on the dead
// connection, untouched for the rest of the run (destroying the window would
// wait for the server forever), and no window opens on X again
// (desktop_lost). A libX11 without the exit handler is not trusted with a
// window at all (old_xlib). A Wayland compositor that goes makes SDL send
// SDL_QUIT; its video is closed as usual and can start again later.
#include "platform/graphics/sdl_window.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
#include <wayland-client.h>
#endif

#include "platform/graphics/presenter.h"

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
    call = reinterpret_cast<Call>(dlsym(library, name));
    if (call == nullptr && missing.empty()) missing = name;
    return call != nullptr;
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
// instead (emptied when it grows), and is never shown. It is set aside once
// for the window's whole life, not around each call: a flash presents six
// times, and six descriptor swaps a present were most of a present's cost.
// The program writes nothing there while a window is open; its own last words
// come after the window has closed.
int standard_error_capture() {
    static const int capture = memfd_create("talvex-sdl-stderr", MFD_CLOEXEC);
    return capture;
}

void trim_standard_error_capture() {
    const int capture = standard_error_capture();
    if (capture >= 0 && lseek(capture, 0, SEEK_CUR) > 65536 && ftruncate(capture, 0) == 0)
        lseek(capture, 0, SEEK_SET);
}

void set_standard_error_aside(SdlWindow& window) {
    const int capture = standard_error_capture();
    if (window.saved_standard_error >= 0 || capture < 0) return;
    std::fflush(stderr);
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) return;
    if (dup2(capture, STDERR_FILENO) < 0) {
        close(saved);
        return;
    }
    window.saved_standard_error = saved;
    trim_standard_error_capture();
}

void give_standard_error_back(SdlWindow& window) {
    if (window.saved_standard_error < 0) return;
    std::fflush(stderr);
    dup2(window.saved_standard_error, STDERR_FILENO);
    close(window.saved_standard_error);
    window.saved_standard_error = -1;
}

void log_nothing(void*, int, SDL_LogPriority, const char*) {}

// The drivers that show a window on a desktop, in SDL's own order.
constexpr const char* WINDOW_DRIVERS = "x11,wayland";

bool shows_a_window(const char* driver) {
    return driver != nullptr && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
}

// Once SDL's video has lost an X display, it stays on it (see the top of this unit).
bool x_video_spent = false;

#if defined(SDL_VIDEO_DRIVER_X11)
// Xlib's handlers, looked up in the libX11 SDL loaded.
struct XlibCalls {
    decltype(&::XSetIOErrorHandler) set_io_error_handler = nullptr;
    decltype(&::XSetIOErrorExitHandler) set_io_error_exit_handler = nullptr;
    decltype(&::XSetErrorHandler) set_error_handler = nullptr;
};

// The calls that send a changed area straight to the window (see put_areas_on_x).
struct XPutCalls {
    decltype(&::XGetWindowAttributes) get_window_attributes = nullptr;
    decltype(&::XCreateGC) create_gc = nullptr;
    decltype(&::XFreeGC) free_gc = nullptr;
    decltype(&::XInitImage) init_image = nullptr;
    decltype(&::XPutImage) put_image = nullptr;
    decltype(&::XFlush) flush = nullptr;
    decltype(&::XEventsQueued) events_queued = nullptr;
};

XPutCalls x_put_calls;

bool x_display_lost = false;

int note_x_io_error(Display*) {
    x_display_lost = true;
    return 0;
}
// Returning, instead of Xlib's exit, lets the call that met the broken connection return.
void note_x_io_error_exit(Display*, void*) { x_display_lost = true; }
// A request the server refused (a window gone under a request): nothing of the map depends on it.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

template <typename Call>
void find_x_call(void* library, const char* name, Call& call) {
    call = reinterpret_cast<Call>(dlsym(library, name));
}

bool find_xlib_calls(XlibCalls& x) {
    void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return false;
    find_x_call(library, "XSetIOErrorHandler", x.set_io_error_handler);
    find_x_call(library, "XSetIOErrorExitHandler", x.set_io_error_exit_handler);
    find_x_call(library, "XSetErrorHandler", x.set_error_handler);
    XPutCalls& p = x_put_calls;
    find_x_call(library, "XGetWindowAttributes", p.get_window_attributes);
    find_x_call(library, "XCreateGC", p.create_gc);
    find_x_call(library, "XFreeGC", p.free_gc);
    find_x_call(library, "XInitImage", p.init_image);
    find_x_call(library, "XPutImage", p.put_image);
    find_x_call(library, "XFlush", p.flush);
    find_x_call(library, "XEventsQueued", p.events_queued);
    dlclose(library);  // SDL holds it: the calls stay
    return x.set_io_error_handler != nullptr && x.set_io_error_exit_handler != nullptr &&
           x.set_error_handler != nullptr;
}

bool x_put_calls_found() {
    const XPutCalls& p = x_put_calls;
    return p.get_window_attributes != nullptr && p.create_gc != nullptr && p.free_gc != nullptr &&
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
void start_x_puts(SdlWindow& window) {
    // The calls were looked up with the handlers, by guard_x_display.
    Display* display = nullptr;
    ::Window x_window = 0;
    XWindowAttributes attributes{};
    if (!x_put_calls_found() || !x_window_of(static_cast<SDL_Window*>(window.window), display, x_window)) return;
    if (x_put_calls.get_window_attributes(display, x_window, &attributes) == 0) return;
    if (attributes.depth != 24 && attributes.depth != 32) return;
    GC gc = x_put_calls.create_gc(display, x_window, 0, nullptr);
    if (gc == nullptr) return;
    window.x_display = display;
    window.x_window = x_window;
    window.x_depth = attributes.depth;
    window.x_gc = gc;
}

void stop_x_puts(SdlWindow& window) {
    // On a lost display the GC goes with the connection: freeing it would only meet the loss again.
    if (window.x_gc != nullptr && !window.lost)
        x_put_calls.free_gc(static_cast<Display*>(window.x_display), static_cast<GC>(window.x_gc));
    window.x_gc = nullptr;
    window.x_display = nullptr;
    window.x_window = 0;
}

// Sends `rects` of the surface to the window; false when the surface is not
// one this path can send (the caller then asks SDL).
bool put_areas_on_x(SdlWindow& window, SDL_Surface* surface, const SDL_Rect* rects, int count) {
    if (window.x_gc == nullptr || surface->format->BytesPerPixel != 4) return false;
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
    if (x_put_calls.init_image(&image) == 0) return false;
    Display* display = static_cast<Display*>(window.x_display);
    for (int i = 0; i < count; ++i)
        x_put_calls.put_image(display, window.x_window, static_cast<GC>(window.x_gc), &image, rects[i].x,
                              rects[i].y, rects[i].x, rects[i].y, static_cast<unsigned>(rects[i].w),
                              static_cast<unsigned>(rects[i].h));
    x_put_calls.flush(display);
    return true;
}

// Events the last flush read into Xlib's queue: the descriptor no longer shows them.
bool x_events_queued(const SdlWindow& window) {
    return window.x_gc != nullptr && !window.lost &&
           x_put_calls.events_queued(static_cast<Display*>(window.x_display), QueuedAlready) > 0;
}

#else
void start_x_puts(SdlWindow&) {}
void stop_x_puts(SdlWindow&) {}
bool put_areas_on_x(SdlWindow&, SDL_Surface*, const SDL_Rect*, int) { return false; }
bool x_events_queued(const SdlWindow&) { return false; }
#endif

// Makes a broken X connection a loss the program survives; false when this libX11 cannot.
bool guard_x_display(SdlWindow& window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    XlibCalls x;
    Display* display = nullptr;
    ::Window x_window = 0;
    if (!find_xlib_calls(x) || !x_window_of(static_cast<SDL_Window*>(window.window), display, x_window)) return false;
    x_display_lost = false;
    x.set_io_error_handler(note_x_io_error);
    x.set_io_error_exit_handler(display, note_x_io_error_exit, nullptr);
    x.set_error_handler(ignore_x_error);
    return true;
#else
    (void)window;
    return false;
#endif
}

bool x_lost_now() {
#if defined(SDL_VIDEO_DRIVER_X11)
    return x_display_lost;
#else
    return false;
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

bool fail(SdlWindow& window, WindowFailure failure, std::string& error, const std::string& why) {
    window.failure = failure;
    error = why;
    return false;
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

SDL_Window* sdl(const SdlWindow& window) { return static_cast<SDL_Window*>(window.window); }

void push_key(KeyQueue& keys, const DosKey& key) {
    if (!key.known) return;
    if (key.extended)
        key_queue_push_extended(keys, key.code);
    else
        key_queue_push(keys, key.code);
}

void read_window_event(SdlWindow& window, const SDL_WindowEvent& event, KeyQueue& keys) {
    switch (event.event) {
        case SDL_WINDOWEVENT_CLOSE: key_queue_push(keys, KEY_ESC); break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SIZE_CHANGED: window.repaint = true; break;
        default: break;
    }
}

void read_event(SdlWindow& window, const SDL_Event& event, KeyQueue& keys) {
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

// The surface's values of the picture's colours.
struct SurfaceColours {
    Uint32 of[EGA_COLOURS];
};

SurfaceColours surface_colours(SDL_Surface* surface, const Framebuffer& frame) {
    SurfaceColours colours;
    for (int i = 0; i < EGA_COLOURS; ++i)
        colours.of[i] = surface_colour(surface, pixel_rgb(frame, static_cast<std::uint8_t>(i)));
    return colours;
}

// Writes the shown pixels of `box` into the surface at the picture's place;
// any surface other than 32-bit gets one filled rectangle per pixel.
void scale_into_surface(SDL_Surface* surface, SdlWindow& window, const Framebuffer& frame, const PixelBox& box,
                        const SurfaceColours& colours) {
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

}  // namespace

SdlWindow::~SdlWindow() { sdl_window_close(*this); }

bool sdl_window_open(SdlWindow& window, int width, int /*height*/, std::string& error) {
    sdl_window_close(window);
    window.failure = WindowFailure::none;
    if (!load_sdl(error)) return fail(window, WindowFailure::no_library, error, error);
    if (x_video_spent)
        return fail(window, WindowFailure::desktop_lost, error, "il display X si e' perso in questa sessione");
    set_standard_error_aside(window);
    sdl_calls.log_set_output_function(log_nothing, nullptr);
    sdl_calls.set_hint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl_calls.set_hint(SDL_HINT_VIDEODRIVER, WINDOW_DRIVERS);
    sdl_calls.set_hint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (sdl_calls.init_sub_system(SDL_INIT_VIDEO) != 0) {
        const std::string why = sdl_calls.get_error();
        sdl_window_close(window);
        return fail(window, WindowFailure::no_desktop, error, why);
    }
    window.video_started = true;
    const char* driver = sdl_calls.get_current_video_driver();
    if (!shows_a_window(driver)) {
        // SDL_VIDEODRIVER named one that shows nothing on a desktop.
        sdl_window_close(window);
        return fail(window, WindowFailure::no_window_driver, error, driver != nullptr ? driver : "");
    }
    window.on_x11 = std::strcmp(driver, "x11") == 0;
    // On X the window's own surface, no GPU; Wayland has none, and SDL backs it with a texture.
    sdl_calls.set_hint(SDL_HINT_FRAMEBUFFER_ACCELERATION, window.on_x11 ? "0" : "1");
    SDL_Rect display{0, 0, 0, 0};
    if (sdl_calls.get_display_usable_bounds(0, &display) != 0 || display.w <= 0 || display.h <= 0)
        display = {0, 0, 1024, 768};  // a display that does not say its size: the smallest common one
    const PixelSize first = window_first_size(display.w, display.h);
    window.window = sdl_calls.create_window(WINDOW_TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                            first.width, first.height, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (window.window == nullptr) {
        const std::string why = sdl_calls.get_error();
        sdl_window_close(window);
        return fail(window, WindowFailure::no_window, error, why);
    }
    if (window.on_x11 && !guard_x_display(window)) {
        sdl_window_close(window);
        return fail(window, WindowFailure::old_xlib, error, "libX11 senza XSetIOErrorExitHandler");
    }
    window.fd = window_fd(sdl(window));
    if (window.on_x11) start_x_puts(window);
    const PixelSize smallest = window_minimum_size(width, display.w, display.h);
    sdl_calls.set_window_minimum_size(sdl(window), smallest.width, smallest.height);
    window.layout = WindowPicture{};
    window.shown = Framebuffer{};
    window.repaint = true;
    return true;
}

void sdl_window_close(SdlWindow& window) {
    if (window.window == nullptr && !window.video_started) return give_standard_error_back(window);
    if (window.lost && window.on_x11) {
        // SDL is left as the loss found it: destroying the window would wait
        // for the gone server to say it was unmapped, and quitting would close
        // SDL's other connection to it through Xlib's exit.
        x_video_spent = true;
    } else {
        stop_x_puts(window);
        if (window.window != nullptr) sdl_calls.destroy_window(sdl(window));
        if (window.video_started) sdl_calls.quit_sub_system(SDL_INIT_VIDEO);
    }
    window.x_gc = nullptr;  // a lost display's GC is left with its connection
    window.window = nullptr;
    window.video_started = false;
    window.lost = false;
    window.fd = -1;
    window.shown = Framebuffer{};
    give_standard_error_back(window);
}

bool sdl_window_is_open(const SdlWindow& window) { return window.window != nullptr; }

bool sdl_window_lost(const SdlWindow& window) { return window.lost; }

int sdl_window_fd(const SdlWindow& window) { return window.window != nullptr ? window.fd : -1; }

void sdl_window_read_events(SdlWindow& window, KeyQueue& keys) {
    if (window.window == nullptr || window.lost) return;
    trim_standard_error_capture();
    SDL_Event event;
    while (!window.lost && sdl_calls.poll_event(&event) != 0) {
        read_event(window, event, keys);
        if (window.on_x11 && x_lost_now()) window.lost = true;
    }
    if (window.on_x11 && x_lost_now()) window.lost = true;
}

void sdl_window_present(SdlWindow& window, const Framebuffer& frame, KeyQueue& keys) {
    if (window.window == nullptr || window.lost || frame.pixels.empty()) return;
    if (!window.repaint && frame_unchanged_since(window.shown, frame)) return;
    const FrameUpdate update = frame_update_since(window.shown, frame);
    // Nothing changed and nothing to repaint: not a call to SDL, not a byte to the desktop.
    if (update.nothing && !window.repaint) return;
    SDL_Surface* surface = sdl_calls.get_window_surface(sdl(window));
    if (surface == nullptr) return;
    if (window_picture_lay_out(window.layout, surface->w, surface->h, frame)) window.repaint = true;
    const bool whole = window.repaint || update.whole;
    if (SDL_MUSTLOCK(surface)) sdl_calls.lock_surface(surface);
    SDL_Rect rects[FRAME_UPDATE_BOXES];
    int rect_count = 0;
    const SurfaceColours colours = surface_colours(surface, frame);
    if (whole) {
        sdl_calls.fill_rect(surface, nullptr, surface_colour(surface, 0x000000));
        scale_into_surface(surface, window, frame,
                           PixelBox{0, 0, window.layout.scale.to_width - 1, window.layout.scale.to_height - 1}, colours);
        rects[rect_count++] = SDL_Rect{0, 0, surface->w, surface->h};
    } else {
        // Each changed area apart: a flash far from another sends two small areas.
        for (int i = 0; i < update.box_count; ++i) {
            const PixelBox box = picture_scale_box(window.layout.scale, update.boxes[i]);
            scale_into_surface(surface, window, frame, box, colours);
            rects[rect_count++] = SDL_Rect{window.layout.place.left + box.left, window.layout.place.top + box.top,
                                           box.right - box.left + 1, box.bottom - box.top + 1};
        }
    }
    if (SDL_MUSTLOCK(surface)) sdl_calls.unlock_surface(surface);
    // SDL's update ends in a round trip, which may read events into Xlib's
    // queue; the direct put reads only what its flush finds waiting.
    const bool put_directly = !whole && put_areas_on_x(window, surface, rects, rect_count);
    if (!put_directly) sdl_calls.update_window_surface_rects(sdl(window), rects, rect_count);
    frame_copy_update(window.shown, frame, update);
    window.repaint = false;
    if (window.on_x11 && x_lost_now()) window.lost = true;
    if (!put_directly || x_events_queued(window)) sdl_window_read_events(window, keys);
}

bool window_picture_lay_out(WindowPicture& layout, int surface_width, int surface_height, const Framebuffer& frame) {
    const PixelSize fit = picture_fit(surface_width, surface_height);
    // The surface's own size counts too: a window made taller and then
    // shorter at one width keeps its picture's size but not its place.
    if (layout.surface_width == surface_width && layout.surface_height == surface_height &&
        picture_scale_is(layout.scale, frame.width, frame.height, fit.width, fit.height))
        return false;
    picture_scale_set(layout.scale, frame.width, frame.height, fit.width, fit.height);
    const int left = (surface_width - fit.width) / 2, top = (surface_height - fit.height) / 2;
    layout.place = {left, top, left + fit.width - 1, top + fit.height - 1};
    layout.surface_width = surface_width;
    layout.surface_height = surface_height;
    return true;
}

void window_picture_draw(WindowPicture& layout, const WindowPixels& to, const Framebuffer& frame, const PixelBox& box,
                         const std::uint32_t* colours) {
    if (to.width != layout.surface_width || to.height != layout.surface_height) return;
    const PictureScale& scale = layout.scale;
    const PixelBox within{std::max(box.left, 0), std::max(box.top, 0), std::min(box.right, scale.to_width - 1),
                          std::min(box.bottom, scale.to_height - 1)};
    if (within.left > within.right || within.top > within.bottom) return;
    layout.scaled_row.resize(static_cast<std::size_t>(within.right - within.left + 1));
    std::uint8_t* indices = layout.scaled_row.data();
    const std::size_t row_bytes = layout.scaled_row.size() * sizeof(std::uint32_t);
    const std::uint32_t* previous = nullptr;
    for (int y = within.top; y <= within.bottom; ++y) {
        const std::size_t at = static_cast<std::size_t>(y);
        std::uint32_t* out = to.pixels + static_cast<std::ptrdiff_t>(layout.place.top + y) * to.pitch +
                             layout.place.left + within.left;
        // Shown rows made from the same picture rows are the same: scaled once, copied down.
        if (previous != nullptr && scale.row_first[at] == scale.row_first[at - 1] &&
            scale.row_last[at] == scale.row_last[at - 1]) {
            std::memcpy(out, previous, row_bytes);
        } else {
            picture_scale_row(scale, frame, y, within.left, within.right, indices);
            for (std::size_t i = 0; i < layout.scaled_row.size(); ++i) out[i] = colours[indices[i] & 15];
        }
        previous = out;
    }
}

PixelSize window_first_size(int display_width, int display_height) {
    return picture_fit(display_width * WINDOW_DISPLAY_PERCENT / 100, display_height * WINDOW_DISPLAY_PERCENT / 100);
}

PixelSize window_minimum_size(int picture_width, int display_width, int display_height) {
    const PixelSize own = {picture_width, picture_width * PICTURE_ASPECT_Y / PICTURE_ASPECT_X};
    if (own.width <= display_width && own.height <= display_height) return own;
    return picture_fit(display_width, display_height);
}

DosKey sdl_key_to_dos(std::int32_t sdl_keycode) {
    for (const KeyMapping& mapping : KEY_MAPPINGS)
        if (mapping.key == sdl_keycode) return {true, mapping.extended, mapping.code};
    return {false, false, 0};
}

}  // namespace talvex
