// The map's window on a real X server (Xvfb): it opens centred within 90% of
// the display and can be resized; what it shows, read back from the server,
// is the framebuffer scaled to a 4:3 picture centred in it, black around; a
// later change reaches it; the close button and typed keys reach the key queue.
#include "platform/graphics/sdl_window.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// Pixels of the window that differ from the framebuffer as the window scales
// it, with black around the picture.
int pixels_unlike(Display* x, ::Window w, const SdlWindow& window, const Framebuffer& frame) {
    SDL_Window* sdl = static_cast<SDL_Window*>(window.window);
    int width = 0, height = 0;
    SDL_GetWindowSize(sdl, &width, &height);
    const PixelSize fit = picture_fit(width, height);
    PictureScale scale;
    picture_scale_set(scale, frame.width, frame.height, fit.width, fit.height);
    Framebuffer expected;
    picture_scale_frame(scale, frame, {0, 0, fit.width - 1, fit.height - 1}, expected);
    XImage* image = XGetImage(x, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                              ZPixmap);
    if (image == nullptr) return -1;
    const int left = (width - fit.width) / 2, top = (height - fit.height) / 2;
    int unlike = 0;
    for (int y = 0; y < height; ++y)
        for (int xx = 0; xx < width; ++xx) {
            const int px = xx - left, py = y - top;
            const bool inside = px >= 0 && py >= 0 && px < fit.width && py < fit.height;
            const std::uint32_t rgb =
                inside ? pixel_rgb(frame, expected.pixels[static_cast<std::size_t>(py) * fit.width + px]) : 0;
            unlike += (XGetPixel(image, xx, y) & 0xFFFFFF) != rgb;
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
        unlike = pixels_unlike(x, x_window_of(window), window, frame);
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
    EXPECT_NE(window.x_gc, nullptr) << "changed areas are to go without a round trip";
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

TEST(SdlWindowSize, OpensCentredWithinTheDisplayAndScalesThePictureAt4To3) {
    VirtualDisplay server;
    if (server.display.empty()) GTEST_SKIP() << "no Xvfb to open a window on";
    setenv("DISPLAY", server.display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    Display* x = XOpenDisplay(server.display.c_str());
    ASSERT_NE(x, nullptr);
    const int display_width = DisplayWidth(x, DefaultScreen(x)), display_height = DisplayHeight(x, DefaultScreen(x));

    SdlWindow window;
    std::string error;
    ASSERT_TRUE(sdl_window_open(window, 640, 350, error)) << error;
    SDL_Window* sdl = static_cast<SDL_Window*>(window.window);
    int width = 0, height = 0, left = 0, top = 0;
    SDL_GetWindowSize(sdl, &width, &height);
    SDL_GetWindowPosition(sdl, &left, &top);
    EXPECT_LE(width, display_width * 9 / 10);
    EXPECT_LE(height, display_height * 9 / 10);
    EXPECT_EQ(width * 3, height * 4) << width << "x" << height << ": the picture's 4:3";
    EXPECT_NEAR(left, (display_width - width) / 2, 1);
    EXPECT_NEAR(top, (display_height - height) / 2, 1);
    EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_RESIZABLE);
    int min_width = 0, min_height = 0;
    SDL_GetWindowMinimumSize(sdl, &min_width, &min_height);
    EXPECT_EQ(min_width, 640);
    EXPECT_EQ(min_height, 480);
    KeyQueue keys{};
    Graphics g = drawn_screen();
    EXPECT_EQ(shown_after_presenting(window, x, g.frame, keys), 0);

    // The user makes it wide and low: the picture fills its height, 4:3, centred.
    SDL_SetWindowSize(sdl, 1000, 500);
    EXPECT_EQ(shown_after_presenting(window, x, g.frame, keys), 0);
    EXPECT_EQ(window.layout.place.right - window.layout.place.left + 1, 666);
    EXPECT_EQ(window.layout.place.left, 167);
    // ... and narrow and tall.
    SDL_SetWindowSize(sdl, 700, 760);
    EXPECT_EQ(shown_after_presenting(window, x, g.frame, keys), 0);
    EXPECT_EQ(window.layout.place.bottom - window.layout.place.top + 1, 525);
    sdl_window_close(window);
    XCloseDisplay(x);
}

// A surface made taller and then shorter at one width keeps the picture's
// size: the picture was not placed again, and the old place wrote past the
// smaller surface. Random sizes, each surface exactly its size (the
// sanitizers see a write past it), the picture drawn whole and then a part.
TEST(WindowPicture, EverySurfaceSizeGetsThePictureWithinItAndNothingOutside) {
    Graphics g = drawn_screen();
    std::uint32_t colours[EGA_COLOURS];
    for (int i = 0; i < EGA_COLOURS; ++i) colours[i] = 0x01000000u | pixel_rgb(g.frame, static_cast<std::uint8_t>(i));
    constexpr std::uint32_t UNTOUCHED = 0xDEADBEEF;
    std::vector<PixelSize> sizes = {{640, 760}, {640, 500}, {640, 480}, {1, 1}, {2, 900}, {1200, 3}};
    unsigned seed = 21;
    for (int i = 0; i < 300; ++i)
        sizes.push_back({1 + static_cast<int>(rand_r(&seed) % 1400), 1 + static_cast<int>(rand_r(&seed) % 1100)});
    WindowPicture layout;
    PixelSize last{0, 0};
    for (const PixelSize& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        std::vector<std::uint32_t> surface(static_cast<std::size_t>(size.width) * size.height, UNTOUCHED);
        const bool afresh = window_picture_lay_out(layout, size.width, size.height, g.frame);
        EXPECT_EQ(afresh, size.width != last.width || size.height != last.height);
        last = size;
        const PixelBox& place = layout.place;
        ASSERT_TRUE(place.left >= 0 && place.top >= 0 && place.right < size.width && place.bottom < size.height);
        const WindowPixels to{surface.data(), size.width, size.width, size.height};
        window_picture_draw(layout, to, g.frame, {0, 0, layout.scale.to_width - 1, layout.scale.to_height - 1},
                            colours);
        const int side = static_cast<int>(rand_r(&seed) % 50);
        window_picture_draw(layout, to, g.frame, {side, side, side + 40, side + 600}, colours);
        long drawn = 0;
        for (std::uint32_t pixel : surface) drawn += pixel != UNTOUCHED;
        EXPECT_EQ(drawn, static_cast<long>(layout.scale.to_width) * layout.scale.to_height);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(layout.scale.to_width));
        const int middle = layout.scale.to_height / 2;
        picture_scale_row(layout.scale, g.frame, middle, 0, layout.scale.to_width - 1, row.data());
        for (int x = 0; x < layout.scale.to_width; ++x)
            ASSERT_EQ(surface[static_cast<std::size_t>(place.top + middle) * size.width + place.left + x],
                      colours[row[static_cast<std::size_t>(x)]]);
    }
}

TEST(SdlWindowSize, FirstAndSmallestSizesForTheDisplay) {
    const PixelSize on_xga = window_first_size(1024, 768);
    EXPECT_EQ(on_xga.width, 921);
    EXPECT_EQ(on_xga.height, 690);
    const PixelSize wide = window_first_size(1600, 1000);
    EXPECT_EQ(wide.width, 1200);
    EXPECT_EQ(wide.height, 900);
    EXPECT_EQ(window_minimum_size(640, 1024, 768).width, 640);
    EXPECT_EQ(window_minimum_size(640, 1024, 768).height, 480);
    const PixelSize tiny = window_minimum_size(640, 600, 400);
    EXPECT_LE(tiny.width, 600);
    EXPECT_LE(tiny.height, 400);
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

// Runs `scenario` in a child process, its standard error into a memory file:
// SDL's state after a lost display is the child's alone, and an exit inside
// Xlib is the child's status. Gives the child's exit status (-1: killed) and
// what it wrote on standard error.
int in_child(const std::function<int()>& scenario, std::string& written) {
    const int capture = memfd_create("sdl-window-test", 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(capture, STDERR_FILENO);
        _exit(scenario());
    }
    int status = 0;
    waitpid(child, &status, 0);
    written.clear();
    char bytes[512];
    ssize_t got = 0;
    lseek(capture, 0, SEEK_SET);
    while ((got = read(capture, bytes, sizeof bytes)) > 0) written.append(bytes, static_cast<std::size_t>(got));
    close(capture);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the child found, as its exit status.
enum DesktopGone : int {
    survived = 0,   // the window said it was lost, closed, and the process went on
    no_window = 10,
    not_lost = 11,  // the window never noticed the desktop going
    reopened = 12,  // a window opened again on X after the loss
    // 1: Xlib's default handler ended the process
};

// With the window up and a picture shown, the desktop's server is killed;
// events and presents go on until the window says it is lost.
int lose_the_desktop(pid_t server, bool x_display) {
    SdlWindow window;
    std::string error;
    if (!sdl_window_open(window, 640, 350, error)) return no_window;
    KeyQueue keys{};
    Graphics g = drawn_screen();
    sdl_window_present(window, g.frame, keys);
    kill(server, SIGKILL);
    std::vector<std::uint8_t> image(imagesize(0, 0, 36, 18));
    for (int i = 0; i < 100 && !sdl_window_lost(window); ++i) {
        pollfd ready{sdl_window_fd(window), POLLIN, 0};
        poll(&ready, 1, 50);
        sdl_window_read_events(window, keys);
        getimage(g, 39, 12, 75, 30, image.data());
        putimage(g, 39, 12, image.data(), NOT_PUT);
        sdl_window_present(window, g.frame, keys);
    }
    if (!sdl_window_lost(window)) return not_lost;
    sdl_window_close(window);
    std::fputs("the program's own words\n", stderr);  // set aside while the window was open, back after
    if (x_display) {
        if (sdl_window_open(window, 640, 350, error)) return reopened;
        if (window.failure != WindowFailure::desktop_lost) return reopened;
    }
    return survived;
}

TEST(SdlWindowDesktopGone, TheXServerEndingLeavesTheProcessAndSaysTheWindowIsLost) {
    VirtualDisplay server;
    if (server.display.empty()) GTEST_SKIP() << "no Xvfb to open a window on";
    setenv("DISPLAY", server.display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    std::string written;
    const int status = in_child([&server] { return lose_the_desktop(server.pid, true); }, written);
    EXPECT_EQ(status, survived) << "1: Xlib ended the process";
    EXPECT_EQ(written, "the program's own words\n") << "library text reached standard error, or it was not given back";
}

// weston on an Xvfb of its own (its headless backend has no seat, under which
// SDL 2.26 crashes at start), with its Wayland socket in a runtime folder of the test's own.
struct Compositor {
    VirtualDisplay x;
    pid_t pid = -1;
    std::string runtime, socket = "talvex-test-wayland";

    Compositor() {
        if (x.display.empty() || access("/usr/bin/weston", X_OK) != 0) return;
        runtime = "/tmp/talvex-weston-" + std::to_string(getpid());
        mkdir(runtime.c_str(), 0700);
        pid = fork();
        if (pid == 0) {
            const int nowhere = open("/dev/null", O_WRONLY);
            dup2(nowhere, STDOUT_FILENO), dup2(nowhere, STDERR_FILENO);
            setenv("DISPLAY", x.display.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            const std::string socket_option = "--socket=" + socket;
            execl("/usr/bin/weston", "weston", "--backend=x11-backend.so", "--use-pixman", socket_option.c_str(),
                  "--idle-time=0", static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string path = runtime + "/" + socket;
        for (int i = 0; i < 100 && access(path.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (access(path.c_str(), F_OK) != 0) stop();
    }
    ~Compositor() {
        stop();
        if (!runtime.empty()) std::filesystem::remove_all(runtime);
    }
    void stop() {
        if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
        pid = -1;
    }
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;
};

TEST(SdlWindowDesktopGone, TheWaylandCompositorEndingSaysTheWindowIsLost) {
    Compositor compositor;
    if (compositor.pid < 0) GTEST_SKIP() << "no weston (on Xvfb) to open a window on";
    unsetenv("DISPLAY");
    setenv("XDG_RUNTIME_DIR", compositor.runtime.c_str(), 1);
    setenv("WAYLAND_DISPLAY", compositor.socket.c_str(), 1);
    std::string written;
    const int status = in_child([&compositor] { return lose_the_desktop(compositor.pid, false); }, written);
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(status, survived);
    EXPECT_EQ(written, "the program's own words\n") << "library text reached standard error, or it was not given back";
}

// A display named but not there, and a driver that shows no window: no window, a reason, and not a word on
// standard error.
TEST(SdlWindowDesktopGone, OnlyADesktopThatShowsTheWindowIsTaken) {
    struct Case {
        const char* display;
        const char* driver;  // SDL_VIDEODRIVER, nullptr for none
        WindowFailure failure;
    };
    const Case cases[] = {
        {":937", nullptr, WindowFailure::no_desktop},
        {":937", "offscreen", WindowFailure::no_window_driver},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver != nullptr ? c.driver : "no driver named");
        std::string written;
        const int status = in_child(
            [&c] {
                setenv("DISPLAY", c.display, 1);
                unsetenv("WAYLAND_DISPLAY");
                if (c.driver != nullptr) setenv("SDL_VIDEODRIVER", c.driver, 1);
                SdlWindow window;
                std::string error;
                if (sdl_window_open(window, 640, 350, error)) return 20;
                std::fputs("the program's own words\n", stderr);  // standard error is the program's again
                return window.failure == c.failure ? 0 : 21;
            },
            written);
        EXPECT_EQ(status, 0) << "20: a window opened; 21: another reason";
        EXPECT_EQ(written, "the program's own words\n");
    }
}

}  // namespace
}  // namespace talvex
