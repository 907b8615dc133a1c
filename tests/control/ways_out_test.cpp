// The ways the program ends when something goes wrong, the time a frame is
// given, and the keys while a frame trickles in.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <new>

#include "control/program_fixture.h"

namespace talvex::testing {
namespace {

const Station N0CALL{"N0CALL", 0};
const Station N1CALL_5{"N1CALL", 5};

TEST_F(ProgramTest, AFailureNobodyExpectedEndsInOrderWritingEveryLink) {
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    script.steps.push_back(script_fail());
    run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.message, "talvex: errore inatteso: memoria esaurita\n");
    EXPECT_EQ(log_lines().size(), 1u);
}

TEST_F(ProgramTest, EveryEndSignalEndsInOrderWritingEveryLink) {
    for (int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(number);
        std::filesystem::remove(folder / "log.pkt");
        script = Script{};
        bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
        script.steps.push_back(script_signal(number));
        run();
        ASSERT_TRUE(ended);
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(log_lines().size(), 1u);
        EXPECT_TRUE(script.sent_to_tnc.empty()) << "no question, nothing sent";
    }
}

// Guards against a save at the end that fails on a full disk and exits 0 with no word.
TEST_F(ProgramTest, ASaveThatFailsAtTheEndSaysWhatWasLostAndExitsOne) {
    ASSERT_EQ(symlink("/dev/full", (folder / "log.pkt").c_str()), 0);
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    bytes(i_frame({"N2CALL", 0}, N1CALL_5, 0, 0));
    keys("ssk");
    run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 1);
    EXPECT_NE(end.message.find(folder.string() + "/log.pkt"), std::string::npos) << end.message;
    EXPECT_NE(end.message.find("No space left on device"), std::string::npos) << end.message;
    EXPECT_NE(end.message.find("2 link non salvati"), std::string::npos) << end.message;
}

TEST_F(ProgramTest, AFrameHeardDuringAPromptKeepsTheTimeItWasHeard) {
    keys("e");                               // the exit prompt holds the loop from 10:20
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));  // heard at 10:20
    advance_minutes(2);
    keys("x");  // cancelled at 10:22: the frame is worked off now
    run();
    ASSERT_FALSE(ended);
    EXPECT_EQ(cells(4, 63, 67), "10:20");
    EXPECT_EQ(cells(25, 75, 79), "10:22");
}

// Guards against a frame that trickles in (a byte every 1.5 s) holding the keys off.
TEST_F(ProgramTest, KeysAnswerWhileAFrameTricklesIn) {
    const std::string frame = i_frame(N0CALL, N1CALL_5, 0, 0);
    bytes(frame.substr(0, 2));
    for (std::size_t i = 2; i < 8; ++i) {
        advance_ms(1500);
        bytes(frame.substr(i, 1));
    }
    keys("c");
    bytes(frame.substr(8));
    run();
    EXPECT_EQ(cells(18, 57, 59), "ON ");
    EXPECT_EQ(monitor->frames_decoded, 1u);
    EXPECT_EQ(monitor->drops.stalled, 0u);
}

// Guards against line chatter after a stray FEND holding 'e' off for ever.
TEST_F(ProgramTest, ChatterAfterAStrayFendLeavesTheExitPromptReachable) {
    bytes("\xC0");
    for (int i = 0; i < 20; ++i) {
        advance_ms(500);
        bytes("chatter ");
    }
    keys("e");
    run();
    EXPECT_EQ(cells(19, 39, 78), "Esco senza salvare il log attuale (S/N)?");
}

TEST_F(ProgramTest, AQuietLoopSleepsUntilTheMinuteTurns) {
    keys("?");
    advance_ms(60000);
    keys("?");
    run();
    // Every wait ended by a step of the script: none returned at once for nothing.
    for (WakeReason reason : script.wakes) EXPECT_NE(reason, WakeReason::line);
    EXPECT_LE(script.wakes.size(), 3u);
}

}  // namespace
}  // namespace talvex::testing
