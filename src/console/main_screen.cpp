#include "console/main_screen.h"

#include <cstring>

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

// Writes n as at least `width` digits with leading zeros (the "%03u" form).
void put_number(TextScreen& screen, unsigned n, int width) {
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (count < width) digits[count++] = '0';
    while (count > 0) putch(screen, static_cast<std::uint8_t>(digits[--count]));
}

void put_hour_minute(TextScreen& screen, const TimeStamp& time) {
    put_number(screen, time.hour, 2);
    putch(screen, ':');
    put_number(screen, time.minute, 2);
}

}  // namespace

void select_full_screen(TextScreen& screen) {
    window(screen, 1, 1, 80, 25);
    gotoxy(screen, 80, 25);
}

void select_packet_window(TextScreen& screen) {
    window(screen, 2, 18, 35, 22);
    gotoxy(screen, 34, 5);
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
    const int row = slot + LINK_FIRST_ROW;

    blank_field(screen, COLUMN_SLOT, COLUMN_PAIR, row);
    put_number(screen, slot, 1);
    putch(screen, ':');
    blank_field(screen, COLUMN_PAIR, COLUMN_PROTOCOL, row);
    cput_glyphs(screen, record.pair, std::strlen(record.pair));
    blank_field(screen, COLUMN_PROTOCOL, COLUMN_I_FRAMES, row);
    cput_glyphs(screen, record.protocol, std::strlen(record.protocol));
    blank_field(screen, COLUMN_I_FRAMES, COLUMN_COLLISIONS, row);
    put_number(screen, record.i_frames, 3);
    blank_field(screen, COLUMN_COLLISIONS, COLUMN_START, row);
    put_number(screen, record.collisions, 3);
    blank_field(screen, COLUMN_START, COLUMN_END, row);
    put_hour_minute(screen, record.start_time);
    blank_field(screen, COLUMN_END, COLUMN_ROW_END, row);
    if (record.active == 0) put_hour_minute(screen, record.end_time);
}

void print_packet_line(TextScreen& screen, const DecodedFrame& frame) {
    select_packet_window(screen);
    cputs(screen, "  ");
    cput_glyphs(screen, frame.source.text, std::strlen(frame.source.text));
    cputs(screen, "->");
    cput_glyphs(screen, frame.destination.text, std::strlen(frame.destination.text));
    cputs(screen, "  ");
    putch(screen, static_cast<std::uint8_t>(frame.kind));
    putch(screen, ' ');
    switch (frame.kind) {
        case 'I':
            cputs(screen, "     ");
            put_number(screen, frame.ns, 1);
            putch(screen, ' ');
            put_number(screen, frame.nr, 1);
            break;
        case 'S':
            cputs(screen, frame.type_text);
            cputs(screen, "   ");
            put_number(screen, frame.nr, 1);
            break;
        default: cputs(screen, frame.type_text); break;
    }
    select_full_screen(screen);
}

void update_clock(TextScreen& screen, ClockShown& shown, const Now& now, int column, int row) {
    if (now.date.day != shown.shown_day) {
        select_full_screen(screen);
        highvideo(screen);
        gotoxy(screen, 77 - column, row);
        cprintf(screen, "%02u-%02u-%02u", unsigned{now.date.day}, unsigned{now.date.month},
                unsigned{now.date.year});
        lowvideo(screen);
        shown.shown_day = now.date.day;
    }
    if (now.time.minute != shown.shown_minute) {
        shown.shown_minute = now.time.minute;
        select_full_screen(screen);
        highvideo(screen);
        gotoxy(screen, column, row);
        put_hour_minute(screen, now.time);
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
