// The buffer analysis viewer: the entry dump and the rules of its keys and wait.
//
// The layout follows the console's windows: the address dump is written in
// the window (21, 3, 80, 24), the information field in (1, 9 + k, 60, 23) as
// hexadecimal and in (61, 9 + k, 80, 23) as characters, 20 bytes to a line in
// both, so a field longer than its area scrolls the two windows at the same
// byte and each character line stays beside its hexadecimal line.
#include "capture/viewer.h"

#include <cstring>

#include "platform/console/keys.h"
#include "serial/kiss.h"

namespace talvex {
namespace {

constexpr int FIRST_ADDRESS_INDEX = 2;  // after the opening FEND and the KISS command byte
constexpr std::uint8_t EXTENSION_BIT = 0x01;
constexpr int BYTES_PER_DUMP_LINE = 20;
constexpr std::uint8_t GLYPH_CONTROL = 0x02;
constexpr std::uint8_t GLYPH_HIGH = 0xFE;
constexpr const char HEX_DIGITS[] = "0123456789ABCDEF";
constexpr const char* PID_LABEL = "                                   CAMPO PID:";
constexpr const char* INFORMATION_LABEL = "                              CAMPO INFORMAZIONE:";
constexpr const char* WHOLE_ENTRY_LABEL = "                              BYTE DEL PACCHETTO:";

struct LegendPiece {
    bool high;
    const char* text;
};

constexpr LegendPiece LEGEND[] = {
    {true, "\x18"},     {false, "-Prec.  "}, {true, "\x19"}, {false, "-Seg."}, {true, "  Home"},
    {false, "-Inizio"}, {true, "  End"},     {false, "-Fine"}, {true, "  F3"}, {false, "-Esce"},
    {true, "  F5"},     {false, "-Esce conservando il buffer"},
};

struct DamageText {
    DecodeResult result;
    const char* text;
};

// What the header says in place of the kind for an entry the loop dropped.
constexpr DamageText DAMAGE_TEXTS[] = {
    {DecodeResult::not_data, "non sono dati, comando KISS "},
    {DecodeResult::too_short, "pacchetto troppo corto"},
    {DecodeResult::no_final_address, "campo indirizzo senza fine"},
    {DecodeResult::no_pid, "manca il campo PID"},
    {DecodeResult::unknown_control, "campo controllo sconosciuto"},
};

void put_hex(TextScreen& screen, std::uint8_t byte, bool blank_after) {
    const char text[3] = {HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 0x0F], ' '};
    cput_glyphs(screen, text, blank_after ? 3 : 2);
}

void put_callsign(TextScreen& screen, const Callsign& callsign) {
    cput_glyphs(screen, callsign.text, strnlen(callsign.text, sizeof callsign.text));
}

// The address walk of the decoders, bounded by the entry: the destination's
// extension bit is not looked at, the field ends at the first later address
// with the bit set, and only whole addresses before the closing FEND count.
void find_addresses(const std::uint8_t* bytes, int end, EntryFields& fields) {
    int p = FIRST_ADDRESS_INDEX;
    while (p < end && bytes[p] == 0) ++p;
    fields.address_start = p;
    bool final_seen = false;
    while (!final_seen && p + ADDRESS_BYTES <= end) {
        final_seen = fields.address_count > 0 && (bytes[p + ADDRESS_BYTES - 1] & EXTENSION_BIT) != 0;
        p += ADDRESS_BYTES;
        ++fields.address_count;
    }
    if (final_seen && p < end) fields.control = p;
}

bool is_information_kind(const DecodedFrame& decoded) {
    return decoded.kind == 'I' || std::strcmp(decoded.type_text, "  UI") == 0;
}

// The dump area of a decoded frame: the information after the PID byte shown.
void place_information(int end, const DecodedFrame& decoded, EntryFields& fields) {
    if (!is_information_kind(decoded)) return;
    fields.pid = fields.control + 1;
    fields.dump = ViewerDump::information;
    fields.dump_start = fields.control + 2;
    fields.dump_end = end;
}

}  // namespace

EntryFields viewer_fields(const std::uint8_t* bytes, std::uint16_t length, DecodedFrame& decoded) {
    EntryFields fields;
    const int end = length > 0 ? length - 1 : 0;  // the closing FEND
    // Until the entry proves whole, the dump shows every byte between the FENDs.
    fields.dump = ViewerDump::whole_entry;
    fields.dump_start = 1;
    fields.dump_end = end > 1 ? end : 1;
    if (end <= 1) return fields;
    if (!kiss_is_data_command(bytes[1])) return fields.result = DecodeResult::not_data, fields;
    find_addresses(bytes, end, fields);
    fields.addresses_decoded = decode_addresses(bytes, end, decoded);
    if (!fields.addresses_decoded) return fields;
    if (fields.control < 0) return fields.result = DecodeResult::no_final_address, fields;
    decoded.position = static_cast<std::uint16_t>(fields.control);
    decode_frame_kind(bytes, decoded);
    fields.result = decode_control(bytes, end, decoded);
    if (fields.result != DecodeResult::decoded) return fields;
    fields.dump = ViewerDump::none;
    fields.dump_start = fields.dump_end = 0;
    place_information(end, decoded, fields);
    return fields;
}

