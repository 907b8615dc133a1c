/*
 * Finds where two pictures differ, resizes a picture to the size it is shown at, and reads a
 * terminal's replies about itself. The frame_update functions end in update_within, which trims
 * equal rows from both ends, splits the rest into bands and narrows each band to its changed
 * columns. frame_copy_update then brings the caller's copy level, ready for the next comparison.
 * The counts in `drawn` and `row_drawn` let rows be skipped without reading their pixels. The
 * scaling functions read span tables that picture_scale_set must have filled first. State lives
 * only in the structures passed in.
 */
#include "platform/graphics/presenter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace talvex {
namespace {

// Rows compared between what is shown and the next picture. With `since` at
// the count of the shown copy, a row the drawing has not written since is the
// same without a look at its pixels; without it every row is compared.
struct RowCompare {
    const Framebuffer& shown;
    const Framebuffer& next;
    bool by_counts = false;
    std::uint64_t since = 0;

    // With `since` at 500, a row last written at 480 or 500 is skipped and one written at 501 is
    // compared. `row_drawn` is read only when by_counts is set, so frames without row counts can
    // still be compared.
    bool untouched(int y) const { return by_counts && next.row_drawn[static_cast<std::size_t>(y)] <= since; }
};

// Both rows are found with the width of `shown`, so the two pictures must have the same size;
// update_within checks that before any row is compared.
bool same_row(const RowCompare& rows, int y) {
    const Framebuffer& a = rows.shown;
    const Framebuffer& b = rows.next;
    if (rows.untouched(y)) return true;
    const std::size_t offset = static_cast<std::size_t>(y) * a.width;
    return std::memcmp(a.pixels.data() + offset, b.pixels.data() + offset,
                       static_cast<std::size_t>(a.width)) == 0;
}

// The runs of changed rows within top..bottom (both changed), apart where
// FRAME_UPDATE_GAP_ROWS or more rows between them are the same; past the
// last box the runs join it. Their columns are left to the caller.
void add_bands(const RowCompare& rows, int top, int bottom, FrameUpdate& update) {
    const auto add = [&update](int from, int to) {
        if (update.box_count == FRAME_UPDATE_BOXES) {
            // All boxes are in use, so the last one grows down over the equal rows as well. Some
            // unchanged rows are sent, but no change is lost.
            update.boxes[FRAME_UPDATE_BOXES - 1].bottom = to;
            return;
        }
        update.boxes[update.box_count++] = PixelBox{0, from, 0, to};
    };
    int band_top = top, last_changed = top;
    for (int y = top + 1; y <= bottom; ++y) {
        if (same_row(rows, y)) continue;
        // With the last change at row 10, a change at row 18 has seven equal rows between and
        // stays in the band; at row 19 there are eight, and a new band starts.
        if (y - last_changed > FRAME_UPDATE_GAP_ROWS) {
            add(band_top, last_changed);
            band_top = y;
        }
        last_changed = y;
    }
    // The caller guarantees that `bottom` is a changed row, so the band still open ends exactly
    // there.
    add(band_top, bottom);
}

bool same_word(const std::uint8_t* a, const std::uint8_t* b) {
    // Copied through memcpy because a row, or a column within it, may start at an address not
    // aligned for a 64-bit read.
    std::uint64_t wa, wb;
    std::memcpy(&wa, a, sizeof wa);
    std::memcpy(&wb, b, sizeof wb);
    return wa == wb;
}

// The first column below `limit` where the rows differ, else `limit`; eight columns a step where they agree.
int first_difference(const std::uint8_t* a, const std::uint8_t* b, int limit) {
    // Whole words are skipped while they agree, then single bytes find the exact column within the
    // differing word or the short tail.
    int x = 0;
    while (x + 8 <= limit && same_word(a + x, b + x)) x += 8;
    while (x < limit && a[x] == b[x]) ++x;
    return x;
}

// The last column above `floor` where rows of `width` differ, else `floor`.
int last_difference(const std::uint8_t* a, const std::uint8_t* b, int width, int floor) {
    // Each word step compares columns x-7 to x and stays above `floor`. With a floor of -1 and x
    // at 7, columns 0 to 7 are compared and x becomes -1, the "no difference" answer.
    int x = width - 1;
    while (x - 8 >= floor && same_word(a + x - 7, b + x - 7)) x -= 8;
    while (x > floor && a[x] == b[x]) --x;
    return x;
}

// The leftmost and rightmost differing columns over rows top..bottom.
void changed_columns(const RowCompare& rows, int top, int bottom, PixelBox& box) {
    const Framebuffer& a = rows.shown;
    const Framebuffer& b = rows.next;
    // The box starts inside out, so the first row is searched over its full width. Later rows are
    // searched only left of `left` and right of `right`, since a difference between the two cannot
    // widen the box.
    box.left = a.width;
    box.right = -1;
    for (int y = top; y <= bottom; ++y) {
        if (rows.untouched(y)) continue;
        const std::uint8_t* pa = a.pixels.data() + static_cast<std::size_t>(y) * a.width;
        const std::uint8_t* pb = b.pixels.data() + static_cast<std::size_t>(y) * a.width;
        box.left = first_difference(pa, pb, box.left);
        box.right = last_difference(pa, pb, a.width, box.right);
    }
}

// Parameters of a CSI reply that starts at `at` (after ESC [), up to its final byte.
std::vector<int> reply_parameters(const char* bytes, std::size_t length, std::size_t& at, char& final_byte) {
    // For "?62;4c" this gives 62 and 4 with final byte 'c'. `at` stops on the final byte, or at
    // `length` when the reply is cut short.
    std::vector<int> values;
    int value = 0;
    final_byte = 0;
    for (; at < length; ++at) {
        const char c = bytes[at];
        if (c >= '0' && c <= '9') {
            // The cap keeps a long run of digits from overflowing int: the largest value before it
            // is applied is 100000 * 10 + 9.
            value = std::min(value * 10 + (c - '0'), 100000);
        } else if (c == ';') {
            values.push_back(value), value = 0;
        } else if (c != '?') {
            values.push_back(value);
            final_byte = c;
            return values;
        }
    }
    // The reply ended before its final byte: final_byte stays 0, so the caller matches it to no
    // known reply.
    return values;
}

// The spans of `to` shown cells over `from` picture cells along one axis.
void axis_spans(int from, int to, std::vector<std::uint16_t>& first, std::vector<std::uint16_t>& last) {
    first.resize(static_cast<std::size_t>(to));
    last.resize(static_cast<std::size_t>(to));
    for (int i = 0; i < to; ++i) {
        int a = 0, b = 0;
        if (to >= from) {
            // The doubled terms put the sample at the cell's centre without fractions. From 350 to
            // 700, shown cells 0 and 1 take picture cell 0 and shown cell 2 takes cell 1.
            a = b = static_cast<int>((2LL * i + 1) * from / (2LL * to));
        } else {
            // Each span ends just before the next begins, so no picture cell is skipped or counted
            // twice. From 5 to 3 the spans are 0..0, 1..2 and 3..4.
            a = static_cast<int>(static_cast<long long>(i) * from / to);
            b = std::max(a, static_cast<int>((static_cast<long long>(i) + 1) * from / to) - 1);
        }
        first[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::min(a, from - 1));
        last[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::min(b, from - 1));
    }
}

// The first and last shown cells whose spans meet picture cells low..high.
void axis_box(const std::vector<std::uint16_t>& first, const std::vector<std::uint16_t>& last, int low,
              int high, int& out_low, int& out_high) {
    // Both tables never decrease, which the binary searches rely on. With 640 columns shown as
    // 320, picture columns 5..8 give shown columns 2..4, whose spans are 4..5, 6..7 and 8..9.
    const auto begin = std::lower_bound(last.begin(), last.end(), low);
    const auto end = std::upper_bound(first.begin(), first.end(), high);
    out_low = static_cast<int>(begin - last.begin());
    out_high = static_cast<int>(end - first.begin()) - 1;
}

}  // namespace

