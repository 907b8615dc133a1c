// Row 25's date and clock: drawn when anything shown differs from the clock
// read, and left alone otherwise. A backlog's frames drawn at once leave the
// screen as drawing each in its turn does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "console/main_screen.h"

namespace talvex {
namespace {

std::string row_25(const TextScreen& screen) {
    char text[SCREEN_COLUMNS + 1];
    screen_row_text(screen, CLOCK_ROW, text);
    return text;
}

Now at(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour, std::uint8_t minute,
       std::uint8_t second) {
    Now now{};
    now.date = {year, day, month};
    now.time = {minute, hour, 0, second};
    return now;
}

// Covers what update_clock has drawn with marks, so a redraw shows.
void mark_row_25(TextScreen& screen) {
    select_full_screen(screen);
    gotoxy(screen, 2, CLOCK_ROW);
    for (int i = 0; i < 10; ++i) putch(screen, '#');
    gotoxy(screen, CLOCK_COLUMN, CLOCK_ROW);
    for (int i = 0; i < 5; ++i) putch(screen, '#');
}

TEST(UpdateClock, DrawsWhatDiffersFromWhatIsShown) {
    const std::string KEPT_DATE = "##########";
    const std::string KEPT_CLOCK = "#####";
    struct Case {
        const char* title;
        Now next;
        std::string date;   // columns 2 to 11 afterwards
        std::string clock;  // columns 75 to 79 afterwards
    };
    // Shown first: 11-03-2026 11:06, at second 10.
    const Case cases[] = {
        {"the same minute", at(2026, 3, 11, 11, 6, 50), KEPT_DATE, KEPT_CLOCK},
        {"the next minute", at(2026, 3, 11, 11, 7, 0), KEPT_DATE, "11:07"},
        {"exactly 3 hours on", at(2026, 3, 11, 14, 6, 10), KEPT_DATE, "14:06"},
        {"exactly 1 hour back", at(2026, 3, 11, 10, 6, 10), KEPT_DATE, "10:06"},
        {"a month on, the same day and time", at(2026, 4, 11, 11, 6, 10), "11-04-2026", KEPT_CLOCK},
        {"a year on, the same day and time", at(2027, 3, 11, 11, 6, 10), "11-03-2027", KEPT_CLOCK},
        {"a day back", at(2026, 3, 10, 11, 6, 10), "10-03-2026", KEPT_CLOCK},
        {"the next day, another time", at(2026, 3, 12, 0, 1, 0), "12-03-2026", "00:01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TextScreen screen;
        screen_init(screen);
        ClockShown shown;
        update_clock(screen, shown, at(2026, 3, 11, 11, 6, 10), CLOCK_COLUMN, CLOCK_ROW);
        EXPECT_EQ(row_25(screen).substr(1, 10), "11-03-2026");
        EXPECT_EQ(row_25(screen).substr(CLOCK_COLUMN - 1, 5), "11:06");
        mark_row_25(screen);
        update_clock(screen, shown, c.next, CLOCK_COLUMN, CLOCK_ROW);
        EXPECT_EQ(row_25(screen).substr(1, 10), c.date);
        EXPECT_EQ(row_25(screen).substr(CLOCK_COLUMN - 1, 5), c.clock);
        // Drawn once: the next pass with the same time leaves the row alone.
        mark_row_25(screen);
        update_clock(screen, shown, c.next, CLOCK_COLUMN, CLOCK_ROW);
        EXPECT_EQ(row_25(screen).substr(1, 10), KEPT_DATE);
        EXPECT_EQ(row_25(screen).substr(CLOCK_COLUMN - 1, 5), KEPT_CLOCK);
    }
}

TEST(UpdateClock, FirstPassDrawsBothWhateverTheTime) {
    TextScreen screen;
    screen_init(screen);
    ClockShown shown;
    update_clock(screen, shown, at(2000, 1, 1, 0, 0, 0), CLOCK_COLUMN, CLOCK_ROW);
    EXPECT_EQ(row_25(screen).substr(1, 10), "01-01-2000");
    EXPECT_EQ(row_25(screen).substr(CLOCK_COLUMN - 1, 5), "00:00");
    EXPECT_EQ(screen_cell(screen, CLOCK_COLUMN, CLOCK_ROW).attribute, HIGH_VIDEO);
}

// A frame of the n-th station, each kind in turn, with numbers that differ.
DecodedFrame numbered_frame(int n) {
    DecodedFrame frame{};
    const std::string source = "S" + std::to_string(n) + "-" + std::to_string(n % 16);
    std::snprintf(frame.source.text, sizeof frame.source.text, "%-9s", source.c_str());
    std::memcpy(frame.destination.text, "N1CALL-5 ", 10);
    frame.kind = "ISU"[n % 3];
    std::snprintf(frame.type_text, sizeof frame.type_text, "%s", n % 3 == 1 ? "  RR" : " SABM");
    frame.ns = static_cast<std::uint8_t>(n % 8);
    frame.nr = static_cast<std::uint8_t>(n % 128);
    frame.modulus = n % 2 ? MODULO_128 : MODULO_8;
    return frame;
}

void number_link(LinkTable& table, int slot, int n) {
    LinkRecord& record = table.slots[slot];
    std::snprintf(record.pair, sizeof record.pair, "S%-8d<==>N1CALL-5 ", slot);
    std::memcpy(record.protocol, " AX-25", 7);
    record.i_frames = static_cast<std::uint16_t>(n * 37 % 1000);
    record.collisions = static_cast<std::uint16_t>(n % 7);
    record.active = static_cast<std::uint8_t>(n % 2);
}

bool same_cells(const TextScreen& a, const TextScreen& b) {
    return std::memcmp(a.cells, b.cells, sizeof a.cells) == 0;
}

// Guards against a backlog that leaves other rows or lines on the screen than
// its frames drawn one by one would: lines lost, out of order, or a row left stale.
TEST(DeferredDraws, ABacklogDrawnAtOnceLeavesTheScreenAsEveryFrameDrawnInItsTurn) {
    for (const int frames : {1, PACKET_WINDOW_ROWS, DEFERRED_PACKET_LINES, DEFERRED_PACKET_LINES + 1, 250}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        TextScreen each{}, deferred{};
        screen_init(each);
        screen_init(deferred);
        for (TextScreen* screen : {&each, &deferred}) {
            draw_main_frame(*screen);
            // What the window held before the backlog, to be scrolled away or not.
            for (int n = 0; n < 3; ++n) print_packet_line(*screen, numbered_frame(1000 + n));
        }
        LinkTable table{};
        table.link_count = LINK_SLOTS;
        DeferredDraws draws;
        for (int n = 0; n < frames; ++n) {
            const int slot = n * 3 % LINK_SLOTS;
            number_link(table, slot, n);
            draw_link_row(each, table, static_cast<std::uint8_t>(slot));
            print_packet_line(each, numbered_frame(n));
            defer_link_row(draws, static_cast<std::uint8_t>(slot));
            defer_packet_line(draws, numbered_frame(n));
        }
        EXPECT_TRUE(draws_deferred(draws));
        draw_deferred(deferred, table, draws);
        EXPECT_TRUE(same_cells(each, deferred));
        EXPECT_FALSE(draws_deferred(draws)) << "drawn once, forgotten";
        EXPECT_EQ(wherex(deferred), wherex(each));
        EXPECT_EQ(wherey(deferred), wherey(each));
    }
}

}  // namespace
}  // namespace talvex
