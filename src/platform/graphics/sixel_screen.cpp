#include "platform/graphics/sixel_screen.h"

#include <poll.h>
#include <sixel.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace talvex {
namespace {

// libsixel calls this with each piece of its output; `priv` is the string given to
// sixel_output_new, and returning `size` reports the piece as taken.
int append_output(char* data, int size, void* priv) {
    static_cast<std::string*>(priv)->append(data, static_cast<std::size_t>(size));
    return size;
}

// Releases whichever libsixel objects were made, so an early return in sixel_encode_box leaks
// neither.
struct SixelParts {
    sixel_output_t* output = nullptr;
    sixel_dither_t* dither = nullptr;
    ~SixelParts() {
        if (dither != nullptr) sixel_dither_unref(dither);
        if (output != nullptr) sixel_output_unref(output);
    }
};

// A terminal may take fewer bytes than offered, so the rest is offered again. False can mean that
// part of the bytes went out; the caller cannot tell how much.
bool write_all(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + at, bytes.size() - at);
        if (written <= 0) return false;
        at += static_cast<std::size_t>(written);
    }
    return true;
}

// Cell and pixel sizes count too: a terminal whose font changes can keep its rows and columns and
// still need a new picture.
bool same_area(const TerminalArea& a, const TerminalArea& b) {
    return a.columns == b.columns && a.rows == b.rows && a.width == b.width && a.height == b.height &&
           a.cell_width == b.cell_width && a.cell_height == b.cell_height;
}

TerminalArea measure_area(const SixelScreen& screen) {
    winsize size{};
    // A failed query leaves every size at zero, which ends in the picture being shown 1:1.
    if (ioctl(screen.out_fd, TIOCGWINSZ, &size) != 0) size = winsize{};
    return terminal_area(size.ws_col, size.ws_row, size.ws_xpixel, size.ws_ypixel, screen.cell_width,
                         screen.cell_height);
}

}  // namespace

TerminalArea terminal_area(int columns, int rows, int pixel_width, int pixel_height, int told_cell_width,
                           int told_cell_height) {
    TerminalArea area;
    area.columns = columns, area.rows = rows;
    area.cell_width = told_cell_width, area.cell_height = told_cell_height;
    // A told cell size counts only when both sides are known; otherwise it is derived, as 1280
    // pixels over 80 columns gives 16.
    if (area.cell_width <= 0 || area.cell_height <= 0) {
        area.cell_width = columns > 0 && pixel_width > 0 ? pixel_width / columns : 0;
        area.cell_height = rows > 0 && pixel_height > 0 ? pixel_height / rows : 0;
    }
    // The kernel's pixel size goes before cells times count, since a window can have pixels left
    // over beyond its last whole cell. Without it, cells of 10x20 in 80x25 give 800x500.
    if (pixel_width > 0 && pixel_height > 0) {
        area.width = pixel_width, area.height = pixel_height;
    } else if (area.cell_width > 0 && area.cell_height > 0) {
        area.width = area.cell_width * columns, area.height = area.cell_height * rows;
    }
    // Half a cell size is no use for placing an image, so both sides become 0 together.
    if (area.cell_width <= 0 || area.cell_height <= 0) area.cell_width = area.cell_height = 0;
    return area;
}

PixelSize sixel_picture_size(const TerminalArea& area, int frame_width, int frame_height) {
    const int usable_height = area.height - area.cell_height;
    if (area.width <= 0 || usable_height <= 0) return {frame_width, frame_height};
    const PixelSize fit = picture_fit(area.width, usable_height);
    // Shrunk below its own pixels a callsign's strokes merge: where the
    // picture fits as it is, it is shown as it is rather than at 4:3.
    const bool own_size_fits = frame_width <= area.width && frame_height <= usable_height;
    if (own_size_fits && fit.width < frame_width) return {frame_width, frame_height};
    return fit;
}

