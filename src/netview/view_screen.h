// The map's graphic screen: switching graphics on and off, the legend, and
// the primitives the map is drawn with (a station's box and label, a link
// line in its protocol's style, their erasing, a cell's centre pixel, and the
// inversion of a box for flashing). Cell positions come from the grid
// (cell_centre); nothing here knows stations or links.
//
// `graphics.adapter` says what the machine can show; the caller sets it from
// the presenter it could open (or a test, to ask for a CGA or Hercules
// geometry) before opening.
#pragma once

#include <cstdint>
#include <memory>

#include "netview/grid.h"
#include "platform/graphics/bgi.h"

namespace talvex {

constexpr const char* LEGEND_TEXT =
    "link: AX-25  -----  NET-ROM  .....  IP  -.-.-    (R)idisegna    ESC per uscire";
constexpr int LINE_CLEARANCE_Y = 10;  // a line stops this far above or below a station's centre
constexpr int LINE_CLEARANCE_X = 19;  // ...and this far left or right of it

struct ViewScreen {
    Graphics graphics;
    int max_x = 0;
    int max_y = 0;
    int background_colour = 0;  // of every erasing
    int drawing_colour = 0;     // the library's default colour; of pixels, and restored after erasing
    std::unique_ptr<std::uint8_t[]> box_image;  // room for one box, 37 x 19
};

// Graphics on: a VGA runs in EGA mode 1 (640x350), another adapter in the
// mode it proposes; the legend drawn, the text and fill settings made. False,
// with the screen left as it was, when no adapter is there or the mode cannot
// be set. Throws std::bad_alloc when the screen or the box image cannot be had.
bool graphics_open(ViewScreen& screen);
// Graphics off; the box image released.
void graphics_close(ViewScreen& screen);
// graphics_open and a grid for its screen; false as graphics_open.
bool view_open(ViewScreen& screen, NetworkGrid& grid);
void view_close(ViewScreen& screen, NetworkGrid& grid);

// The box around the cell's centre and its label: two lines from 9 and 1
// pixels above the centre, or one from 5 above when line2 is empty.
void draw_station(ViewScreen& screen, int column, int row, const char* line1, const char* line2);
// Clears the box and its label to the background.
void erase_station(ViewScreen& screen, int column, int row);
// The line between two aligned stations, outside both boxes, in `style`
// (SOLID_LINE, DOTTED_LINE or CENTER_LINE); the viewport and the line style
// are the whole screen and solid afterwards.
void draw_link(ViewScreen& screen, int column1, int row1, int column2, int row2, int style);
// The same line solid in the background colour, which covers any style.
void erase_link(ViewScreen& screen, int column1, int row1, int column2, int row2);
void draw_centre_pixel(ViewScreen& screen, int column, int row);
// At the legend's right, how many of the table's links the map does not
// show ("1 link non mostrato", "N link non mostrati"); nothing for 0. The
// place is cleared first, so a count drawn before goes.
void draw_hidden_links(ViewScreen& screen, int count);
// The box inverted in place; twice restores it.
void invert_station(ViewScreen& screen, int column, int row);

}  // namespace talvex
