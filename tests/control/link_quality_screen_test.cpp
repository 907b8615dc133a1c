// The links' quality ('q') in the whole program: its figures follow the
// frames counted on each link, whatever the screen; a link pushed out takes
// its figures with it; -f json carries what a frame did to them.
#include <gtest/gtest.h>

#include <string>

#include "control/program_fixture.h"

namespace talvex::testing {
namespace {

const Station N0CALL{"N0CALL", 0, frames::REPEATED_BIT | frames::RESERVED_BITS};  // its frames are commands
const Station N1CALL_5{"N1CALL", 5};

TEST_F(ProgramTest, QShowsEachLinksQualityEachWayAndAnyKeyReturns) {
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    bytes(i_frame(N0CALL, N1CALL_5, 1, 0));
    bytes(i_frame(N0CALL, N1CALL_5, 1, 0));  // sent again
    bytes(i_frame(N0CALL, N1CALL_5, 3, 0));  // 2 not heard
    advance_ms(1500);
    bytes(kiss(ax25_frame(N1CALL_5, N0CALL, 0x09 | (2 << 5))));  // REJ 2: acknowledges 0 and 1
    advance_ms(100);
    keys("q");
    run();
    ASSERT_FALSE(ended);
    EXPECT_EQ(monitor->mode, ScreenMode::link_quality);
    EXPECT_EQ(row(1).substr(0, 17), "Qualita' dei link");
    EXPECT_EQ(row(2).substr(0, 52), "   DA         A           I  BYTE  RIP SALT REJ SREJ");
    // N0CALL's 4 I frames of "hello": one repeat, one gap, 0 and 1 acknowledged after 1.5 s.
    // 20 bytes over the 1.5 s the link has been active: 800 a minute.
    EXPECT_EQ(row(3), "0: N0CALL   ->N1CALL-5    4    20    1    1   0    0   0    0  1.5s  1.5s   800 ");
    EXPECT_EQ(row(4), "   N1CALL-5 ->N0CALL      0     0    0    0   1    0   0    0     -     -" + std::string(7, ' '));
    EXPECT_EQ(row(5), std::string(80, ' '));
    keys("x");
    run_more();
    EXPECT_EQ(monitor->mode, ScreenMode::main_screen);
    EXPECT_EQ(cells(4, 2, 26), "0: N0CALL   <==>N1CALL-5 ");
}

TEST_F(ProgramTest, JsonCarriesWhatAFrameDidToItsLinksQuality) {
    no_screen = true;
    options.report_format = ReportFormat::json;
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    bytes(kiss(ax25_frame(N1CALL_5, N0CALL, 0x01 | (1 << 5))));  // RR 1
    bytes(kiss(ax25_frame({"N2CALL", 0}, {"APRS", 0}, 0x03, 0xF0, "!")));
    run();
    const std::string out = script.standard_output;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 4u) << out;
    const auto tail = [](const std::string& line) { return line.substr(line.find("\"sequence\"")); };
    EXPECT_EQ(tail(lines[0]), "\"sequence\":\"in_order\",\"acked\":0,\"ack_ms\":null}");
    EXPECT_EQ(tail(lines[1]), "\"sequence\":\"repeat\",\"acked\":0,\"ack_ms\":null}");
    EXPECT_EQ(tail(lines[2]), "\"sequence\":null,\"acked\":1,\"ack_ms\":0}");
    EXPECT_EQ(tail(lines[3]), "\"sequence\":null,\"acked\":null,\"ack_ms\":null}");
}

}  // namespace
}  // namespace talvex::testing