namespace {

void show_kind(TextScreen& screen, const DecodedFrame& decoded) {
    cprintf(screen, " %c", decoded.kind);
    if (decoded.kind != 'I') cprintf(screen, " %s", decoded.type_text);
    if (decoded.kind == 'I') {
        highvideo(screen);
        cputs(screen, "   #TX: ");
        lowvideo(screen);
        cprintf(screen, "%u", static_cast<unsigned>(decoded.ns));
    }
    if (decoded.kind == 'U') return;
    highvideo(screen);
    cputs(screen, "   #RX: ");
    lowvideo(screen);
    cprintf(screen, "%u", static_cast<unsigned>(decoded.nr));
}

// In the kind's place: one blank after the addresses, three after the numbers.
void show_damage(TextScreen& screen, const EntryFields& fields, const std::uint8_t* bytes) {
    cputs(screen, fields.addresses_decoded ? " " : "   ");
    for (const DamageText& damage : DAMAGE_TEXTS)
        if (damage.result == fields.result) cputs(screen, damage.text);
    if (fields.result == DecodeResult::not_data) put_hex(screen, bytes[1], false);
}

void show_header(TextScreen& screen, const EntryFields& fields, const DecodedFrame& decoded,
                 const std::uint8_t* bytes, std::uint16_t count, std::uint16_t index) {
    highvideo(screen);
    cprintf(screen, "PACCHETTO N.%04d DI %04d:", index + 1, static_cast<int>(count));
    lowvideo(screen);
    if (fields.addresses_decoded) {
        cputs(screen, "   ");
        put_callsign(screen, decoded.source);
        cputs(screen, "=>");
        put_callsign(screen, decoded.destination);
    }
    if (fields.result == DecodeResult::decoded)
        show_kind(screen, decoded);
    else
        show_damage(screen, fields, bytes);
}

int shown_addresses(const EntryFields& fields) {
    return fields.address_count < VIEWER_ADDRESSES_SHOWN ? fields.address_count : VIEWER_ADDRESSES_SHOWN;
}

// Extra lines of the address dump: two addresses to a line.
int extra_address_lines(const EntryFields& fields) {
    const int shown = shown_addresses(fields);
    return shown > 1 ? (shown - 1) / 2 : 0;
}

// Each line a bar, then one or two 7-byte groups each followed by a bar.
void show_addresses(TextScreen& screen, const EntryFields& fields, const std::uint8_t* bytes) {
    const int shown = shown_addresses(fields);
    if (shown == 0) return;
    window(screen, 21, 3, SCREEN_COLUMNS, 24);
    for (int n = 0; n < shown; ++n) {
        if (n > 0 && n % 2 == 0) {
            putch(screen, VIEWER_BAR);
            cputs(screen, "\n\r");
        }
        putch(screen, VIEWER_BAR);
        const int p = fields.address_start + n * ADDRESS_BYTES;
        for (int i = 0; i < ADDRESS_BYTES; ++i) put_hex(screen, bytes[p + i], i + 1 < ADDRESS_BYTES);
    }
    putch(screen, VIEWER_BAR);
    if (fields.address_count > shown) cprintf(screen, " +%d non mostrati", fields.address_count - shown);
    window(screen, 1, 1, SCREEN_COLUMNS, SCREEN_ROWS);
}

// The control row, with the PID of an I or UI frame; the cursor ends at (1, 7 + k).
void show_control_row(TextScreen& screen, const EntryFields& fields, const std::uint8_t* bytes, int k) {
    gotoxy(screen, 1, 5 + k);
    if (fields.control >= 0) {
        highvideo(screen);
        cputs(screen, "CAMPO CONTROLLO:");
        lowvideo(screen);
        cprintf(screen, "    %02X", bytes[fields.control]);
    }
    if (fields.pid >= 0) {
        highvideo(screen);
        cputs(screen, PID_LABEL);
        lowvideo(screen);
        cprintf(screen, "     %02X\n\r\n\r", bytes[fields.pid]);
    }
    gotoxy(screen, 1, 7 + k);
}

void show_hex_area(TextScreen& screen, const EntryFields& fields, const std::uint8_t* bytes, int k) {
    window(screen, 1, 9 + k, 60, 23);
    for (int j = fields.dump_start; j < fields.dump_end; ++j) put_hex(screen, bytes[j], true);
    const int rows_used = wherey(screen);
    // One column reaching into row 24, so the bar on the area's last row does
    // not scroll the column it stands in.
    window(screen, 60, 9 + k, 60, 24);
    for (int r = 0; r < rows_used; ++r) putch(screen, VIEWER_BAR);
}

void show_character_area(TextScreen& screen, const EntryFields& fields, const std::uint8_t* bytes, int k) {
    window(screen, 61, 9 + k, SCREEN_COLUMNS, 23);
    char line[BYTES_PER_DUMP_LINE];
    int filled = 0;
    for (int j = fields.dump_start; j < fields.dump_end; ++j) {
        line[filled++] = static_cast<char>(viewer_glyph(bytes[j]));
        if (filled == BYTES_PER_DUMP_LINE || j + 1 == fields.dump_end) {
            cput_glyphs(screen, line, static_cast<std::size_t>(filled));
            filled = 0;
        }
    }
}

void show_dump(TextScreen& screen, const EntryFields& fields, const std::uint8_t* bytes, int k) {
    if (fields.dump == ViewerDump::none) return;
    highvideo(screen);
    cputs(screen, fields.dump == ViewerDump::information ? INFORMATION_LABEL : WHOLE_ENTRY_LABEL);
    lowvideo(screen);
    show_hex_area(screen, fields, bytes, k);
    show_character_area(screen, fields, bytes, k);
}

}  // namespace

