// The whole program on a scripted line, keyboard and clock.
#include <gtest/gtest.h>

#include <cstring>

#include "control/program_fixture.h"

namespace talvex::testing {
namespace {

// Drives the whole program through queued steps and checks what the user, the log file and the TNC
// would get from it. Steps added before run() are played in order. When they run out with the
// program still going, ended is false and the screen, counters and log can be read as they stand.
// Steps queued after that are played by run_more() on the same Monitor, so links, clock and panels
// carry over. Options, log path and clock changes meant for the start must be set before run(),
// which builds the Monitor from them.
const Station N0CALL{"N0CALL", 0};
const Station N1CALL_5{"N1CALL", 5};

TEST_F(ProgramTest, FirstIFrameFillsLinkRowAndPacketLine) {
    // The text before the first FEND belongs to no frame and must not disturb the one that
    // follows. The link starts at N(S) 3, and a first number other than 0 is no collision: columns
    // 54 to 56 stay 000.
    bytes("TNC sign-on text\r\n" + i_frame(N0CALL, N1CALL_5, 3, 1));
    run();
    ASSERT_FALSE(ended);
    EXPECT_EQ(cells(4, 2, 26), "0: N0CALL   <==>N1CALL-5 ");
    EXPECT_EQ(cells(4, 30, 35), " AX-25");
    EXPECT_EQ(cells(4, 43, 45), "001");
    EXPECT_EQ(cells(4, 54, 56), "000");
    EXPECT_EQ(cells(4, 63, 67), "10:20");
    // The end time stays blank while the link is active. It is filled in when the link expires.
    EXPECT_EQ(cells(4, 73, 77), "     ");
    EXPECT_EQ(cells(22, 2, 35), " N0CALL   ->N1CALL-5   I      3 1 ");
    EXPECT_EQ(cells(25, 2, 11), "20-12-2026");
    EXPECT_EQ(cells(25, 75, 79), "10:20");
}

// Guards against the frame after one shared FEND, or after a run of 3, 6, 9... FENDs, being lost.
TEST_F(ProgramTest, EveryFrameBetweenTwoFendsIsReadWhateverTheRunOfFends) {
    const std::string frame1 = ax25_frame(N0CALL, N1CALL_5, 0x03, 0xF0, "one");
    const std::string frame2 = ax25_frame(N1CALL_5, N0CALL, 0x03, 0xF0, "two");
    // kiss() puts a FEND at both ends. Both are cut off here, so the loop below alone decides how
    // many FENDs stand between two frames.
    const std::string body1 = kiss(frame1).substr(1, kiss(frame1).size() - 2);  // command and frame, no FEND
    const std::string body2 = kiss(frame2).substr(1, kiss(frame2).size() - 2);
    std::string stream = "noise before the first FEND";
    // Nine run lengths with two frames each give the 18 frames expected below. With a run of one,
    // the same FEND closes a frame and opens the next.
    for (int run_of_fends = 1; run_of_fends <= 9; ++run_of_fends) {
        stream += std::string(static_cast<std::size_t>(run_of_fends), '\xC0') + body1;
        stream += std::string(static_cast<std::size_t>(run_of_fends), '\xC0') + body2;
    }
    // This last FEND closes the ninth body2. Without it that frame would still be open when the
    // script ends, and the count would be 17.
    bytes(stream + "\xC0");
    run();
    EXPECT_EQ(monitor->frames_decoded, 18u);
    EXPECT_EQ(monitor->drops.too_short, 0u) << "an empty frame is nothing";
    EXPECT_EQ(cells(21, 2, 22), " N0CALL   ->N1CALL-5 ");
    EXPECT_EQ(cells(22, 2, 22), " N1CALL-5 ->N0CALL   ");
}

// Each kind of damage has its own drop counter, so a frame dropped for the wrong reason fails the
// test too. The good frame comes last to show that the reader finds its place again after all of
// them.
TEST_F(ProgramTest, DamagedFramesAreDroppedAndTheNextFrameDecodes) {
    const std::string good = i_frame(N0CALL, N1CALL_5, 0, 0);
    bytes(std::string("\xC0\xC0\xC0", 3));                        // empty frames: nothing
    // The length is given because the data holds a zero byte, at which a plain literal would end.
    // Between the FENDs are the command byte and a single byte of frame.
    bytes(std::string("\xC0\x00\x01\xC0", 4));                    // too short
    // The low half of the KISS command byte is the command, and 0 means data. 0x06 is therefore
    // counted as not_data, however sound the AX.25 frame behind it is.
    bytes(kiss(ax25_frame(N0CALL, N1CALL_5, 0x00, 0xF0), 0x06));  // not a data frame
    std::string no_end = ax25_frame(N0CALL, N1CALL_5, 0x00, 0xF0);
    // Byte 13 is the source's SSID byte: seven bytes of destination, then the seventh of the
    // source. Bit 0 set there ends the address field; cleared, it promises another address.
    no_end[13] = static_cast<char>(no_end[13] & ~1);  // source not marked last
    // At most 17 bytes are kept. A third address would need 21, so the promised address cannot be
    // there and no end of the address field is found.
    bytes(kiss(no_end.substr(0, 17)));
    bytes("\xC0" + std::string(1, '\0') + std::string(3000, 'x') + "\xC0");  // too long
    bytes(good);
    run();
    EXPECT_EQ(monitor->frames_decoded, 1u);
    EXPECT_EQ(monitor->drops.not_data, 1u);
    EXPECT_EQ(monitor->drops.too_long, 1u);
    EXPECT_EQ(monitor->drops.too_short, 1u);  // C0 00 01 C0
    EXPECT_EQ(monitor->drops.no_final_address, 1u);
    EXPECT_EQ(monitor->links.link_count, 1);
}

// Guards against a backlog's frames left undrawn when its last frame draws nothing.
TEST_F(ProgramTest, ABacklogEndingOnADamagedFrameIsShownWhole) {
    std::string backlog;
    // The eight frames go into one string and one step, so the program finds them waiting
    // together. Separate steps would let it draw between them and miss the case.
    for (int n = 0; n < 8; ++n) backlog += i_frame({"A" + std::to_string(n), 0}, N1CALL_5, n % 8, 0);
    bytes(backlog + std::string("\xC0\x00\x01\xC0", 4));  // read at once, the too short frame last
    run();
    ASSERT_EQ(monitor->frames_decoded, 8u);
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(cells(4 + n, 5, 13), "A" + std::to_string(n) + "       ");
        EXPECT_EQ(cells(4 + n, 43, 45), "001");
    }
    // Eight packets pass through five lines, so A0 to A2 have scrolled away. Row 18 shows A3 and
    // row 22 shows A7, and N(S) is the same number as the one in the call sign.
    for (int row = 18; row <= 22; ++row)  // the five newest lines, the newest at the bottom
        EXPECT_EQ(cells(row, 2, 35), " A" + std::to_string(row - 15) + "       ->N1CALL-5   I      " +
                                         std::to_string(row - 15) + " 0 ");
}

TEST_F(ProgramTest, StalledFrameIsGivenUpAndKeysAnswerAgain) {
    const std::string frame = i_frame(N0CALL, N1CALL_5, 0, 0);
    bytes(frame.substr(0, 10));
    // One millisecond past the limit is enough to give up the ten bytes already read. Only then is
    // the key served, which the capture state ON shows below.
    advance_ms(FRAME_STALL_MS + 1);
    keys("c");
    // The whole frame is sent again and brings its own opening FEND. The ten bytes given up leave
    // a trace only in the stalled count, not in this frame.
    bytes(frame);
    run();
    EXPECT_EQ(monitor->drops.stalled, 1u);
    EXPECT_EQ(cells(18, 57, 59), "ON ");
    EXPECT_EQ(monitor->frames_decoded, 1u);
}

TEST_F(ProgramTest, KeyTypedWhileAFrameArrivesWaitsForTheFrameAndIsThenServed)
{
    // Guards against a wait for the frame's bytes that returned at once while a key was queued.
    const std::string frame = i_frame(N0CALL, N1CALL_5, 0, 0);
    bytes(frame.substr(0, 10));
    // No time passes between the two halves, so the frame never stalls. The key must neither break
    // it off nor be lost: one frame is decoded, and capture is ON at the end.
    keys("c");
    bytes(frame.substr(10));
    run();
    EXPECT_EQ(monitor->frames_decoded, 1u);
    EXPECT_EQ(monitor->drops.stalled, 0u);
    EXPECT_EQ(cells(18, 57, 59), "ON ");
}

TEST_F(ProgramTest, EleventhLinkPushesTheOldestToTheLog) {
    // A0 is heard at 10:20, A1 at 10:21 and so on to A9 at 10:29, which fills slots 0 to 9. At
    // 10:30 none has been quiet long enough to expire, so the DISC below makes A3's link the one
    // inactive link.
    for (int n = 0; n < 10; ++n) {
        bytes(i_frame({"A" + std::to_string(n), 0}, N1CALL_5, 0, 0));
        advance_minutes(1);
    }
    bytes(kiss(ax25_frame({"A3", 0}, N1CALL_5, 0x43)));  // DISC: A3's link ends at 10:23
    bytes(i_frame({"NEW", 0}, N1CALL_5, 0, 0));
    advance_ms(BUSY_LOG_SYNC_MS);  // the line goes to the file, and the disk, with the log's sync
    run();
    // A3's link is inactive and ended before the current minute: it goes first.
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "A3       <==>N1CALL-5    AX-25  001  001<->000  000  10:23  10:23  20-12-2026");
    // The new link takes over the freed slot 3, and slot n is drawn on row 4 + n.
    EXPECT_EQ(cells(7, 2, 26), "3: NEW      <==>N1CALL-5 ");
    EXPECT_EQ(cells(7, 63, 67), "10:30");
}