PixelSize picture_fit(int area_width, int area_height) {
    // Cross-multiplied to compare the area's shape with 4:3 in whole numbers. For 1920x1080, 5760
    // exceeds 4320, so the height limits and the result is 1440x1080; for 800x1000 the width
    // limits and gives 800x600.
    const long long by_width = static_cast<long long>(area_width) * PICTURE_ASPECT_Y;
    const long long by_height = static_cast<long long>(area_height) * PICTURE_ASPECT_X;
    PixelSize size = by_width <= by_height
                         ? PixelSize{area_width, static_cast<int>(by_width / PICTURE_ASPECT_X)}
                         : PixelSize{static_cast<int>(by_height / PICTURE_ASPECT_Y), area_height};
    // A very thin area can round a side down to 0, which would leave the scale with no cells along
    // it.
    return {std::max(size.width, 1), std::max(size.height, 1)};
}

void picture_scale_set(PictureScale& scale, int from_width, int from_height, int to_width, int to_height) {
    scale.from_width = from_width, scale.from_height = from_height;
    scale.to_width = to_width, scale.to_height = to_height;
    axis_spans(from_width, to_width, scale.column_first, scale.column_last);
    axis_spans(from_height, to_height, scale.row_first, scale.row_last);
}

// Lets a caller keep its span tables while the sizes stay the same, instead of rebuilding them for
// each picture.
bool picture_scale_is(const PictureScale& scale, int from_width, int from_height, int to_width, int to_height) {
    return scale.from_width == from_width && scale.from_height == from_height && scale.to_width == to_width &&
           scale.to_height == to_height;
}