void viewer_show_entry(TextScreen& screen, const std::uint8_t* bytes, std::uint16_t length, std::uint16_t count,
                       std::uint16_t index) {
    DecodedFrame decoded{};
    const EntryFields fields = viewer_fields(bytes, length, decoded);
    lowvideo(screen);
    window(screen, 1, 1, SCREEN_COLUMNS, 24);
    clrscr(screen);
    show_header(screen, fields, decoded, bytes, count, index);
    gotoxy(screen, 1, 3);
    highvideo(screen);
    cputs(screen, "CAMPO INDIRIZZO:");
    lowvideo(screen);
    show_addresses(screen, fields, bytes);
    const int k = extra_address_lines(fields);
    window(screen, 1, 1, SCREEN_COLUMNS, 24);
    show_control_row(screen, fields, bytes, k);
    show_dump(screen, fields, bytes, k);
    window(screen, 1, 1, SCREEN_COLUMNS, SCREEN_ROWS);
    gotoxy(screen, SCREEN_COLUMNS, SCREEN_ROWS);
}

void viewer_draw_legend(TextScreen& screen) {
    window(screen, 1, 1, SCREEN_COLUMNS, SCREEN_ROWS);
    lowvideo(screen);
    clrscr(screen);
    gotoxy(screen, 1, SCREEN_ROWS);
    for (const LegendPiece& piece : LEGEND) {
        if (piece.high)
            highvideo(screen);
        else
            lowvideo(screen);
        cput_glyphs(screen, piece.text, std::strlen(piece.text));
    }
    lowvideo(screen);
}

std::uint8_t viewer_glyph(std::uint8_t byte) {
    if (byte <= 0x1A) return GLYPH_CONTROL;
    if (byte >= 0x80) return GLYPH_HIGH;
    return byte;
}

ViewerKeyAction viewer_key(std::uint8_t code, std::uint16_t& frame, std::uint16_t count) {
    switch (code) {
        case SCAN_UP:
            if (frame > 0) --frame;
            break;
        case SCAN_DOWN:
            if (frame + 1 < count) ++frame;
            break;
        case SCAN_HOME: frame = 0; break;
        case SCAN_END: frame = count > 0 ? static_cast<std::uint16_t>(count - 1) : 0; break;
        case SCAN_F3: return ViewerKeyAction::release_and_leave;
        case SCAN_F5: return ViewerKeyAction::leave_keeping;
        default: break;
    }
    return ViewerKeyAction::show;
}

bool viewer_may_hand_back(std::uint8_t now_second, std::uint8_t last_second) {
    // As an 8-bit signed difference brought into 0..59, as the DOS program took it.
    int distance = static_cast<std::int8_t>(now_second - last_second);
    if (distance < 0) distance += 60;
    return distance > SUSPEND_SECONDS;
}

int viewer_ms_to_hand_back(const TimeStamp& now, const TimeStamp& last) {
    if (viewer_may_hand_back(now.second, last.second)) return 0;
    int distance = static_cast<std::int8_t>(now.second - last.second);
    if (distance < 0) distance += 60;
    // The rule first holds at the start of the second SUSPEND_SECONDS + 1 after `last`.
    return (SUSPEND_SECONDS + 1 - distance) * 1000 - now.hundredths * 10;
}

}  // namespace talvex
