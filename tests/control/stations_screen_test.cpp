// The list of the stations heard ('h') in the whole program: what it shows,
// its paging, frames counted while it is up, and the main screen given back.
#include <gtest/gtest.h>

#include <string>

#include "control/program_fixture.h"

namespace talvex::testing {
namespace {

const Station N0CALL{"N0CALL", 0};
const Station N1CALL_5{"N1CALL", 5};
const Station APZ010{"APZ010", 0};

std::string ui(const Station& from, const std::string& text, std::vector<Station> via = {}) {
    return kiss(ax25_frame(from, APZ010, 0x03, 0xF0, text, std::move(via)));
}

Station repeated(const std::string& call, int ssid) { return Station{call, ssid, frames::REPEATED_BIT | 0x60}; }

TEST_F(ProgramTest, HShowsEveryStationHeardMostRecentFirst) {
    bytes(ui(N0CALL, std::string("hi\x1b[2J\x07!", 8), {repeated("WIDE1", 1), {"WIDE2", 1}}));
    advance_minutes(2);
    bytes(i_frame(N1CALL_5, N0CALL, 0, 0));
    keys("h");
    run();
    ASSERT_FALSE(ended);
    EXPECT_EQ(monitor->mode, ScreenMode::stations);
    EXPECT_EQ(row(1).substr(0, 18), "Stazioni ascoltate");
    EXPECT_EQ(row(1).substr(59), "2 stazioni   pag. 1/1");
    EXPECT_EQ(row(2), "STAZIONE   FRAME     BYTE DALLE ALLE  PROTOC. VIA               TESTO           ");
    EXPECT_EQ(row(3), "N1CALL-5       1       21 10:22 10:22  AX-25                                    ");
    // The escape sequence of the UI text is shown as characters, its ESC and BEL as '.'.
    EXPECT_EQ(row(4), "N0CALL         1       38 10:20 10:20  AX-25  WIDE1-1*,WIDE2-1  hi.[2J.!        ");
    EXPECT_EQ(row(5), std::string(80, ' '));
    EXPECT_EQ(row(25).substr(0, 17), "PgUp PgDn pagina ");
}

// Guards against the list holding the loop up: frames heard while it is up
// are counted and logged, the list follows them, and any key gives the main
// screen back with the rows as the table now stands.
TEST_F(ProgramTest, FramesKeepBeingCountedWhileTheListIsUpAndAnyKeyReturns) {
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    keys("h");
    for (int n = 1; n < 6; ++n) bytes(i_frame(N0CALL, N1CALL_5, n, 0));
    run();
    ASSERT_EQ(monitor->mode, ScreenMode::stations);
    EXPECT_EQ(monitor->frames_decoded, 6u);
    // Drawn when 'h' came, then again no sooner than the redraw gap allows.
    EXPECT_EQ(row(3).substr(0, 16), "N0CALL         1");
    advance_ms(STATIONS_REDRAW_MS);
    run_more();
    EXPECT_EQ(row(3).substr(0, 16), "N0CALL         6");
    keys("x");
    run_more();
    EXPECT_EQ(monitor->mode, ScreenMode::main_screen);
    EXPECT_EQ(cells(4, 2, 26), "0: N0CALL   <==>N1CALL-5 ");
    EXPECT_EQ(cells(4, 43, 45), "006");
    EXPECT_EQ(cells(17, 43, 61), "(n) info sul link n");
    EXPECT_EQ(cells(25, 2, 11), "20-12-2026");
    // 'x' only gave the screen back: it is no command of the main screen either.
    keys("h");
    run_more();
    EXPECT_EQ(monitor->mode, ScreenMode::stations);
    keys("c");
    run_more();
    EXPECT_EQ(monitor->mode, ScreenMode::main_screen);
    EXPECT_EQ(monitor->flags.capture_on, 0) << "the key that leaves the list is not also a command";
}

TEST_F(ProgramTest, PgUpPgDnHomeAndEndPageThroughTheList) {
    for (int n = 0; n < 30; ++n) bytes(ui(Station{"ST" + std::to_string(n), 0}, "x"));
    keys("h");
    run();
    ASSERT_EQ(monitor->mode, ScreenMode::stations);
    const auto first_call = [this](int r) { return row(r).substr(0, 9); };
    EXPECT_EQ(first_call(3), "ST29     ");
    EXPECT_EQ(first_call(24), "ST8      ");
    EXPECT_EQ(row(1).substr(58), "30 stazioni   pag. 1/2");
    keys(extended(SCAN_PGDN));
    run_more();
    EXPECT_EQ(first_call(3), "ST7      ");
    EXPECT_EQ(first_call(10), "ST0      ");
    EXPECT_EQ(row(11), std::string(80, ' '));
    EXPECT_EQ(row(1).substr(58), "30 stazioni   pag. 2/2");
    keys(extended(SCAN_PGDN));  // no page after the last
    run_more();
    EXPECT_EQ(first_call(3), "ST7      ");
    keys(extended(SCAN_HOME));
    run_more();
    EXPECT_EQ(first_call(3), "ST29     ");
    keys(extended(SCAN_END));
    run_more();
    EXPECT_EQ(first_call(3), "ST7      ");
    keys(extended(SCAN_PGUP));
    run_more();
    EXPECT_EQ(first_call(3), "ST29     ");
    EXPECT_EQ(monitor->mode, ScreenMode::stations);
}

}  // namespace
}  // namespace talvex::testing
