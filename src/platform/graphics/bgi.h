// The graphics screen the map draws on: a framebuffer of EGA colour indices
// with the operations of the BGI library, with their BGI meaning.
//
// A `Graphics` holds what the library held: the adapter the machine reports,
// the mode set by initgraph, the framebuffer of that mode (one colour index
// per pixel, row after row), the palette, and the drawing state (colour, line
// style, fill, viewport, text settings) with the last error for graphresult.
// Coordinates are relative to the viewport, as in BGI; with clipping on,
// nothing is drawn outside it, and nothing is ever drawn outside the screen.
// Nothing here shows pixels: the presenters (presenter.h) copy them out.
#pragma once

#include <cstdint>
#include <vector>

namespace talvex {

// Drivers and modes by their BGI numbers.
constexpr int DRIVER_DETECT = 0;
constexpr int DRIVER_CGA = 1;
constexpr int DRIVER_EGA = 3;
constexpr int DRIVER_HERCMONO = 7;
constexpr int DRIVER_VGA = 9;
constexpr int CGAHI = 4;       // 640x200, 2 colours
constexpr int EGAHI = 1;       // 640x350, 16 colours
constexpr int HERCMONOHI = 0;  // 720x348, 2 colours
constexpr int VGAHI = 2;       // 640x480, 16 colours

// graphresult codes.
constexpr int GR_OK = 0;
constexpr int GR_NO_INIT_GRAPH = -1;
constexpr int GR_NOT_DETECTED = -2;
constexpr int GR_FONT_NOT_FOUND = -8;
constexpr int GR_INVALID_MODE = -10;
constexpr int GR_ERROR = -11;

// Line styles and their 16-bit patterns, the first pixel of a line taking the top bit.
constexpr int SOLID_LINE = 0;
constexpr int DOTTED_LINE = 1;
constexpr int CENTER_LINE = 2;
constexpr int DASHED_LINE = 3;
constexpr int USERBIT_LINE = 4;
constexpr std::uint16_t LINE_PATTERNS[4] = {0xFFFF, 0xCCCC, 0xFC78, 0xF8F8};
constexpr int NORM_WIDTH = 1;
constexpr int THICK_WIDTH = 3;

constexpr int EMPTY_FILL = 0;  // the background colour
constexpr int SOLID_FILL = 1;  // the fill colour

// putimage operations.
constexpr int COPY_PUT = 0;
constexpr int XOR_PUT = 1;
constexpr int OR_PUT = 2;
constexpr int AND_PUT = 3;
constexpr int NOT_PUT = 4;  // the inverse of the image

constexpr int DEFAULT_FONT = 0;
constexpr int SMALL_FONT = 2;
constexpr int HORIZ_DIR = 0;
constexpr int VERT_DIR = 1;
constexpr int LEFT_TEXT = 0;
constexpr int CENTER_TEXT = 1;
constexpr int RIGHT_TEXT = 2;
constexpr int BOTTOM_TEXT = 0;
constexpr int TOP_TEXT = 2;

constexpr int EGA_COLOURS = 16;
constexpr int IMAGE_HEADER_BYTES = 4;  // width - 1 and height - 1, 16 bits each, low byte first

// The 16 colours of the EGA's default palette, as 0xRRGGBB.
constexpr std::uint32_t EGA_RGB[EGA_COLOURS] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The picture of one mode: what a presenter shows.
struct Framebuffer {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;   // colour index of (x, y) at y * width + x
    std::uint8_t palette[EGA_COLOURS];  // EGA colour shown for each index
    // Pixels the drawing calls wrote so far: a presenter whose copy has the
    // same count (and palette) has nothing new to show, without comparing.
    std::uint64_t drawn = 0;
    // The count `drawn` reached at each row's last write: rows a copy of an
    // older count holds as they are need no comparing.
    std::vector<std::uint64_t> row_drawn;
};

// The adapter the machine reports to detectgraph: a driver and its best
// mode, or GR_NOT_DETECTED when no screen can show graphics.
struct GraphicsAdapter {
    int driver = GR_NOT_DETECTED;
    int mode = 0;
};

struct Viewport {
    int left, top, right, bottom;  // absolute, inclusive
    bool clip;
};

struct TextSettings {
    int font, direction, size, horizontal, vertical;
};

struct Graphics {
    GraphicsAdapter adapter;  // set by whoever knows the machine: a presenter probe, or a test
    bool open = false;        // between initgraph and closegraph
    int driver = 0, mode = 0;
    int max_colour = 0;
    Framebuffer frame;
    int colour = 0;
    std::uint16_t line_pattern = 0xFFFF;
    int line_thickness = NORM_WIDTH;
    int fill_pattern = SOLID_FILL;
    int fill_colour = 0;
    Viewport viewport{};
    TextSettings text{};
    int result = GR_OK;  // the last error, cleared when read
};

// What the machine has: the adapter's driver and mode, or GR_NOT_DETECTED in
// `driver` (and as the next graphresult) when there is none.
void detectgraph(Graphics& g, int& driver, int& mode);
// Sets `mode` of `driver` (DRIVER_DETECT: what detectgraph gives): a blank
// screen, full viewport, default colours and settings. An unknown driver or a
// mode the driver does not have leaves graphics closed, with its error in
// `driver` and graphresult. `path` names no file: drivers and font are built in.
void initgraph(Graphics& g, int& driver, int& mode, const char* path);
// The error of the last operation that failed since the last call, or GR_OK.
int graphresult(Graphics& g);
// Leaves graphics: the framebuffer is released.
void closegraph(Graphics& g);

int getmaxx(const Graphics& g);
int getmaxy(const Graphics& g);
int getmaxcolor(const Graphics& g);
// Colours beyond the mode's last one are taken modulo its colour count.
void setcolor(Graphics& g, int colour);
int getcolor(const Graphics& g);
// The background is palette entry 0: it shows `colour`; pixels keep their index.
void setbkcolor(Graphics& g, int colour);
int getbkcolor(const Graphics& g);
// A style out of range is an error and changes nothing; USERBIT_LINE takes `pattern`.
void setlinestyle(Graphics& g, int style, std::uint16_t pattern, int thickness);
// EMPTY_FILL and SOLID_FILL; other patterns are an error and change nothing.
void setfillstyle(Graphics& g, int pattern, int colour);
// A window outside the screen or turned inside out is an error and changes nothing.
void setviewport(Graphics& g, int left, int top, int right, int bottom, bool clip);

void putpixel(Graphics& g, int x, int y, int colour);
// Index at (x, y) of the viewport; 0 outside the screen.
int getpixel(const Graphics& g, int x, int y);
// Both ends included, in the current colour and line style; the pattern starts afresh at (x1, y1).
void line(Graphics& g, int x1, int y1, int x2, int y2);
void rectangle(Graphics& g, int left, int top, int right, int bottom);
// Fills the area (corners in any order) with the fill style; no outline.
void bar(Graphics& g, int left, int top, int right, int bottom);

// Bytes getimage needs for the area, header included (0xFFFF when it would not fit in 16 bits).
unsigned imagesize(int left, int top, int right, int bottom);
// Copies the area into `image` (imagesize bytes); pixels outside the screen read as 0.
void getimage(const Graphics& g, int left, int top, int right, int bottom, std::uint8_t* image);
// Writes an image from getimage with its top-left corner at (left, top).
void putimage(Graphics& g, int left, int top, const std::uint8_t* image, int operation);

// DEFAULT_FONT or SMALL_FONT, horizontal, sizes 1 to 10; anything else is an
// error and changes nothing.
void settextstyle(Graphics& g, int font, int direction, int size);
void settextjustify(Graphics& g, int horizontal, int vertical);
// Draws the text in the current colour, placed by the justification; codes
// without a glyph are drawn as blanks.
void outtextxy(Graphics& g, int x, int y, const char* text);
int textwidth(const Graphics& g, const char* text);
int textheight(const Graphics& g, const char* text);

}  // namespace talvex
