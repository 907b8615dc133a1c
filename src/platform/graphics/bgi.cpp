// The BGI operations over the framebuffer. Every pixel goes through plot(),
// which applies the viewport offset and clipping; lines are clipped pixel by
// pixel, so a clipped line keeps the pixels and the pattern phase of the whole
// line (an erasing line in the background colour covers exactly what the
// patterned one drew).
#include "platform/graphics/bgi.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/graphics/stroked_font.h"

namespace talvex {
namespace {

struct ModeGeometry {
    int driver, mode, width, height, max_colour;
};

constexpr ModeGeometry MODES[] = {
    {DRIVER_CGA, 0, 320, 200, 3},      {DRIVER_CGA, 1, 320, 200, 3},
    {DRIVER_CGA, 2, 320, 200, 3},      {DRIVER_CGA, 3, 320, 200, 3},
    {DRIVER_CGA, CGAHI, 640, 200, 1},  {DRIVER_EGA, 0, 640, 200, 15},
    {DRIVER_EGA, EGAHI, 640, 350, 15}, {DRIVER_HERCMONO, HERCMONOHI, 720, 348, 1},
    {DRIVER_VGA, 0, 640, 200, 15},     {DRIVER_VGA, 1, 640, 350, 15},
    {DRIVER_VGA, VGAHI, 640, 480, 15},
};

// Font units to pixels at character size 1: x and y scales as fractions, and
// the height of the text's top line above the baseline, in font units.
struct FontScale {
    int font, x_num, x_den, y_num, y_den, top_units;
};

// The small font at size 4 writes capitals 6 pixels high and about 5 wide, so
// that a six-character callsign fits inside a 37-pixel station box; its top
// line lies 2 pixels above the capitals. The default font gives 8-pixel lines.
constexpr FontScale FONT_SCALES[] = {
    {SMALL_FONT, 6, 100, 1, 14, 28},
    {DEFAULT_FONT, 1, 3, 1, 3, 24},
};

const ModeGeometry* find_mode(int driver, int mode) {
    for (const ModeGeometry& geometry : MODES)
        if (geometry.driver == driver && geometry.mode == mode) return &geometry;
    return nullptr;
}

const FontScale& font_scale(int font) {
    for (const FontScale& scale : FONT_SCALES)
        if (scale.font == font) return scale;
    return FONT_SCALES[0];
}

// a * num / den rounded to the nearest integer, halves upward, for any sign of a.
int scaled(int a, int num, int den) {
    const long long twice = 2LL * a * num + den;
    const long long divisor = 2LL * den;
    long long q = twice / divisor;
    if (twice % divisor != 0 && twice < 0) --q;
    return static_cast<int>(q);
}

void plot(Graphics& g, int x, int y, int colour) {
    const Viewport& vp = g.viewport;
    const int ax = vp.left + x;
    const int ay = vp.top + y;
    if (vp.clip && (ax > vp.right || ay > vp.bottom || x < 0 || y < 0)) return;
    if (ax < 0 || ay < 0 || ax >= g.frame.width || ay >= g.frame.height) return;
    g.frame.pixels[static_cast<std::size_t>(ay) * g.frame.width + ax] = static_cast<std::uint8_t>(colour);
    g.frame.row_drawn[static_cast<std::size_t>(ay)] = ++g.frame.drawn;
}

int colour_in_mode(const Graphics& g, int colour) {
    const int count = g.max_colour + 1;
    return ((colour % count) + count) % count;
}

// Bresenham from (x1, y1) to (x2, y2), both ends included; pixel i is drawn when
// bit 15 - (i mod 16) of the pattern is set.
void pattern_line(Graphics& g, int x1, int y1, int x2, int y2, std::uint16_t pattern) {
    const int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
    const int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
    int error = dx + dy;
    for (int i = 0;; ++i) {
        if (pattern & (0x8000u >> (i & 15))) plot(g, x1, y1, g.colour);
        if (x1 == x2 && y1 == y2) return;
        const int twice = 2 * error;
        if (twice >= dy) error += dy, x1 += sx;
        if (twice <= dx) error += dx, y1 += sy;
    }
}

void reset_state(Graphics& g) {
    for (int i = 0; i < EGA_COLOURS; ++i) g.frame.palette[i] = static_cast<std::uint8_t>(i);
    if (g.max_colour == 1) g.frame.palette[1] = 15;  // two-colour modes draw in white
    g.colour = g.max_colour;
    g.line_pattern = LINE_PATTERNS[SOLID_LINE];
    g.line_thickness = NORM_WIDTH;
    g.fill_pattern = SOLID_FILL;
    g.fill_colour = g.max_colour;
    g.viewport = {0, 0, g.frame.width - 1, g.frame.height - 1, true};
    g.text = {DEFAULT_FONT, HORIZ_DIR, 1, LEFT_TEXT, TOP_TEXT};
}

}  // namespace

void detectgraph(Graphics& g, int& driver, int& mode) {
    driver = g.adapter.driver;
    mode = g.adapter.mode;
    if (driver < 0) g.result = driver;
}

void initgraph(Graphics& g, int& driver, int& mode, const char* /*path*/) {
    if (driver == DRIVER_DETECT) detectgraph(g, driver, mode);
    if (driver < 0) return;
    const ModeGeometry* geometry = find_mode(driver, mode);
    if (geometry == nullptr) {
        g.result = driver = GR_INVALID_MODE;
        return;
    }
    g.frame.width = geometry->width;
    g.frame.height = geometry->height;
    g.frame.pixels.assign(static_cast<std::size_t>(geometry->width) * geometry->height, 0);
    g.frame.row_drawn.assign(static_cast<std::size_t>(geometry->height), ++g.frame.drawn);
    g.driver = driver;
    g.mode = mode;
    g.max_colour = geometry->max_colour;
    reset_state(g);
    g.open = true;
    g.result = GR_OK;
}

int graphresult(Graphics& g) {
    const int result = g.result;
    g.result = GR_OK;
    return result;
}

void closegraph(Graphics& g) {
    g.open = false;
    g.frame.pixels.clear();
    g.frame.pixels.shrink_to_fit();
    g.frame.row_drawn.clear();
    ++g.frame.drawn;
    g.frame.width = g.frame.height = 0;
}

int getmaxx(const Graphics& g) { return g.frame.width - 1; }
int getmaxy(const Graphics& g) { return g.frame.height - 1; }
int getmaxcolor(const Graphics& g) { return g.max_colour; }
void setcolor(Graphics& g, int colour) { g.colour = colour_in_mode(g, colour); }
int getcolor(const Graphics& g) { return g.colour; }
void setbkcolor(Graphics& g, int colour) { g.frame.palette[0] = static_cast<std::uint8_t>(colour & 15); }
int getbkcolor(const Graphics& g) { return g.frame.palette[0]; }

void setlinestyle(Graphics& g, int style, std::uint16_t pattern, int thickness) {
    if (style < SOLID_LINE || style > USERBIT_LINE || (thickness != NORM_WIDTH && thickness != THICK_WIDTH)) {
        g.result = GR_ERROR;
        return;
    }
    g.line_pattern = style == USERBIT_LINE ? pattern : LINE_PATTERNS[style];
    g.line_thickness = thickness;
}

void setfillstyle(Graphics& g, int pattern, int colour) {
    if (pattern != EMPTY_FILL && pattern != SOLID_FILL) {
        g.result = GR_ERROR;
        return;
    }
    g.fill_pattern = pattern;
    g.fill_colour = colour_in_mode(g, colour);
}

void setviewport(Graphics& g, int left, int top, int right, int bottom, bool clip) {
    if (left < 0 || top < 0 || right > getmaxx(g) || bottom > getmaxy(g) || left > right || top > bottom) {
        g.result = GR_ERROR;
        return;
    }
    g.viewport = {left, top, right, bottom, clip};
}

void putpixel(Graphics& g, int x, int y, int colour) { plot(g, x, y, colour_in_mode(g, colour)); }

int getpixel(const Graphics& g, int x, int y) {
    const int ax = g.viewport.left + x;
    const int ay = g.viewport.top + y;
    if (ax < 0 || ay < 0 || ax >= g.frame.width || ay >= g.frame.height) return 0;
    return g.frame.pixels[static_cast<std::size_t>(ay) * g.frame.width + ax];
}

void line(Graphics& g, int x1, int y1, int x2, int y2) {
    pattern_line(g, x1, y1, x2, y2, g.line_pattern);
    if (g.line_thickness != THICK_WIDTH) return;
    // A thick line is three lines side by side across its main direction.
    const bool mostly_across = std::abs(x2 - x1) >= std::abs(y2 - y1);
    const int ox = mostly_across ? 0 : 1, oy = mostly_across ? 1 : 0;
    pattern_line(g, x1 - ox, y1 - oy, x2 - ox, y2 - oy, g.line_pattern);
    pattern_line(g, x1 + ox, y1 + oy, x2 + ox, y2 + oy, g.line_pattern);
}

void rectangle(Graphics& g, int left, int top, int right, int bottom) {
    line(g, left, top, right, top);
    line(g, right, top, right, bottom);
    line(g, right, bottom, left, bottom);
    line(g, left, bottom, left, top);
}

void bar(Graphics& g, int left, int top, int right, int bottom) {
    const int colour = g.fill_pattern == EMPTY_FILL ? 0 : g.fill_colour;
    for (int y = std::min(top, bottom); y <= std::max(top, bottom); ++y)
        for (int x = std::min(left, right); x <= std::max(left, right); ++x) plot(g, x, y, colour);
}

unsigned imagesize(int left, int top, int right, int bottom) {
    const long long bytes = IMAGE_HEADER_BYTES +
                            static_cast<long long>(std::abs(right - left) + 1) * (std::abs(bottom - top) + 1);
    return bytes >= 0xFFFF ? 0xFFFFu : static_cast<unsigned>(bytes);
}

namespace {

// Does the w x h rectangle at screen pixel (ax, ay) lie wholly on the screen?
bool inside_frame(const Graphics& g, int ax, int ay, int width, int height) {
    return ax >= 0 && ay >= 0 && ax + width <= g.frame.width && ay + height <= g.frame.height;
}

}  // namespace

void getimage(const Graphics& g, int left, int top, int right, int bottom, std::uint8_t* image) {
    const int x0 = std::min(left, right), y0 = std::min(top, bottom);
    const int width = std::abs(right - left) + 1, height = std::abs(bottom - top) + 1;
    image[0] = static_cast<std::uint8_t>(width - 1);
    image[1] = static_cast<std::uint8_t>((width - 1) >> 8);
    image[2] = static_cast<std::uint8_t>(height - 1);
    image[3] = static_cast<std::uint8_t>((height - 1) >> 8);
    std::uint8_t* out = image + IMAGE_HEADER_BYTES;
    const int ax = g.viewport.left + x0, ay = g.viewport.top + y0;
    if (inside_frame(g, ax, ay, width, height)) {
        for (int y = 0; y < height; ++y, out += width)
            std::memcpy(out, g.frame.pixels.data() + static_cast<std::size_t>(ay + y) * g.frame.width + ax,
                        static_cast<std::size_t>(width));
        return;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) *out++ = static_cast<std::uint8_t>(getpixel(g, x0 + x, y0 + y));
}

namespace {

// Does the w x h rectangle at (x, y) of the viewport lie wholly where plot would draw?
bool wholly_drawable(const Graphics& g, int x, int y, int width, int height) {
    const Viewport& vp = g.viewport;
    const int ax = vp.left + x, ay = vp.top + y;
    if (vp.clip && (x < 0 || y < 0 || ax + width - 1 > vp.right || ay + height - 1 > vp.bottom)) return false;
    return inside_frame(g, ax, ay, width, height);
}

std::uint8_t put_colour(int operation, std::uint8_t colour, std::uint8_t under, int max_colour) {
    switch (operation) {
        case XOR_PUT: colour ^= under; break;
        case OR_PUT: colour |= under; break;
        case AND_PUT: colour &= under; break;
        case NOT_PUT: colour = static_cast<std::uint8_t>(~colour); break;
        default: break;
    }
    return static_cast<std::uint8_t>(colour & max_colour);
}

// putimage of an image that lies wholly on the screen: a row at a time, each row's count bumped once.
void put_rows(Graphics& g, int left, int top, const std::uint8_t* in, int width, int height, int operation) {
    const int ax = g.viewport.left + left, ay = g.viewport.top + top;
    for (int y = 0; y < height; ++y, in += width) {
        std::uint8_t* row = g.frame.pixels.data() + static_cast<std::size_t>(ay + y) * g.frame.width + ax;
        for (int x = 0; x < width; ++x) row[x] = put_colour(operation, in[x], row[x], g.max_colour);
        g.frame.row_drawn[static_cast<std::size_t>(ay + y)] = ++g.frame.drawn;
    }
}

}  // namespace

void putimage(Graphics& g, int left, int top, const std::uint8_t* image, int operation) {
    const int width = (image[0] | image[1] << 8) + 1;
    const int height = (image[2] | image[3] << 8) + 1;
    const std::uint8_t* in = image + IMAGE_HEADER_BYTES;
    if (wholly_drawable(g, left, top, width, height)) return put_rows(g, left, top, in, width, height, operation);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, ++in) {
            const auto under = static_cast<std::uint8_t>(getpixel(g, left + x, top + y));
            plot(g, left + x, top + y, put_colour(operation, *in, under, g.max_colour));
        }
    }
}