PixelBox picture_scale_box(const PictureScale& scale, const PixelBox& box) {
    PixelBox shown{};
    axis_box(scale.column_first, scale.column_last, box.left, box.right, shown.left, shown.right);
    axis_box(scale.row_first, scale.row_last, box.top, box.bottom, shown.top, shown.bottom);
    return shown;
}

void picture_scale_row(const PictureScale& scale, const Framebuffer& frame, int row, int left, int right,
                       std::uint8_t* out) {
    // `row`, `left` and `right` are shown cells and must lie within the scale; `out` needs room
    // for right - left + 1 bytes.
    const int top = scale.row_first[static_cast<std::size_t>(row)];
    const int bottom = scale.row_last[static_cast<std::size_t>(row)];
    const std::uint8_t* pixels = frame.pixels.data();
    // A single picture row is not enough for the short way: with fewer shown columns than picture
    // columns, a span can still cover several pixels whose highest index is needed.
    if (top == bottom && scale.to_width >= scale.from_width) {
        // Enlarged both ways (a window larger than the picture): each shown pixel is one pixel.
        const std::uint8_t* line = pixels + static_cast<std::size_t>(top) * frame.width;
        for (int column = left; column <= right; ++column)
            *out++ = line[scale.column_first[static_cast<std::size_t>(column)]];
        return;
    }
    for (int column = left; column <= right; ++column) {
        const int first = scale.column_first[static_cast<std::size_t>(column)];
        const int last = scale.column_last[static_cast<std::size_t>(column)];
        std::uint8_t highest = 0;
        for (int y = top; y <= bottom; ++y) {
            const std::uint8_t* line = pixels + static_cast<std::size_t>(y) * frame.width;
            for (int x = first; x <= last; ++x) highest = std::max(highest, line[x]);
        }
        *out++ = highest;
    }
}

void picture_scale_frame(const PictureScale& scale, const Framebuffer& frame, const PixelBox& box,
                         Framebuffer& to) {
    const std::size_t size = static_cast<std::size_t>(scale.to_width) * scale.to_height;
    if (to.width != scale.to_width || to.height != scale.to_height || to.pixels.size() != size) {
        to.width = scale.to_width, to.height = scale.to_height;
        // After a size change everything outside `box` is index 0, so the first call at a new size
        // needs the box of the whole shown picture. `drawn` and `row_drawn` are left alone and do
        // not describe the scaled pixels.
        to.pixels.assign(size, 0);
    }
    std::memcpy(to.palette, frame.palette, sizeof to.palette);
    for (int row = box.top; row <= box.bottom; ++row)
        picture_scale_row(scale, frame, row, box.left, box.right,
                          to.pixels.data() + static_cast<std::size_t>(row) * to.width + box.left);
}

namespace {

FrameUpdate update_within(const RowCompare& rows, int first_row, int last_row) {
    const Framebuffer& shown = rows.shown;
    const Framebuffer& next = rows.next;
    const PixelBox all{0, 0, next.width - 1, next.height - 1};
    // Must come before any row is compared, as the row functions assume equal sizes. A changed
    // palette can alter every pixel on screen though no index changed. When the next picture has
    // no pixels, `nothing` is set along with `whole`.
    if (shown.width != next.width || shown.height != next.height ||
        shown.pixels.size() != next.pixels.size() ||
        std::memcmp(shown.palette, next.palette, sizeof shown.palette) != 0)
        return {next.pixels.empty(), true, all, 1, {all}};
    // Rows outside the given range are not looked at, so a change there would go unreported.
    int top = std::max(first_row, 0), bottom = std::min(last_row, next.height - 1);
    while (top <= bottom && same_row(rows, top)) ++top;
    // Past this check row `top` is known to differ, so the upward scan that follows needs no bound
    // of its own.
    if (top > bottom) return {true, false, {0, 0, -1, -1}};
    while (same_row(rows, bottom)) --bottom;
    // The columns start inside out, so the first band's minimum and maximum replace them.
    FrameUpdate update{false, false, {next.width, top, -1, bottom}};
    add_bands(rows, top, bottom, update);
    for (int i = 0; i < update.box_count; ++i) {
        PixelBox& band = update.boxes[i];
        changed_columns(rows, band.top, band.bottom, band);
        update.box.left = std::min(update.box.left, band.left);
        update.box.right = std::max(update.box.right, band.right);
    }
    return update;
}

}  // namespace

FrameUpdate frame_update(const Framebuffer& shown, const Framebuffer& next) {
    return frame_update_within(shown, next, 0, next.height - 1);
}

