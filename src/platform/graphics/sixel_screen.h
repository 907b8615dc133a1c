// The map drawn in the terminal itself as sixel images, through libsixel, for
// a terminal that draws sixel where no desktop is there to open a window on.
//
// The picture is scaled to the terminal's text area in pixels (the kernel's
// window size, else the cell size the terminal told times its rows and
// columns), 4:3 as on the EGA monitor, leaving the last row free so that the
// image never scrolls the screen; a terminal that says neither gets it 1:1.
// The screen keeps the picture the terminal shows; an update sends the area
// that changed, widened to whole terminal cells and put at its cell, when the
// cell size is known, else the whole picture from the top-left cell. When
// the terminal's size changes the whole picture is drawn again at its new
// size. libsixel appears in this unit only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/bgi.h"
#include "platform/graphics/presenter.h"

namespace talvex {

// The terminal's text area: its size in rows and columns and, where known, in pixels.
struct TerminalArea {
    int columns = 0, rows = 0;
    int width = 0, height = 0;            // pixels; 0: not known
    int cell_width = 0, cell_height = 0;  // pixels; 0: not known
};

// An area's image as sent last, with the pixels and colours it was made
// from: a flash sends the same two images of its box by turns.
struct SixelImage {
    PixelBox box{};
    std::uint8_t palette[EGA_COLOURS] = {};
    std::vector<std::uint8_t> pixels;  // the box's colour indices, row after row
    std::string encoded;
};
constexpr std::size_t SIXEL_IMAGES_KEPT = 4;

struct SixelScreen {
    int out_fd = -1;
    int cell_width = 0;  // as the terminal told it; 0: the terminal did not say
    int cell_height = 0;
    TerminalArea area;    // measured at the last present
    PictureScale scale;   // the frame onto the picture the terminal shows
    Framebuffer source;   // the frame `scaled` was made from: only what changed since is scaled again
    Framebuffer scaled;   // the frame at the shown size, brought up to date at each present
    Framebuffer shown;    // what the terminal shows now; empty after a fresh start
    std::vector<SixelImage> images;  // the last areas encoded, newest last, at most SIXEL_IMAGES_KEPT
};

// The text area from the kernel's window size of the terminal (pixels and
// cells, either of which may be 0) and the cell size the terminal told.
TerminalArea terminal_area(int columns, int rows, int pixel_width, int pixel_height, int told_cell_width,
                           int told_cell_height);
// The size the picture is shown at in that area: 4:3 within it, above its
// last row, but never smaller than its own size where that fits (then 1:1);
// 1:1 when unknown.
PixelSize sixel_picture_size(const TerminalArea& area, int frame_width, int frame_height);

// The box of `frame` as one sixel image (DCS ... ST), in the frame's colours.
std::string sixel_encode_box(const Framebuffer& frame, const PixelBox& box);
// The bytes that bring a terminal showing `shown` to `next`: nothing when they
// are the same; else the cursor saved, moved to the cell where the changed
// area starts, that area as sixel, the cursor restored.
std::string sixel_update(const Framebuffer& shown, const Framebuffer& next, int cell_width, int cell_height);
// The same, where every row outside first_row..last_row is known to be the
// same; an area whose image is among `images` (when given) is not encoded
// again, and an area encoded joins them.
std::string sixel_update_within(const Framebuffer& shown, const Framebuffer& next, int cell_width, int cell_height,
                                int first_row, int last_row, std::vector<SixelImage>* images = nullptr);
// Scales `frame` to the terminal's area (measured on out_fd now) and gives
// the bytes that bring the terminal from what it shows to it (clearing the
// terminal before the first picture and after the terminal changed its
// size), keeping what it will show once they are sent: the caller sends
// them all, never blocking (the terminal's one update in flight), and asks
// for no other until they are gone. Only the area of the frame that changed
// since the last update is scaled again; an unchanged frame on an unchanged
// terminal costs one look at the terminal's size and gives nothing.
std::string sixel_update(SixelScreen& screen, const Framebuffer& frame);
// Asks the terminal on `out_fd` what it draws (its cell size, its device
// attributes); the replies are read by the caller's own wait and given to
// terminal_replies_parse. False when the query could not be written.
bool sixel_send_query(int out_fd);

}  // namespace talvex
