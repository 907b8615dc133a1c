#include <algorithm>
// The presenters' pure side: what an update sends, how the picture is scaled
// to what shows it, which presenter a machine gets, what the terminal's
// replies say, and the window's key codes; the sixel bytes decoded back into
// the picture they came from, and sent to a terminal of its own size.
#include "platform/graphics/presenter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sixel.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <SDL.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/sdl_window.h"
#include "platform/graphics/sixel_screen.h"
#include "platform/graphics/window_process.h"

namespace talvex {
namespace {

// Gives the same 640x350 picture on each call, so separate tests can rely on its size and on what
// lies under their changes. The adapter has to be set before initgraph, which is asked to detect
// the driver.
Graphics drawn_screen() {
    Graphics g;
    g.adapter = {DRIVER_EGA, EGAHI};
    int driver = DRIVER_DETECT, mode = 0;
    initgraph(g, driver, mode, "");
    rectangle(g, 39, 12, 75, 30);
    setcolor(g, 4);
    line(g, 0, 349, 639, 0);
    settextstyle(g, SMALL_FONT, HORIZ_DIR, 4);
    settextjustify(g, CENTER_TEXT, TOP_TEXT);
    setcolor(g, 14);
    outtextxy(g, 320, 338, "link: AX-25  -----");
    return g;
}

// Stores the index straight into the pixels, past the drawing calls. Tests that change a frame
// this way compare it by frame_update or sixel_update, not by frame_update_since, which is tested
// on frames changed by drawing. There is no bounds check: x and y must lie within the frame.
void set(Framebuffer& frame, int x, int y, std::uint8_t index) {
    frame.pixels[static_cast<std::size_t>(y) * frame.width + x] = index;
}

TEST(FrameUpdate, SendsTheSmallestAreaHoldingEveryChange) {
    const Framebuffer shown = drawn_screen().frame;
    Framebuffer next = shown;
    EXPECT_TRUE(frame_update(shown, next).nothing);

    set(next, 100, 200, 9);
    FrameUpdate update = frame_update(shown, next);
    EXPECT_FALSE(update.nothing);
    EXPECT_FALSE(update.whole);
    EXPECT_EQ(update.box.left, 100);
    EXPECT_EQ(update.box.right, 100);
    EXPECT_EQ(update.box.top, 200);
    EXPECT_EQ(update.box.bottom, 200);

    set(next, 30, 250, 9);
    set(next, 600, 10, 9);
    // The changes add up in next: (100, 200), (30, 250) and (600, 10). The outer box takes each
    // side from a different pixel, so it runs from 30 to 600 across and from 10 to 250 down.
    update = frame_update(shown, next);
    EXPECT_EQ(update.box.left, 30);
    EXPECT_EQ(update.box.right, 600);
    EXPECT_EQ(update.box.top, 10);
    EXPECT_EQ(update.box.bottom, 250);
}

// The columns are searched eight at a time where the rows agree: a change on
// either side of a word's edge, and at the rows' two ends, is still found.
TEST(FrameUpdate, FindsAChangeAtEveryColumnAroundTheWordEdges) {
    const Framebuffer shown = drawn_screen().frame;
    const int last = shown.width - 1;
    // With last at 639 the row is 80 words of eight. Columns 7 and 8 lie on the two sides of the
    // first edge, and last - 8 = 631 ends the word before the final one, which starts at last - 7
    // = 632.
    for (const int column : {0, 1, 7, 8, 9, 15, 16, last - 16, last - 8, last - 7, last - 1, last}) {
        SCOPED_TRACE(column);
        Framebuffer next = shown;
        set(next, column, 300, static_cast<std::uint8_t>(next.pixels[300u * next.width + column] ^ 1));
        const FrameUpdate update = frame_update(shown, next);
        EXPECT_EQ(update.box.left, column);
        EXPECT_EQ(update.box.right, column);
        set(next, 3, 301, static_cast<std::uint8_t>(next.pixels[301u * next.width + 3] ^ 1));
        // Rows 300 and 301 touch, so both changes fall in one box whose sides come from different
        // rows. For column 639 it runs from 3 to 639, and for column 0 from 0 to 3.
        const FrameUpdate two_rows = frame_update(shown, next);
        EXPECT_EQ(two_rows.box.left, std::min(column, 3));
        EXPECT_EQ(two_rows.box.right, std::max(column, 3));
    }
}

// Guards against a presenter that skips a change the drawing made, or whose
// copy keeps a stale row after taking only the changed ones.
TEST(FrameUpdate, ACopyTakesTheChangedRowsAndKnowsTheDrawingDidNothingSince) {
    Graphics g = drawn_screen();
    Framebuffer copy = g.frame;
    EXPECT_TRUE(frame_unchanged_since(copy, g.frame));
    EXPECT_FALSE(frame_unchanged_since(Framebuffer{}, g.frame)) << "nothing shown yet";

    setcolor(g, 9);
    line(g, 10, 40, 300, 41);
    putpixel(g, 5, 349, 2);  // the last row
    EXPECT_FALSE(frame_unchanged_since(copy, g.frame));
    const FrameUpdate update = frame_update_since(copy, g.frame);
    // The full comparison serves as the reference: whatever shortcut frame_update_since takes from
    // knowing what was drawn, it must arrive at the same box.
    const FrameUpdate compared = frame_update(copy, g.frame);
    EXPECT_EQ(update.box.top, compared.box.top);
    EXPECT_EQ(update.box.bottom, compared.box.bottom);
    EXPECT_EQ(update.box.left, compared.box.left);
    EXPECT_EQ(update.box.right, compared.box.right);
    frame_copy_update(copy, g.frame, update);
    EXPECT_EQ(copy.pixels, g.frame.pixels);
    EXPECT_TRUE(frame_unchanged_since(copy, g.frame));

    // Rows written again with what they held are compared and found the same.
    putpixel(g, 5, 349, 2);
    EXPECT_TRUE(frame_update_since(copy, g.frame).nothing);
    // An older copy still finds every change since it was taken, not only the newest.
    const Framebuffer older = copy;
    // The copy is brought up to date after this pixel and before the next, while older misses
    // both. Its update must therefore reach back over two steps, to row 3 and row 200, which are
    // far enough apart to be two areas.
    putpixel(g, 600, 3, 5);
    frame_copy_update(copy, g.frame, frame_update_since(copy, g.frame));
    putpixel(g, 7, 200, 6);
    const FrameUpdate both = frame_update_since(older, g.frame);
    EXPECT_EQ(both.box.top, 3);
    EXPECT_EQ(both.box.bottom, 200);
    EXPECT_EQ(both.box_count, 2);
    Framebuffer taken = older;  // the two areas' rows alone make it whole again
    frame_copy_update(taken, g.frame, both);
    EXPECT_EQ(taken.pixels, g.frame.pixels);

    setbkcolor(g, 1);
    EXPECT_FALSE(frame_unchanged_since(copy, g.frame)) << "a palette change is a change";
}

// Guards against a presenter shown an earlier picture after a later one (as
// the benchmark alternates two) finding nothing to send.
TEST(FrameUpdate, AnEarlierPictureAfterALaterOneIsComparedWhole) {
    Graphics g = drawn_screen();
    const Framebuffer earlier = g.frame;
    putpixel(g, 300, 100, 9);
    Framebuffer copy = g.frame;
    // The copy holds the later picture and is asked to go back. The only difference is the pixel
    // at (300, 100), so the box must be that one row even though the frame passed in is the older
    // of the two.
    const FrameUpdate back = frame_update_since(copy, earlier);
    ASSERT_FALSE(back.nothing);
    EXPECT_EQ(back.box.top, 100);
    EXPECT_EQ(back.box.bottom, 100);
}

// Guards against two small changes far apart sent as the whole area between them.
TEST(FrameUpdate, ChangesFarApartAreAreasOfTheirOwn) {
    const Framebuffer shown = drawn_screen().frame;
    struct Case {
        const char* title;
        std::vector<std::pair<int, int>> pixels;  // (x, y) changed
        // Expected areas from the top down, each as left, top, right, bottom with both ends
        // included. A single pixel at (100, 200) is thus {100, 200, 100, 200}.
        std::vector<PixelBox> boxes;
    };
    // Rows exactly FRAME_UPDATE_GAP_ROWS apart still join. In the last case six changes meet a
    // limit of four areas: rows 10, 40 and 80 keep their own, and the fourth grows to hold (4,
    // 120), (5, 160) and (6, 200), giving columns 4 to 6 and rows 120 to 200.
    const Case cases[] = {
        {"one change", {{100, 200}}, {{100, 200, 100, 200}}},
        {"a flash's box at the top, another at the bottom", {{5, 3}, {40, 10}, {500, 300}, {530, 306}},
         {{5, 3, 40, 10}, {500, 300, 530, 306}}},
        {"rows closer than the gap join", {{10, 50}, {300, 50 + FRAME_UPDATE_GAP_ROWS}},
         {{10, 50, 300, 50 + FRAME_UPDATE_GAP_ROWS}}},
        {"past the last area the rest joins it", {{1, 10}, {2, 40}, {3, 80}, {4, 120}, {5, 160}, {6, 200}},
         {{1, 10, 1, 10}, {2, 40, 2, 40}, {3, 80, 3, 80}, {4, 120, 6, 200}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Framebuffer next = shown;
        for (const auto& [x, y] : c.pixels)
            set(next, x, y, static_cast<std::uint8_t>(shown.pixels[static_cast<std::size_t>(y) * shown.width + x] ^ 9));
        const FrameUpdate update = frame_update(shown, next);
        // This has to stop the test on a mismatch, since the loop below uses box_count to index
        // the expected boxes.
        ASSERT_EQ(update.box_count, static_cast<int>(c.boxes.size()));
        for (int i = 0; i < update.box_count; ++i) {
            EXPECT_EQ(update.boxes[i].left, c.boxes[i].left) << i;
            EXPECT_EQ(update.boxes[i].top, c.boxes[i].top) << i;
            EXPECT_EQ(update.boxes[i].right, c.boxes[i].right) << i;
            EXPECT_EQ(update.boxes[i].bottom, c.boxes[i].bottom) << i;
        }
        // The outer box is kept beside the separate areas and spans them, from the top of the
        // first to the bottom of the last.
        EXPECT_EQ(update.box.top, c.boxes.front().top);
        EXPECT_EQ(update.box.bottom, c.boxes.back().bottom);
    }
}

TEST(FrameUpdate, AnotherSizeOrPaletteOrNothingShownSendsTheWholePicture) {
    const Framebuffer next = drawn_screen().frame;
    EXPECT_TRUE(frame_update(Framebuffer{}, next).whole);
    Framebuffer other_palette = next;
    other_palette.palette[0] = 1;
    EXPECT_TRUE(frame_update(other_palette, next).whole);
    // The CGA picture has fewer rows than the EGA one, so the two can't be compared pixel by
    // pixel. The box must then cover the new picture, 0 to 639 by 0 to 349, not the old one.
    Graphics cga;
    cga.adapter = {DRIVER_CGA, CGAHI};
    int driver = DRIVER_DETECT, mode = 0;
    initgraph(cga, driver, mode, "");
    const FrameUpdate update = frame_update(cga.frame, next);
    EXPECT_TRUE(update.whole);
    EXPECT_EQ(update.box.right, 639);
    EXPECT_EQ(update.box.bottom, 349);
}

TEST(FrameUpdate, BoxesWidenToWholeTerminalCellsWithinThePicture) {
    // With cells of 10 by 20, columns 13 to 14 lie in the cell from 10 to 19, and rows 17 to 18 in
    // the one from 0 to 19. In the second box row 345 lies in the cell from 340 to 359, which is
    // cut at 349.
    PixelBox box = box_to_cells({13, 17, 14, 18}, 10, 20, 640, 350);
    EXPECT_EQ(box.left, 10);
    EXPECT_EQ(box.right, 19);
    EXPECT_EQ(box.top, 0);
    EXPECT_EQ(box.bottom, 19);
    box = box_to_cells({635, 345, 639, 349}, 10, 20, 640, 350);
    EXPECT_EQ(box.right, 639);
    EXPECT_EQ(box.bottom, 349) << "the last cell row is cut at the picture's end";
}

struct DesktopCase {
    const char* display;
    const char* wayland;
    bool desktop;
};

TEST(PictureScale, FitsAt4To3AndKeepsEveryLineAndGap) {
    // The tighter side decides and the other is rounded down: 316 rows allow 316 * 4 / 3 = 421
    // columns and 500 rows allow 666, while in 700 by 760 the width is the limit and gives 700 * 3
    // / 4 = 525 rows.
    EXPECT_EQ(picture_fit(484, 316).width, 421);
    EXPECT_EQ(picture_fit(484, 316).height, 316);
    EXPECT_EQ(picture_fit(1000, 500).width, 666);
    EXPECT_EQ(picture_fit(700, 760).height, 525);
    // One-pixel lines and one-pixel gaps, both ways.
    Framebuffer frame;
    frame.width = 640, frame.height = 350;
    frame.pixels.assign(640 * 350, 0);
    for (int x = 0; x < 640; x += 2) set(frame, x, 100, 15);  // a dotted row
    for (int y = 0; y < 350; ++y) set(frame, 301, y, 15), set(frame, 303, y, 15);  // two columns, a gap
    // The first size shrinks the picture both ways, the second keeps its width and adds rows, and
    // the last two enlarge it by uneven factors, where some lines get wider than others.
    for (const PixelSize size : {PixelSize{421, 316}, PixelSize{640, 480}, PixelSize{921, 690},
                                 PixelSize{1467, 1100}}) {
        PictureScale scale;
        picture_scale_set(scale, 640, 350, size.width, size.height);
        Framebuffer shown;
        picture_scale_frame(scale, frame, {0, 0, size.width - 1, size.height - 1}, shown);
        const auto at = [&](int x, int y) { return shown.pixels[static_cast<std::size_t>(y) * shown.width + x]; };
        int lit_columns = 0, lit_rows = 0;
        for (int x = 0; x < size.width; ++x) lit_columns += at(x, 10) != 0;
        // Column 160 is even, so it holds a dot of row 100, and it is far from columns 301 and
        // 303. Anything lit in the shown column can therefore come only from the dotted row.
        const int under_a_dot = picture_scale_box(scale, {160, 0, 160, 0}).left;
        for (int y = 0; y < size.height; ++y) lit_rows += at(under_a_dot, y) != 0;
        EXPECT_GT(lit_columns, 0) << size.width << ": the vertical lines are shown";
        EXPECT_GT(lit_rows, 0) << size.width << ": the dotted row is shown";
        if (size.width >= 640) {
            // Made larger: both columns and the gap between them are there.
            int runs = 0;
            // Counts the places where a lit pixel follows a dark one along row 10, which the
            // dotted row doesn't touch. Two runs mean that column 302 stayed dark between the
            // lines; one run would mean that they had merged. Below 640 columns several picture
            // columns share a shown one, so this isn't asked there.
            for (int x = 1; x < size.width; ++x) runs += at(x, 10) != 0 && at(x - 1, 10) == 0;
            EXPECT_EQ(runs, 2) << size.width;
        }
        // A change of one pixel is found again in the shown pixels it covers.
        const PixelBox box = picture_scale_box(scale, {301, 100, 301, 100});
        EXPECT_LE(box.left, box.right);
        for (int x = box.left; x <= box.right; ++x)
            EXPECT_TRUE(scale.column_first[x] <= 301 && scale.column_last[x] >= 301);
    }
}

TEST(SixelArea, TheKernelsPixelsElseTheToldCellsElseNone) {
    const TerminalArea xterm = terminal_area(80, 25, 484, 329, 0, 0);
    EXPECT_EQ(xterm.width, 484);
    EXPECT_EQ(xterm.cell_width, 6);
    EXPECT_EQ(xterm.cell_height, 13);
    const PixelSize shown = sixel_picture_size(xterm, 640, 350);
    EXPECT_EQ(shown.height, 316) << "all rows but the last";
    EXPECT_EQ(shown.width, 421);
    const TerminalArea told = terminal_area(80, 25, 0, 0, 10, 20);
    EXPECT_EQ(told.width, 800);
    EXPECT_EQ(told.height, 500);
    const TerminalArea unknown = terminal_area(80, 25, 0, 0, 0, 0);
    EXPECT_EQ(sixel_picture_size(unknown, 640, 350).width, 640) << "nothing known: 1:1 as before";
    // Where the picture fits as it is but 4:3 would shrink it (xterm at DejaVu 9 pt), it is shown as it is;
    // where 4:3 is larger, it is shown at 4:3.
    const struct {
        int width, height;
        PixelSize shown;
    } sizes[] = {{644, 379, {640, 350}}, {640, 365, {640, 350}}, {1280, 800, {1024, 768}}, {639, 400, {512, 384}}};
    for (const auto& c : sizes) {
        const PixelSize got = sixel_picture_size(terminal_area(80, 25, c.width, c.height, 0, 0), 640, 350);
        EXPECT_EQ(got.width, c.shown.width) << c.width << "x" << c.height;
        EXPECT_EQ(got.height, c.shown.height) << c.width << "x" << c.height;
    }
}

TEST(PresenterChoice, ADesktopIsThereWhenDisplayOrWaylandDisplayNamesOne) {
    const DesktopCase cases[] = {
        {":0", nullptr, true}, {nullptr, "wayland-0", true}, {"", "", false}, {nullptr, nullptr, false},
    };
    for (const DesktopCase& c : cases)
        EXPECT_EQ(desktop_present(c.display, c.wayland), c.desktop) << (c.display ? c.display : "-");
}

struct ReplyCase {
    const char* title;
    std::string replies;
    bool answered, sixel;
    int cell_width, cell_height;
};

TEST(TerminalReplies, SixelIsAttributeFourAfterTheTerminalsClass) {
    // The cell report gives height before width, so 6;20;10 is a cell 10 wide and 20 high. In the
    // attribute reply the first number is the class, so a 4 there doesn't count, and without the
    // closing c the reply isn't taken as answered even if a 4 has arrived.
    const ReplyCase cases[] = {
        {"xterm as a VT340", "\x1b[6;20;10t\x1b[?63;1;2;4;6;9;15;22c", true, true, 10, 20},
        {"foot", "\x1b[?62;4;22c", true, true, 0, 0},
        {"a VT100", "\x1b[?1;2c", true, false, 0, 0},
        {"class 4 is not sixel", "\x1b[?4;6c", true, false, 0, 0},
        {"keys typed before the reply", "ab\x1b[A\x1b[?64;4c", true, true, 0, 0},
        {"no reply", "", false, false, 0, 0},
        {"a reply cut short", "\x1b[?62;4", false, false, 0, 0},
    };
    for (const ReplyCase& c : cases) {
        const TerminalGraphics told = terminal_replies_parse(c.replies.data(), c.replies.size());
        EXPECT_EQ(told.answered, c.answered) << c.title;
        EXPECT_EQ(told.sixel, c.sixel) << c.title;
        EXPECT_EQ(told.cell_width, c.cell_width) << c.title;
        EXPECT_EQ(told.cell_height, c.cell_height) << c.title;
    }
}

// For a key that isn't known, the other two fields are still checked and must be false and 0.
struct KeyCase {
    SDL_Keycode key;
    bool known, extended;
    std::uint8_t code;
};

TEST(WindowKeys, KeysThatTypeNoCharacterGetTheirDosCodes) {
    const KeyCase cases[] = {
        {SDLK_ESCAPE, true, false, KEY_ESC},
        {SDLK_RETURN, true, false, 13},
        {SDLK_F1, true, true, SCAN_F1},
        {SDLK_F10, true, true, SCAN_F10},
        {SDLK_PAGEDOWN, true, true, SCAN_PGDN},
        {SDLK_UP, true, true, SCAN_UP},
        {SDLK_r, false, false, 0},  // typed characters come as text
        {SDLK_LSHIFT, false, false, 0},
    };
    for (const KeyCase& c : cases) {
        const DosKey key = sdl_key_to_dos(c.key);
        EXPECT_EQ(key.known, c.known) << c.key;
        EXPECT_EQ(key.extended, c.extended) << c.key;
        EXPECT_EQ(key.code, c.code) << c.key;
    }
}

// A flash begun while others run takes their next step when it is within half
// a step of its own, so concurrent flashes cost the window one wake a step.
TEST(WindowFlashes, AFlashBegunWhileOthersRunStepsWithThem) {
    struct Case {
        std::vector<std::int64_t> others;
        std::int64_t due;
    };
    const Case cases[] = {
        {{}, 1050},                // alone: a step after now
        {{1030}, 1030},            // the other's next step, 30 ms on
        {{1025}, 1025},            // half a step early: still together
        {{1075}, 1075},            // half a step late: still together
        {{1024}, 1050},            // further: the flash keeps its own steps
        {{1076}, 1050},
        {{1090, 1040, 1060}, 1040},  // the earliest near enough
    };
    for (const Case& c : cases)
        EXPECT_EQ(flash_second_step_due(c.others, 1000, 50), c.due) << c.others.size();
}

// Decodes sixel bytes (the image alone, from DCS to ST) into 0xRRGGBB pixels.
struct Decoded {
    // Both stay 0 when decoding fails, which the size checks of the callers then report.
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;
};

// Takes only the first image in the bytes, skipping cursor moves and screen clearing ahead of it,
// so a caller with two images has to cut the string. At least one image must be there: without a
// DCS the substr call throws std::out_of_range.
Decoded decode_sixel(const std::string& bytes) {
    const std::size_t start = bytes.find("\x1bP");
    const std::size_t end = bytes.find("\x1b\\", start);
    std::string image = bytes.substr(start, end + 2 - start);
    unsigned char* pixels = nullptr;
    unsigned char* palette = nullptr;
    int width = 0, height = 0, colours = 0;
    Decoded out;
    if (SIXEL_FAILED(sixel_decode_raw(reinterpret_cast<unsigned char*>(image.data()),
                                      static_cast<int>(image.size()), &pixels, &width, &height, &palette,
                                      &colours, nullptr)))
        return out;
    out.width = width, out.height = height;
    for (int i = 0; i < width * height; ++i) {
        // Each decoded pixel is an index into a palette of three bytes per colour, in the order
        // red, green, blue.
        const unsigned char* c = palette + pixels[i] * 3;
        out.rgb.push_back(static_cast<std::uint32_t>(c[0] << 16 | c[1] << 8 | c[2]));
    }
    // The decoder allocates both buffers and leaves them to its caller.
    free(pixels);
    free(palette);
    return out;
}

// Sixel colours travel as whole percentages, so a channel may come back off by a few steps.
bool near_colour(std::uint32_t a, std::uint32_t b) {
    // One percent is 2.55 steps of a channel: 85 is 33.3 percent, travels as 33 and comes back as
    // 84. Each channel is compared by itself, so an error in one can't hide in another.
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 3)
            return false;
    return true;
}

// The decoded image starts at the box's top-left corner, so its pixel (0, 0) is compared with
// (box.left, box.top) in the frame. Differences are counted and reported once, not pixel by pixel.
void expect_same_as_frame(const Decoded& decoded, const Framebuffer& frame, const PixelBox& box) {
    ASSERT_EQ(decoded.width, box.right - box.left + 1);
    ASSERT_EQ(decoded.height, box.bottom - box.top + 1);
    int wrong = 0;
    for (int y = 0; y < decoded.height; ++y)
        for (int x = 0; x < decoded.width; ++x) {
            const std::uint8_t index =
                frame.pixels[static_cast<std::size_t>(box.top + y) * frame.width + box.left + x];
            wrong += !near_colour(decoded.rgb[static_cast<std::size_t>(y) * decoded.width + x],
                                  pixel_rgb(frame, index));
        }
    EXPECT_EQ(wrong, 0);
}

TEST(SixelOutput, TheWholePictureDecodesBackToTheFramebuffer) {
    const Framebuffer frame = drawn_screen().frame;
    const std::string bytes = sixel_update(Framebuffer{}, frame, 10, 20);
    // The escape is kept apart from the digit because a hex escape in C++ takes as many hex digits
    // as follow, and would swallow the 7. Searching backwards from position 0 can match only at
    // the start, so this asks whether the bytes begin with saving the cursor and moving it to the
    // first cell.
    EXPECT_EQ(bytes.rfind("\x1b"
                          "7\x1b[1;1H\x1bP",
                          0),
              0u)
        << "from the top-left cell";
    // The cursor saved at the start is restored at the very end, so an update leaves it where it
    // was.
    EXPECT_EQ(bytes.substr(bytes.size() - 2),
              "\x1b"
              "8");
    expect_same_as_frame(decode_sixel(bytes), frame, {0, 0, 639, 349});
}

TEST(SixelOutput, AChangeSendsItsCellsOnlyAtTheirPlace) {
    const Framebuffer shown = drawn_screen().frame;
    Framebuffer next = shown;
    // Columns 205 to 215 reach into two cells of 10, and row 47 lies in the third cell row of 20.
    // The area sent is therefore 200 to 219 by 40 to 59, placed at row 40 / 20 + 1 = 3 and column
    // 200 / 10 + 1 = 21.
    for (int x = 205; x <= 215; ++x) set(next, x, 47, 12);
    EXPECT_TRUE(sixel_update(shown, shown, 10, 20).empty());
    const std::string bytes = sixel_update(shown, next, 10, 20);
    EXPECT_EQ(bytes.rfind("\x1b"
                          "7\x1b[3;21H",
                          0),
              0u)
        << "row 3 and column 21 hold pixel (200, 40)";
    expect_same_as_frame(decode_sixel(bytes), next, {200, 40, 219, 59});
    // Without a cell size a part of the picture can't be placed, so even a small change sends all
    // of it.
    const std::string unknown_cells = sixel_update(shown, next, 0, 0);
    expect_same_as_frame(decode_sixel(unknown_cells), next, {0, 0, 639, 349});

    // A second change far below: an image of its own at its own cells.
    for (int x = 505; x <= 512; ++x) set(next, x, 305, 12);
    const std::string two = sixel_update(shown, next, 10, 20);
    const std::size_t second = two.find("\x1b"
                                        "7\x1b[16;51H");
    ASSERT_NE(second, std::string::npos) << "row 16 and column 51 hold pixel (500, 300)";
    // The bytes are cut where the second image's cursor move begins, since decode_sixel reads just
    // the first image it finds.
    expect_same_as_frame(decode_sixel(two.substr(0, second)), next, {200, 40, 219, 59});
    expect_same_as_frame(decode_sixel(two.substr(second)), next, {500, 300, 519, 319});
}

// A flash sends two images of its box by turns: those kept are sent again
// as a fresh encoding would send them, and a box whose pixels changed under
// the flash is encoded anew.
TEST(SixelOutput, ImagesKeptAreSentAsAFreshEncodingWouldBe) {
    const Framebuffer plain = drawn_screen().frame;
    Framebuffer inverted = plain;
    for (int y = 12; y <= 30; ++y)
        for (int x = 39; x <= 75; ++x) set(inverted, x, y, static_cast<std::uint8_t>(~plain.pixels[y * 640 + x] & 15));
    Framebuffer drawn_over = inverted;
    for (int x = 40; x <= 70; ++x) set(drawn_over, x, 20, 4);
    std::vector<SixelImage> images;
    const Framebuffer* steps[][2] = {{&plain, &inverted}, {&inverted, &plain}, {&plain, &inverted},
                                     {&inverted, &plain}, {&plain, &drawn_over}};
    for (const auto& step : steps) {
        const std::string kept = sixel_update_within(*step[0], *step[1], 10, 20, 0, 349, &images);
        EXPECT_EQ(kept, sixel_update(*step[0], *step[1], 10, 20));
    }
    EXPECT_LE(images.size(), SIXEL_IMAGES_KEPT);
}

// What the terminal on the other side of a pty was sent.
TEST(SixelScreenSize, ThePictureFitsTheTextAreaAndIsDrawnAgainAfterAResize) {
    int terminal = -1, program = -1;
    winsize size{25, 80, 484, 329};
    ASSERT_EQ(openpty(&terminal, &program, nullptr, nullptr, &size), 0);
    termios raw{};
    tcgetattr(program, &raw);
    cfmakeraw(&raw);
    tcsetattr(program, TCSANOW, &raw);
    SixelScreen screen;
    screen.out_fd = program;
    const Framebuffer frame = drawn_screen().frame;
    std::string sent = sixel_update(screen, frame);
    Decoded image = decode_sixel(sent);
    EXPECT_EQ(sent.rfind("\x1b[H\x1b[2J", 0), 0u);
    EXPECT_LE(image.width, 484);
    EXPECT_LE(image.height, 329 - 13) << "the last row stays free, so the screen does not scroll";
    EXPECT_NEAR(image.width * 3.0 / image.height, 4.0, 0.05);
    EXPECT_TRUE(sixel_update(screen, frame).empty()) << "nothing changed";

    size = {40, 132, 1188, 640};
    ASSERT_EQ(ioctl(terminal, TIOCSWINSZ, &size), 0);
    sent = sixel_update(screen, frame);
    image = decode_sixel(sent);
    EXPECT_EQ(sent.rfind("\x1b[H\x1b[2J", 0), 0u) << "drawn again, whole";
    EXPECT_EQ(image.height, 640 - 16);
    EXPECT_EQ(image.width, 832);
    close(terminal);
    close(program);
}

}  // namespace
}  // namespace talvex