// Guards against the lines of links pushed out waiting in the batch while a
// question waits for the user, who may never answer it.
TEST_F(ProgramTest, ALinePushedOutIsInTheFileBeforeAQuestionWaits) {
    // Eleven links for ten slots, all heard at the same moment: the first one, A0, has to leave.
    for (int n = 0; n <= 10; ++n) bytes(i_frame({"A" + std::to_string(n), 0}, N1CALL_5, 0, 0));
    keys("s");  // the exit question, at once: the log's 100 ms have not passed
    run();
    ASSERT_FALSE(ended);
    EXPECT_EQ(cells(19, 39, 73), "Esco salvando il log attuale (S/N)?");
    // The program is still waiting at its question here. The line can be in the file only if it
    // was written before that wait, not by an orderly end.
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0].substr(0, 9), "A0       ");
}

// Guards against the wait polling without sleeping before every sync of the
// log: the sync was judged due on the coarse clock while the wait slept by
// the fine one, so it woke at once until the coarse clock turned.
TEST_F(ProgramTest, LinksLeavingTheTableCostTheWaitNoPollThatCannotSleep) {
    advance_ms(1);  // off the coarse clock's grain, as a real frame is
    constexpr int FRAMES = 40;
    for (int n = 0; n < FRAMES; ++n) {
        bytes(i_frame({"S" + std::to_string(n), 0}, N1CALL_5, 0, 0));
        // The wait is split so that one step ends exactly when the sync falls due. That is the
        // moment at which two clocks that disagree would make the wait return at once, again and
        // again.
        advance_ms(BUSY_LOG_SYNC_MS);  // just to the log's sync, as the wait sleeps
        advance_ms(233);
    }
    run();  // a spin ends the run with ScriptSpins
    // The first LINK_SLOTS frames fill the table, and each one after them pushes out one link,
    // which writes one line.
    ASSERT_EQ(log_lines().size(), std::size_t(FRAMES - LINK_SLOTS));
    // Each frame wakes the wait once, and so does each sync of the log: no more.
    EXPECT_LE(script.wakes.size(), std::size_t(FRAMES * 2 + 2));
}

