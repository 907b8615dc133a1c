// The program's side of the map's window (see sdl_window.h): the window's
// process is forked with a socket pair and a memory file for the picture, and
// from then on everything it is told or tells is a fixed record on the
// socket, never waited for: the socket is non-blocking, and one picture in
// flight means there is never more than one record to send.
//
// Ending the process is the only close: SIGKILL and a wait for it to go, which
// the kernel answers at once whatever the desktop is doing (the process holds
// no file the program needs). Its desktop frees the window with its connection.
#include "platform/graphics/sdl_window.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/graphics/window_process.h"

namespace talvex {
namespace {

void end_process(SdlWindow& window) {
    if (window.process > 0) {
        kill(window.process, SIGKILL);
        while (waitpid(window.process, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    window.process = -1;
    if (window.channel >= 0) close(window.channel);
    window.channel = -1;
    if (window.mirror != nullptr) munmap(window.mirror, window.mirror_bytes);
    window.mirror = nullptr;
    window.mirror_bytes = 0;
}

bool fail_start(SdlWindow& window, int a, int b, int mirror) {
    for (const int fd : {a, b, mirror})
        if (fd >= 0) close(fd);
    window.failure = WindowFailure::no_window;
    window.state = WindowState::closed;
    return false;
}

MirrorHead& head_of(const SdlWindow& window) { return *reinterpret_cast<MirrorHead*>(window.mirror); }

// Has the process taken the last picture offered? When not, it is asked to
// say so when it has (the newer picture waits for that word).
bool last_picture_taken(SdlWindow& window) {
    if (!window.in_flight) return true;
    MirrorHead& head = head_of(window);
    if (head.taken.load() != window.offered) {
        head.program_waits.store(1);
        // Taken in between: the word may still come, and finds nothing in flight.
        if (head.taken.load() != window.offered) return false;
    }
    window.in_flight = false;
    return true;
}

// What the window's process said.
void take_news(SdlWindow& window, const WindowMessage& message, KeyQueue& keys) {
    switch (message.kind) {
        case WindowNews::picture:
        case WindowNews::flash: break;  // the program's own words: never sent this way
        case WindowNews::opened:
            window.state = WindowState::open;
            window.on_x11 = message.on_x11;
            window.x_window = message.x_window;
            break;
        case WindowNews::failed:
            window.failure = message.failure;
            end_process(window);
            window.state = WindowState::closed;
            break;
        case WindowNews::taken:
            if (window.mirror != nullptr && head_of(window).taken.load() == window.offered) window.in_flight = false;
            break;
        case WindowNews::keys:
            for (int i = 0; i < message.key_count && i < WINDOW_MESSAGE_KEYS; ++i) {
                if (message.keys[i] == 0 && i + 1 < message.key_count)
                    key_queue_push_extended(keys, message.keys[++i]);
                else
                    key_queue_push(keys, message.keys[i]);
            }
            break;
        case WindowNews::lost: window.state = WindowState::lost; break;
    }
}

// The process ended without a word (it crashed, or was ended from outside).
void process_gone(SdlWindow& window) {
    if (window.state == WindowState::opening) {
        window.failure = WindowFailure::no_window;
        end_process(window);
        window.state = WindowState::closed;
        return;
    }
    if (window.state == WindowState::open) window.state = WindowState::lost;
}

std::int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Sends the flashes asked for since the last present.
void send_flashes_asked(SdlWindow& window) {
    for (int i = 0; i < window.flashes_asked_count && window.state == WindowState::open; ++i) {
        const WindowFlashAsked& asked = window.flashes_asked[i];
        WindowMessage message;
        message.kind = WindowNews::flash;
        message.sequence = static_cast<std::uint32_t>(asked.inversions);
        message.step_ms = static_cast<std::uint16_t>(std::clamp(asked.step_ms, 1, 60000));
        message.update.box_count = 1;
        message.update.boxes[0] = asked.box;
        send(window.channel, &message, sizeof message, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    window.flashes_asked_count = 0;
}

// Copies the rows of `update`'s areas (every row when whole) into the shared picture.
void offer_rows(SdlWindow& window, const Framebuffer& frame, FrameUpdate& update) {
    std::uint8_t* palette = window.mirror + MIRROR_HEAD_BYTES;
    std::memcpy(palette, frame.palette, EGA_COLOURS);
    if (update.whole) {
        update.box_count = 1;
        update.boxes[0] = {0, 0, frame.width - 1, frame.height - 1};
    }
    const std::size_t row = static_cast<std::size_t>(frame.width);
    for (int i = 0; i < update.box_count; ++i) {
        const std::size_t from = static_cast<std::size_t>(update.boxes[i].top) * row;
        const std::size_t rows = static_cast<std::size_t>(update.boxes[i].bottom - update.boxes[i].top + 1);
        std::memcpy(palette + EGA_COLOURS + from, frame.pixels.data() + from, rows * row);
    }
}

// Offers `frame` when no picture is in flight and it changed.
void offer_picture(SdlWindow& window, const Framebuffer& frame) {
    if (window.state != WindowState::open || frame.pixels.empty() || !last_picture_taken(window)) return;
    if (frame.width != window.width || frame.height != window.height) return;
    if (frame_unchanged_since(window.shown, frame)) return;
    FrameUpdate update = frame_update_since(window.shown, frame);
    if (update.nothing) return;
    offer_rows(window, frame, update);
    WindowMessage message;
    message.kind = WindowNews::picture;
    message.sequence = window.offered + 1;
    message.update = update;
    const ssize_t sent = send(window.channel, &message, sizeof message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) window.state = WindowState::lost;
    if (sent != static_cast<ssize_t>(sizeof message)) return;  // offered again at the next present
    frame_copy_update(window.shown, frame, update);
    window.offered = message.sequence;
    window.in_flight = true;
}

}  // namespace

SdlWindow::~SdlWindow() { sdl_window_close(*this); }

bool sdl_window_start(SdlWindow& window, int width, int height) {
    sdl_window_close(window);
    window.failure = WindowFailure::none;
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return fail_start(window, -1, -1, -1);
    const std::size_t bytes = window_mirror_bytes(width, height);
    const int mirror = memfd_create("talvex-map", MFD_CLOEXEC);
    if (mirror < 0 || ftruncate(mirror, static_cast<off_t>(bytes)) != 0) return fail_start(window, pair[0], pair[1], mirror);
    void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, mirror, 0);
    if (shared == MAP_FAILED) return fail_start(window, pair[0], pair[1], mirror);
    const pid_t child = fork();
    if (child == 0) window_process_run(pair[1], mirror, width, height);
    close(pair[1]);
    close(mirror);
    if (child < 0) {
        munmap(shared, bytes);
        return fail_start(window, pair[0], -1, -1);
    }
    fcntl(pair[0], F_SETFL, O_NONBLOCK);
    window.process = child;
    window.channel = pair[0];
    window.mirror = static_cast<std::uint8_t*>(shared);
    window.mirror_bytes = bytes;
    window.width = width, window.height = height;
    window.state = WindowState::opening;
    window.in_flight = false;
    window.offered = 0;
    window.shown = Framebuffer{};
    return true;
}

void sdl_window_flash(SdlWindow& window, const PixelBox& box, int inversions, int step_ms) {
    if (window.state != WindowState::open) return;
    if (window.flashes_asked_count == WINDOW_FLASHES_ASKED) send_flashes_asked(window);
    window.flashes_asked[window.flashes_asked_count++] = {box, inversions, step_ms};
}

bool sdl_window_picture_taken(SdlWindow& window) { return window.mirror != nullptr && last_picture_taken(window); }

bool sdl_window_opening(const SdlWindow& window) { return window.state == WindowState::opening; }

void sdl_window_give_up(SdlWindow& window) {
    if (window.state != WindowState::opening) return;
    end_process(window);
    window.state = WindowState::closed;
    window.failure = WindowFailure::no_answer;
}

bool sdl_window_open(SdlWindow& window, int width, int height) {
    if (!sdl_window_start(window, width, height)) return false;
    const std::int64_t deadline = monotonic_ms() + WINDOW_OPEN_MS;
    KeyQueue keys{};
    while (sdl_window_opening(window)) {
        const std::int64_t left = deadline - monotonic_ms();
        if (left <= 0) break;
        pollfd ready{window.channel, POLLIN, 0};
        poll(&ready, 1, static_cast<int>(left));
        sdl_window_read_events(window, keys);
    }
    sdl_window_give_up(window);
    return sdl_window_is_open(window);
}

void sdl_window_close(SdlWindow& window) {
    end_process(window);
    window.state = WindowState::closed;
    window.in_flight = false;
    window.x_window = 0;
    window.shown = Framebuffer{};
    window.flashes_asked_count = 0;
}

bool sdl_window_is_open(const SdlWindow& window) {
    return window.state == WindowState::open || window.state == WindowState::lost;
}

bool sdl_window_lost(const SdlWindow& window) { return window.state == WindowState::lost; }

int sdl_window_fd(const SdlWindow& window) { return window.channel; }

void sdl_window_read_events(SdlWindow& window, KeyQueue& keys) {
    WindowMessage message;
    while (window.channel >= 0) {
        const ssize_t got = recv(window.channel, &message, sizeof message, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got <= 0) return process_gone(window);
        if (static_cast<std::size_t>(got) == sizeof message) take_news(window, message, keys);
    }
}

void sdl_window_present(SdlWindow& window, const Framebuffer& frame, KeyQueue& /*keys*/) {
    offer_picture(window, frame);
    // After the picture: the flash's first inversion falls on it.
    send_flashes_asked(window);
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

}  // namespace talvex
