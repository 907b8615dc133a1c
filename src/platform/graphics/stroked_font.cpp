// libhersheyfont reads a font from a path only; the copy built into the
// program is handed to it as an anonymous memory file, so no font file on
// disk is read, and the glyphs are copied into plain records once.
#include "platform/graphics/stroked_font.h"

extern "C" {
#include <hersheyfont.h>
}
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

extern const unsigned char talvex_futural_jhf[];
extern const std::size_t talvex_futural_jhf_size;

namespace talvex {
namespace {

struct FontDeleter {
    void operator()(hershey_font* font) const { hershey_font_free(font); }
};

struct MemoryFile {
    int fd = -1;
    ~MemoryFile() {
        if (fd >= 0) close(fd);
    }
};

bool write_all(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written <= 0) return false;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

void copy_glyph(const hershey_glyph& from, Glyph& to) {
    to.advance = from.width;
    to.paths.clear();
    for (const hershey_path* path = from.paths; path != nullptr; path = path->next) {
        std::vector<StrokePoint> points;
        for (unsigned i = 0; i < path->nverts; ++i) points.push_back({path->verts[i].x, path->verts[i].y});
        to.paths.push_back(std::move(points));
    }
}

}  // namespace

bool font_read_jhf(const char* bytes, std::size_t length, StrokedFont& font) {
    MemoryFile file;
    file.fd = memfd_create("talvex-font", MFD_CLOEXEC);
    if (file.fd < 0 || !write_all(file.fd, bytes, length)) return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", file.fd);
    std::unique_ptr<hershey_font, FontDeleter> read(hershey_jhf_font_load(path));
    if (!read) return false;
    bool any = false;
    for (int code = FONT_FIRST_CODE; code <= FONT_LAST_CODE; ++code) {
        const hershey_glyph* glyph = hershey_font_glyph(read.get(), static_cast<unsigned char>(code));
        if (glyph == nullptr) continue;
        copy_glyph(*glyph, font.glyphs[code]);
        any = any || glyph->npaths > 0;
    }
    font.loaded = any;
    return any;
}

const StrokedFont& stroked_font() {
    static const std::unique_ptr<StrokedFont> font = [] {
        auto read = std::make_unique<StrokedFont>();
        font_read_jhf(reinterpret_cast<const char*>(talvex_futural_jhf), talvex_futural_jhf_size, *read);
        return read;
    }();
    return *font;
}

const Glyph& font_glyph(const StrokedFont& font, std::uint8_t code) {
    if (code < FONT_FIRST_CODE || code > FONT_LAST_CODE) return font.glyphs[' '];
    return font.glyphs[code];
}

}  // namespace talvex
