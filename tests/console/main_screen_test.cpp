// Row 25's date and clock: drawn when anything shown differs from the clock
// read, and left alone otherwise.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace talvex