// The row counts are usable only when there is one for each row; the size test also keeps the
// lookup by row within the vector. `copy.drawn` must be the count at which the copy was taken, as
// frame_copy_update leaves it.
FrameUpdate frame_update_since(const Framebuffer& copy, const Framebuffer& frame) {
    // A frame whose count is behind the copy's is no later state of the
    // copy's picture (another picture shown in its place): it is compared whole.
    if (frame.row_drawn.size() != static_cast<std::size_t>(frame.height) || frame.drawn < copy.drawn)
        return frame_update(copy, frame);
    // The rows no drawing touched since, around and between the changes, are not looked at.
    return update_within(RowCompare{copy, frame, true, copy.drawn}, 0, frame.height - 1);
}

FrameUpdate frame_update_within(const Framebuffer& shown, const Framebuffer& next, int first_row, int last_row) {
    return update_within(RowCompare{shown, next}, first_row, last_row);
}

bool frame_unchanged_since(const Framebuffer& copy, const Framebuffer& frame) {
    // The palette is compared separately because the count covers pixel writes only. An empty
    // frame is never reported as unchanged.
    return copy.drawn == frame.drawn && copy.width == frame.width && copy.height == frame.height &&
           copy.pixels.size() == frame.pixels.size() && !frame.pixels.empty() &&
           std::memcmp(copy.palette, frame.palette, sizeof copy.palette) == 0;
}

// `update` must come from this same pair, with nothing drawn in between: the count taken over at
// the end would otherwise hide the later rows from the next comparison.
void frame_copy_update(Framebuffer& copy, const Framebuffer& frame, const FrameUpdate& update) {
    if (update.whole || copy.pixels.size() != frame.pixels.size()) {
        // The full copy also carries the palette over. The partial way below need not, because a
        // palette change is reported as `whole`.
        copy = frame;
        return;
    }
    // Only the areas' rows: those between them are the same in both.
    if (!update.nothing)
        for (int i = 0; i < update.box_count; ++i)
            frame_copy_rows(copy, frame, update.boxes[i].top, update.boxes[i].bottom);
    // Taken over even when nothing differed: drawing the same colours again raises the count, and
    // those rows would otherwise be compared at each later update.
    copy.drawn = frame.drawn;
}

void frame_copy_rows(Framebuffer& copy, const Framebuffer& frame, int first_row, int last_row) {
    // Rows are not clamped here, so a range that is not empty must lie within the picture.
    if (first_row > last_row || copy.pixels.size() != frame.pixels.size()) return;
    const std::size_t width = static_cast<std::size_t>(frame.width);
    const std::size_t first = static_cast<std::size_t>(first_row) * width;
    const std::size_t end = (static_cast<std::size_t>(last_row) + 1) * width;
    std::memcpy(copy.pixels.data() + first, frame.pixels.data() + first, end - first);
}

// With 10x20 cells in a 640x350 picture, 13..27 by 25..41 widens to 10..29 by 20..59. A bottom of
// 345 would reach 359 and is held at 349. The cell sizes must be above 0, which is what
// TerminalGraphics holds when none was told.
PixelBox box_to_cells(PixelBox box, int cell_width, int cell_height, int width, int height) {
    box.left -= box.left % cell_width;
    box.top -= box.top % cell_height;
    box.right = std::min(width - 1, box.right + (cell_width - 1 - box.right % cell_width));
    box.bottom = std::min(height - 1, box.bottom + (cell_height - 1 - box.bottom % cell_height));
    return box;
}

std::uint32_t pixel_rgb(const Framebuffer& frame, std::uint8_t index) {
    // Two lookups: the index selects a palette entry, and that entry selects the RGB value. Both
    // are masked to 0..15 to stay within the 16-entry tables.
    return EGA_RGB[frame.palette[index & 15] & 15];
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
        // Noted here because reply_parameters drops the '?', which is what marks a device
        // attributes reply.
        const bool private_reply = end < length && bytes[end] == '?';
        char final_byte = 0;
        const std::vector<int> values = reply_parameters(bytes, length, end, final_byte);
        if (final_byte == 'c' && private_reply) {
            told.answered = true;
            // The first value is the terminal's class and is passed over, so a class of 4 does not
            // count as sixel support. The values 62, 4 and 22 do report it.
            told.sixel =
                std::find(values.begin() + (values.empty() ? 0 : 1), values.end(), 4) != values.end();
        } else if (final_byte == 't' && values.size() == 3 && values[0] == 6) {
            // The reply gives height before width: "6;20;10t" means cells 20 pixels high and 10
            // wide.
            told.cell_height = values[1];
            told.cell_width = values[2];
        }
        // Moves to the final byte, which the loop then steps over; after a reply cut short this is
        // `length`, and the loop ends.
        at = end;
    }
    return told;
}

}  // namespace talvex
