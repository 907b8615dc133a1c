// The buffer analysis viewer: the entry dump and the rules of its keys and wait.
//
// The address dump is written in the console window (21, 3, 80, 24). The dump
// area is laid down line by line, 20 bytes to a line as hexadecimal in columns
// 1 to 59 and as characters in 61 to 80, each line at its own row, so a field
// that exactly fills its area stays whole (the console's window would scroll
// at its last byte) and a longer one shows the page its user moved to.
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
constexpr int PID_LABEL_COLUMN = 58;  // 35 blanks after a one-byte control field
constexpr int DUMP_FIRST_ROW = 9;     // with two addresses
constexpr int DUMP_LAST_ROW = 23;
constexpr int DUMP_BAR_COLUMN = 60;
constexpr int DUMP_CHARACTER_COLUMN = 61;
constexpr int PAGE_ROW = 24;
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

// The frames with an information field, and whether a PID stands before it.
struct InformationType {
    const char* type_text;  // a U frame's type text
    bool pid;
};

constexpr InformationType I_FRAME_INFORMATION = {"", true};
constexpr InformationType U_FRAME_INFORMATION[] = {
    {"  UI", true},
    {"FRMR", false},
    {" XID", false},
    {"TEST", false},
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

const InformationType* information_type(const DecodedFrame& decoded) {
    if (decoded.kind == 'I') return &I_FRAME_INFORMATION;
    if (decoded.kind != 'U') return nullptr;
    for (const InformationType& type : U_FRAME_INFORMATION)
        if (std::strcmp(type.type_text, decoded.type_text) == 0) return &type;
    return nullptr;
}

// The dump area of a decoded frame: the information after the control field
// and, for I and UI frames, after the PID byte shown.
void place_information(int end, const DecodedFrame& decoded, EntryFields& fields) {
    const InformationType* type = information_type(decoded);
    if (type == nullptr) return;
    int p = fields.control + fields.control_bytes;
    if (type->pid) fields.pid = p++;
    fields.dump = ViewerDump::information;
    fields.dump_start = p < end ? p : end;
    fields.dump_end = end;
}

}  // namespace