TEST_F(ProgramTest, QuietLinkExpiresInTheSixteenthMinute) {
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    // 10:35 is 15 minutes after the frame and still within the limit. The next minute, 10:36, is
    // the first in which the link counts as expired.
    advance_minutes(15);
    keys("?");
    run();
    EXPECT_EQ(cells(4, 73, 77), "     ") << "still active at 10:35";
    advance_minutes(1);
    advance_ms(50);  // the minute's wake comes just after the minute turns
    keys("?");
    run_more();
    // The end time is that of the link's last frame, not the minute in which its silence was
    // noticed.
    EXPECT_EQ(cells(4, 73, 77), "10:20");
    EXPECT_EQ(cells(25, 75, 79), "10:36");
}

TEST_F(ProgramTest, NewDayRedrawsTheDate) {
    // Replaces the time set by SetUp. From 23:59:30, the 40 seconds below lead to 00:00:10 on the
    // next day.
    clock_set(host->clock, 2026, 12, 20, 23, 59, 30);
    keys("?");
    advance_ms(40000);
    keys("?");
    run();
    EXPECT_EQ(cells(25, 2, 11), "21-12-2026");
    EXPECT_EQ(cells(25, 75, 79), "00:00");
}

// Guards against a clock set by hand (or by NTP, or a resume) showing the old
// time until the old minute would have turned: the wait wakes at the step.
TEST_F(ProgramTest, AStepOfTheWallClockIsSeenAtOnce) {
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    // The wall clock jumps from 10:20 to 10:50 with no key or byte after it, so the step itself
    // has to bring the redraw.
    wall_step(30 * 60000);
    run();
    EXPECT_EQ(script.wakes.back(), WakeReason::source);
    EXPECT_EQ(cells(25, 75, 79), "10:50");
    EXPECT_EQ(cells(4, 73, 77), "10:20") << "quiet for more than 15 minutes now: expired";
    // A step back by exactly one day leaves the time at 10:50 and changes only the date. It shows
    // that the date is redrawn even when the minute looks the same.
    wall_step(-24 * 3600000LL);
    run_more();
    EXPECT_EQ(cells(25, 2, 11), "19-12-2026");
    EXPECT_EQ(cells(25, 75, 79), "10:50");
}

