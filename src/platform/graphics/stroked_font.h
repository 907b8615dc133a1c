// The small stroked font: Hershey Simplex (futural.jhf of Debian's
// hershey-fonts-data), built into the binary and read with libhersheyfont.
//
// Each glyph is a few polylines in font units, x from the glyph's left edge,
// y up from the baseline; capitals are 21 units high, and `advance` is how far
// the next glyph starts. The font is read once, on first use, from the copy in
// memory, so opening the map reads no file.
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

struct Glyph {
    int advance = 0;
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
// Reads a .jhf text through libhersheyfont; false when it holds no glyph.
bool font_read_jhf(const char* bytes, std::size_t length, StrokedFont& font);

}  // namespace talvex