void settextstyle(Graphics& g, int font, int direction, int size) {
    if ((font != DEFAULT_FONT && font != SMALL_FONT) || direction != HORIZ_DIR || size < 1 || size > 10 ||
        !stroked_font().loaded) {
        g.result = GR_FONT_NOT_FOUND;
        return;
    }
    g.text.font = font;
    g.text.direction = direction;
    g.text.size = size;
}

void settextjustify(Graphics& g, int horizontal, int vertical) {
    if (horizontal < LEFT_TEXT || horizontal > RIGHT_TEXT || vertical < BOTTOM_TEXT || vertical > TOP_TEXT) {
        g.result = GR_ERROR;
        return;
    }
    g.text.horizontal = horizontal;
    g.text.vertical = vertical;
}

namespace {

// Pixels per unit of a glyph at the text's size, across.
double unit_width(const Graphics& g, const Glyph& glyph) {
    if (glyph.on_grid) return static_cast<double>(g.text.size) / FONT_GRID_SIZE;
    const FontScale& scale = font_scale(g.text.font);
    return static_cast<double>(scale.x_num * g.text.size) / scale.x_den;
}

// ... and up.
double unit_height(const Graphics& g, const Glyph& glyph) {
    if (glyph.on_grid) return static_cast<double>(g.text.size) / FONT_GRID_SIZE;
    const FontScale& scale = font_scale(g.text.font);
    return static_cast<double>(scale.y_num * g.text.size) / scale.y_den;
}

int nearest(double value) { return static_cast<int>(std::floor(value + 0.5)); }

// The text's advances added up, in pixels, before rounding.
double advances(const Graphics& g, const char* text) {
    double pen = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        const Glyph& glyph = font_glyph(stroked_font(), static_cast<std::uint8_t>(*c));
        pen += glyph.advance * unit_width(g, glyph);
    }
    return pen;
}

}  // namespace