TEST_F(ProgramTest, LongerCounterLeavesNoDigitBehindWhenTheSlotIsReused) {
    // N(S) runs 0 to 7 over and over, so the frames are in sequence and the collision count stays
    // 000 while the counter grows to four digits.
    for (int n = 0; n < 1000; ++n) bytes(i_frame(N0CALL, N1CALL_5, n % 8, 0));
    // The DISC makes slot 0 the inactive link. Together with the minute that passes below, this
    // makes it the one to leave when NEW arrives, rather than one of the nine B links.
    bytes(kiss(ax25_frame(N0CALL, N1CALL_5, 0x43)));
    for (int n = 1; n < 10; ++n) bytes(i_frame({"B" + std::to_string(n), 0}, N1CALL_5, 0, 0));
    advance_minutes(1);
    bytes(i_frame({"NEW", 0}, N1CALL_5, 0, 0));
    advance_ms(BUSY_LOG_SYNC_MS);
    run();
    EXPECT_EQ(cells(4, 2, 26), "0: NEW      <==>N1CALL-5 ");
    // A digit left behind by 1000 would stand just after 001, so the blanks behind the number are
    // compared too.
    EXPECT_EQ(cells(4, 43, 53), "001        ");
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_NE(log_lines()[0].find("  1000  1000<->000  000  "), std::string::npos);
}

TEST_F(ProgramTest, DigitShowsLinkInformationAndF5BringsTheMenuBack) {
    bytes(kiss(ax25_frame(N0CALL, N1CALL_5, i_control(0, 0), 0xF0, "x",
                          {{"WIDE1", 1}, {"IR0AB", 0}, {"IR0CD", 2}})));
    bytes(i_frame(N1CALL_5, N0CALL, 0, 1));
    keys("0");
    run();
    EXPECT_EQ(cells(18, 46, 79), "N0CALL    ha inviato   1 I        ");
    EXPECT_EQ(cells(19, 46, 79), "N1CALL-5  ha inviato   1 I        ");
    // The first digipeater stands on the line of the connection and the other two on the next row.
    // SSID 0 is left out, as in IR0AB, while 1 and 2 are shown.
    EXPECT_EQ(cells(20, 45, 79), "connessione: via WIDE1 -1          ");
    EXPECT_EQ(cells(21, 40, 60), " IR0AB     IR0CD -2  ");
    EXPECT_EQ(cells(23, 49, 70), "Battere F5 per il menu");
    keys(extended(SCAN_F5));
    run_more();
    EXPECT_EQ(cells(17, 43, 61), "(n) info sul link n");
}

TEST_F(ProgramTest, DigitsOfUnusedSlotsAndCapitalsDoNothing) {
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    // The only link is in slot 0, so 5 names an empty slot. The commands are the small letters: a
    // capital S or E must not open an exit question, nor a capital C turn capture on.
    keys("5SCE");
    run();
    EXPECT_FALSE(ended);
    EXPECT_EQ(cells(17, 43, 61), "(n) info sul link n");
    EXPECT_EQ(cells(18, 57, 59), "OFF");
}

TEST_F(ProgramTest, CaptureKeyFlipsTheMenuState) {
    keys("c");
    run();
    EXPECT_EQ(cells(18, 43, 59), "(C)apture     ON ");
    // The flag is checked beside the screen, so that the menu cannot say ON while the program's
    // state says otherwise.
    EXPECT_EQ(monitor->flags.capture_on, 1);
}

// One way of answering the exit questions. The first key chooses saving (s) or discarding (e), the
// second confirms with a small s, and the third decides the TNC's mode. Any other second key
// cancels and brings the menu back.
struct ExitCase {
    const char* title;
    std::string keys;
    bool ends;
    bool table_in_log;
    // The KISS command 0xFF between two FENDs, which takes the TNC out of KISS mode, or empty when
    // the TNC is left as it is.
    std::string sent_to_tnc;
};

