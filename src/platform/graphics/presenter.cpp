#include "platform/graphics/presenter.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace talvex {
namespace {

bool same_row(const Framebuffer& a, const Framebuffer& b, int y) {
    const std::size_t offset = static_cast<std::size_t>(y) * a.width;
    return std::memcmp(a.pixels.data() + offset, b.pixels.data() + offset,
                       static_cast<std::size_t>(a.width)) == 0;
}

// The leftmost and rightmost differing columns over rows top..bottom.
void changed_columns(const Framebuffer& a, const Framebuffer& b, int top, int bottom, PixelBox& box) {
    box.left = a.width;
    box.right = -1;
    for (int y = top; y <= bottom; ++y) {
        const std::uint8_t* pa = a.pixels.data() + static_cast<std::size_t>(y) * a.width;
        const std::uint8_t* pb = b.pixels.data() + static_cast<std::size_t>(y) * a.width;
        for (int x = 0; x < box.left; ++x)
            if (pa[x] != pb[x]) box.left = x;
        for (int x = a.width - 1; x > box.right; --x)
            if (pa[x] != pb[x]) box.right = x;
    }
}

// Parameters of a CSI reply that starts at `at` (after ESC [), up to its final byte.
std::vector<int> reply_parameters(const char* bytes, std::size_t length, std::size_t& at, char& final_byte) {
    std::vector<int> values;
    int value = 0;
    final_byte = 0;
    for (; at < length; ++at) {
        const char c = bytes[at];
        if (c >= '0' && c <= '9') {
            value = std::min(value * 10 + (c - '0'), 100000);
        } else if (c == ';') {
            values.push_back(value), value = 0;
        } else if (c != '?') {
            values.push_back(value);
            final_byte = c;
            return values;
        }
    }
    return values;
}

}  // namespace

FrameUpdate frame_update(const Framebuffer& shown, const Framebuffer& next) {
    const PixelBox all{0, 0, next.width - 1, next.height - 1};
    if (shown.width != next.width || shown.height != next.height ||
        shown.pixels.size() != next.pixels.size() ||
        std::memcmp(shown.palette, next.palette, sizeof shown.palette) != 0)
        return {next.pixels.empty(), true, all};
    int top = 0, bottom = next.height - 1;
    while (top <= bottom && same_row(shown, next, top)) ++top;
    if (top > bottom) return {true, false, {0, 0, -1, -1}};
    while (same_row(shown, next, bottom)) --bottom;
    PixelBox box{0, top, 0, bottom};
    changed_columns(shown, next, top, bottom, box);
    return {false, false, box};
}

PixelBox box_to_cells(PixelBox box, int cell_width, int cell_height, int width, int height) {
    box.left -= box.left % cell_width;
    box.top -= box.top % cell_height;
    box.right = std::min(width - 1, box.right + (cell_width - 1 - box.right % cell_width));
    box.bottom = std::min(height - 1, box.bottom + (cell_height - 1 - box.bottom % cell_height));
    return box;
}

std::uint32_t pixel_rgb(const Framebuffer& frame, std::uint8_t index) {
    return EGA_RGB[frame.palette[index & 15] & 15];
}

PresenterKind presenter_for(bool desktop, bool terminal_draws_sixel) {
    if (desktop) return PresenterKind::window;
    return terminal_draws_sixel ? PresenterKind::sixel : PresenterKind::none;
}

bool desktop_present(const char* display, const char* wayland_display) {
    return (display != nullptr && display[0] != '\0') ||
           (wayland_display != nullptr && wayland_display[0] != '\0');
}

TerminalGraphics terminal_replies_parse(const char* bytes, std::size_t length) {
    TerminalGraphics told;
    for (std::size_t at = 0; at + 1 < length; ++at) {
        if (bytes[at] != '\x1b' || bytes[at + 1] != '[') continue;
        std::size_t end = at + 2;
        const bool private_reply = end < length && bytes[end] == '?';
        char final_byte = 0;
        const std::vector<int> values = reply_parameters(bytes, length, end, final_byte);
        if (final_byte == 'c' && private_reply) {
            told.answered = true;
            told.sixel =
                std::find(values.begin() + (values.empty() ? 0 : 1), values.end(), 4) != values.end();
        } else if (final_byte == 't' && values.size() == 3 && values[0] == 6) {
            told.cell_height = values[1];
            told.cell_width = values[2];
        }
        at = end;
    }
    return told;
}

}  // namespace talvex