std::string sixel_encode_box(const Framebuffer& frame, const PixelBox& box) {
    // Box edges are inclusive, so left 8 and right 15 make 8 pixels.
    const int width = box.right - box.left + 1, height = box.bottom - box.top + 1;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] =
                frame.pixels[static_cast<std::size_t>(box.top + y) * frame.width + box.left + x] & 15;
    unsigned char palette[EGA_COLOURS * 3];
    for (int i = 0; i < EGA_COLOURS; ++i) {
        const std::uint32_t rgb = pixel_rgb(frame, static_cast<std::uint8_t>(i));
        // The colour is split from 0xRRGGBB into three bytes: 0xAA5500 becomes AA, 55, 00.
        palette[i * 3] = rgb >> 16, palette[i * 3 + 1] = (rgb >> 8) & 0xFF, palette[i * 3 + 2] = rgb & 0xFF;
    }
    std::string out;
    // Declared after `out`, so the libsixel output that points at `out` is released first.
    SixelParts parts;
    if (SIXEL_FAILED(sixel_output_new(&parts.output, append_output, &out, nullptr)) ||
        SIXEL_FAILED(sixel_dither_new(&parts.dither, EGA_COLOURS, nullptr)))
        return {};
    sixel_dither_set_palette(parts.dither, palette);
    sixel_dither_set_pixelformat(parts.dither, SIXEL_PIXELFORMAT_PAL8);
    if (SIXEL_FAILED(sixel_encode(pixels.data(), width, height, 8, parts.dither, parts.output))) return {};
    return out;
}

namespace {

// Whether `image` was made from `box` of `frame` as it is now.
bool image_is_of(const SixelImage& image, const Framebuffer& frame, const PixelBox& box) {
    if (std::memcmp(&image.box, &box, sizeof box) != 0 || std::memcmp(image.palette, frame.palette, EGA_COLOURS) != 0)
        return false;
    const std::size_t width = static_cast<std::size_t>(box.right - box.left + 1);
    for (int y = box.top; y <= box.bottom; ++y)
        if (std::memcmp(image.pixels.data() + static_cast<std::size_t>(y - box.top) * width,
                        frame.pixels.data() + static_cast<std::size_t>(y) * frame.width + box.left, width) != 0)
            return false;
    return true;
}

// `box` of `frame` as sixel: taken from `images` when one was made from it, else encoded and kept there.
std::string encoded_box(const Framebuffer& frame, const PixelBox& box, std::vector<SixelImage>* images) {
    if (images == nullptr) return sixel_encode_box(frame, box);
    for (const SixelImage& image : *images)
        if (image_is_of(image, frame, box)) return image.encoded;
    SixelImage made;
    made.box = box;
    std::memcpy(made.palette, frame.palette, EGA_COLOURS);
    const std::size_t width = static_cast<std::size_t>(box.right - box.left + 1);
    for (int y = box.top; y <= box.bottom; ++y) {
        const std::uint8_t* row = frame.pixels.data() + static_cast<std::size_t>(y) * frame.width + box.left;
        made.pixels.insert(made.pixels.end(), row, row + width);
    }
    made.encoded = sixel_encode_box(frame, box);
    if (images->size() == SIXEL_IMAGES_KEPT) images->erase(images->begin());
    images->push_back(std::move(made));
    return images->back().encoded;
}

// One image at its cell, the cursor kept where it was.
std::string sixel_image_at(const Framebuffer& next, const PixelBox& box, int row, int column,
                           std::vector<SixelImage>* images) {
    char cursor[32];
    std::snprintf(cursor, sizeof cursor,
                  "\x1b"
                  "7\x1b[%d;%dH",
                  row, column);
    return cursor + encoded_box(next, box, images) +
           "\x1b"
           "8";
}

}  // namespace

std::string sixel_update(const Framebuffer& shown, const Framebuffer& next, int cell_width, int cell_height) {
    return sixel_update_within(shown, next, cell_width, cell_height, 0, next.height - 1);
}