// Listed by its title, not its raw bytes.
void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.title; }

// What the program sends comes back on a pty's master.
class ExitPromptTest : public ProgramTest, public ::testing::WithParamInterface<ExitCase> {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // Must be set before run(), which prepares the line from the script.
        script.line_kind = LineKind::tty;
    }
};

TEST_P(ExitPromptTest, AnswersDecideWhatIsSavedAndSent) {
    const ExitCase& c = GetParam();
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    keys(c.keys);
    run();
    EXPECT_EQ(ended, c.ends);
    EXPECT_EQ(script.sent_to_tnc, c.sent_to_tnc);
    // The one frame above gives one link, so a saved table is one line. A discarded table, or an
    // exit that was cancelled, leaves only the header.
    EXPECT_EQ(log_lines().size(), c.table_in_log ? 1u : 0u);
    if (c.ends) {
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(row(4).find_first_not_of(' '), std::string::npos) << "screen cleared";
    } else {
        EXPECT_EQ(cells(17, 43, 61), "(n) info sul link n");
    }
}

// In the extended key case, s opens the question and the zero byte cancels it. The scan code 0x73
// is then read as the letter s and opens the question anew, and s and k answer it. The length 3
// keeps the zero byte in the string.
INSTANTIATE_TEST_SUITE_P(Keys, ExitPromptTest,
                         ::testing::Values(ExitCase{"SaveAndNormalMode", "ssn", true, true, "\xC0\xFF\xC0"},
                                           ExitCase{"SaveAndStayInKiss", "ssk", true, true, ""},
                                           ExitCase{"CapitalNStaysInKiss", "ssN", true, true, ""},
                                           ExitCase{"DiscardAndNormalMode", "esn", true, false,
                                                    "\xC0\xFF\xC0"},
                                           ExitCase{"CapitalSCancels", "sS", false, false, ""},
                                           ExitCase{"ExtendedKeyCancelsAndItsScanCodeIsACommand",
                                                    std::string("s\0\x73", 3) + "sk", true, true, ""},
                                           ExitCase{"OtherKeyCancelsDiscard", "ex", false, false, ""}),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(ProgramTest, ExitPromptShowsItsQuestionInTheMenuWindow) {
    keys("e");
    run();
    EXPECT_EQ(cells(19, 39, 78), "Esco senza salvare il log attuale (S/N)?");
}

TEST_F(ProgramTest, KissQuestionFollowsTheExitAnswer) {
    keys("es");
    run();
    EXPECT_EQ(cells(19, 39, 70), "Lascio  il  TNC in KISS mode (K)");
    EXPECT_EQ(cells(21, 39, 75), "o lo riporto in modo normale (N) ?   ");
}

TEST_F(ProgramTest, UnknownControlEndsOnTheDecodingErrorScreenAndKeepsTheTable) {
    // Puts a link in the table, so that the log can show it was saved although no exit question
    // was answered.
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    bytes(kiss(ax25_frame(N0CALL, N1CALL_5, 0xC3)));
    run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 1) << "an abnormal end is no success (a service restarts on it)";
    EXPECT_TRUE(end.keep_screen);
    EXPECT_EQ(cells(10, 1, 23), "ERRORI DI DECODIFICA...");
    EXPECT_EQ(cells(17, 1, 12), "Controllare.");
    EXPECT_EQ(wherey(host->screen), 22);
    EXPECT_EQ(log_lines().size(), 1u);
    EXPECT_TRUE(script.sent_to_tnc.empty());
}

TEST_F(ProgramTest, AX25Version2FramesAreShownAndLeaveTheTableAlone) {
    bytes(kiss(ax25_frame(N0CALL, N1CALL_5, 0x6F)));             // SABME
    bytes(kiss(ax25_frame(N0CALL, N1CALL_5, 0xAF)));             // XID
    bytes(kiss(ax25_frame(N0CALL, N1CALL_5, 0xE3)));             // TEST
    // The argument that is otherwise the PID carries the second control byte here: 2 << 1 is N(R)
    // 2 with the P/F bit clear.
    bytes(kiss(ax25_frame(N0CALL, N1CALL_5, 0x0D, 2 << 1)));   // SREJ N(R) 2, two bytes after the SABME
    run();
    ASSERT_FALSE(ended);
    EXPECT_EQ(monitor->links.link_count, 0);
    EXPECT_EQ(cells(19, 2, 35).substr(0, 30), " N0CALL   ->N1CALL-5   U SABME");
    EXPECT_EQ(cells(20, 2, 30), " N0CALL   ->N1CALL-5   U  XID");
    EXPECT_EQ(cells(21, 2, 30), " N0CALL   ->N1CALL-5   U TEST");
    EXPECT_EQ(cells(22, 2, 34), " N0CALL   ->N1CALL-5   S SREJ   2");
}

