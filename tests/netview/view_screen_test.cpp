// The map's screen: the modes and the legend for each adapter, station boxes
// and labels, link lines in each style and their erasing, box inversion.
#include "netview/view_screen.h"

#include <gtest/gtest.h>

#include "map_fixture.h"

namespace talvex {
namespace {

using testing::open_map;
using testing::pixel;
using testing::set_pixels_in;

// The smallest rectangle around the set pixels of an area. The limits start inside out, so the
// first pixel found sets all four, and an area without any keeps right and bottom at -1.
struct Ink {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

// All four bounds are included in the scan. Callers that want a label without its frame have to
// pass an area one pixel inside the border.
Ink ink_in(const NetMap& map, int left, int top, int right, int bottom) {
    Ink ink;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            if (pixel(map, x, y) != 0) {
                // One pixel can move several limits at once, as the first one does, so each limit
                // is updated on its own.
                ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
            }
    return ink;
}

// What an adapter should give once the map is open. A max_x of 0 marks the case where opening is
// expected to fail, and its other figures are not used.
struct AdapterCase {
    const char* title;
    GraphicsAdapter adapter;
    int max_x, max_y, legend_y, columns, rows;
};

TEST(ViewScreenOpen, EachAdapterGetsItsModeLegendAndGrid) {
    const AdapterCase cases[] = {
        {"VGA runs in EGA mode 1", {DRIVER_VGA, VGAHI}, 639, 349, 338, 16, 16},
        {"CGA", {DRIVER_CGA, CGAHI}, 639, 199, 189, 16, 9},
        {"Hercules", {DRIVER_HERCMONO, HERCMONOHI}, 719, 347, 338, 18, 16},
        {"an adapter whose mode cannot be set", {DRIVER_EGA, 9}, 0, 0, 0, 0, 0},
    };
    for (const AdapterCase& c : cases) {
        // A fresh map for each adapter, so no size or mode is carried over from the case before.
        NetMap map;
        map.screen.graphics.adapter = c.adapter;
        if (c.max_x == 0) {
            EXPECT_FALSE(view_open(map.screen, map.grid)) << "an adapter whose mode cannot be set";
            EXPECT_FALSE(map.screen.graphics.open);
            // Nothing was opened, so there is no picture to measure and nothing to close.
            continue;
        }
        ASSERT_TRUE(view_open(map.screen, map.grid)) << c.title;
        EXPECT_EQ(map.screen.max_x, c.max_x) << c.title;
        EXPECT_EQ(map.screen.max_y, c.max_y) << c.title;
        EXPECT_EQ(map.grid.columns, c.columns) << c.title;
        EXPECT_EQ(map.grid.rows, c.rows) << c.title;
        // Opening draws the legend and no boxes, so all the ink on the screen belongs to the
        // legend and its limits can be read from the full frame.
        const Ink legend = ink_in(map, 0, 0, c.max_x, c.max_y);
        EXPECT_GE(legend.top, c.legend_y) << c.title << ": the legend hangs from its y";
        // The letters' top rows may be blank, so the first ink can lie up to two rows below the y
        // the text hangs from.
        EXPECT_LE(legend.top, c.legend_y + 2) << c.title;
        EXPECT_LE(std::abs((legend.left + legend.right) / 2 - c.max_x / 2), 3) << c.title;
        // Row r has its centre at 21 * r + 9 and a box reaches 9 further down. On CGA with 9 rows
        // the lowest box ends at 177 + 9 = 186, above the legend at 189.
        EXPECT_GT(legend.top, 21 * (c.rows - 1) + 9 + BOX_HALF_HEIGHT) << "below the lowest box";
        EXPECT_EQ(map.screen.drawing_colour, getmaxcolor(map.screen.graphics));
        view_close(map.screen, map.grid);
    }
}

TEST(ViewScreenOpen, NoAdapterKeepsTheTextScreen) {
    NetMap map;
    // The map still has its default adapter, so opening fails before the grid is laid out, and its
    // cell count stays 0.
    EXPECT_FALSE(view_open(map.screen, map.grid));
    EXPECT_FALSE(map.screen.graphics.open);
    EXPECT_EQ(map.grid.cell_count, 0);
}

TEST(ViewScreenStations, OneLabelLineHangsFromFiveAboveTwoFromNineAndOne) {
    NetMap map;
    open_map(map);
    // Drawn straight to the screen without reserving cells, since only the pixels are of interest
    // here.
    draw_station(map.screen, 4, 4, "N0CALL", "");
    draw_station(map.screen, 8, 4, "N1CALL", "12");
    const PixelPoint one = cell_centre(4, 4), two = cell_centre(8, 4);
    EXPECT_EQ(pixel(map, one.x - 18, one.y - 9), 15) << "the box's corners";
    EXPECT_EQ(pixel(map, one.x + 18, one.y + 9), 15);
    // The scan stays one pixel inside the border, so the frame does not count as part of the
    // label.
    const Ink single = ink_in(map, one.x - 17, one.y - 8, one.x + 17, one.y + 8);
    // Text has its ink in rows 2 to 8 from where it hangs. Hung 5 above the centre, a single line
    // covers y - 3 to y + 3 and so sits in the middle.
    EXPECT_EQ(single.top, one.y - 5 + 2);
    EXPECT_EQ(single.bottom, one.y - 5 + 8);
    const Ink first = ink_in(map, two.x - 17, two.y - 8, two.x + 17, two.y - 2);
    // The second line hangs from y - 1 and has ink from y + 1 to y + 7, clear of the border at y +
    // 9. The scan starts at the centre row to keep the first line out of it.
    const Ink second = ink_in(map, two.x - 17, two.y, two.x + 17, two.y + 8);
    EXPECT_EQ(first.top, two.y - 9 + 2);
    EXPECT_EQ(second.top, two.y - 1 + 2);
    EXPECT_EQ(second.bottom, two.y - 1 + 8) << "inside the box";
    erase_station(map.screen, 4, 4);
    EXPECT_EQ(set_pixels_in(map, one.x - 18, one.y - 9, one.x + 18, one.y + 9), 0);
}

struct LinkCase {
    const char* title;
    int c1, r1, c2, r2;
};

// One case for each of the eight directions. The diagonal ones move by as many columns as rows, as
// from (2,7) to (5,4), three right and three up.
const LinkCase LINKS[] = {
    {"east", 2, 3, 6, 3},       {"west", 6, 3, 2, 3},       {"south", 4, 1, 4, 6},
    {"north", 4, 6, 4, 1},      {"south-east", 2, 2, 5, 5}, {"north-east", 2, 7, 5, 4},
    {"south-west", 8, 2, 5, 5}, {"north-west", 8, 8, 4, 4},
};

TEST(ViewScreenLinks, LinesRunFromBoxToBoxAndLeaveTheScreenAsFound) {
    for (const LinkCase& c : LINKS) {
        NetMap map;
        open_map(map);
        // No boxes are drawn at the ends, so a pixel found in either box's area can only come from
        // the line. The dotted style makes a pattern that was not set back to solid visible in the
        // last check.
        draw_link(map.screen, c.c1, c.r1, c.c2, c.r2, DOTTED_LINE);
        const PixelPoint a = cell_centre(c.c1, c.r1), b = cell_centre(c.c2, c.r2);
        EXPECT_EQ(set_pixels_in(map, a.x - 18, a.y - 9, a.x + 18, a.y + 9), 0)
            << c.title << ": not inside A's box";
        EXPECT_EQ(set_pixels_in(map, b.x - 18, b.y - 9, b.x + 18, b.y + 9), 0) << c.title;
        EXPECT_GT(set_pixels_in(map, 0, 0, 639, 330), 0) << c.title;
        // Later drawing relies on the full screen, so the viewport must be back to its whole size
        // whatever was set while the line was drawn.
        const Viewport vp = map.screen.graphics.viewport;
        EXPECT_EQ(vp.left, 0);
        EXPECT_EQ(vp.right, 639);
        EXPECT_EQ(vp.bottom, 349);
        EXPECT_EQ(map.screen.graphics.line_pattern, LINE_PATTERNS[SOLID_LINE]) << c.title;
    }
}

TEST(ViewScreenLinks, AnUpwardLineStartsTenAboveTheLowerCentre) {
    NetMap map;
    open_map(map);
    // Drawn from the lower station to the upper one. The centres are at y 135 and 30 and each box
    // reaches 9 from its centre, so the line runs from 125 up to 40, one pixel clear of both.
    draw_link(map.screen, 4, 6, 4, 1, SOLID_LINE);
    const PixelPoint lower = cell_centre(4, 6), upper = cell_centre(4, 1);
    EXPECT_EQ(pixel(map, lower.x, lower.y - 10), 15);
    EXPECT_EQ(pixel(map, lower.x, lower.y - 9), 0);
    EXPECT_EQ(pixel(map, upper.x, upper.y + 10), 15);
    EXPECT_EQ(pixel(map, upper.x, upper.y + 9), 0);
    draw_link(map.screen, 2, 3, 6, 3, SOLID_LINE);
    // Sideways a box reaches 18 from its centre, so the first pixel outside it is at 19.
    EXPECT_EQ(pixel(map, cell_centre(2, 3).x + 19, cell_centre(2, 3).y), 15);
    EXPECT_EQ(pixel(map, cell_centre(6, 3).x - 19, cell_centre(6, 3).y), 15);
}

TEST(ViewScreenLinks, ErasingALineOfAnyStyleLeavesNoPixelOfIt) {
    for (int style : {SOLID_LINE, DOTTED_LINE, CENTER_LINE})
        for (const LinkCase& c : LINKS) {
            NetMap map;
            open_map(map);
            const std::vector<std::uint8_t> before = map.screen.graphics.frame.pixels;
            draw_link(map.screen, c.c1, c.r1, c.c2, c.r2, style);
            // The erasing is given no style, so it has to clear the line whatever pattern it was
            // drawn in. The frame is compared whole, which also protects the legend.
            erase_link(map.screen, c.c1, c.r1, c.c2, c.r2);
            EXPECT_EQ(map.screen.graphics.frame.pixels, before) << c.title << " style " << style;
            // Erasing needs the background colour, and leaving that set would make the next box or
            // line invisible.
            EXPECT_EQ(getcolor(map.screen.graphics), map.screen.drawing_colour);
        }
}

TEST(ViewScreenLinks, DottedAndDashDotLinesShowTheirPatterns) {
    NetMap map;
    open_map(map);
    draw_link(map.screen, 2, 3, 9, 3, DOTTED_LINE);
    draw_link(map.screen, 2, 6, 9, 6, CENTER_LINE);
    std::string dotted, centre;
    // The first pixel past the left box's border, where the pattern begins. Sixteen pixels show it
    // once in full: two on and two off for dotted, and six on, three off, four on, three off for
    // the other.
    const int start = cell_centre(2, 3).x + 19;
    for (int x = start; x < start + 16; ++x) {
        dotted += pixel(map, x, cell_centre(2, 3).y) ? '#' : '.';
        centre += pixel(map, x, cell_centre(2, 6).y) ? '#' : '.';
    }
    EXPECT_EQ(dotted, "##..##..##..##..");
    EXPECT_EQ(centre, "######...####...");
}

TEST(ViewScreenFlash, AnEvenNumberOfInversionsLeavesTheBoxAsItWas) {
    NetMap map;
    open_map(map);
    draw_station(map.screen, 5, 5, "N0CALL", "7");
    const std::vector<std::uint8_t> before = map.screen.graphics.frame.pixels;
    invert_station(map.screen, 5, 5);
    const PixelPoint c = cell_centre(5, 5);
    EXPECT_EQ(pixel(map, c.x - 18, c.y - 9), 0) << "the border goes dark";
    // This spot is the lower right corner inside the border, which the label does not reach, so it
    // was dark before the inversion.
    EXPECT_EQ(pixel(map, c.x + 17, c.y + 8), 15) << "the inside lights up";
    EXPECT_EQ(pixel(map, c.x + 19, c.y), 0) << "nothing outside the box";
    // Five more after the first make six, an even number, so every pixel of the box is back to
    // what it was.
    for (int i = 0; i < 5; ++i) invert_station(map.screen, 5, 5);
    EXPECT_EQ(map.screen.graphics.frame.pixels, before);
}

}  // namespace
}  // namespace talvex