std::string sixel_update_within(const Framebuffer& shown, const Framebuffer& next, int cell_width, int cell_height,
                                int first_row, int last_row, std::vector<SixelImage>* images) {
    const FrameUpdate update = frame_update_within(shown, next, first_row, last_row);
    if (update.nothing) return {};
    const bool by_cells = cell_width > 0 && cell_height > 0 && !update.whole;
    if (!by_cells) return sixel_image_at(next, PixelBox{0, 0, next.width - 1, next.height - 1}, 1, 1, nullptr);
    // Each changed area an image of its own cells: two flashes far apart are two small images.
    std::string out;
    for (int i = 0; i < update.box_count; ++i) {
        const PixelBox box = box_to_cells(update.boxes[i], cell_width, cell_height, next.width, next.height);
        out += sixel_image_at(next, box, box.top / cell_height + 1, box.left / cell_width + 1, images);
    }
    return out;
}

namespace {

// Measures the terminal (on out_fd) and lays the picture out for it anew
// when its size or the picture's changed; true when the terminal is to be
// drawn whole.
bool follow_terminal(SixelScreen& screen, const Framebuffer& frame, PixelSize& size) {
    const TerminalArea area = measure_area(screen);
    // A terminal of another size has redrawn or reflowed what it showed: start afresh.
    if (!same_area(area, screen.area)) screen.shown = Framebuffer{};
    screen.area = area;
    size = sixel_picture_size(area, frame.width, frame.height);
    if (!picture_scale_is(screen.scale, frame.width, frame.height, size.width, size.height)) {
        picture_scale_set(screen.scale, frame.width, frame.height, size.width, size.height);
        screen.shown = Framebuffer{};
    }
    return screen.shown.pixels.empty() || screen.scaled.width != size.width || screen.scaled.height != size.height;
}

// Scales the frame's changed areas (all of it when `whole`) into the scaled
// picture; the rows of it rewritten, first..last (last < first for none).
std::pair<int, int> rescale(SixelScreen& screen, const Framebuffer& frame, const FrameUpdate& changed, bool whole,
                            PixelSize size) {
    if (whole) {
        picture_scale_frame(screen.scale, frame, PixelBox{0, 0, size.width - 1, size.height - 1}, screen.scaled);
        return {0, size.height - 1};
    }
    int first_row = size.height, last_row = -1;
    for (int i = 0; i < changed.box_count; ++i) {
        const PixelBox box = picture_scale_box(screen.scale, changed.boxes[i]);
        picture_scale_frame(screen.scale, frame, box, screen.scaled);
        first_row = std::min(first_row, box.top);
        last_row = std::max(last_row, box.bottom);
    }
    return {first_row, last_row};
}

}  // namespace

std::string sixel_update(SixelScreen& screen, const Framebuffer& frame) {
    if (screen.out_fd < 0 || frame.pixels.empty()) return {};
    PixelSize size{};
    const bool picture_anew = follow_terminal(screen, frame, size);
    if (!picture_anew && frame_unchanged_since(screen.source, frame)) return {};
    const FrameUpdate changed = frame_update_since(screen.source, frame);
    const bool rescale_all = picture_anew || changed.whole;
    if (changed.nothing && !rescale_all) return {};
    const auto [first_row, last_row] = rescale(screen, frame, changed, rescale_all, size);
    frame_copy_update(screen.source, frame, changed);
    std::string bytes = sixel_update_within(screen.shown, screen.scaled, screen.area.cell_width,
                                            screen.area.cell_height, first_row, last_row, &screen.images);
    if (bytes.empty()) return bytes;
    // The first picture replaces the text screen: the terminal is cleared under it.
    if (screen.shown.pixels.empty()) bytes = "\x1b[H\x1b[2J" + bytes;
    if (rescale_all)
        screen.shown = screen.scaled;
    else
        frame_copy_rows(screen.shown, screen.scaled, first_row, last_row);  // the rest is as shown
    return bytes;
}

bool sixel_send_query(int out_fd) {
    // The cell size first: every terminal answers the attributes query, so its
    // reply marks the end of what the terminal is going to say.
    return write_all(out_fd, "\x1b[16t\x1b[c");
}

}  // namespace talvex
