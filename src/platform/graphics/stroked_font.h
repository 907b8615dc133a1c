// The small stroked font: Hershey Simplex (futural.jhf of Debian's
// hershey-fonts-data), built into the binary and read with libhersheyfont.
//
// Each glyph is a few polylines in font units, x from the glyph's left edge,
// y up from the baseline; capitals are 21 units high, and `advance` is how far
// the next glyph starts. The font is read once, on first use, from the copy in
// memory, so opening the map reads no file.
//
// Hershey's curves, scaled to the 6 pixels a callsign's capitals have in a
// station box, run into one another (0, O, D and Q alike, 4 like A, a row of
// dots a bar). So the characters of callsigns and SSIDs, and the dash and the
// dot of the legend, are drawn from glyphs of the program's own made on a
// pixel grid (`on_grid`): strokes between whole pixels at size 4, 5 pixels
// wide and 7 high for capitals and digits, a blank column after each, O
// round, D square on the left, Q with its tail, the zero slashed, the four
// open. Every pixel of them stays apart at size 4, so they stay apart at any
// larger scale a presenter shows them at.
#pragma once

#include <cstdint>
#include <vector>

namespace talvex {

constexpr int FONT_FIRST_CODE = 32;
constexpr int FONT_LAST_CODE = 126;
constexpr int FONT_CAP_HEIGHT = 21;  // units from the baseline to the top of a capital

struct StrokePoint {
    int x;
    int y;
};

// A grid glyph's units are pixels at this text size.
constexpr int FONT_GRID_SIZE = 4;

struct Glyph {
    int advance = 0;
    bool on_grid = false;  // units are pixels at FONT_GRID_SIZE, not Hershey units
    int trailing_blank = 0;  // columns of `advance` after the ink (grid glyphs)
    std::vector<std::vector<StrokePoint>> paths;
};

struct StrokedFont {
    bool loaded = false;
    Glyph glyphs[FONT_LAST_CODE + 1];  // codes below FONT_FIRST_CODE stay empty
};

// The font, read on the first call; `loaded` is false when it could not be read.
const StrokedFont& stroked_font();
// The glyph drawn for a code: codes without one are drawn as a blank.
const Glyph& font_glyph(const StrokedFont& font, std::uint8_t code);
// Puts the program's own grid glyphs in place of Hershey's for the
// characters of callsigns, SSIDs and the legend's line samples.
void font_use_grid_glyphs(StrokedFont& font);
// Reads a .jhf text through libhersheyfont; false when it holds no glyph.
bool font_read_jhf(const char* bytes, std::size_t length, StrokedFont& font);

}  // namespace talvex