// A modulo-128 I frame: N(S) in the first control byte, N(R) and P in the second, then the PID.
std::string i_frame_128(Station from, Station to, int ns, int nr, bool poll = false) {
    std::string frame = ax25_frame(from, to, static_cast<std::uint8_t>(ns << 1));
    frame += static_cast<char>((nr << 1) | (poll ? 1 : 0));
    return kiss(frame + "\xF0" + "data");
}

TEST_F(ProgramTest, ConnectionOpenedWithSabmeIsReadModulo128UntilItsDisc) {
    bytes(kiss(ax25_frame(N0CALL, N1CALL_5, 0x7F)));  // SABME P
    bytes(kiss(ax25_frame(N1CALL_5, N0CALL, 0x73)));  // UA F
    // N(R) 102 and 103 with P make second bytes 0xCC and 0xCF, the IP and NET/ROM PIDs.
    for (int ns = 0; ns < 12; ++ns) bytes(i_frame_128(N0CALL, N1CALL_5, ns, 102 + ns % 2, ns % 2 == 1));
    bytes(kiss(ax25_frame(N1CALL_5, N0CALL, 0x01, 12 << 1)));    // RR N(R) 12
    bytes(kiss(ax25_frame(N1CALL_5, N0CALL, 0x0D, 5 << 1)));     // SREJ N(R) 5
    bytes(i_frame_128(N1CALL_5, N0CALL, 127, 11));
    run();
    EXPECT_EQ(cells(4, 30, 35), " AX-25") << "the second control byte is no PID";
    // The counter adds both directions: twelve frames from N0CALL and one from N1CALL-5.
    EXPECT_EQ(cells(4, 43, 45), "013");
    EXPECT_EQ(cells(4, 54, 56), "000") << "8 follows 7 modulo 128";
    EXPECT_EQ(cells(19, 2, 35), " N0CALL   ->N1CALL-5   I   11 103 ");
    EXPECT_EQ(cells(20, 2, 35), " N1CALL-5 ->N0CALL     S   RR  12 ");
    EXPECT_EQ(cells(21, 2, 35), " N1CALL-5 ->N0CALL     S SREJ   5 ");
    EXPECT_EQ(cells(22, 2, 35), " N1CALL-5 ->N0CALL     I  127  11 ");
    // Read modulo 8, the last number would be 3. The 127 of the other station is kept apart from
    // side A.
    EXPECT_EQ(monitor->links.slots[0].last_ns_a, 11);

    // After the DISC the same pair is read modulo 8 again.
    bytes(kiss(ax25_frame(N1CALL_5, N0CALL, 0x53)));
    // 0x24 is N(S) 2 and N(R) 1 modulo 8, with 0xF0 as the PID. Still read modulo 128 it would
    // show N(S) 18 and N(R) 120.
    bytes(kiss(ax25_frame(N1CALL_5, N0CALL, 0x24, 0xF0, "x")));
    run_more();
    EXPECT_EQ(cells(22, 2, 35), " N1CALL-5 ->N0CALL     I      2 1 ");
}

TEST_F(ProgramTest, DigipeatedCopiesAreShownButNotCounted) {
    const Station from{"IW0ABC", 0}, to{"IR0BBS", 0};
    for (int ns = 0; ns < 4; ++ns) {
        const std::string direct = ax25_frame(from, to, i_control(ns, 0), 0xF0, "text", {{"IR0DIG", 0}});
        std::string repeated = direct;
        // Byte 20 is the digipeater's SSID byte, the last of three addresses of seven bytes. The H
        // bit says that the digipeater has sent the frame on, and is all that tells the copy from
        // the direct frame.
        repeated[20] = static_cast<char>(repeated[20] | 0x80);  // the digipeater's H bit
        bytes(kiss(direct) + kiss(repeated));
    }
    run();
    EXPECT_EQ(monitor->frames_decoded, 8u);
    EXPECT_EQ(cells(4, 43, 45), "004");
    EXPECT_EQ(cells(4, 54, 56), "000");
    EXPECT_EQ(cells(21, 2, 35), " IW0ABC   ->IR0BBS     I      3 0 ");
    EXPECT_EQ(cells(22, 2, 35), " IW0ABC   ->IR0BBS     I      3 0 ") << "the copy is shown";

    // The station sends N(S) 3 again: a collision, heard direct; its copy again counts nothing.
    const std::string again = ax25_frame(from, to, i_control(3, 0), 0xF0, "text", {{"IR0DIG", 0}});
    std::string again_repeated = again;
    again_repeated[20] = static_cast<char>(again_repeated[20] | 0x80);
    // The direct frame raises the counter from 4 to 5 and the collisions from 0 to 1. A copy
    // counted as well would give 006 and 002.
    bytes(kiss(again) + kiss(again_repeated));
    run_more();
    EXPECT_EQ(cells(4, 43, 45), "005");
    EXPECT_EQ(cells(4, 54, 56), "001");
}

