// The BGI operations on the framebuffer, pixel by pixel: mode geometries,
// line ends and styles, clipping, bars, image inversion and text placement.
#include "platform/graphics/bgi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex {
namespace {

// An EGA screen in mode 1, as the map uses it.
Graphics ega_screen() {
    Graphics g;
    // DRIVER_DETECT makes initgraph take driver and mode from g.adapter, so the adapter has to be
    // filled in before the call; left at its default, no screen opens.
    g.adapter = {DRIVER_EGA, EGAHI};
    int driver = DRIVER_DETECT, mode = 0;
    initgraph(g, driver, mode, "");
    return g;
}

// The pixels of row y from x0 to x1 as '#' (set) and '.' (background).
std::string row_text(const Graphics& g, int y, int x0, int x1) {
    // Both ends are included, so 100 to 115 gives 16 characters. getpixel counts from the viewport
    // in force, so x and y are screen coordinates only while the viewport covers the whole screen.
    std::string out;
    for (int x = x0; x <= x1; ++x) out += getpixel(g, x, y) != 0 ? '#' : '.';
    return out;
}

// Counts in the framebuffer itself, so pixels outside the current viewport count too, and a pixel
// of any colour but 0 counts as one.
int set_pixels(const Graphics& g) {
    int count = 0;
    for (std::uint8_t p : g.frame.pixels) count += p != 0;
    return count;
}

struct Ink {
    // The start values lose to the first pixel found. On a blank screen they stay as they are,
    // with left greater than right, so a test that needs ink must also check that some was drawn.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

// The smallest box around every set pixel, in screen coordinates.
Ink ink_of(const Graphics& g) {
    Ink ink;
    // Walks the framebuffer row by row (index = y * width + x) instead of calling getpixel, which
    // would shift the result by the viewport's origin.
    for (int y = 0; y < g.frame.height; ++y)
        for (int x = 0; x < g.frame.width; ++x)
            if (g.frame.pixels[static_cast<std::size_t>(y) * g.frame.width + x] != 0) {
                ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
            }
    return ink;
}

// max_x, max_y and max_colour are the last valid values, not counts: 639 stands for 640 columns,
// and colour 1 for a mode of two colours.
struct ModeCase {
    int driver, mode, max_x, max_y, max_colour;
};

TEST(GraphicsModes, EachAdapterGivesItsScreenSizeAndColours) {
    const ModeCase cases[] = {
        {DRIVER_EGA, EGAHI, 639, 349, 15},
        {DRIVER_CGA, CGAHI, 639, 199, 1},
        {DRIVER_HERCMONO, HERCMONOHI, 719, 347, 1},
        {DRIVER_VGA, VGAHI, 639, 479, 15},
    };
    for (const ModeCase& c : cases) {
        Graphics g;
        g.adapter = {c.driver, c.mode};
        int driver = DRIVER_DETECT, mode = 0;
        // detectgraph leaves its findings in driver and mode, and initgraph below receives them as
        // an explicit choice, unlike ega_screen, which lets initgraph do the detecting.
        detectgraph(g, driver, mode);
        EXPECT_EQ(graphresult(g), GR_OK);
        initgraph(g, driver, mode, "");
        EXPECT_EQ(graphresult(g), GR_OK);
        EXPECT_TRUE(g.open);
        EXPECT_EQ(getmaxx(g), c.max_x);
        EXPECT_EQ(getmaxy(g), c.max_y);
        EXPECT_EQ(getmaxcolor(g), c.max_colour);
        EXPECT_EQ(getcolor(g), c.max_colour) << "the default drawing colour is the last one";
        EXPECT_EQ(getbkcolor(g), 0);
        EXPECT_EQ(set_pixels(g), 0);
    }
}

TEST(GraphicsModes, NoAdapterIsReportedAndNoModeIsSet) {
    // A Graphics whose adapter is never set counts as a machine without one.
    Graphics g;
    int driver = DRIVER_DETECT, mode = 0;
    detectgraph(g, driver, mode);
    EXPECT_EQ(driver, GR_NOT_DETECTED);
    EXPECT_EQ(graphresult(g), GR_NOT_DETECTED);
    EXPECT_EQ(graphresult(g), GR_OK) << "reading the result clears it";
    // detectgraph has overwritten driver with its error code, so detection must be asked for again
    // before initgraph.
    driver = DRIVER_DETECT;
    initgraph(g, driver, mode, "");
    EXPECT_FALSE(g.open);
    EXPECT_EQ(graphresult(g), GR_NOT_DETECTED);
}

TEST(GraphicsModes, AModeTheDriverDoesNotHaveLeavesGraphicsClosed) {
    Graphics g;
    // No adapter is set here either, yet the error is about the mode: a driver named outright is
    // not looked for, and its mode number is what gets judged.
    int driver = DRIVER_EGA, mode = 7;
    initgraph(g, driver, mode, "");
    EXPECT_FALSE(g.open);
    EXPECT_EQ(driver, GR_INVALID_MODE);
    EXPECT_EQ(graphresult(g), GR_INVALID_MODE);
}

TEST(GraphicsModes, CloseReleasesTheFramebuffer) {
    Graphics g = ega_screen();
    closegraph(g);
    EXPECT_FALSE(g.open);
    // A framebuffer that was merely blanked would also have no set pixels, so the test asks for
    // the storage itself to be gone.
    EXPECT_TRUE(g.frame.pixels.empty());
}

struct LineCase {
    const char* title;
    int x1, y1, x2, y2;
    // The longer of the two extents plus one, since both ends are drawn: the steep line from (3,0)
    // to (5,10) has 11 pixels, one per row. A gap would lower the count and a doubled step would
    // raise it.
    int pixels;
};

TEST(GraphicsLines, BothEndsAreDrawnInEveryDirection) {
    const LineCase cases[] = {
        {"left to right", 10, 10, 20, 10, 11}, {"right to left", 20, 10, 10, 10, 11},
        {"downward", 5, 5, 5, 9, 5},           {"upward", 5, 9, 5, 5, 5},
        {"diagonal", 0, 0, 7, 7, 8},           {"steep", 3, 0, 5, 10, 11},
        {"a single point", 4, 4, 4, 4, 1},
    };
    for (const LineCase& c : cases) {
        Graphics g = ega_screen();
        line(g, c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(getpixel(g, c.x1, c.y1), 15) << c.title;
        EXPECT_EQ(getpixel(g, c.x2, c.y2), 15) << c.title;
        EXPECT_EQ(set_pixels(g), c.pixels) << c.title;
    }
}

struct StyleCase {
    int style;
    const char* first_sixteen;
};

TEST(GraphicsLines, StylesFollowTheirSixteenBitPatternFromTheFirstPixel) {
    const StyleCase cases[] = {
        {SOLID_LINE, "################"},
        {DOTTED_LINE, "##..##..##..##.."},
        {CENTER_LINE, "######...####..."},
        {DASHED_LINE, "#####...#####..."},
    };
    for (const StyleCase& c : cases) {
        Graphics g = ega_screen();
        // The 0 is the user pattern. These four styles bring their own, so a zero there must not
        // blank the line.
        setlinestyle(g, c.style, 0, NORM_WIDTH);
        // Columns 100 to 131 are 32 pixels, exactly two periods of the pattern.
        line(g, 100, 20, 131, 20);
        EXPECT_EQ(row_text(g, 20, 100, 115), c.first_sixteen) << c.style;
        EXPECT_EQ(row_text(g, 20, 116, 131), c.first_sixteen) << "the pattern repeats every 16 pixels";
        // Drawn from the other end, the pattern starts there.
        Graphics back = ega_screen();
        setlinestyle(back, c.style, 0, NORM_WIDTH);
        line(back, 115, 20, 100, 20);
        // row_text reads left to right while this line ran right to left, so the text is reversed
        // to get the order of drawing. The dotted line reads "..##..##..##..##" on the screen and
        // "##..##..##..##.." once reversed.
        const std::string drawn = row_text(back, 20, 100, 115);
        const std::string reversed(drawn.rbegin(), drawn.rend());
        EXPECT_EQ(reversed, c.first_sixteen);
    }
}

TEST(GraphicsLines, UserPatternAndThickLines) {
    Graphics g = ega_screen();
    // The highest bit is the first pixel: 0xA000 is 1010 followed by twelve zeros, so pixels 0 and
    // 2 are set. The thick line repeats this on the rows above and below y = 10.
    setlinestyle(g, USERBIT_LINE, 0xA000, THICK_WIDTH);
    line(g, 0, 10, 15, 10);
    for (int y = 9; y <= 11; ++y) EXPECT_EQ(row_text(g, y, 0, 15), "#.#.............");
    setlinestyle(g, 9, 0, NORM_WIDTH);
    EXPECT_EQ(graphresult(g), GR_ERROR) << "an unknown style is refused";
}

TEST(GraphicsViewport, ClippingKeepsEveryPixelInsideTheWindow) {
    Graphics g = ega_screen();
    // The corners belong to the window, which is therefore 21 columns by 11 rows.
    setviewport(g, 100, 100, 120, 110, true);
    line(g, -50, 5, 80, 5);        // across the window, in window coordinates
    // This line falls one row per column, so it enters the window at (10,0) and leaves through its
    // last corner (20,10), which is (120,110) on the screen.
    line(g, 0, -10, 30, 20);       // in from above, out on the right
    rectangle(g, -5, -5, 40, 40);  // wholly around it: nothing inside
    const Ink ink = ink_of(g);
    EXPECT_GE(ink.left, 100);
    EXPECT_LE(ink.right, 120);
    EXPECT_GE(ink.top, 100);
    EXPECT_LE(ink.bottom, 110);
    EXPECT_EQ(getpixel(g, 0, 5), 15) << "coordinates are relative to the window";
    EXPECT_EQ(row_text(g, 5, 0, 20), std::string(21, '#'));
    // With the whole screen as viewport again, the pixel read above as (0,5) is now (100,105), and
    // the column just left of the window can be checked.
    setviewport(g, 0, 0, 639, 349, true);
    EXPECT_EQ(getpixel(g, 100, 105), 15);
    EXPECT_EQ(getpixel(g, 99, 105), 0);
}

TEST(GraphicsViewport, WithoutClippingOnlyTheScreenBounds) {
    Graphics g = ega_screen();
    setviewport(g, 100, 100, 120, 110, false);
    // The window's origin still applies without clipping: -10 to 30 lands on screen columns 90 to
    // 130, 41 pixels that cross both sides of the window.
    line(g, -10, 0, 30, 0);
    setviewport(g, 0, 0, 639, 349, true);
    EXPECT_EQ(row_text(g, 100, 90, 130), std::string(41, '#'));
    setviewport(g, 600, 0, 700, 10, true);
    EXPECT_EQ(graphresult(g), GR_ERROR) << "a window beyond the screen is refused";
    // A refused window leaves the earlier one in force, so right is still 639 and not 700.
    EXPECT_EQ(g.viewport.right, 639);
}

TEST(GraphicsBar, FillsTheAreaWithTheFillColourAndNothingAround) {
    Graphics g = ega_screen();
    setfillstyle(g, SOLID_FILL, 4);
    // Both corners are filled too: columns 10 to 12 and rows 6 to 8 make nine pixels.
    bar(g, 12, 8, 10, 6);  // corners in any order
    EXPECT_EQ(set_pixels(g), 3 * 3);
    EXPECT_EQ(getpixel(g, 10, 6), 4);
    EXPECT_EQ(getpixel(g, 12, 8), 4);
    setfillstyle(g, SOLID_FILL, 0);
    // The rectangle is drawn in the drawing colour, not the fill colour, so it is visible until
    // the bar with the same corners covers it. The small bar from before lies inside as well,
    // which is why the count can reach 0.
    rectangle(g, 0, 0, 30, 30);
    bar(g, 0, 0, 30, 30);
    EXPECT_EQ(set_pixels(g), 0) << "a bar in the background clears a box and its border";
    setfillstyle(g, 5, 2);
    EXPECT_EQ(graphresult(g), GR_ERROR);
}

TEST(GraphicsImage, NotPutInvertsAndTwiceRestoresTheArea) {
    Graphics g = ega_screen();
    rectangle(g, 10, 10, 46, 28);
    // A colour that is neither 0 nor 15 shows that the bits are inverted (4 becomes 15 - 4 = 11)
    // and that black and white are not simply exchanged.
    putpixel(g, 20, 20, 4);
    const std::vector<std::uint8_t> before = g.frame.pixels;
    // One byte per pixel plus four: 37 * 19 + 4 = 707. The size depends on the extent alone, so an
    // area from (0,0) to (36,18) serves for the one from (10,10) to (46,28).
    ASSERT_EQ(imagesize(0, 0, 36, 18), 4u + 37u * 19u);
    std::vector<std::uint8_t> image(imagesize(0, 0, 36, 18));
    getimage(g, 10, 10, 46, 28, image.data());
    putimage(g, 10, 10, image.data(), NOT_PUT);
    EXPECT_EQ(getpixel(g, 10, 10), 0) << "the border turns to background";
    EXPECT_EQ(getpixel(g, 11, 11), 15) << "the inside turns to white";
    EXPECT_EQ(getpixel(g, 20, 20), 11) << "colour 4 becomes its inverse, 11";
    EXPECT_EQ(getpixel(g, 47, 10), 0) << "nothing outside the area";
    // NOT_PUT writes the inverse of the image, not of what is on the screen. The area must be read
    // again before the second put, as the old image would give the same inverted picture once
    // more.
    getimage(g, 10, 10, 46, 28, image.data());
    putimage(g, 10, 10, image.data(), NOT_PUT);
    EXPECT_EQ(g.frame.pixels, before);
}

// An image that ends on the screen's last column and row is put whole; one
// that runs past them is cut there, and nothing of it wraps onto the next row.
TEST(GraphicsImage, AnImageAtTheScreensEdgeIsPutUpToItAndNoFurther) {
    Graphics g = ega_screen();
    const int right = g.frame.width - 1, bottom = g.frame.height - 1;
    std::vector<std::uint8_t> image(imagesize(0, 0, 3, 3));
    getimage(g, 0, 0, 3, 3, image.data());  // background: inverted it is white
    for (const int overhang : {0, 2}) {
        SCOPED_TRACE(overhang);
        Graphics put = g;
        // The image is 4 by 4. With overhang 0 it covers columns 636 to 639; with overhang 2 it
        // starts at 638 and two columns and two rows fall off the screen.
        putimage(put, right - 3 + overhang, bottom - 3 + overhang, image.data(), NOT_PUT);
        EXPECT_EQ(getpixel(put, right, bottom), 15);
        EXPECT_EQ(getpixel(put, right - 3 + overhang, bottom - 3 + overhang), 15);
        EXPECT_EQ(getpixel(put, right - 4 + overhang, bottom), 0) << "nothing left of the image";
        // Rows lie one after another in the framebuffer, so an uncut column 640 would appear as
        // column 0 of the next row. This is the row below the image's first one, for either
        // overhang.
        EXPECT_EQ(getpixel(put, 0, bottom - 2 + overhang), 0) << "nothing wrapped onto the row's start";
    }
}

TEST(GraphicsImage, CopyAndXorPutAnImageElsewhere) {
    Graphics g = ega_screen();
    putpixel(g, 1, 1, 9);
    std::vector<std::uint8_t> image(imagesize(0, 0, 2, 2));
    getimage(g, 0, 0, 2, 2, image.data());
    putimage(g, 100, 100, image.data(), COPY_PUT);
    EXPECT_EQ(getpixel(g, 101, 101), 9);
    // The same image over itself: 9 XOR 9 is 0, while a second COPY_PUT would have left 9.
    putimage(g, 100, 100, image.data(), XOR_PUT);
    EXPECT_EQ(getpixel(g, 101, 101), 0);
}

TEST(GraphicsColours, BackgroundIsPaletteEntryZeroAndColoursWrap) {
    Graphics g = ega_screen();
    setbkcolor(g, 1);
    EXPECT_EQ(getbkcolor(g), 1);
    EXPECT_EQ(g.frame.palette[0], 1);
    // Sixteen colours, so 17 wraps to 1; in the two-colour mode below 15 wraps to 1 as well.
    setcolor(g, 17);
    EXPECT_EQ(getcolor(g), 1);
    Graphics cga;
    cga.adapter = {DRIVER_CGA, CGAHI};
    int driver = DRIVER_DETECT, mode = 0;
    initgraph(cga, driver, mode, "");
    // The pixel value and the colour shown are different things: a drawn pixel holds 1, and
    // palette entry 1 turns it into colour 15.
    EXPECT_EQ(cga.frame.palette[1], 15) << "a two-colour mode draws in white";
    setcolor(cga, 15);
    EXPECT_EQ(getcolor(cga), 1);
}

struct JustifyCase {
    const char* title;
    int horizontal, vertical;
};

TEST(GraphicsText, SmallFontSizeFourIsPlacedByItsJustification) {
    const JustifyCase cases[] = {
        {"centre, top", CENTER_TEXT, TOP_TEXT},
        {"left, top", LEFT_TEXT, TOP_TEXT},
        {"right, bottom", RIGHT_TEXT, BOTTOM_TEXT},
    };
    for (const JustifyCase& c : cases) {
        Graphics g = ega_screen();
        settextstyle(g, SMALL_FONT, HORIZ_DIR, 4);
        settextjustify(g, c.horizontal, c.vertical);
        ASSERT_EQ(graphresult(g), GR_OK);
        outtextxy(g, 200, 100, "N0CALL");
        const Ink ink = ink_of(g);
        // Six characters in 24 to 36 pixels, an average of 4 to 6 pixels each.
        const int width = textwidth(g, "N0CALL");
        EXPECT_GE(width, 24) << c.title;
        EXPECT_LE(width, 36) << c.title;
        // With TOP_TEXT at y = 100 the ink covers rows 102 to 108, with BOTTOM_TEXT rows 94 to
        // 100.
        EXPECT_EQ(ink.bottom - ink.top + 1, 7) << c.title << ": capitals of 6 rows over the baseline row";
        switch (c.horizontal) {
            case LEFT_TEXT: EXPECT_GE(ink.left, 200); break;
            case RIGHT_TEXT: EXPECT_LE(ink.right, 200); break;
            // One pixel of slack, because the halving rounds down and the blank column beside a
            // glyph is not ink.
            default: EXPECT_LE(std::abs((ink.left + ink.right) / 2 - 200), 1) << c.title; break;
        }
        if (c.vertical == TOP_TEXT) {
            EXPECT_EQ(ink.top, 102) << "capitals hang two pixels below the top";
        } else {
            EXPECT_EQ(ink.bottom, 100) << "the baseline is the y given";
        }
    }
}

TEST(GraphicsText, SixCharacterCallsignsFitInsideAStationBox) {
    for (const char* call : {"WWWWWW", "MMMMMM", "IW2MXW", "N0CALL", "DB0WMQ"}) {
        Graphics g = ega_screen();
        settextstyle(g, SMALL_FONT, HORIZ_DIR, 4);
        settextjustify(g, CENTER_TEXT, TOP_TEXT);
        outtextxy(g, 300, 100, call);
        const Ink ink = ink_of(g);
        // Seventeen pixels either side of the centre leave 35 columns, 283 to 317. The rows of W
        // and M are there as the widest letters.
        EXPECT_GE(ink.left, 300 - 17) << call;
        EXPECT_LE(ink.right, 300 + 17) << call;
    }
}

constexpr char CALLSIGN_CHARACTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The pixels of a text drawn alone at size 4, in a box 40 x 12 from its top-left.
std::vector<std::uint8_t> text_bitmap(const char* text) {
    Graphics g = ega_screen();
    settextstyle(g, SMALL_FONT, HORIZ_DIR, 4);
    settextjustify(g, LEFT_TEXT, TOP_TEXT);
    outtextxy(g, 100, 100, text);
    // Row after row, 40 entries of 0 or 1 for each of 12 rows. NeighbouringCharactersNeverTouch
    // indexes it as y * 40 + x, so a change of the box must be made there too.
    std::vector<std::uint8_t> bitmap;
    for (int y = 100; y < 112; ++y)
        for (int x = 100; x < 140; ++x) bitmap.push_back(getpixel(g, x, y) != 0);
    return bitmap;
}

TEST(GraphicsText, EveryCallsignCharacterHasAGlyphOfItsOwn) {
    std::vector<std::vector<std::uint8_t>> glyphs;
    // The temporary string lives until the end of the whole expression, so its c_str() stays valid
    // during the call.
    for (const char* c = CALLSIGN_CHARACTERS; *c != '\0'; ++c) glyphs.push_back(text_bitmap(std::string(1, *c).c_str()));
    for (std::size_t i = 0; i < glyphs.size(); ++i)
        for (std::size_t j = i + 1; j < glyphs.size(); ++j) {
            int differ = 0;
            for (std::size_t p = 0; p < glyphs[i].size(); ++p) differ += glyphs[i][p] != glyphs[j][p];
            // Every glyph is drawn at the same place, so the bitmaps can be compared entry by
            // entry; two characters must differ in at least three pixels.
            EXPECT_GE(differ, 3) << CALLSIGN_CHARACTERS[i] << " and " << CALLSIGN_CHARACTERS[j] << " look alike";
        }
}

// A blank column between the ink of two characters side by side: none runs into the next.
TEST(GraphicsText, NeighbouringCharactersNeverTouch) {
    std::string pairs = CALLSIGN_CHARACTERS;
    pairs += "-.";
    // Both orders of a pair are tried, since the right edge of one glyph meets the left edge of
    // the other: 38 characters give 1444 pairs.
    for (const char first : pairs)
        for (const char second : pairs) {
            const char text[] = {first, second, '\0'};
            const std::vector<std::uint8_t> both = text_bitmap(text);
            const auto column_ink = [&](int x) {
                int ink = 0;
                for (int y = 0; y < 12; ++y) ink += both[static_cast<std::size_t>(y) * 40 + x];
                return ink;
            };
            int runs = 0;
            // A run starts at a column with ink whose left neighbour has none; x == 0 is tested
            // first so that column -1 is never read. Exactly two runs also means that no glyph has
            // a blank column within itself, which would make a third.
            for (int x = 0; x < 40; ++x) runs += column_ink(x) > 0 && (x == 0 || column_ink(x - 1) == 0);
            EXPECT_EQ(runs, 2) << text << ": the two glyphs are one blot";
        }
    const std::vector<std::uint8_t> dots = text_bitmap(".....");
    int dot_runs = 0;
    // This goes through the bitmap row by row, so a dot counts once for each row it fills. Five
    // runs therefore require dots one row high with a gap between them.
    for (std::size_t p = 1; p < dots.size(); ++p) dot_runs += dots[p] && !dots[p - 1];
    EXPECT_EQ(dot_runs, 5) << "the legend's dots are five dots, not a bar";
}

TEST(GraphicsText, CodesWithoutAGlyphAreBlanksAndUnknownFontsAreRefused) {
    Graphics g = ega_screen();
    settextstyle(g, SMALL_FONT, HORIZ_DIR, 4);
    outtextxy(g, 10, 10, "\x01\x1b\x7f");
    EXPECT_EQ(set_pixels(g), 0);
    EXPECT_EQ(textwidth(g, "\x1b"), textwidth(g, " "));
    settextstyle(g, 5, HORIZ_DIR, 4);
    EXPECT_EQ(graphresult(g), GR_FONT_NOT_FOUND);
    // The refused font does not replace the one set before, so text can still be drawn.
    EXPECT_EQ(g.text.font, SMALL_FONT);
}

}  // namespace
}  // namespace talvex
