#include "platform/graphics/sixel_screen.h"

#include <poll.h>
#include <sixel.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace talvex {
namespace {

int append_output(char* data, int size, void* priv) {
    static_cast<std::string*>(priv)->append(data, static_cast<std::size_t>(size));
    return size;
}

struct SixelParts {
    sixel_output_t* output = nullptr;
    sixel_dither_t* dither = nullptr;
    ~SixelParts() {
        if (dither != nullptr) sixel_dither_unref(dither);
        if (output != nullptr) sixel_output_unref(output);
    }
};

bool write_all(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + at, bytes.size() - at);
        if (written <= 0) return false;
        at += static_cast<std::size_t>(written);
    }
    return true;
}

// Reads what the terminal answers until its device attributes reply or the time runs out.
std::string read_replies(int in_fd, int timeout_ms) {
    std::string replies;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!terminal_replies_parse(replies.data(), replies.size()).answered) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ready{in_fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
        char bytes[256];
        const ssize_t got = read(in_fd, bytes, sizeof bytes);
        if (got <= 0) break;
        replies.append(bytes, static_cast<std::size_t>(got));
    }
    return replies;
}

}  // namespace

std::string sixel_encode_box(const Framebuffer& frame, const PixelBox& box) {
    const int width = box.right - box.left + 1, height = box.bottom - box.top + 1;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] =
                frame.pixels[static_cast<std::size_t>(box.top + y) * frame.width + box.left + x] & 15;
    unsigned char palette[EGA_COLOURS * 3];
    for (int i = 0; i < EGA_COLOURS; ++i) {
        const std::uint32_t rgb = pixel_rgb(frame, static_cast<std::uint8_t>(i));
        palette[i * 3] = rgb >> 16, palette[i * 3 + 1] = (rgb >> 8) & 0xFF, palette[i * 3 + 2] = rgb & 0xFF;
    }
    std::string out;
    SixelParts parts;
    if (SIXEL_FAILED(sixel_output_new(&parts.output, append_output, &out, nullptr)) ||
        SIXEL_FAILED(sixel_dither_new(&parts.dither, EGA_COLOURS, nullptr)))
        return {};
    sixel_dither_set_palette(parts.dither, palette);
    sixel_dither_set_pixelformat(parts.dither, SIXEL_PIXELFORMAT_PAL8);
    if (SIXEL_FAILED(sixel_encode(pixels.data(), width, height, 8, parts.dither, parts.output))) return {};
    return out;
}

std::string sixel_update(const Framebuffer& shown, const Framebuffer& next, int cell_width, int cell_height) {
    const FrameUpdate update = frame_update(shown, next);
    if (update.nothing) return {};
    const bool by_cells = cell_width > 0 && cell_height > 0 && !update.whole;
    const PixelBox whole{0, 0, next.width - 1, next.height - 1};
    const PixelBox box =
        by_cells ? box_to_cells(update.box, cell_width, cell_height, next.width, next.height) : whole;
    char cursor[32];
    std::snprintf(cursor, sizeof cursor,
                  "\x1b"
                  "7\x1b[%d;%dH",
                  by_cells ? box.top / cell_height + 1 : 1, by_cells ? box.left / cell_width + 1 : 1);
    return cursor + sixel_encode_box(next, box) +
           "\x1b"
           "8";
}

void sixel_present(SixelScreen& screen, const Framebuffer& frame) {
    if (screen.out_fd < 0 || frame.pixels.empty()) return;
    std::string bytes = sixel_update(screen.shown, frame, screen.cell_width, screen.cell_height);
    if (bytes.empty()) return;
    // The first picture replaces the text screen: the terminal is cleared under it.
    if (screen.shown.pixels.empty()) bytes = "\x1b[H\x1b[2J" + bytes;
    // A terminal that took only part of the image is sent the whole of it next time.
    if (write_all(screen.out_fd, bytes))
        screen.shown = frame;
    else
        screen.shown = Framebuffer{};
}

TerminalGraphics sixel_probe_terminal(int in_fd, int out_fd, int timeout_ms) {
    // The cell size first: every terminal answers the attributes query, so its
    // reply marks the end of what the terminal is going to say.
    if (!write_all(out_fd, "\x1b[16t\x1b[c")) return {};
    const std::string replies = read_replies(in_fd, timeout_ms);
    return terminal_replies_parse(replies.data(), replies.size());
}

}  // namespace talvex