EntryFields viewer_fields(const std::uint8_t* bytes, std::uint16_t length, DecodedFrame& decoded,
                          std::uint8_t modulus) {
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
    // Only I and S frames are numbered modulo 128, as the receive loop read them.
    decoded.modulus = decoded.kind != 'U' && modulus == MODULO_128 ? MODULO_128 : MODULO_8;
    fields.control_bytes = decoded.modulus == MODULO_128 && fields.control + 1 < end ? 2 : 1;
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

// The control row: both bytes of a field read modulo 128, and the PID of an
// I or UI frame in its own columns; the cursor ends at (1, 7 + k).
void show_control_row(TextScreen& screen, const EntryFields& fields, const std::uint8_t* bytes, int k) {
    gotoxy(screen, 1, 5 + k);
    if (fields.control >= 0) {
        highvideo(screen);
        cputs(screen, "CAMPO CONTROLLO:");
        lowvideo(screen);
        cprintf(screen, "    %02X", bytes[fields.control]);
        for (int i = 1; i < fields.control_bytes; ++i) cprintf(screen, " %02X", bytes[fields.control + i]);
    }
    if (fields.pid >= 0) {
        // The blanks before the label are part of it, in its video.
        highvideo(screen);
        cprintf(screen, "%*sCAMPO PID:", PID_LABEL_COLUMN - wherex(screen), "");
        lowvideo(screen);
        cprintf(screen, "     %02X", bytes[fields.pid]);
    }
    gotoxy(screen, 1, 7 + k);
}

// The first line shown: the one asked for, brought within the field so that
// the last page is a whole area; 0 when the area holds the field.
int first_line_shown(const EntryFields& fields, int asked) {
    const int last = viewer_dump_lines(fields) - viewer_dump_rows(fields);
    if (last <= 0 || asked <= 0) return 0;
    return asked < last ? asked : last;
}

// One line of the dump: its bytes in hexadecimal from column 1, as glyphs from column 61.
void show_dump_line(TextScreen& screen, const std::uint8_t* bytes, int from, int to, int row) {
    gotoxy(screen, 1, row);
    for (int j = from; j < to; ++j) put_hex(screen, bytes[j], j + 1 < to);
    char glyphs[BYTES_PER_DUMP_LINE];
    for (int j = from; j < to; ++j) glyphs[j - from] = static_cast<char>(viewer_glyph(bytes[j]));
    gotoxy(screen, DUMP_CHARACTER_COLUMN, row);
    cput_glyphs(screen, glyphs, static_cast<std::size_t>(to - from));
}

// Row 24 of a field longer than its area: which of its lines are shown.
void show_page_position(TextScreen& screen, int first, int rows, int lines) {
    gotoxy(screen, 1, PAGE_ROW);
    highvideo(screen);
    cputs(screen, "PgUp/PgDn");
    lowvideo(screen);
    cprintf(screen, "-Righe %d-%d di %d", first + 1, first + rows, lines);
}

// The bar stands on the rows the console's cursor would have reached: one
// more than the whole lines written, at most the area's last.
void show_dump_area(TextScreen& screen, const EntryFields& fields, const std::uint8_t* bytes, int k,
                    int asked_line) {
    const int top = DUMP_FIRST_ROW + k;
    const int rows = viewer_dump_rows(fields);
    const int lines = viewer_dump_lines(fields);
    const int first = first_line_shown(fields, asked_line);
    // The whole screen as the window: no line written here can scroll it.
    window(screen, 1, 1, SCREEN_COLUMNS, SCREEN_ROWS);
    for (int r = 0; r < rows && first + r < lines; ++r) {
        const int from = fields.dump_start + (first + r) * BYTES_PER_DUMP_LINE;
        const int to = from + BYTES_PER_DUMP_LINE < fields.dump_end ? from + BYTES_PER_DUMP_LINE : fields.dump_end;
        show_dump_line(screen, bytes, from, to, top + r);
    }
    const int reached = (fields.dump_end - fields.dump_start) / BYTES_PER_DUMP_LINE + 1;
    for (int r = 0; r < rows && r < reached; ++r) {
        gotoxy(screen, DUMP_BAR_COLUMN, top + r);
        putch(screen, VIEWER_BAR);
    }
    if (lines > rows) show_page_position(screen, first, rows, lines);
}

void show_dump(TextScreen& screen, const EntryFields& fields, const std::uint8_t* bytes, int k, int first_line) {
    if (fields.dump == ViewerDump::none) return;
    highvideo(screen);
    cputs(screen, fields.dump == ViewerDump::information ? INFORMATION_LABEL : WHOLE_ENTRY_LABEL);
    lowvideo(screen);
    show_dump_area(screen, fields, bytes, k, first_line);
}

// Moves state.line a page back (-1) or on (+1) within the entry shown.
void move_page(ViewerState& state, const CaptureStore& store, int direction) {
    if (state.frame >= store.count) return;
    const CaptureEntry& entry = store.entries[state.frame];
    DecodedFrame decoded{};
    const EntryFields fields = viewer_fields(entry.bytes.get(), entry.length, decoded, entry.modulus);
    const int line = first_line_shown(fields, state.line) + direction * viewer_dump_rows(fields);
    state.line = static_cast<std::uint16_t>(first_line_shown(fields, line));
}

}  // namespace

int viewer_dump_lines(const EntryFields& fields) {
    if (fields.dump == ViewerDump::none || fields.dump_end <= fields.dump_start) return 0;
    return (fields.dump_end - fields.dump_start + BYTES_PER_DUMP_LINE - 1) / BYTES_PER_DUMP_LINE;
}

int viewer_dump_rows(const EntryFields& fields) {
    return DUMP_LAST_ROW - DUMP_FIRST_ROW + 1 - extra_address_lines(fields);
}

void viewer_show_entry(TextScreen& screen, const std::uint8_t* bytes, std::uint16_t length, std::uint16_t count,
                       std::uint16_t index, std::uint8_t modulus, int first_line) {
    DecodedFrame decoded{};
    const EntryFields fields = viewer_fields(bytes, length, decoded, modulus);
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
    show_dump(screen, fields, bytes, k, first_line);
    window(screen, 1, 1, SCREEN_COLUMNS, SCREEN_ROWS);
    gotoxy(screen, SCREEN_COLUMNS, SCREEN_ROWS);
}

void viewer_show(TextScreen& screen, const CaptureStore& store, const ViewerState& state) {
    if (state.frame >= store.count) return;
    const CaptureEntry& entry = store.entries[state.frame];
    viewer_show_entry(screen, entry.bytes.get(), entry.length, store.count, state.frame, entry.modulus, state.line);
}

void viewer_start_afresh(ViewerState& state) {
    state.frame = 0;
    state.line = 0;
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

ViewerKeyAction viewer_key(std::uint8_t code, ViewerState& state, const CaptureStore& store) {
    switch (code) {
        case SCAN_PGUP: move_page(state, store, -1); return ViewerKeyAction::show;
        case SCAN_PGDN: move_page(state, store, +1); return ViewerKeyAction::show;
        default: break;
    }
    const std::uint16_t before = state.frame;
    const ViewerKeyAction action = viewer_key(code, state.frame, store.count);
    if (state.frame != before) state.line = 0;
    return action;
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
