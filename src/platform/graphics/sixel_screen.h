// The map drawn in the terminal itself as sixel images, through libsixel, for
// a terminal that draws sixel where no desktop is there to open a window on.
//
// The screen keeps the picture the terminal shows; an update sends the area
// that changed, widened to whole terminal cells and put at its cell, when the
// terminal told its cell size, else the whole picture from the top-left cell.
// libsixel appears in this unit only.
#pragma once

#include <string>

#include "platform/graphics/bgi.h"
#include "platform/graphics/presenter.h"

namespace talvex {

struct SixelScreen {
    int out_fd = -1;
    int cell_width = 0;  // 0: the terminal did not say
    int cell_height = 0;
    Framebuffer shown;  // what the terminal shows now; empty after a fresh start
};

// The box of `frame` as one sixel image (DCS ... ST), in the frame's colours.
std::string sixel_encode_box(const Framebuffer& frame, const PixelBox& box);
// The bytes that bring a terminal showing `shown` to `next`: nothing when they
// are the same; else the cursor saved, moved to the cell where the changed
// area starts, that area as sixel, the cursor restored.
std::string sixel_update(const Framebuffer& shown, const Framebuffer& next, int cell_width, int cell_height);
// Sends the update to the terminal (clearing it before the first picture) and keeps `frame` as shown.
void sixel_present(SixelScreen& screen, const Framebuffer& frame);
// Asks the terminal on out_fd for its device attributes and cell size and
// reads the replies from in_fd, waiting at most timeout_ms for them.
TerminalGraphics sixel_probe_terminal(int in_fd, int out_fd, int timeout_ms);

}  // namespace talvex
