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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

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

// The window's size on the display.
PixelSize window_size(Display* x, const SdlWindow& window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x, window.x_window, &attributes) == 0) return {0, 0};
    return {attributes.width, attributes.height};
}

// Pixels of the window that differ from the framebuffer as the window scales
// it, with black around the picture.
int pixels_unlike(Display* x, const SdlWindow& window, const Framebuffer& frame) {
    const PixelSize size = window_size(x, window);
    const int width = size.width, height = size.height;
    if (width <= 0) return -1;
    const PixelSize fit = picture_fit(width, height);
    PictureScale scale;
    picture_scale_set(scale, frame.width, frame.height, fit.width, fit.height);
    Framebuffer expected;
    picture_scale_frame(scale, frame, {0, 0, fit.width - 1, fit.height - 1}, expected);
    XImage* image = XGetImage(x, window.x_window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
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

// Reads the window's news for up to `ms`, or until `done`.
void serve_window(SdlWindow& window, KeyQueue& keys, int ms, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < until) {
        pollfd ready{sdl_window_fd(window), POLLIN, 0};
        poll(&ready, 1, 20);
        sdl_window_read_events(window, keys);
    }
}

// Presents until the server shows the picture (the window needs a moment to
// map, and its process to take each picture), at most 10 s.
int shown_after_presenting(SdlWindow& window, Display* x, const Framebuffer& frame, KeyQueue& keys) {
    int unlike = -1;
    for (int attempt = 0; attempt < 200 && !sdl_window_lost(window); ++attempt) {
        sdl_window_present(window, frame, keys);
        serve_window(window, keys, 50, [&window] { return sdl_window_picture_taken(window); });
        XSync(x, False);
        unlike = pixels_unlike(x, window, frame);
        if (unlike == 0) break;
    }
    return unlike;
}

// `frame` with every pixel of `boxes` inverted, as a flash's odd inversion shows it.
Framebuffer with_boxes_inverted(const Framebuffer& frame, const std::vector<PixelBox>& boxes) {
    Framebuffer out = frame;
    for (const PixelBox& box : boxes)
        for (int y = box.top; y <= box.bottom; ++y)
            for (int xx = box.left; xx <= box.right; ++xx) {
                std::uint8_t& p = out.pixels[static_cast<std::size_t>(y) * out.width + xx];
                p = static_cast<std::uint8_t>(~p & 15);
            }
    return out;
}

// Presents nothing new: reads the window back until it shows `expected`, at
// most `tries` times 50 ms; the pixels that still differ (0 when shown).
int shows_within(SdlWindow& window, Display* x, KeyQueue& keys, const Framebuffer& expected, int tries) {
    int unlike = -1;
    for (int i = 0; i < tries && unlike != 0; ++i) {
        serve_window(window, keys, 50, [] { return false; });
        XSync(x, False);
        unlike = pixels_unlike(x, window, expected);
    }
    return unlike;
}

// A window to open on an Xvfb of the test's own, with the test's own
// connection `x` to read it back (null when there is no Xvfb); closed, the
// connection too, when the test ends.
struct WindowOnXvfb {
    VirtualDisplay server;
    Display* x = nullptr;
    SdlWindow window;
    KeyQueue keys{};
    WindowOnXvfb() {
        if (server.display.empty()) return;
        setenv("DISPLAY", server.display.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        x = XOpenDisplay(server.display.c_str());
    }
    ~WindowOnXvfb() {
        sdl_window_close(window);
        if (x != nullptr) XCloseDisplay(x);
    }
};

TEST(SdlWindow, ShowsTheFramebufferScaledAndFollowsItsChanges) {
    WindowOnXvfb on;
    if (on.server.display.empty()) GTEST_SKIP() << "no Xvfb to open a window on";
    ASSERT_NE(on.x, nullptr);
    Display* x = on.x;
    SdlWindow& window = on.window;
    KeyQueue& keys = on.keys;
    ASSERT_TRUE(sdl_window_open(window, 640, 350)) << static_cast<int>(window.failure);
    EXPECT_GE(sdl_window_fd(window), 0) << "the one wait needs the window's channel";
    EXPECT_TRUE(window.on_x11);
    Graphics g = drawn_screen();
    EXPECT_EQ(shown_after_presenting(window, x, g.frame, keys), 0);

    // A flash: the box inverted, and only it is sent.
    std::vector<std::uint8_t> image(imagesize(0, 0, 36, 18));
    getimage(g, 39, 12, 75, 30, image.data());
    putimage(g, 39, 12, image.data(), NOT_PUT);
    EXPECT_EQ(shown_after_presenting(window, x, g.frame, keys), 0);
}

// A frozen server (SIGSTOP) takes nothing more: presents never wait, the
// pictures in between are skipped, and once it takes again the window shows
// the picture as it is then.
TEST(SdlWindow, AFrozenServerHoldsNoPresentAndGetsTheLatestPictureWhenItTakesAgain) {
    WindowOnXvfb on;
    if (on.server.display.empty()) GTEST_SKIP() << "no Xvfb to open a window on";
    ASSERT_NE(on.x, nullptr);
    Display* x = on.x;
    SdlWindow& window = on.window;
    KeyQueue& keys = on.keys;
    ASSERT_TRUE(sdl_window_open(window, 640, 350)) << static_cast<int>(window.failure);
    Graphics g = drawn_screen();
    ASSERT_EQ(shown_after_presenting(window, x, g.frame, keys), 0);

    kill(on.server.pid, SIGSTOP);
    std::vector<std::uint8_t> image(imagesize(0, 0, 36, 18));
    const auto before = std::chrono::steady_clock::now();
    for (int i = 0; i < 400; ++i) {  // far more than the connection's buffer holds
        getimage(g, 39 + i % 500, 12 + i % 300, 75 + i % 500, 30 + i % 300, image.data());
        putimage(g, 39 + i % 500, 12 + i % 300, image.data(), NOT_PUT);
        sdl_window_present(window, g.frame, keys);
        sdl_window_read_events(window, keys);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "a present waited";
    EXPECT_FALSE(sdl_window_picture_taken(window)) << "the frozen server took every picture";
    kill(on.server.pid, SIGCONT);
    EXPECT_EQ(shown_after_presenting(window, x, g.frame, keys), 0);
}

// The window times a flash itself, over the picture as the program drew it:
// the box is shown inverted, a picture offered meanwhile is shown with the
// box still inverted over it, and the flash ends on that picture as drawn.
TEST(SdlWindow, AFlashIsTimedByTheWindowOverThePictureOffered) {
    WindowOnXvfb on;
    if (on.server.display.empty()) GTEST_SKIP() << "no Xvfb to open a window on";
    ASSERT_NE(on.x, nullptr);
    Display* x = on.x;
    SdlWindow& window = on.window;
    KeyQueue& keys = on.keys;
    ASSERT_TRUE(sdl_window_open(window, 640, 350)) << static_cast<int>(window.failure);
    Graphics g = drawn_screen();
    ASSERT_EQ(shown_after_presenting(window, x, g.frame, keys), 0);
    auto inverted = [](const Framebuffer& frame) { return with_boxes_inverted(frame, {{39, 12, 75, 30}}); };
    auto shows = [&](const Framebuffer& expected) { return shows_within(window, x, keys, expected, 100); };
    sdl_window_flash(window, {39, 12, 75, 30}, 2, 1500);
    sdl_window_present(window, g.frame, keys);  // a flash goes with the next present, as the wait makes
    EXPECT_EQ(shows(inverted(g.frame)), 0) << "the first inversion, at once";
    setcolor(g, 4);
    line(g, 0, 20, 639, 20);  // across the flashing box
    sdl_window_present(window, g.frame, keys);
    EXPECT_EQ(shows(inverted(g.frame)), 0) << "the new picture, the box still inverted over it";
    EXPECT_EQ(shows(g.frame), 0) << "the flash ended on the picture as drawn";
}

// A flash's step inverts every colour index to its complement, whichever way
// it reaches the server: a box of black and white (inverted by the server
// itself) and a box holding all sixteen colours, brown among them, whose
// inversion is not the inversion of its bits, flashing at once.
TEST(SdlWindow, AFlashShowsEveryColourOfItsBoxInverted) {
    WindowOnXvfb on;
    if (on.server.display.empty()) GTEST_SKIP() << "no Xvfb to open a window on";
    ASSERT_NE(on.x, nullptr);
    Display* x = on.x;
    SdlWindow& window = on.window;
    KeyQueue& keys = on.keys;
    ASSERT_TRUE(sdl_window_open(window, 640, 350)) << static_cast<int>(window.failure);
    Graphics g = drawn_screen();
    for (int colour = 0; colour < 16; ++colour) {
        setcolor(g, colour);
        for (int column = 0; column < 2; ++column) line(g, 200 + 2 * colour + column, 100, 200 + 2 * colour + column, 118);
    }
    ASSERT_EQ(shown_after_presenting(window, x, g.frame, keys), 0);
    const PixelBox plain{39, 12, 75, 30}, coloured{200, 100, 231, 118};
    sdl_window_flash(window, plain, 3, 1500);
    sdl_window_flash(window, coloured, 3, 1500);
    sdl_window_present(window, g.frame, keys);
    EXPECT_EQ(shows_within(window, x, keys, with_boxes_inverted(g.frame, {plain, coloured}), 100), 0)
        << "both boxes inverted, colour by colour";
}

// Flashes timed by the server and by the window's process side by side: six
// boxes at once (more than the server's connections for flashes) are shown
// inverted and then as drawn; one flashed again while it ran keeps flashing
// in its steps (inverted again once the others ended) and ends as drawn.
TEST(SdlWindow, ManyFlashesAtOnceAndOneAgainEndOnThePictureAsDrawn) {
    WindowOnXvfb on;
    if (on.server.display.empty()) GTEST_SKIP() << "no Xvfb to open a window on";
    ASSERT_NE(on.x, nullptr);
    Display* x = on.x;
    SdlWindow& window = on.window;
    KeyQueue& keys = on.keys;
    ASSERT_TRUE(sdl_window_open(window, 640, 350)) << static_cast<int>(window.failure);
    Graphics g = drawn_screen();
    std::vector<PixelBox> boxes;
    for (int i = 0; i < 6; ++i) {
        const PixelBox box{100 + 80 * i, 200, 136 + 80 * i, 218};
        rectangle(g, box.left, box.top, box.right, box.bottom);
        boxes.push_back(box);
    }
    ASSERT_EQ(shown_after_presenting(window, x, g.frame, keys), 0);
    auto inverted = [&](std::size_t count) {
        return with_boxes_inverted(g.frame, std::vector<PixelBox>(boxes.begin(), boxes.begin() + count));
    };
    auto shows = [&](const Framebuffer& expected) { return shows_within(window, x, keys, expected, 200); };
    for (const PixelBox& box : boxes) sdl_window_flash(window, box, 2, 1000);
    sdl_window_present(window, g.frame, keys);
    EXPECT_EQ(shows(inverted(6)), 0) << "every box inverted at once";
    sdl_window_flash(window, boxes[0], 2, 1000);  // again, while it runs
    sdl_window_present(window, g.frame, keys);
    EXPECT_EQ(shows(g.frame), 0) << "every box as drawn after its second inversion";
    EXPECT_EQ(shows(inverted(1)), 0) << "the box flashed again is inverted once more";
    EXPECT_EQ(shows(g.frame), 0) << "and ends as drawn";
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
    ASSERT_TRUE(sdl_window_open(window, 640, 350)) << static_cast<int>(window.failure);
    KeyQueue keys{};
    Graphics g = drawn_screen();
    EXPECT_EQ(shown_after_presenting(window, x, g.frame, keys), 0);
    const PixelSize size = window_size(x, window);
    ::Window child = 0;
    int left = 0, top = 0;
    XTranslateCoordinates(x, window.x_window, DefaultRootWindow(x), 0, 0, &left, &top, &child);
    EXPECT_LE(size.width, display_width * 9 / 10);
    EXPECT_LE(size.height, display_height * 9 / 10);
    EXPECT_EQ(size.width * 3, size.height * 4) << size.width << "x" << size.height << ": the picture's 4:3";
    EXPECT_NEAR(left, (display_width - size.width) / 2, 1);
    EXPECT_NEAR(top, (display_height - size.height) / 2, 1);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(x, window.x_window, &hints, &supplied), 0);
    EXPECT_EQ(hints.min_width, 640);
    EXPECT_EQ(hints.min_height, 480);
    EXPECT_TRUE(!(hints.flags & PMaxSize) || hints.max_width > hints.min_width) << "the window can be resized";

    // The user makes it wide and low, narrow and tall; drags its bottom edge
    // up at one width (the picture keeps its size, not its place); and then
    // sizes at random. Each shows the picture at 4:3, centred, black around.
    std::vector<PixelSize> sizes = {{1000, 500}, {700, 760}, {640, 760}, {640, 500}};
    unsigned seed = 27;
    for (int i = 0; i < 40; ++i)
        sizes.push_back({640 + static_cast<int>(rand_r(&seed) % 700), 480 + static_cast<int>(rand_r(&seed) % 300)});
    for (const PixelSize& wanted : sizes) {
        SCOPED_TRACE(std::to_string(wanted.width) + "x" + std::to_string(wanted.height));
        // At the screen's corner, so all of it can be read back.
        XMoveResizeWindow(x, window.x_window, 0, 0, static_cast<unsigned>(wanted.width),
                          static_cast<unsigned>(wanted.height));
        XSync(x, False);
        // A new size is painted by the window's process itself; a change of the picture follows it.
        std::vector<std::uint8_t> image(imagesize(0, 0, 36, 18));
        getimage(g, 39, 12, 75, 30, image.data());
        putimage(g, 39, 12, image.data(), NOT_PUT);
        ASSERT_EQ(shown_after_presenting(window, x, g.frame, keys), 0);
        ASSERT_FALSE(sdl_window_lost(window)) << "the window's process ended";
    }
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

// A key pressed in the window, as the desktop sends it.
void press(Display* x, ::Window window, KeySym key) {
    XKeyEvent event{};
    event.type = KeyPress;
    event.display = x;
    event.window = window;
    event.root = DefaultRootWindow(x);
    event.same_screen = True;
    event.keycode = XKeysymToKeycode(x, key);
    XSendEvent(x, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&event));
    event.type = KeyRelease;
    XSendEvent(x, window, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&event));
}

// The window manager's close button: WM_DELETE_WINDOW.
void close_button(Display* x, ::Window window) {
    XClientMessageEvent event{};
    event.type = ClientMessage;
    event.window = window;
    event.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.format = 32;
    event.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.data.l[1] = CurrentTime;
    XSendEvent(x, window, False, NoEventMask, reinterpret_cast<XEvent*>(&event));
}

TEST(SdlWindow, CloseButtonAndTypedKeysReachTheKeyQueue) {
    VirtualDisplay server;
    if (server.display.empty()) GTEST_SKIP() << "no Xvfb to open a window on";
    setenv("DISPLAY", server.display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    Display* x = XOpenDisplay(server.display.c_str());
    ASSERT_NE(x, nullptr);
    SdlWindow window;
    ASSERT_TRUE(sdl_window_open(window, 640, 350)) << static_cast<int>(window.failure);
    KeyQueue keys{};
    Graphics g = drawn_screen();
    ASSERT_EQ(shown_after_presenting(window, x, g.frame, keys), 0);  // mapped: it can have the focus
    XSetInputFocus(x, window.x_window, RevertToParent, CurrentTime);
    XSync(x, False);
    serve_window(window, keys, 200, [] { return false; });
    press(x, window.x_window, XK_r);
    press(x, window.x_window, XK_F1);
    close_button(x, window.x_window);
    XSync(x, False);
    std::string codes;
    serve_window(window, keys, 5000, [&] {
        while (!key_queue_empty(keys)) codes += static_cast<char>(key_queue_pop(keys));
        return codes.size() >= 4;
    });
    EXPECT_EQ(codes, std::string("r") + '\0' + static_cast<char>(SCAN_F1) + "\x1b");
    sdl_window_close(window);
    XCloseDisplay(x);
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
    survived = 0,   // the window said it was lost, closed at once, and the process went on
    no_window = 10,
    not_lost = 11,  // the window never noticed the desktop going
    slow_close = 12,  // closing the lost window took longer than a moment
    not_again = 13,   // no window opened on a desktop that answers again
};

// With the window up and a picture shown, the desktop's server is killed;
// presents go on until the window says it is lost. Then a desktop answers
// again (`again`, when given): a window opens there.
int lose_the_desktop(pid_t server, const std::function<std::string()>& again) {
    SdlWindow window;
    if (!sdl_window_open(window, 640, 350)) return no_window;
    KeyQueue keys{};
    Graphics g = drawn_screen();
    sdl_window_present(window, g.frame, keys);
    serve_window(window, keys, 2000, [&window] { return sdl_window_picture_taken(window); });
    kill(server, SIGKILL);
    std::vector<std::uint8_t> image(imagesize(0, 0, 36, 18));
    for (int i = 0; i < 200 && !sdl_window_lost(window); ++i) {
        getimage(g, 39, 12, 75, 30, image.data());
        putimage(g, 39, 12, image.data(), NOT_PUT);
        sdl_window_present(window, g.frame, keys);
        serve_window(window, keys, 50, [&window] { return sdl_window_lost(window); });
    }
    if (!sdl_window_lost(window)) return not_lost;
    const auto before = std::chrono::steady_clock::now();
    sdl_window_close(window);
    if (std::chrono::steady_clock::now() - before > std::chrono::seconds(1)) return slow_close;
    std::fputs("the program's own words\n", stderr);
    if (again) {
        const std::string display = again();
        setenv("DISPLAY", display.c_str(), 1);
        if (!sdl_window_open(window, 640, 350)) return not_again;
    }
    return survived;
}

TEST(SdlWindowDesktopGone, TheXServerEndingSaysTheWindowIsLostAndALaterDisplayIsUsed) {
    VirtualDisplay server, later;
    if (server.display.empty() || later.display.empty()) GTEST_SKIP() << "no Xvfb to open a window on";
    setenv("DISPLAY", server.display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    std::string written;
    const int status =
        in_child([&] { return lose_the_desktop(server.pid, [&later] { return later.display; }); }, written);
    EXPECT_EQ(status, survived);
    EXPECT_EQ(written, "the program's own words\n") << "library text reached standard error";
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
    const int status = in_child([&compositor] { return lose_the_desktop(compositor.pid, nullptr); }, written);
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(status, survived);
    EXPECT_EQ(written, "the program's own words\n") << "library text reached standard error, or it was not given back";
}

// A display named but not there, one that takes the connection and never
// answers, and a driver that shows no window: no window, a reason, within
// the bound, and not a word on standard error.
TEST(SdlWindowDesktopGone, OnlyADesktopThatShowsTheWindowIsTaken) {
    VirtualDisplay server;
    const int mute = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int mute_number = 0;
    for (mute_number = 50; mute_number < 200; ++mute_number) {
        address.sin_port = htons(static_cast<std::uint16_t>(6000 + mute_number));
        if (bind(mute, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    }
    ASSERT_EQ(listen(mute, 4), 0);
    const std::string mute_display = "127.0.0.1:" + std::to_string(mute_number);
    struct Case {
        std::string display;
        const char* driver;  // SDL_VIDEODRIVER, nullptr for none
        WindowFailure failure;
    };
    std::vector<Case> cases = {{":937", nullptr, WindowFailure::no_desktop},
                               {mute_display, nullptr, WindowFailure::no_answer}};
    if (!server.display.empty()) cases.push_back({server.display, "offscreen", WindowFailure::no_window_driver});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display + (c.driver != nullptr ? std::string(" ") + c.driver : std::string()));
        std::string written;
        const auto before = std::chrono::steady_clock::now();
        const int status = in_child(
            [&c] {
                setenv("DISPLAY", c.display.c_str(), 1);
                unsetenv("WAYLAND_DISPLAY");
                if (c.driver != nullptr) setenv("SDL_VIDEODRIVER", c.driver, 1);
                SdlWindow window;
                if (sdl_window_open(window, 640, 350)) return 20;
                std::fputs("the program's own words\n", stderr);
                return window.failure == c.failure ? 0 : 30 + static_cast<int>(window.failure);
            },
            written);
        EXPECT_EQ(status, 0) << "20: a window opened; 30 + n: another reason";
        EXPECT_EQ(written, "the program's own words\n");
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(WINDOW_OPEN_MS));
    }
    close(mute);
}

}  // namespace
}  // namespace talvex
