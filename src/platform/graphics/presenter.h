// What a presenter sends: the update from the picture shown to the next one,
// worked out from the two pictures alone (no presenter state, no I/O), and
// whether the machine has a desktop (the map's order of presenters, window
// then sixel, is the map's own).
//
// A presenter keeps a copy of the picture it last showed; to present, it asks
// frame_update what differs and sends that area only (the whole picture when
// the size or the palette changed or nothing was shown yet).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/graphics/bgi.h"

namespace talvex {

// An area of pixels, corners included.
struct PixelBox {
    int left, top, right, bottom;
};

// A change is sent as up to this many areas: a flash at the top of the map
// and one at its bottom are two small areas, not the picture between them.
constexpr int FRAME_UPDATE_BOXES = 4;
// Changed rows this far apart, or more, go in areas of their own.
constexpr int FRAME_UPDATE_GAP_ROWS = 8;

struct FrameUpdate {
    bool nothing;  // the pictures are the same
    bool whole;    // size or palette changed, or nothing shown yet: send everything
    PixelBox box;  // the smallest area holding every changed pixel (the whole picture when `whole`)
    // The changed pixels apart, each area the smallest holding the changes
    // of its rows, top to bottom; one when `whole`, none when `nothing`.
    int box_count = 0;
    PixelBox boxes[FRAME_UPDATE_BOXES] = {};
};

// The map's picture is shown as the EGA monitor showed it: its 640x350 pixels
// fill a 4:3 screen, so they are taller than wide.
constexpr int PICTURE_ASPECT_X = 4;
constexpr int PICTURE_ASPECT_Y = 3;

struct PixelSize {
    int width, height;
};

// How the picture's pixels are spread over the pixels that show it: for every
// shown column and row, the first and last picture column and row it covers.
// Made larger, each shown pixel takes the picture pixel under its centre, so
// every picture pixel (a one-pixel gap between two letters too) is shown at
// least once; made smaller, a shown pixel covers several and takes the
// highest colour index among them, so a one-pixel line is not lost.
struct PictureScale {
    int from_width = 0, from_height = 0;
    int to_width = 0, to_height = 0;
    std::vector<std::uint16_t> column_first, column_last;
    std::vector<std::uint16_t> row_first, row_last;
};

// The largest 4:3 size within an area, at least 1 x 1.
PixelSize picture_fit(int area_width, int area_height);
// The spans for a from_width x from_height picture shown as to_width x to_height.
void picture_scale_set(PictureScale& scale, int from_width, int from_height, int to_width, int to_height);
bool picture_scale_is(const PictureScale& scale, int from_width, int from_height, int to_width, int to_height);
// The shown pixels whose spans meet `box` of the picture.
PixelBox picture_scale_box(const PictureScale& scale, const PixelBox& box);
// The colour indices of shown row `row`, columns left to right, into `out`.
void picture_scale_row(const PictureScale& scale, const Framebuffer& frame, int row, int left, int right,
                       std::uint8_t* out);
// The frame as shown at the scale's size: every pixel of `to` within `box`
// (`to` is made the right size, with the frame's palette, when it is not).
void picture_scale_frame(const PictureScale& scale, const Framebuffer& frame, const PixelBox& box,
                         Framebuffer& to);

enum class PresenterKind {
    none,    // no screen that shows graphics
    window,  // a window on the desktop
    sixel,   // sixel images in the terminal itself
};

// What must be sent to turn `shown` into `next`.
FrameUpdate frame_update(const Framebuffer& shown, const Framebuffer& next);
// The same, where every row outside first_row..last_row is known to be the same.
FrameUpdate frame_update_within(const Framebuffer& shown, const Framebuffer& next, int first_row, int last_row);
// frame_update of a copy taken of the drawing's `frame`: only the rows the
// drawing wrote since the copy was taken are compared (all of them when the
// frame's count is behind the copy's).
FrameUpdate frame_update_since(const Framebuffer& copy, const Framebuffer& frame);
// Is `copy`, taken of the drawing's `frame` when it was last shown, still
// the same picture? Told by the count of pixels drawn, not by comparing
// them; only for copies of the one picture the drawing calls write.
bool frame_unchanged_since(const Framebuffer& copy, const Framebuffer& frame);
// Makes `copy` the picture `frame` is now, given what `update` said changed:
// only the changed rows are copied.
void frame_copy_update(Framebuffer& copy, const Framebuffer& frame, const FrameUpdate& update);
// Copies rows first_row..last_row of `frame` into `copy`, of the same size.
void frame_copy_rows(Framebuffer& copy, const Framebuffer& frame, int first_row, int last_row);
// The box widened to whole terminal cells of cell_width x cell_height pixels,
// kept within a width x height picture.
PixelBox box_to_cells(PixelBox box, int cell_width, int cell_height, int width, int height);
// The colour shown for a pixel's index, as 0xRRGGBB.
std::uint32_t pixel_rgb(const Framebuffer& frame, std::uint8_t index);

// A desktop is there when DISPLAY or WAYLAND_DISPLAY names one.
bool desktop_present(const char* display, const char* wayland_display);

// What the terminal said about itself in its replies to the primary device
// attributes query (CSI c) and the cell size query (CSI 16 t).
struct TerminalGraphics {
    bool answered = false;  // the device attributes reply came
    bool sixel = false;     // attribute 4 was among those after the terminal's class
    int cell_width = 0;     // 0: not told
    int cell_height = 0;
};

// Reads the replies in `bytes`, whatever else stands between them.
TerminalGraphics terminal_replies_parse(const char* bytes, std::size_t length);

}  // namespace talvex