TEST_F(ProgramTest, StationSendingToItselfCountsOnSideAOnly) {
    // With equal call signs a frame matches both sides of the link. The count must be 3 on side A
    // and 0 on side B, not 3 on both.
    const Station self{"IW0ABC", 0};
    for (int ns = 0; ns < 3; ++ns)
        bytes(kiss(ax25_frame(self, self, i_control(ns, 0), 0xF0, "test", {{"IR0DIG", 0}})));
    keys("0");
    run();
    EXPECT_EQ(cells(4, 5, 26), "IW0ABC   <==>IW0ABC   ");
    EXPECT_EQ(cells(4, 43, 45), "003");
    EXPECT_EQ(cells(4, 54, 56), "000");
    EXPECT_EQ(cells(18, 46, 79), "IW0ABC    ha inviato   3 I        ");
    EXPECT_EQ(cells(19, 46, 79), "IW0ABC    ha inviato   0 I        ");
}

TEST_F(ProgramTest, TheLinkPushedOutIsTheOneQuietTheLongest) {
    // Starts ten seconds before the minute turns, so that SRC10 falls in the same minute as the
    // first ten and SRC11 in the next. Whole minutes could not tell SRC10 from the older links.
    clock_set(host->clock, 2026, 12, 20, 10, 20, 50);
    for (int n = 0; n < 10; ++n) bytes(i_frame({"SRC" + std::to_string(n), 0}, N1CALL_5, 0, 0));
    advance_ms(5000);  // 10:20:55
    bytes(i_frame({"SRC10", 0}, N1CALL_5, 0, 0));
    advance_ms(7000);  // 10:21:02
    // SRC10 sits in slot 0, where SRC0 was, but has been quiet for 7 seconds only. SRC1 has been
    // quiet for 12, so SRC11 takes slot 1, which is row 5.
    bytes(i_frame({"SRC11", 0}, N1CALL_5, 0, 0));
    advance_ms(BUSY_LOG_SYNC_MS);
    run();
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 9), "SRC0     ");
    EXPECT_EQ(lines[1].substr(0, 9), "SRC1     ") << "SRC10, seconds old, stays";
    EXPECT_EQ(cells(4, 5, 13), "SRC10    ");
    EXPECT_EQ(cells(5, 5, 13), "SRC11    ");
}

TEST_F(ProgramTest, KissPortOptionKeepsOnlyThatPortsFrames) {
    options.kiss_port = 1;
    bytes(kiss(ax25_frame(N0CALL, N1CALL_5, i_control(0, 0), 0xF0, "port 0"), 0x00));
    // The high half of the KISS command byte is the port: 0x10 is port 1, and 0xF0 below is port
    // 15.
    bytes(kiss(ax25_frame({"PORT1", 0}, N1CALL_5, i_control(0, 0), 0xF0, "port 1"), 0x10));
    bytes(kiss(ax25_frame({"PORT2", 0}, N1CALL_5, i_control(0, 0), 0xF0, "port 2"), 0x20));
    bytes(kiss(ax25_frame({"PORT15", 0}, N1CALL_5, i_control(0, 0), 0xF0, "port 15"), 0xF0));
    run();
    EXPECT_EQ(monitor->frames_decoded, 1u);
    EXPECT_EQ(monitor->drops.other_port, 3u);
    // Frames of other ports are dropped before they reach the table, so their stations open no
    // link.
    EXPECT_EQ(monitor->links.link_count, 1);
    EXPECT_EQ(cells(4, 5, 13), "PORT1    ");
    EXPECT_EQ(cells(22, 2, 13), " PORT1    ->");
}

