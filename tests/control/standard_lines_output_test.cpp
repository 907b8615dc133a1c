// -n -f tnc2 and -n -f json in the whole program: every frame's line, the
// port as -k leaves it, the slot of the link the frame belongs to, and a
// frame of an unknown control field that does not end the monitor.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "control/program_fixture.h"

namespace talvex::testing {
namespace {

const Station N0CALL{"N0CALL", 0};
const Station N1CALL_5{"N1CALL", 5};
const Station N2CALL{"N2CALL", 0};
const Station APZ010{"APZ010", 0};

class StandardLinesOutputTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        no_screen = true;
    }
    std::vector<nlohmann::json> objects() const {
        std::vector<nlohmann::json> read;
        for (const std::string& line : output_lines()) read.push_back(nlohmann::json::parse(line));
        return read;
    }
};

TEST_F(StandardLinesOutputTest, Tnc2GivesEveryFrameItsLineWithThePortUnlessOneWasChosen) {
    options.report_format = ReportFormat::tnc2;
    bytes(kiss(ax25_frame(N0CALL, APZ010, 0x03, 0xF0, "hi\r", {{"WIDE1", 1, 0xE0}})));
    bytes(kiss(ax25_frame(N1CALL_5, N0CALL, 0x01 | (4 << 5)), 0x20));
    run();
    EXPECT_EQ(output_lines(), (std::vector<std::string>{
                                  "2026-12-20T10:20:00+00:00 [0] N0CALL>APZ010,WIDE1-1*:hi<0x0d>",
                                  "2026-12-20T10:20:00+00:00 [2] N1CALL-5>N0CALL:",
                              }));
}

TEST_F(StandardLinesOutputTest, Tnc2HasNoPortWhenKChoseOne) {
    options.report_format = ReportFormat::tnc2;
    options.kiss_port = 2;
    bytes(kiss(ax25_frame(N0CALL, APZ010, 0x03, 0xF0, "a")));
    bytes(kiss(ax25_frame(N2CALL, APZ010, 0x03, 0xF0, "b"), 0x20));
    run();
    EXPECT_EQ(output_lines(), (std::vector<std::string>{"2026-12-20T10:20:00+00:00 N2CALL>APZ010:b"}));
}

// The slot is the link's in the table: each side's frames carry it, a DISC
// that closes it too, and a frame that belongs to no link (a beacon, the
// SABM before the link) carries null.
TEST_F(StandardLinesOutputTest, JsonCarriesTheSlotOfTheFramesLink) {
    options.report_format = ReportFormat::json;
    bytes(kiss(ax25_frame(N0CALL, N1CALL_5, 0x3F)));  // SABM: not link traffic
    bytes(i_frame(N2CALL, N0CALL, 0, 0));              // slot 0
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));            // slot 1
    bytes(kiss(ax25_frame(N1CALL_5, N0CALL, 0x01 | (1 << 5))));  // RR on slot 1
    bytes(kiss(ax25_frame(N0CALL, APZ010, 0x03, 0xF0, "beacon")));
    bytes(kiss(ax25_frame(N1CALL_5, N0CALL, 0x53)));  // DISC closes slot 1
    bytes(kiss(ax25_frame(N1CALL_5, N0CALL, 0x63)));  // UA after it: the link is over
    run();
    const std::vector<nlohmann::json> read = objects();
    ASSERT_EQ(read.size(), 7u);
    const std::vector<nlohmann::json> slots = {nullptr, 0, 1, 1, nullptr, 1, nullptr};
    const std::vector<std::string> types = {"SABM", "I", "I", "RR", "UI", "DISC", "UA"};
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i]["slot"], slots[i]) << i;
        EXPECT_EQ(read[i]["type"], types[i]) << i;
        EXPECT_EQ(read[i]["time"], "2026-12-20T10:20:00.000+00:00") << i;
    }
    EXPECT_EQ(read[2]["info"], "hello");
    EXPECT_EQ(read[2]["ns"], 0);
}

TEST_F(StandardLinesOutputTest, AnUnknownControlFieldGetsItsLineAndTheMonitorGoesOn) {
    options.report_format = ReportFormat::json;
    bytes(kiss(ax25_frame(N0CALL, N1CALL_5, 0xC3, -1, "z", {{"IR0AB", 0, 0xE0}})));
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    run();
    EXPECT_FALSE(ended);
    const std::vector<nlohmann::json> read = objects();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0]["type"], "??");
    EXPECT_EQ(read[0]["info_hex"], "7A");
    EXPECT_EQ(read[0]["path"], nlohmann::json::parse(R"([{"call":"IR0AB","repeated":true}])"));
    EXPECT_EQ(read[1]["slot"], 0);
    EXPECT_EQ(monitor->drops.unknown_control, 1u);
}

}  // namespace
}  // namespace talvex::testing
