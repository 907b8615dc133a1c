// The map's window on a real X server (Xvfb): what the window shows, read back
// from the server, is the framebuffer scaled by two; a later change reaches it;
// the close button and typed keys reach the key queue.
#include "platform/graphics/sdl_window.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/graphics/presenter.h"
#include "support/virtual_display.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace talvex {
namespace {

using testing::VirtualDisplay;

Graphics drawn_screen() {
    Graphics g;
    g.adapter = {DRIVER_EGA, EGAHI};
    int driver = DRIVER_DETECT, mode = 0;
    initgraph(g, driver, mode, "");
    rectangle(g, 39, 12, 75, 30);
    setcolor(g, 2);
    line(g, 0, 349, 639, 0);
    settextstyle(g, SMALL_FONT, HORIZ_DIR, 4);
    settextjustify(g, CENTER_TEXT, TOP_TEXT);
    outtextxy(g, 57, 14, "N0CALL");
    return g;
}

::Window x_window_of(const SdlWindow& window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_GetWindowWMInfo(static_cast<SDL_Window*>(window.window), &info);
    return info.info.x11.window;
}

// Pixels of the window that differ from the framebuffer scaled by the window's factor.
int pixels_unlike(Display* x, ::Window w, const Framebuffer& frame, int scale) {
    XImage* image = XGetImage(x, w, 0, 0, frame.width * scale, frame.height * scale, AllPlanes, ZPixmap);
    if (image == nullptr) return -1;
    int unlike = 0;
    for (int y = 0; y < frame.height * scale; ++y)
        for (int xx = 0; xx < frame.width * scale; ++xx) {
            const std::uint8_t index =
                frame.pixels[static_cast<std::size_t>(y / scale) * frame.width + xx / scale];
            unlike += (XGetPixel(image, xx, y) & 0xFFFFFF) != pixel_rgb(frame, index);
        }
    XDestroyImage(image);
    return unlike;
}

// Presents until the server shows the picture (the window needs a moment to map), at most 5 s.
int shown_after_presenting(SdlWindow& window, Display* x, const Framebuffer& frame, KeyQueue& keys) {
    int unlike = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        sdl_window_read_events(window, keys);
        sdl_window_present(window, frame, keys);
        XSync(x, False);
        unlike = pixels_unlike(x, x_window_of(window), frame, window.scale);
        if (unlike == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return unlike;
}

TEST(SdlWindow, ShowsTheFramebufferScaledAndFollowsItsChanges) {
    VirtualDisplay server;
    if (server.display.empty()) GTEST_SKIP() << "no Xvfb to open a window on";
    setenv("DISPLAY", server.display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    Display* x = XOpenDisplay(server.display.c_str());
    ASSERT_NE(x, nullptr);

    SdlWindow window;
    std::string error;
    ASSERT_TRUE(sdl_window_open(window, 640, 350, error)) << error;
    EXPECT_GE(sdl_window_fd(window), 0) << "the one wait needs the display connection";
    KeyQueue keys{};
    Graphics g = drawn_screen();
    EXPECT_EQ(shown_after_presenting(window, x, g.frame, keys), 0);

    // A flash: the box inverted, and only it is sent.
    std::vector<std::uint8_t> image(imagesize(0, 0, 36, 18));
    getimage(g, 39, 12, 75, 30, image.data());
    putimage(g, 39, 12, image.data(), NOT_PUT);
    EXPECT_EQ(shown_after_presenting(window, x, g.frame, keys), 0);

    sdl_window_close(window);
    XCloseDisplay(x);
}

TEST(SdlWindow, CloseButtonAndTypedKeysReachTheKeyQueue) {
    VirtualDisplay server;
    if (server.display.empty()) GTEST_SKIP() << "no Xvfb to open a window on";
    setenv("DISPLAY", server.display.c_str(), 1);
    SdlWindow window;
    std::string error;
    ASSERT_TRUE(sdl_window_open(window, 640, 350, error)) << error;
    KeyQueue keys{};
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    event.window.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(window.window));
    SDL_PushEvent(&event);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    std::strcpy(text.text.text, "r\xc3\xa8");  // 'r' and a character the program has no key for
    SDL_PushEvent(&text);
    SDL_Event f1{};
    f1.type = SDL_KEYDOWN;
    f1.key.keysym.sym = SDLK_F1;
    SDL_PushEvent(&f1);
    sdl_window_read_events(window, keys);
    std::string codes;
    while (!key_queue_empty(keys)) codes += static_cast<char>(key_queue_pop(keys));
    EXPECT_EQ(codes, std::string("\x1b"
                                 "r") +
                         '\0' + static_cast<char>(SCAN_F1));
}

}  // namespace
}  // namespace talvex