int textwidth(const Graphics& g, const char* text) { return nearest(advances(g, text)); }

int textheight(const Graphics& g, const char* /*text*/) {
    const FontScale& scale = font_scale(g.text.font);
    return scaled(scale.top_units, scale.y_num * g.text.size, scale.y_den);
}

namespace {

// Where the text starts and where its baseline lies, from the justification.
struct TextPlace {
    int left;
    int baseline;
};

// A grid glyph's blank after its ink does not count when the text is placed:
// a centred callsign then stands in the middle of its box.
TextPlace place_text(const Graphics& g, int x, int y, const char* text) {
    int width = textwidth(g, text);
    const std::size_t length = std::strlen(text);
    if (length > 0) {
        const Glyph& last = font_glyph(stroked_font(), static_cast<std::uint8_t>(text[length - 1]));
        if (last.on_grid) width -= nearest(last.trailing_blank * unit_width(g, last));
    }
    const int height = textheight(g, text);
    const int lefts[] = {x, x - width / 2, x - width};
    const int baselines[] = {y, y + height / 2, y + height};
    return {lefts[g.text.horizontal], baselines[g.text.vertical]};
}

void glyph_path(Graphics& g, const TextPlace& place, double pen, const Glyph& glyph,
                const std::vector<StrokePoint>& path) {
    const double across = unit_width(g, glyph), up = unit_height(g, glyph);
    for (std::size_t i = 0; i + 1 < path.size() || (glyph.on_grid && i == 0 && path.size() == 1); ++i) {
        const StrokePoint a = path[i], b = path.size() == 1 ? path[i] : path[i + 1];
        pattern_line(g, place.left + nearest(pen + a.x * across), place.baseline - nearest(a.y * up),
                     place.left + nearest(pen + b.x * across), place.baseline - nearest(b.y * up),
                     LINE_PATTERNS[SOLID_LINE]);
    }
}

}  // namespace

void outtextxy(Graphics& g, int x, int y, const char* text) {
    const TextPlace place = place_text(g, x, y, text);
    double pen = 0;  // in pixels, unrounded, so rounding does not add up along the text
    for (const char* c = text; *c != '\0'; ++c) {
        const Glyph& glyph = font_glyph(stroked_font(), static_cast<std::uint8_t>(*c));
        for (const std::vector<StrokePoint>& path : glyph.paths) glyph_path(g, place, pen, glyph, path);
        pen += glyph.advance * unit_width(g, glyph);
    }
}

}  // namespace talvex
