/*
 * Draws the map's parts in pixels: boxes with names, lines, centre marks, the legend and the count
 * of links not shown. Callers give columns and rows, which cell_centre turns into the pixel each
 * shape is built around. graphics_open must succeed first, because it sets the text, fill and
 * colour state that the drawing functions rely on. A function that changes the line style, colour
 * or viewport puts it back before returning, so the next one finds the same state.
 */
#include "netview/view_screen.h"

#include <cstdio>

#include <algorithm>

namespace talvex {
namespace {

constexpr int LEGEND_Y_SHORT_SCREEN = 189;  // a 200-line screen
constexpr int LEGEND_Y = 338;
constexpr int HIDDEN_LINKS_WIDTH = 100;  // the count's place, at the legend's right

// The full line from the first centre to the second in the clipping window's
// coordinates, one row of this table per quadrant.
struct DiagonalEnds {
    // The first two fields are the key a pair of centres is matched on; the other four choose the
    // line's ends. A false y flag means the clearance above the window, not its top edge.
    bool right_first, down_first;
    bool x1_at_width, y1_at_height, x2_at_width, y2_at_height;
};

constexpr DiagonalEnds DIAGONALS[] = {
    {true, true, false, false, true, true},    // x1 < x2, y1 < y2: (0, -10) to (w, h + 10)
    {true, false, false, true, true, false},   // x1 < x2, y1 > y2: (0, h + 10) to (w, -10)
    {false, true, true, false, false, true},   // x1 > x2, y1 < y2: (w, -10) to (0, h + 10)
    {false, false, true, true, false, false},  // x1 > x2, y1 > y2: (w, h + 10) to (0, -10)
};

// The line runs from centre to centre, and the window cuts off the parts inside the boxes, which
// keeps the true slope. For centres (100, 50) and (200, 150) with a clearance of 10, the window is
// (100, 60) to (200, 140). The line (0, -10) to (100, 90) in it shows only from y 60 to 140.
void draw_diagonal(ViewScreen& s, PixelPoint a, PixelPoint b) {
    const int left = std::min(a.x, b.x), right = std::max(a.x, b.x);
    const int top = std::min(a.y, b.y) + LINE_CLEARANCE_Y, bottom = std::max(a.y, b.y) - LINE_CLEARANCE_Y;
    setviewport(s.graphics, left, top, right, bottom, true);
    const int w = right - left, h = bottom - top;
    for (const DiagonalEnds& ends : DIAGONALS) {
        // The caller has ruled out equal x and equal y, so exactly one row matches.
        if (ends.right_first != (a.x < b.x) || ends.down_first != (a.y < b.y)) continue;
        const int low = -LINE_CLEARANCE_Y, high = h + LINE_CLEARANCE_Y;
        line(s.graphics, ends.x1_at_width ? w : 0, ends.y1_at_height ? high : low, ends.x2_at_width ? w : 0,
             ends.y2_at_height ? high : low);
    }
    // The other drawing functions use whole-screen coordinates, so the full window must come back.
    setviewport(s.graphics, 0, 0, s.max_x, s.max_y, true);
}

}  // namespace

bool graphics_open(ViewScreen& s) {
    Graphics& g = s.graphics;
    int driver = DRIVER_DETECT, mode = 0;
    detectgraph(g, driver, mode);
    // A VGA is run in the EGA's 350-line mode, where a legend at y 338 still fits.
    if (driver == DRIVER_VGA) driver = DRIVER_EGA, mode = EGAHI;
    if (graphresult(g) != GR_OK) return false;
    initgraph(g, driver, mode, "");
    // Unlike the library's callers of old, the mode switch is checked: a mode
    // that cannot be set keeps the text screen.
    if (graphresult(g) != GR_OK) return false;
    s.max_x = getmaxx(g);
    s.max_y = getmaxy(g);
    s.background_colour = getbkcolor(g);
    s.drawing_colour = getcolor(g);
    settextstyle(g, SMALL_FONT, HORIZ_DIR, 4);
    // Text is placed by its middle in x and its top in y; draw_station and draw_hidden_links
    // compute their positions on that basis.
    settextjustify(g, CENTER_TEXT, TOP_TEXT);
    outtextxy(g, s.max_x / 2, s.max_y <= 200 ? LEGEND_Y_SHORT_SCREEN : LEGEND_Y, LEGEND_TEXT);
    // This fill is what makes bar an eraser in erase_station and draw_hidden_links.
    setfillstyle(g, SOLID_FILL, s.background_colour);
    // One buffer the size of a box, edges included, serves each inversion until graphics_close.
    s.box_image = std::make_unique<std::uint8_t[]>(imagesize(0, 0, 2 * BOX_HALF_WIDTH, 2 * BOX_HALF_HEIGHT));
    return true;
}

void graphics_close(ViewScreen& s) {
    closegraph(s.graphics);
    s.box_image.reset();
}

bool view_open(ViewScreen& s, NetworkGrid& grid) {
    if (!graphics_open(s)) return false;
    // The grid is laid out from the screen's limits, which are known only once graphics are open.
    grid_open(grid, s.max_x, s.max_y);
    return true;
}

void view_close(ViewScreen& s, NetworkGrid& grid) {
    grid_close(grid);
    graphics_close(s);
}

void draw_station(ViewScreen& s, int column, int row, const char* line1, const char* line2) {
    const PixelPoint c = cell_centre(column, row);
    rectangle(s.graphics, c.x - BOX_HALF_WIDTH, c.y - BOX_HALF_HEIGHT, c.x + BOX_HALF_WIDTH,
              c.y + BOX_HALF_HEIGHT);
    // Two lines start 9 and 1 pixels above the centre; a single one starts at 5 above, halfway
    // between them. line2 is read without a null test, so pass an empty text for none.
    if (line2[0] != '\0') {
        outtextxy(s.graphics, c.x, c.y - 9, line1);
        outtextxy(s.graphics, c.x, c.y - 1, line2);
    } else {
        outtextxy(s.graphics, c.x, c.y - 5, line1);
    }
}

void erase_station(ViewScreen& s, int column, int row) {
    const PixelPoint c = cell_centre(column, row);
    // Covers the same corners as the rectangle in draw_station, so the outline goes along with the
    // names.
    bar(s.graphics, c.x - BOX_HALF_WIDTH, c.y - BOX_HALF_HEIGHT, c.x + BOX_HALF_WIDTH, c.y + BOX_HALF_HEIGHT);
}

void draw_link(ViewScreen& s, int column1, int row1, int column2, int row2, int style) {
    Graphics& g = s.graphics;
    const PixelPoint a = cell_centre(column1, row1), b = cell_centre(column2, row2);
    setlinestyle(g, style, 0, NORM_WIDTH);
    if (a.x == b.x) {
        // The sign moves both ends inward whichever station comes first: with a clearance of 10,
        // centres at y 150 and 50 give a line from 140 to 60.
        const int toward = a.y < b.y ? 1 : -1;
        line(g, a.x, a.y + toward * LINE_CLEARANCE_Y, b.x, b.y - toward * LINE_CLEARANCE_Y);
    } else if (a.y == b.y) {
        const int toward = a.x < b.x ? 1 : -1;
        line(g, a.x + toward * LINE_CLEARANCE_X, a.y, b.x - toward * LINE_CLEARANCE_X, b.y);
    } else {
        draw_diagonal(s, a, b);
    }
    // Box outlines are drawn in the current line style, so a dotted link must not leave its style
    // behind.
    setlinestyle(g, SOLID_LINE, 0, NORM_WIDTH);
}

void erase_link(ViewScreen& s, int column1, int row1, int column2, int row2) {
    setcolor(s.graphics, s.background_colour);
    // A solid line covers the pixels of any style, so the style the link was drawn in need not be
    // known.
    draw_link(s, column1, row1, column2, row2, SOLID_LINE);
    setcolor(s.graphics, s.drawing_colour);
}

void draw_centre_pixel(ViewScreen& s, int column, int row) {
    const PixelPoint c = cell_centre(column, row);
    putpixel(s.graphics, c.x, c.y, s.drawing_colour);
}

void draw_hidden_links(ViewScreen& s, int count) {
    Graphics& g = s.graphics;
    const int y = s.max_y <= 200 ? LEGEND_Y_SHORT_SCREEN : LEGEND_Y;
    // Right of the centred legend, which ends 154 pixels from the screen's edge.
    const int left = s.max_x - HIDDEN_LINKS_WIDTH;
    // The old text is wiped before the count is tested, so a count of 0 clears the place. The
    // height is capped at the last screen row.
    bar(g, left, y, s.max_x, std::min(y + textheight(g, "X") + 1, s.max_y));
    if (count <= 0) return;
    char text[32];
    std::snprintf(text, sizeof text, count == 1 ? "%d link non mostrato" : "%d link non mostrati", count);
    // The centre is set back by half the width, so the text ends 2 pixels from the edge: with
    // max_x 639 and a width of 80 it is centred on 597 and ends at 637.
    outtextxy(g, s.max_x - 2 - textwidth(g, text) / 2, y, text);
}

void invert_station(ViewScreen& s, int column, int row) {
    if (!s.box_image) return;
    const PixelPoint c = cell_centre(column, row);
    const int left = c.x - BOX_HALF_WIDTH, top = c.y - BOX_HALF_HEIGHT;
    // The box is read back from the screen and written inverted, so a second call restores it
    // exactly, provided nothing was drawn there in between.
    getimage(s.graphics, left, top, c.x + BOX_HALF_WIDTH, c.y + BOX_HALF_HEIGHT, s.box_image.get());
    putimage(s.graphics, left, top, s.box_image.get(), NOT_PUT);
}

}  // namespace talvex
