// Fuzz target: the analysis viewer's entry dump over arbitrary entries.
//
// The whole input is one entry as the capture store would hold it (a seed is
// a KISS frame: FEND, command, frame, FEND), copied into a block of exactly its
// size so that any read past the entry is caught. Its first byte, the opening
// FEND the viewer never reads, also chooses how the entry is shown: bit 0 the
// modulus it was read with (set: modulo 128, as for a pair whose SABME was
// heard), the other bits the dump line asked for. Besides not crashing, the
// dump must agree with the receive loop's decoder on what the entry is, keep
// every field inside the entry, leave row 25 (the legend) alone, end with the
// full-screen window and the cursor at (80, 25), and show beside every
// hexadecimal line the glyphs of the same bytes.
#include <cstdint>
#include <cstring>
#include <memory>

#include "ax25/ax25.h"
#include "capture/capture_store.h"
#include "capture/viewer.h"
#include "platform/console/text_screen.h"

namespace {

using namespace talvex;

int hex_value(std::uint8_t code) {
    if (code >= '0' && code <= '9') return code - '0';
    if (code >= 'A' && code <= 'F') return code - 'A' + 10;
    return -1;
}

// Each group "XX " of the hexadecimal area stands beside the glyph of its byte.
void check_dump_lines(const TextScreen& screen, int first_row) {
    for (int row = first_row; row <= 23; ++row) {
        for (int group = 0; group < 20; ++group) {
            const int high = hex_value(screen_cell(screen, 1 + group * 3, row).code);
            const int low = hex_value(screen_cell(screen, 2 + group * 3, row).code);
            if (high < 0 || low < 0) break;
            const std::uint8_t byte = static_cast<std::uint8_t>(high * 16 + low);
            if (screen_cell(screen, 61 + group, row).code != viewer_glyph(byte)) __builtin_trap();
        }
    }
}

void check_fields(const EntryFields& fields, int end) {
    if (fields.control >= end || fields.pid >= end || fields.dump_end > (end > 1 ? end : 1)) __builtin_trap();
    if (fields.control >= 0 && fields.control + fields.control_bytes > end) __builtin_trap();
    if (fields.dump_start > fields.dump_end && fields.dump != ViewerDump::none) __builtin_trap();
    if (fields.address_count > 0 && fields.address_start + fields.address_count * ADDRESS_BYTES > end) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFF) return 0;
    const std::uint16_t length = static_cast<std::uint16_t>(size);
    auto entry = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
    if (size != 0) std::memcpy(entry.get(), data, size);
    const std::uint16_t count = static_cast<std::uint16_t>(1 + size % CAPTURE_SLOTS);
    const std::uint16_t index = static_cast<std::uint16_t>(size / CAPTURE_SLOTS % count);

    const std::uint8_t modulus = size > 0 && (data[0] & 1) != 0 ? MODULO_128 : MODULO_8;
    const int first_line = size > 0 ? data[0] >> 1 : 0;

    DecodedFrame decoded{};
    const EntryFields fields = viewer_fields(entry.get(), length, decoded, modulus);
    const int end = length > 0 ? length - 1 : 0;
    check_fields(fields, end);
    if (length >= 2) {
        // The loop's decoder with the entry's pair open when it was read modulo 128.
        Mod128Pairs pairs;
        mod128_init(pairs);
        DecodedFrame sabme{};
        if (modulus == MODULO_128 && decode_addresses(entry.get(), end, sabme)) {
            sabme.kind = 'U';
            std::memcpy(sabme.type_text, "SABME", sizeof "SABME");
            mod128_follow(pairs, sabme);
        }
        DecodedFrame reference{};
        if (decode_frame(entry.get(), end, reference, &pairs) != fields.result) __builtin_trap();
        if (fields.result == DecodeResult::decoded &&
            (reference.kind != decoded.kind || reference.modulus != decoded.modulus || reference.nr != decoded.nr ||
             (reference.kind == 'I' && reference.ns != decoded.ns)))
            __builtin_trap();
    }

    auto screen = std::make_unique<TextScreen>();
    screen_init(*screen);
    viewer_draw_legend(*screen);
    Cell legend[SCREEN_COLUMNS];
    for (int c = 1; c <= SCREEN_COLUMNS; ++c) legend[c - 1] = screen_cell(*screen, c, SCREEN_ROWS);
    viewer_show_entry(*screen, entry.get(), length, count, index, modulus, first_line);
    for (int c = 1; c <= SCREEN_COLUMNS; ++c) {
        const Cell cell = screen_cell(*screen, c, SCREEN_ROWS);
        if (cell.code != legend[c - 1].code || cell.attribute != legend[c - 1].attribute) __builtin_trap();
    }
    const ConsoleWindow& w = screen->window;
    if (w.left != 1 || w.top != 1 || w.right != SCREEN_COLUMNS || w.bottom != SCREEN_ROWS) __builtin_trap();
    if (screen->cursor_x != SCREEN_COLUMNS || screen->cursor_y != SCREEN_ROWS) __builtin_trap();
    if (fields.dump != ViewerDump::none) {
        const int shown = fields.address_count < VIEWER_ADDRESSES_SHOWN ? fields.address_count : VIEWER_ADDRESSES_SHOWN;
        check_dump_lines(*screen, 9 + (shown > 1 ? (shown - 1) / 2 : 0));
    }
    return 0;
}
