#include "console/main_screen.h"

#include <cstring>

#include "platform/text/text_line.h"

namespace talvex {
namespace {

constexpr std::uint8_t BOX_HORIZONTAL = 0xC4;
constexpr std::uint8_t BOX_VERTICAL = 0xB3;

struct Heading {
    int column;
    const char* text;
};

constexpr Heading HEADINGS[] = {
    {14, "LINK"}, {30, "PROTOC."}, {41, "#FRAME I"}, {53, "#COLL."}, {63, "INIZIO"}, {73, "FINE"},
};

// Where each field of a link row starts; a field owns the columns up to the next one.
enum LinkRowColumn {
    COLUMN_SLOT = 2,
    COLUMN_PAIR = 5,
    COLUMN_PROTOCOL = 30,
    COLUMN_I_FRAMES = 43,
    COLUMN_COLLISIONS = 54,
    COLUMN_START = 63,
    COLUMN_END = 73,
    COLUMN_ROW_END = 80,  // the frame's right edge
};

void put_at(TextScreen& screen, int column, int row, std::uint8_t code) {
    gotoxy(screen, column, row);
    putch(screen, code);
}

void horizontal_rule(TextScreen& screen, int row, std::uint8_t left, std::uint8_t right) {
    gotoxy(screen, 1, row);
    putch(screen, left);
    for (int column = 2; column <= 79; ++column) putch(screen, BOX_HORIZONTAL);
    putch(screen, right);
}

void blank_field(TextScreen& screen, int column, int next_column, int row) {
    gotoxy(screen, column, row);
    for (int c = column; c < next_column; ++c) putch(screen, ' ');
    gotoxy(screen, column, row);
}

// Continues the row with blanks up to `column` (its 1-based screen column; the
// row text starts at column COLUMN_SLOT).
void pad_to(TextLine& line, int column) {
    const std::size_t target = static_cast<std::size_t>(column - COLUMN_SLOT);
    if (line.length < target) text_line_add_blanks(line, target - line.length);
}

// The line goes out in one run, as glyphs: nothing in it is a control code,
// and the callsigns in it came from the radio.
void write_line(TextScreen& screen, const TextLine& line) { cput_glyphs(screen, line.text, line.length); }

}  // namespace

void select_full_screen(TextScreen& screen) {
    window(screen, 1, 1, 80, 25);
    gotoxy(screen, 80, 25);
}

void select_menu_window(TextScreen& screen) { window(screen, 37, 17, 79, 23); }

void draw_main_frame(TextScreen& screen) {
    select_full_screen(screen);
    clrscr(screen);
    horizontal_rule(screen, 1, 0xDA, 0xBF);
    for (int row = 2; row <= 23; ++row) {
        put_at(screen, 1, row, BOX_VERTICAL);
        put_at(screen, 80, row, BOX_VERTICAL);
    }
    horizontal_rule(screen, 16, 0xC3, 0xB4);
    horizontal_rule(screen, 24, 0xC0, 0xD9);
    put_at(screen, 36, 16, 0xC2);
    for (int row = 17; row <= 23; ++row) put_at(screen, 36, row, BOX_VERTICAL);
    put_at(screen, 36, 24, 0xC1);
    highvideo(screen);
    for (const Heading& heading : HEADINGS) {
        gotoxy(screen, heading.column, 2);
        cputs(screen, heading.text);
    }
    lowvideo(screen);
}

void draw_link_row(TextScreen& screen, const LinkTable& table, std::uint8_t slot) {
    if (slot >= LINK_SLOTS) return;
    select_full_screen(screen);
    const LinkRecord& record = table.slots[slot];
    if (record.pair[0] == '\0') return;
    // Each field is blank up to the next field's column, so nothing of a
    // longer value written there before stays beside a shorter one.
    TextLine row;
    text_line_add_number(row, slot, 1);
    text_line_add(row, ":");
    pad_to(row, COLUMN_PAIR);
    text_line_add(row, record.pair);
    pad_to(row, COLUMN_PROTOCOL);
    text_line_add(row, record.protocol);
    pad_to(row, COLUMN_I_FRAMES);
    text_line_add_number(row, record.i_frames, 3);
    pad_to(row, COLUMN_COLLISIONS);
    text_line_add_number(row, record.collisions, 3);
    pad_to(row, COLUMN_START);
    text_line_add_hour_minute(row, record.start_time);
    pad_to(row, COLUMN_END);
    if (record.active == 0) text_line_add_hour_minute(row, record.end_time);
    pad_to(row, COLUMN_ROW_END);
    gotoxy(screen, COLUMN_SLOT, slot + LINK_FIRST_ROW);
    write_line(screen, row);
}

void packet_line_text(TextLine& line, const DecodedFrame& frame) {
    text_line_add(line, " ", 1);
    packet_row_text(line, frame);
}

namespace {

// The longest packet row: blank, callsign, "->", callsign, two blanks, kind,
// blank, and eight columns of numbers (or a type and four columns).
constexpr std::size_t PACKET_ROW_MAX = 1 + 9 + 2 + 9 + 2 + 1 + 1 + 8;

// The row is laid down through a cursor, which stays in a register, and the
// line's length is set once at the end: it is made for every frame heard.
char* put(char* at, const char* text, std::size_t count) {
    std::memcpy(at, text, count);
    return at + count;
}

// "%u" of a value below 1000.
char* put_number(char* at, unsigned value) {
    if (value >= 100) *at++ = static_cast<char>('0' + value / 100);
    if (value >= 10) *at++ = static_cast<char>('0' + value / 10 % 10);
    *at++ = static_cast<char>('0' + value % 10);
    return at;
}

// `value` (below 1000) right-aligned in `width` columns (" %3d" for width 4).
char* put_right_aligned(char* at, unsigned value, std::size_t width) {
    const std::size_t digits = value >= 100 ? 3 : (value >= 10 ? 2 : 1);
    for (std::size_t i = digits; i < width; ++i) *at++ = ' ';
    return put_number(at, value);
}

// A type text: 4 or 5 characters up to its NUL, never past its field.
char* put_type(char* at, const char (&type_text)[6]) {
    std::size_t length = 0;
    while (length < sizeof type_text && type_text[length] != '\0') ++length;
    return put(at, type_text, length);
}

char* put_numbers_and_type(char* at, const DecodedFrame& frame) {
    const bool mod128 = frame.modulus == MODULO_128;
    switch (frame.kind) {
        case 'I':
            // Modulo 128 numbers take up to three digits each, in the same eight columns.
            if (mod128) {
                at = put_right_aligned(at, frame.ns, 4);
                return put_right_aligned(at, frame.nr, 4);
            }
            at = put_number(put(at, "     ", 5), frame.ns);
            return put_number(put(at, " ", 1), frame.nr);
        case 'S':
            // "   %d" modulo 8; " %3d" keeps the same four columns modulo 128.
            return put_right_aligned(put_type(at, frame.type_text), frame.nr, 4);
        default: return put_type(at, frame.type_text);
    }
}

char* put_row(char* at, const DecodedFrame& frame) {
    at = put(at, " ", 1);
    at = put(at, frame.source.text, 9);
    at = put(at, "->", 2);
    at = put(at, frame.destination.text, 9);
    at = put(at, "  ", 2);
    *at++ = frame.kind;
    *at++ = ' ';
    return put_numbers_and_type(at, frame);
}

}  // namespace

void packet_row_text(TextLine& line, const DecodedFrame& frame) {
    // Straight into the line when the longest row fits, as it always does;
    // else through a buffer, and the line takes what fits of it.
    if (sizeof line.text - line.length >= PACKET_ROW_MAX) {
        char* const start = line.text + line.length;
        line.length += static_cast<std::size_t>(put_row(start, frame) - start);
        return;
    }
    char row[PACKET_ROW_MAX];
    text_line_add(line, row, static_cast<std::size_t>(put_row(row, frame) - row));
}

namespace {

constexpr int PACKET_WINDOW_LEFT = 2, PACKET_WINDOW_RIGHT = 35;
constexpr int PACKET_WINDOW_TOP = 18;
// A line is a blank and one row: each scrolls the window once, so the
// newest DEFERRED_PACKET_LINES of them leave the window as all of them would.
static_assert(PACKET_ROW_MAX <= static_cast<std::size_t>(PACKET_WINDOW_RIGHT - PACKET_WINDOW_LEFT + 1),
              "a row fits the window's width");

void write_packet_line(TextScreen& screen, const TextLine& line) {
    select_packet_window(screen);
    // The first blank fills the window's last cell; the rest starts the new bottom row.
    write_line(screen, line);
    select_full_screen(screen);
}

}  // namespace

void select_packet_window(TextScreen& screen) {
    window(screen, PACKET_WINDOW_LEFT, PACKET_WINDOW_TOP, PACKET_WINDOW_RIGHT,
           PACKET_WINDOW_TOP + PACKET_WINDOW_ROWS - 1);
    gotoxy(screen, PACKET_WINDOW_RIGHT - PACKET_WINDOW_LEFT + 1, PACKET_WINDOW_ROWS);
}

void print_packet_line(TextScreen& screen, const DecodedFrame& frame) {
    TextLine line;
    packet_line_text(line, frame);
    write_packet_line(screen, line);
}

void defer_link_row(DeferredDraws& draws, std::uint8_t slot) {
    if (slot < LINK_SLOTS) draws.link_rows = static_cast<std::uint16_t>(draws.link_rows | 1u << slot);
}

void defer_packet_line(DeferredDraws& draws, const DecodedFrame& frame) {
    TextLine& line = draws.packet_lines[draws.packet_next];
    line.length = 0;
    packet_line_text(line, frame);
    draws.packet_next = static_cast<std::uint8_t>((draws.packet_next + 1) % DEFERRED_PACKET_LINES);
    if (draws.packet_count < DEFERRED_PACKET_LINES) ++draws.packet_count;
}

void draw_deferred(TextScreen& screen, const LinkTable& table, DeferredDraws& draws) {
    for (std::uint8_t slot = 0; slot < LINK_SLOTS; ++slot)
        if (draws.link_rows & 1u << slot) draw_link_row(screen, table, slot);
    // The oldest line kept first.
    int at = (draws.packet_next + DEFERRED_PACKET_LINES - draws.packet_count) % DEFERRED_PACKET_LINES;
    for (int n = 0; n < draws.packet_count; ++n, at = (at + 1) % DEFERRED_PACKET_LINES)
        write_packet_line(screen, draws.packet_lines[at]);
    draws.link_rows = 0;
    draws.packet_count = 0;
}

void print_digipeaters(TextScreen& screen, const DigiNode* node) {
    for (; node != nullptr; node = node->next.get()) {
        putch(screen, ' ');
        cput_glyphs(screen, node->callsign.text, strnlen(node->callsign.text, sizeof node->callsign.text));
    }
}

namespace {

bool same_date(const DateStamp& a, const DateStamp& b) {
    return a.day == b.day && a.month == b.month && a.year == b.year;
}

}  // namespace

void update_clock(TextScreen& screen, ClockShown& shown, const Now& now, int column, int row) {
    if (!same_date(now.date, shown.shown_date)) {
        select_full_screen(screen);
        highvideo(screen);
        gotoxy(screen, 77 - column, row);
        cprintf(screen, "%02u-%02u-%02u", unsigned{now.date.day}, unsigned{now.date.month},
                unsigned{now.date.year});
        lowvideo(screen);
        shown.shown_date = now.date;
    }
    if (now.time.minute != shown.shown_minute || now.time.hour != shown.shown_hour) {
        shown.shown_hour = now.time.hour;
        shown.shown_minute = now.time.minute;
        select_full_screen(screen);
        highvideo(screen);
        gotoxy(screen, column, row);
        TextLine clock;
        text_line_add_hour_minute(clock, now.time);
        write_line(screen, clock);
        lowvideo(screen);
    }
}

void draw_line_status(TextScreen& screen, const char* text) {
    select_full_screen(screen);
    blank_field(screen, LINE_STATUS_COLUMN, LINE_STATUS_COLUMN + LINE_STATUS_WIDTH, CLOCK_ROW);
    if (text != nullptr) {
        const std::size_t length = std::strlen(text);
        const std::size_t shown = length < LINE_STATUS_WIDTH ? length : LINE_STATUS_WIDTH;
        highvideo(screen);
        gotoxy(screen, LINE_STATUS_COLUMN + static_cast<int>((LINE_STATUS_WIDTH - shown) / 2), CLOCK_ROW);
        cput_glyphs(screen, text, shown);
        lowvideo(screen);
    }
    select_full_screen(screen);
}

}  // namespace talvex
