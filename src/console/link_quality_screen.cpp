/*
 * Lays the link quality table out as text and draws it over the whole screen.
 * draw_link_quality_screen writes the fixed rows, then goes through the links, and draw_link has
 * way_row build one line for each direction. The widths here must add up to the positions in
 * HEADINGS, so a change to one needs the other changed too. Nothing is kept between calls: each
 * drawing starts from the two tables.
 */
#include "console/link_quality_screen.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/text/text_line.h"

namespace talvex {
namespace {

constexpr int CALL_CHARS = 9;
constexpr int LAST_ROW = 25;
constexpr int LEGEND_ROW = 24;
constexpr char HEADINGS[] =
    "   DA         A           I  BYTE  RIP SALT REJ SREJ RNR POLL   ACK   MAX B/MIN";
constexpr char LEGEND[] = "RIP N(S) ripetute  SALT N(S) saltate  ACK MAX attesa conferma  B/MIN byte/min";
constexpr char KEYS_TEXT[] = "Un tasto qualsiasi: schermo principale";
static_assert(sizeof HEADINGS - 1 < SCREEN_COLUMNS && sizeof LEGEND - 1 <= SCREEN_COLUMNS, "a row each");

struct Column {
    std::uint64_t QualityCounts::*count;
    int width;
};
constexpr Column COUNT_COLUMNS[] = {
    {&QualityCounts::i_frames, 4}, {&QualityCounts::info_bytes, 6}, {&QualityCounts::repeats, 5},
    {&QualityCounts::gaps, 5},     {&QualityCounts::rej, 4},        {&QualityCounts::srej, 5},
    {&QualityCounts::rnr, 4},      {&QualityCounts::polls, 5},
};
// A row takes 23 columns for slot and callsigns, 38 for the counts, 12 for the two waits and 6 for
// the rate: 79 in all.
constexpr int SECONDS_WIDTH = 6;
constexpr int RATE_WIDTH = 6;

// A text wider than its column is added whole, so it pushes the later columns right instead of
// losing digits.
void add_right(TextLine& line, const char* text, std::size_t length, int width) {
    if (static_cast<int>(length) < width) text_line_add_blanks(line, static_cast<std::size_t>(width) - length);
    text_line_add(line, text, length);
}

void add_count(TextLine& line, std::uint64_t value, int width) {
    char text[24];
    const int length = std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    add_right(line, text, static_cast<std::size_t>(length > 0 ? length : 0), width);
}

// A wait in seconds, to the tenth below 100 s; "-" for none.
void add_seconds(TextLine& line, bool any, std::uint64_t ms) {
    char text[24];
    int length = 1;
    // Tenths are cut, not rounded: 1299 ms gives "1.2s", 99999 ms "99.9s" and 100000 ms "100s".
    if (!any) std::strcpy(text, "-");
    else if (ms < 100000) length = std::snprintf(text, sizeof text, "%llu.%llus", static_cast<unsigned long long>(ms / 1000), static_cast<unsigned long long>(ms % 1000 / 100));
    else length = std::snprintf(text, sizeof text, "%llus", static_cast<unsigned long long>(ms / 1000));
    add_right(line, text, static_cast<std::size_t>(length > 0 ? length : 0), SECONDS_WIDTH);
}

// "0: N0CALL   ->N1CALL-5 " or, for the way back, the same without the slot.
void add_way(TextLine& line, const char* from, const char* to, int slot) {
    if (slot >= 0) {
        text_line_add_number(line, static_cast<unsigned>(slot), 1);
        text_line_add(line, ": ", 2);
    } else {
        // As wide as "0: ", so the callsigns of both rows line up.
        text_line_add_blanks(line, 3);
    }
    text_line_add(line, from, CALL_CHARS);
    text_line_add(line, "->", 2);
    text_line_add(line, to, CALL_CHARS);
}

void way_row(TextLine& line, const QualityWay& way, const char* from, const char* to, int slot) {
    add_way(line, from, to, slot);
    for (const Column& column : COUNT_COLUMNS) add_count(line, way.counts.*column.count, column.width);
    const QualityCounts& c = way.counts;
    // The test on acks also guards the division: 4 acknowledgements in 4900 ms give a mean of 1225
    // ms, shown as "1.2s".
    add_seconds(line, c.acks != 0, c.acks != 0 ? c.ack_total_ms / c.acks : 0);
    add_seconds(line, c.acks != 0, c.ack_greatest_ms);
}

void write_row(TextScreen& screen, int row, const TextLine& line) {
    gotoxy(screen, 1, row);
    cput_glyphs(screen, line.text, line.length < SCREEN_COLUMNS ? line.length : SCREEN_COLUMNS);
}

void draw_link(TextScreen& screen, const LinkRecord& record, const LinkQuality& quality, int slot) {
    const char* side_a = record.pair;
    const char* side_b = record.pair + SIDE_B_OFFSET;
    TextLine first;
    way_row(first, quality.from_a, side_a, side_b, slot);
    add_count(first, link_quality_bytes_per_minute(quality), RATE_WIDTH);
    // High video stays on for both rows of an active link, until the lowvideo at the end.
    if (record.active != 0) highvideo(screen);
    // Slot 3 takes rows 9 and 10. The rate stands on the first row alone, as it covers both ways.
    write_row(screen, LINK_QUALITY_FIRST_ROW + 2 * slot, first);
    TextLine second;
    way_row(second, quality.from_b, side_b, side_a, -1);
    write_row(screen, LINK_QUALITY_FIRST_ROW + 2 * slot + 1, second);
    lowvideo(screen);
}

}  // namespace

void draw_link_quality_screen(TextScreen& screen, const LinkTable& links, const LinkQualityTable& quality) {
    window(screen, 1, 1, SCREEN_COLUMNS, SCREEN_ROWS);
    lowvideo(screen);
    clrscr(screen);
    highvideo(screen);
    gotoxy(screen, 1, 1);
    cputs(screen, LINK_QUALITY_TITLE);
    gotoxy(screen, 1, 2);
    cputs(screen, HEADINGS);
    gotoxy(screen, 1, LAST_ROW);
    cputs(screen, KEYS_TEXT);
    lowvideo(screen);
    // Whatever link_count says, the slot stays below the sizes of both tables.
    for (int slot = 0; slot < links.link_count && slot < LINK_SLOTS && slot < QUALITY_SLOTS; ++slot)
        draw_link(screen, links.slots[slot], quality.slots[slot], slot);
    gotoxy(screen, 1, LEGEND_ROW);
    cputs(screen, LEGEND);
    gotoxy(screen, SCREEN_COLUMNS, SCREEN_ROWS);
}

}  // namespace talvex
