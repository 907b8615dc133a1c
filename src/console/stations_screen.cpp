#include "console/stations_screen.h"

#include <cstring>

#include "platform/console/keys.h"
#include "platform/text/text_line.h"

namespace talvex {
namespace {

constexpr int FRAMES_WIDTH = 6;
constexpr int BYTES_WIDTH = 8;
constexpr int PATH_WIDTH = 17;
constexpr int TEXT_WIDTH = 16;
constexpr int SSID_AT = 6;
constexpr int LAST_ROW = 25;

// The column headings, as the row's fields stand under them.
constexpr char HEADINGS[] = "STAZIONE   FRAME     BYTE DALLE ALLE  PROTOC. VIA               TESTO";
constexpr char KEYS_TEXT[] = "PgUp PgDn pagina   Home End prima, ultima   un altro tasto: schermo principale";
static_assert(sizeof KEYS_TEXT - 1 < SCREEN_COLUMNS, "row 25 never reaches its last cell, which would scroll");

bool printable(char c) { return c >= 0x20 && c <= 0x7E; }

void add_right(TextLine& line, std::uint64_t value, int width) {
    TextLine digits;
    // text_line_add_number takes an unsigned: a count past it is shown in thousands.
    const bool thousands = value > 0xFFFFFFFFull;
    text_line_add_number(digits, static_cast<unsigned>(thousands ? value / 1000 : value), 1);
    if (thousands) text_line_add(digits, "k", 1);
    if (static_cast<int>(digits.length) < width) text_line_add_blanks(line, width - digits.length);
    text_line_add(line, digits.text, digits.length);
}

void add_padded(TextLine& line, const char* text, std::size_t length, std::size_t width) {
    const std::size_t shown = length < width ? length : width;
    text_line_add(line, text, shown);
    text_line_add_blanks(line, width - shown);
}

// "hh:mm" of a time heard today, else "dd/mm" of its day.
void add_heard(TextLine& line, const Now& heard, const DateStamp& today) {
    const bool same_day =
        heard.date.day == today.day && heard.date.month == today.month && heard.date.year == today.year;
    if (same_day) return text_line_add_hour_minute(line, heard.time);
    text_line_add_number(line, heard.date.day, 2);
    text_line_add(line, "/", 1);
    text_line_add_number(line, heard.date.month, 2);
}

// The digipeaters, comma between, '*' after the last one that repeated the frame.
void add_path(TextLine& line, const StationRecord& record) {
    TextLine path;
    for (int i = 0; i < record.path_count; ++i) {
        if (i > 0) text_line_add(path, ",", 1);
        char call[CALLSIGN_SHORT_SIZE];
        text_line_add(path, call, static_cast<std::size_t>(callsign_short(record.path[i], call)));
        if (i == record.path_repeated) text_line_add(path, "*", 1);
    }
    add_padded(line, path.text, path.length, PATH_WIDTH);
}

void station_row(TextLine& line, const StationRecord& record, const DateStamp& today) {
    char call[CALLSIGN_SHORT_SIZE];
    add_padded(line, call, static_cast<std::size_t>(callsign_short(record.callsign, call)), 9);
    text_line_add(line, " ", 1);
    add_right(line, record.frames, FRAMES_WIDTH);
    text_line_add(line, " ", 1);
    add_right(line, record.bytes, BYTES_WIDTH);
    text_line_add(line, " ", 1);
    add_heard(line, record.first_heard, today);
    text_line_add(line, " ", 1);
    add_heard(line, record.last_heard, today);
    text_line_add(line, " ", 1);
    text_line_add(line, record.protocol, std::strlen(record.protocol));
    text_line_add(line, "  ", 2);
    add_path(line, record);
    text_line_add(line, " ", 1);
    add_padded(line, record.text, std::strlen(record.text), TEXT_WIDTH);
}

// A row of the screen, cut at its 80 columns.
void write_row(TextScreen& screen, int row, const TextLine& line) {
    gotoxy(screen, 1, row);
    const std::size_t shown = line.length < SCREEN_COLUMNS ? line.length : SCREEN_COLUMNS;
    cput_glyphs(screen, line.text, shown);
}

int page_count(const StationTable& table) {
    return table.count == 0 ? 1 : (table.count + STATIONS_PAGE_ROWS - 1) / STATIONS_PAGE_ROWS;
}

void draw_title(TextScreen& screen, const StationTable& table, const StationsView& view) {
    highvideo(screen);
    gotoxy(screen, 1, 1);
    cputs(screen, STATIONS_TITLE);
    TextLine count;
    text_line_add_number(count, table.count, 1);
    text_line_add(count, table.count == 1 ? " stazione   pag. " : " stazioni   pag. ");
    text_line_add_number(count, static_cast<unsigned>(view.first_rank / STATIONS_PAGE_ROWS + 1), 1);
    text_line_add(count, "/", 1);
    text_line_add_number(count, static_cast<unsigned>(page_count(table)), 1);
    gotoxy(screen, static_cast<int>(SCREEN_COLUMNS - count.length + 1), 1);
    cput_glyphs(screen, count.text, count.length);
    gotoxy(screen, 1, 2);
    cputs(screen, HEADINGS);
    gotoxy(screen, 1, LAST_ROW);
    cputs(screen, KEYS_TEXT);
    lowvideo(screen);
}

int last_page_start(const StationTable& table) { return (page_count(table) - 1) * STATIONS_PAGE_ROWS; }

}  // namespace

int callsign_short(const Callsign& callsign, char (&out)[CALLSIGN_SHORT_SIZE]) {
    // The blanks that pad the callsign go; one inside it stays, as a TNC
    // writes it ("N0 C-1"), or it would name another station.
    int kept = SSID_AT;
    while (kept > 0 && callsign.text[kept - 1] == ' ') --kept;
    int length = 0;
    for (int i = 0; i < kept; ++i) {
        const char c = callsign.text[i];
        out[length++] = printable(c) ? c : '?';
    }
    for (int i = SSID_AT; i < 9 && callsign.text[i] != ' ' && callsign.text[i] != '\0'; ++i)
        out[length++] = callsign.text[i];
    out[length] = '\0';
    return length;
}

void draw_stations_screen(TextScreen& screen, const StationTable& table, const StationsView& view,
                          const DateStamp& today) {
    window(screen, 1, 1, SCREEN_COLUMNS, SCREEN_ROWS);
    lowvideo(screen);
    clrscr(screen);
    draw_title(screen, table, view);
    std::uint16_t number = stations_at_rank(table, view.first_rank);
    for (int row = 0; row < STATIONS_PAGE_ROWS && number != STATION_NONE; ++row) {
        TextLine line;
        station_row(line, table.records[number], today);
        write_row(screen, STATIONS_FIRST_ROW + row, line);
        number = table.records[number].older;
    }
    gotoxy(screen, SCREEN_COLUMNS, SCREEN_ROWS);
}

StationsKeyResult stations_key(StationsView& view, const StationTable& table, std::uint8_t code) {
    switch (code) {
        case SCAN_PGDN:
            if (view.first_rank + STATIONS_PAGE_ROWS < table.count) view.first_rank += STATIONS_PAGE_ROWS;
            return StationsKeyResult::moved;
        case SCAN_PGUP:
            view.first_rank = view.first_rank > STATIONS_PAGE_ROWS ? view.first_rank - STATIONS_PAGE_ROWS : 0;
            return StationsKeyResult::moved;
        case SCAN_HOME: view.first_rank = 0; return StationsKeyResult::moved;
        case SCAN_END: view.first_rank = last_page_start(table); return StationsKeyResult::moved;
        default: return StationsKeyResult::leave;
    }
}

}  // namespace talvex
