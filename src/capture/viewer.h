// The buffer analysis viewer: one captured frame at a time over the whole
// text screen, field by field, and the rules by which its keys move through
// the store and its wait hands control back to the receive loop.
//
// Data model: an entry is the bytes of a capture (FEND, KISS command, the
// AX.25 frame, FEND), its length and the modulus the receive loop read it
// with; its closing FEND stands at length - 1 and no byte at or past it is read
// as part of the frame. An I or S frame read modulo 128 has two control bytes,
// both shown, and N(S) and N(R) from 0 to 127. EntryFields says where each
// field lies, found by the decoders of the receive loop and bounded by the
// entry, so a damaged entry (one the loop dropped) is still shown safely:
// whatever decoded in the header with the damage named, the whole addresses
// that lie in the entry, and every byte of the entry in the dump area.
// Screen rows and columns are those of the full 80x25 screen; k is the number
// of extra lines of the address dump, 0 to 4. The dump area holds 15 - k lines
// of 20 bytes; a dump that has more lines than that shows one page of them,
// from the line ViewerState keeps, and says on row 24 which lines are shown.
// Every byte of a frame reaches the screen as a glyph of the PC character set,
// never as a control code.
#pragma once

#include <cstdint>

#include "ax25/ax25.h"
#include "capture/capture_store.h"
#include "platform/console/text_screen.h"
#include "platform/host/clock.h"

namespace talvex {

// More than this many seconds (modulo one minute) since the last hand-back,
// with input waiting, hand control back to the receive loop.
constexpr int SUSPEND_SECONDS = 30;
// The address dump shows at most this many addresses (the most AX.25 allows,
// five lines); a longer field says how many more it holds.
constexpr int VIEWER_ADDRESSES_SHOWN = 10;
constexpr std::uint8_t VIEWER_BAR = 0xB3;

// What the area below the control field shows.
enum class ViewerDump {
    none,          // S frames and U frames without an information field
    information,   // I, UI, FRMR, XID and TEST frames: the information field
    whole_entry,   // a damaged entry: every byte between its two FENDs
};

// What the viewer keeps between its runs.
struct ViewerState {
    std::uint16_t frame = 0;          // viewer_frame: the entry shown, 0-based; kept across a hand-back
    std::uint16_t line = 0;           // first dump line shown of a long field; 0 on every other frame
    TimeStamp last_suspend_time{};    // time of day of the last hand-back; all 0 at start
};

struct EntryFields {
    DecodeResult result = DecodeResult::too_short;
    bool addresses_decoded = false;  // destination and source texts were decoded
    int address_start = -1;          // first byte of the destination
    int address_count = 0;           // whole addresses of the field inside the entry
    int control = -1;                // the (first) control byte, or -1 when none follows the field
    int control_bytes = 0;           // 1, or 2 for an I or S frame read modulo 128
    int pid = -1;                    // I and UI frames: the byte after the control field, or -1
    ViewerDump dump = ViewerDump::none;
    int dump_start = 0;  // bytes of the dump area: [dump_start, dump_end)
    int dump_end = 0;
};

// How the viewer's keys act on the frame shown.
enum class ViewerKeyAction {
    show,               // show viewer_frame (moved or not)
    release_and_leave,  // F3: release every copy, leave
    leave_keeping,      // F5: leave, the copies stay
};

// Finds the fields of the entry and decodes it into `decoded` (no digipeater
// chain is built), its I and S frames read modulo `modulus` (MODULO_8 or
// MODULO_128). Any bytes and any length are accepted; nothing at or past
// bytes[length - 1] is read as part of the frame.
EntryFields viewer_fields(const std::uint8_t* bytes, std::uint16_t length, DecodedFrame& decoded,
                          std::uint8_t modulus = MODULO_8);
// Lines of 20 bytes the dump area of these fields fills (0 without one).
int viewer_dump_lines(const EntryFields& fields);
// Lines the dump area shows at once: 15 - k.
int viewer_dump_rows(const EntryFields& fields);
// Rows 1 to 24: the header, the fields and the dumps of entry `index` (0-based)
// of `count`, read modulo `modulus`, the dump from line `first_line` (brought
// within the field, and 0 for a field its area holds); row 25 is left alone.
// The cursor ends at (80, 25).
void viewer_show_entry(TextScreen& screen, const std::uint8_t* bytes, std::uint16_t length, std::uint16_t count,
                       std::uint16_t index, std::uint8_t modulus = MODULO_8, int first_line = 0);
// viewer_show_entry for the entry state.frame of the store, with the modulus
// it was captured with, from line state.line; nothing when no such entry.
void viewer_show(TextScreen& screen, const CaptureStore& store, const ViewerState& state);
// Clears the whole screen and draws the key legend on row 25.
void viewer_draw_legend(TextScreen& screen);
// The viewer started afresh from the menu: the first entry, from its first line.
void viewer_start_afresh(ViewerState& state);
// The glyph a frame byte is shown as in the character area.
std::uint8_t viewer_glyph(std::uint8_t byte);

// Acts on one key code (an extended key by its scan code): Up/'H', Down/'P',
// Home/'G' and End/'O' move `frame` within 0..count-1; F3/'=' and F5/'?'
// leave; every other code shows the same frame again.
ViewerKeyAction viewer_key(std::uint8_t code, std::uint16_t& frame, std::uint16_t count);
// viewer_key over the store, and the keys of a long dump: PgUp/'I' and
// PgDn/'Q' move state.line a page back or on within the entry shown; a move to
// another entry shows it from its first line.
ViewerKeyAction viewer_key(std::uint8_t code, ViewerState& state, const CaptureStore& store);

// The seconds rule: true when the distance from the last hand-back's second to
// now's, modulo 60, is more than SUSPEND_SECONDS.
bool viewer_may_hand_back(std::uint8_t now_second, std::uint8_t last_second);
// Milliseconds from `now` until the seconds rule first allows a hand-back
// after one at `last`; 0 when it allows one now.
int viewer_ms_to_hand_back(const TimeStamp& now, const TimeStamp& last);

}  // namespace talvex