TEST_F(ProgramTest, EveryPortIsShownWithoutTheKissPortOption) {
    for (int port = 0; port < 16; ++port)
        bytes(kiss(ax25_frame({"P" + std::to_string(port), 0}, N1CALL_5, 0x03, 0xF0, "x"),
                   static_cast<std::uint8_t>(port << 4)));
    run();
    EXPECT_EQ(monitor->frames_decoded, 16u);
    EXPECT_EQ(monitor->drops.other_port, 0u);
}

TEST_F(ProgramTest, SpeedNotAcceptedIsNamedOnRow25ForAFewSeconds) {
    options.line_speed = 14400;
    options.speed_text = "14400";
    keys("?");
    run();
    EXPECT_EQ(monitor->options.line_speed, 1200);
    const std::string notice = "Velocita' 14400 non valida: uso 1200";
    EXPECT_NE(row(25).find(notice), std::string::npos) << row(25);
    advance_ms(START_NOTICE_MS - 100);
    keys("?");
    run_more();
    EXPECT_NE(row(25).find(notice), std::string::npos) << "still there: " << row(25);
    // Completes START_NOTICE_MS exactly. The notice goes at that moment, while the clock at the
    // right of the row stays.
    advance_ms(100);
    keys("?");
    run_more();
    EXPECT_EQ(cells(25, 14, 72), std::string(59, ' '));
    EXPECT_EQ(cells(25, 75, 79), "10:20");
}

TEST_F(ProgramTest, AcceptedSpeedSaysNothing) {
    options.line_speed = 115200;
    options.speed_text = "115200";
    keys("?");
    run();
    EXPECT_EQ(monitor->options.line_speed, 115200);
    EXPECT_EQ(cells(25, 14, 72), std::string(59, ' '));
}

TEST_F(ProgramTest, ShellThatCannotStartWaitsForF1AndGivesTheScreenBack) {
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    keys("d");
    // Not F1, so the program goes on waiting. Only the F1 below returns to the screen that was
    // there before.
    keys("x");
    keys(extended(SCAN_F1));
    run();
    EXPECT_EQ(script.shell_runs, 1);
    EXPECT_EQ(cells(4, 2, 26), "0: N0CALL   <==>N1CALL-5 ");
    EXPECT_EQ(cells(17, 43, 61), "(n) info sul link n");
}

TEST_F(ProgramTest, ShellNotFoundMessageRepeatsForEveryOtherKey) {
    keys("d");
    keys("x");
    run();
    EXPECT_EQ(cells(1, 1, 38), "Batti <exit> per tornare a TALVEX.....");
    const std::string message = host_shell_path() + " non trovato.";
    EXPECT_EQ(row(4).substr(0, message.size()), message);
    EXPECT_EQ(row(6), std::string("Premere F1 per proseguire") + std::string(55, ' '));
    // The x brings the message a second time, four rows below the first.
    EXPECT_EQ(row(8).substr(0, message.size()), message);
}

TEST_F(ProgramTest, ShellRoundTripBringsTheSameScreenBack) {
    // A result of 0 stands for a shell that ran, so the program comes back without asking for F1.
    script.shell_result = 0;
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    // Opens the link panel first, so the comparison covers a screen other than the one drawn at
    // the start.
    keys("0");
    run();
    ScreenSave before;
    gettext(host->screen, before);
    keys("d");
    run_more();
    ScreenSave after;
    gettext(host->screen, after);
    EXPECT_EQ(script.shell_runs, 1);
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
}

TEST_F(ProgramTest, LogIsCreatedWithItsHeaderAtStart) {
    run();
    const std::string text = log_text();
    // Searching backwards from position 0 can match only there, so this asks whether the log
    // begins with the text.
    EXPECT_EQ(text.rfind("Questo file, generato da TALVEX.EXE, contiene per ogni riga, nell'ordine, le "
                         "seguenti informazioni:\n\n",
                         0),
              0u);
    // log_lines() looks for these three line ends to find where the header stops.
    EXPECT_TRUE(text.ends_with("Ora e data termine invio pacchetti I sul link.\n\n\n"));
}

TEST_F(ProgramTest, LogThatCannotBeOpenedEndsTheStartWithItsNameAndReason) {
    // SetUp creates the folder but not this one inside it, so the log cannot be created and the
    // start ends before any step is played.
    log_path = folder.string() + "/missing/";
    run();
    ASSERT_TRUE(ended);
    EXPECT_NE(end.status, 0);
    EXPECT_NE(end.message.find(folder.string() + "/missing/log.pkt"), std::string::npos) << end.message;
    EXPECT_NE(end.message.find("No such file or directory"), std::string::npos) << end.message;
}

}  // namespace
}  // namespace talvex::testing
