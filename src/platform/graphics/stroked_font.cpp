// libhersheyfont reads a font from a path only; the copy built into the
// program is handed to it as an anonymous memory file, so no font file on
// disk is read, and the glyphs are copied into plain records once.
#include "platform/graphics/stroked_font.h"

extern "C" {
#include <hersheyfont.h>
}
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

// Fills one table of glyphs, indexed by character code, on the first call of stroked_font and
// hands out entries of it afterwards. font_read_jhf comes first and copies the library's glyphs
// for the printable codes; font_use_grid_glyphs then overwrites those listed in GRID_GLYPHS. The
// order matters, as copy_glyph would put Hershey paths under an on_grid flag it does not reset.
// When the reading fails the grid glyphs are not put in either, and `loaded` stays false.
extern const unsigned char talvex_futural_jhf[];
extern const std::size_t talvex_futural_jhf_size;

namespace talvex {
namespace {

struct FontDeleter {
    void operator()(hershey_font* font) const { hershey_font_free(font); }
};

// Closes the descriptor on each way out of font_read_jhf; a copy of this struct would close the
// same descriptor twice.
struct MemoryFile {
    int fd = -1;
    ~MemoryFile() {
        if (fd >= 0) close(fd);
    }
};

bool write_all(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        // A short write goes on with the rest; zero counts as failure too, since it would make no
        // progress.
        if (written <= 0) return false;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// The points are copied because the library's font is freed when font_read_jhf returns. Only
// `advance` and `paths` are set.
void copy_glyph(const hershey_glyph& from, Glyph& to) {
    to.advance = from.width;
    to.paths.clear();
    for (const hershey_path* path = from.paths; path != nullptr; path = path->next) {
        std::vector<StrokePoint> points;
        for (unsigned i = 0; i < path->nverts; ++i) points.push_back({path->verts[i].x, path->verts[i].y});
        to.paths.push_back(std::move(points));
    }
}

// The grid glyphs: polylines of points "xy", x 0-4 from the left, y 0-6 down
// from the top of a capital (6 is the baseline row), separated by '|'.
struct GridGlyph {
    char code;
    int advance;
    const char* strokes;
};

constexpr GridGlyph GRID_GLYPHS[] = {
    {'A', 6, "06 01 10 30 41 46|03 43"},
    {'B', 6, "06 00 30 41 42 33 03|33 44 45 36 06"},
    {'C', 6, "41 30 10 01 05 16 36 45"},
    {'D', 6, "00 20 42 44 26 06 00"},
    {'E', 6, "40 00 06 46|03 33"},
    {'F', 6, "40 00 06|03 33"},
    {'G', 6, "41 30 10 01 05 16 36 45 43 23"},
    {'H', 6, "00 06|40 46|03 43"},
    {'I', 4, "00 20|10 16|06 26"},
    {'J', 6, "40 45 36 16 05"},
    {'K', 6, "00 06|40 13|03 13 46"},
    {'L', 6, "00 06 46"},
    {'M', 6, "06 00 23 40 46"},
    {'N', 6, "06 00 46 40"},
    {'O', 6, "10 30 41 45 36 16 05 01 10"},
    {'P', 6, "06 00 30 41 42 33 03"},
    {'Q', 6, "10 30 41 44 35 15 04 01 10|24 46"},
    {'R', 6, "06 00 30 41 42 33 03|23 46"},
    {'S', 6, "40 10 01 02 13 33 44 45 36 06"},
    {'T', 6, "00 40|20 26"},
    {'U', 6, "00 05 16 36 45 40"},
    {'V', 6, "00 03 26 43 40"},
    {'W', 6, "00 06 23 46 40"},
    {'X', 6, "00 46|40 06"},
    {'Y', 6, "00 23 40|23 26"},
    {'Z', 6, "00 40 41 05 06 46"},
    {'0', 6, "10 30 41 45 36 16 05 01 10|15 31"},
    {'1', 4, "01 10 16|06 26"},
    {'2', 6, "01 10 30 41 42 06 46"},
    {'3', 6, "00 40 22 32 43 45 36 16 05"},
    {'4', 6, "00 03 43|30 36"},
    {'5', 6, "40 00 02 32 43 45 36 16 05"},
    {'6', 6, "30 10 01 05 16 36 45 44 33 03"},
    {'7', 6, "00 40 41 16"},
    {'8', 6, "10 30 41 42 33 13 02 01 10|13 04 05 16 36 45 44 33"},
    {'9', 6, "43 13 02 01 10 30 41 44 26 16"},
    {'-', 5, "03 33"},
    {'.', 3, "06 06"},
};

constexpr int GRID_BASELINE_ROW = 6;

void read_grid_glyph(const GridGlyph& from, Glyph& to) {
    to = Glyph{};
    to.advance = from.advance;
    to.on_grid = true;
    // The first polyline must exist before the loop, which adds points to the last one.
    to.paths.emplace_back();
    int widest = 0;
    for (const char* c = from.strokes; *c != '\0'; ++c) {
        if (*c == '|') {
            to.paths.emplace_back();
        } else if (*c != ' ' && c[1] != '\0') {
            // Rows count down but glyph units count up: in 'A', "06" becomes (0, 0) on the
            // baseline and "10" becomes (1, 6) at the top.
            const int x = c[0] - '0', y = c[1] - '0';
            to.paths.back().push_back({x, GRID_BASELINE_ROW - y});
            widest = std::max(widest, x + 1);
            ++c;
        }
    }
    // 'A' reaches column 4, so its ink is 5 wide and 6 - 5 leaves 1 blank column; '.' leaves 3 - 1
    // = 2.
    to.trailing_blank = from.advance - widest;
}

}  // namespace

void font_use_grid_glyphs(StrokedFont& font) {
    for (const GridGlyph& glyph : GRID_GLYPHS) read_grid_glyph(glyph, font.glyphs[static_cast<unsigned char>(glyph.code)]);
}

bool font_read_jhf(const char* bytes, std::size_t length, StrokedFont& font) {
    MemoryFile file;
    file.fd = memfd_create("talvex-font", MFD_CLOEXEC);
    if (file.fd < 0 || !write_all(file.fd, bytes, length)) return false;
    char path[64];
    // Opening this path gives a new file offset at the start, while write_all left that of file.fd
    // at the end.
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", file.fd);
    std::unique_ptr<hershey_font, FontDeleter> read(hershey_jhf_font_load(path));
    if (!read) return false;
    bool any = false;
    for (int code = FONT_FIRST_CODE; code <= FONT_LAST_CODE; ++code) {
        const hershey_glyph* glyph = hershey_font_glyph(read.get(), static_cast<unsigned char>(code));
        if (glyph == nullptr) continue;
        copy_glyph(*glyph, font.glyphs[code]);
        // A glyph may have an advance and no strokes, like a space; a font of such glyphs alone
        // counts as not read.
        any = any || glyph->npaths > 0;
    }
    font.loaded = any;
    return any;
}

const StrokedFont& stroked_font() {
    // Built once even when threads race for the first call; a failed read is kept as well and not
    // tried again.
    static const std::unique_ptr<StrokedFont> font = [] {
        auto read = std::make_unique<StrokedFont>();
        if (font_read_jhf(reinterpret_cast<const char*>(talvex_futural_jhf), talvex_futural_jhf_size, *read))
            font_use_grid_glyphs(*read);
        return read;
    }();
    return *font;
}

const Glyph& font_glyph(const StrokedFont& font, std::uint8_t code) {
    // The table ends at FONT_LAST_CODE, so a code such as 200 would index past it.
    if (code < FONT_FIRST_CODE || code > FONT_LAST_CODE) return font.glyphs[static_cast<std::uint8_t>(' ')];
    return font.glyphs[code];
}

}  // namespace talvex
