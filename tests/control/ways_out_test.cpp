// The ways the program ends when something goes wrong, the time a frame is
// given, and the keys while a frame trickles in.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <new>

#include "control/program_fixture.h"
#include "platform/pcap/recording.h"

namespace talvex::testing {
namespace {

const Station N0CALL{"N0CALL", 0};
const Station N1CALL_5{"N1CALL", 5};
const Station N2CALL{"N2CALL", 0};

// How many frames a -w recording holds.
std::size_t frames_recorded(const std::string& path) {
    RecordingReader reader;
    std::string error;
    if (!recording_open(reader, path, error)) return 0;
    std::vector<std::uint8_t> frame;
    std::int64_t wall_ms = 0;
    std::size_t count = 0;
    while (recording_next(reader, frame, wall_ms)) ++count;
    return count;
}

struct HeldCase {
    const char* title;
    std::string opens;  // the keys that leave the loop waiting elsewhere
};

class HeldFramesTest : public ProgramTest, public ::testing::WithParamInterface<HeldCase> {};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.title; }

// Guards against frames read while another screen waits being thrown away by
// an end signal (closing the terminal window): every one is worked off first.
TEST_P(HeldFramesTest, FramesReadWhileAnotherScreenWaitsAreKeptByAnEndSignal) {
    write_path = (folder / "channel.pcap").string();
    keys("c");
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    keys(GetParam().opens);
    for (int n = 0; n < 50; ++n) bytes(i_frame(N2CALL, N0CALL, static_cast<std::uint8_t>(n % 8), 0));
    script.steps.push_back(script_signal(SIGHUP));
    run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 0) << end.message;
    EXPECT_EQ(monitor->frames_decoded, 51u);
    EXPECT_EQ(log_lines().size(), 2u) << "both links are in the log";
    EXPECT_EQ(frames_recorded(write_path), 51u) << "and every frame is in the recording";
}

INSTANTIATE_TEST_SUITE_P(Screens, HeldFramesTest,
                         ::testing::Values(HeldCase{"ExitPrompt", "e"}, HeldCase{"SavePrompt", "s"},
                                           HeldCase{"Viewer", "a"}, HeldCase{"LinkInformation", "0"}),
                         [](const ::testing::TestParamInfo<HeldCase>& info) { return info.param.title; });

// Guards against an end that read the line once: the frames the kernel held
// behind a full frame queue (a flood while a question waits) were lost.
TEST_F(ProgramTest, AnEndWorksOffEverythingTheKernelHeldForTheLine) {
    keys("e");  // the exit question holds the loop; the line is read until the queue is full
    const std::string ui = kiss(ax25_frame(N2CALL, N0CALL, 0x03, 0xF0, "x"));
    constexpr std::size_t FRAMES = KISS_FRAME_SLOTS + 4000;
    std::string flood;
    for (std::size_t n = 0; n < FRAMES; ++n) flood += ui;
    bytes(flood);
    script.steps.push_back(script_signal(SIGHUP));
    run();
    ASSERT_TRUE(ended);
    // What the line never took (the pipe was full) stays with the test; a frame it took in part is cut.
    const std::size_t not_taken = (script_line_pending_bytes() + ui.size() - 1) / ui.size();
    ASSERT_LT(FRAMES - not_taken, FRAMES);
    EXPECT_GT(FRAMES - not_taken, std::size_t(KISS_FRAME_SLOTS)) << "the kernel held frames beyond the queue";
    EXPECT_EQ(monitor->frames_decoded, FRAMES - not_taken);
}

// Guards against an end signal that cuts short a write to a slow reader of
// standard output (-n) ending with status 1 and "Interrupted system call".
TEST_F(ProgramTest, AnEndSignalThatCutsAWriteToStandardOutputShortIsAnOrderlyEnd) {
    no_screen = true;
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    script.signal_during_write = SIGTERM;
    run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 0) << end.message;
    EXPECT_EQ(end.message.find("Interrupted"), std::string::npos) << end.message;
    EXPECT_EQ(log_lines().size(), 1u);
}

// Guards against a frame held while the viewer waits being judged against the
// expiry at the viewer's hand-back: 14 min 50 s after the link's last frame
// it still belongs to the link.
TEST_F(ProgramTest, AFrameHeldByTheViewerIsJudgedAtTheTimeItWasHeard) {
    keys("c");
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));  // 10:20:00
    advance_ms(14 * 60000 + 50000);
    keys("a");
    bytes(i_frame(N0CALL, N1CALL_5, 1, 0));  // 10:34:50, while the viewer waits
    advance_ms(31000);                       // the hand-back at 10:35:21
    run();
    EXPECT_EQ(monitor->frames_decoded, 2u);
    EXPECT_EQ(monitor->links.link_count, 1);
    EXPECT_EQ(monitor->links.slots[0].i_frames, 2) << "the same link, not one expired and opened anew";
}

// Guards against a FIFO writer that leaves mid-frame getting its half frame
// joined to the next writer's bytes into a frame nobody sent.
TEST_F(ProgramTest, AHalfFrameLeftByAWriterIsDroppedNotJoinedToTheNext) {
    const std::string first = i_frame(N0CALL, N1CALL_5, 0, 0);
    bytes(first.substr(0, 9));
    line_ends();  // the writer leaves
    bytes(i_frame(N2CALL, N0CALL, 0, 0));
    run();
    EXPECT_EQ(monitor->frames_decoded, 1u);
    EXPECT_EQ(monitor->drops.stalled, 1u);
    EXPECT_EQ(monitor->links.link_count, 1);
}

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
