// Capture, the analysis viewer and the introduction pages in the whole
// program, on the scripted line, keyboard and clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "control/program_fixture.h"

#if !defined(__SANITIZE_ADDRESS__)
namespace {
int capture_blocks_to_fail = 0;  // the next this-many nothrow array allocations (capture copies) fail
}  // namespace

// The sanitizers bring their own allocator; this replacement is for the plain build only.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    // The count drops by one at each refusal, so a value of 1 fails a single allocation and lets
    // the next through. The replacement serves the whole test program, not capture alone, so a
    // test sets it just before the frame that is to fail and puts it back to 0 after.
    if (capture_blocks_to_fail > 0) {
        --capture_blocks_to_fail;
        return nullptr;
    }
    // malloc(0) may return null, which a caller would read as a full heap, so an empty request
    // asks for one byte.
    return std::malloc(size == 0 ? 1 : size);
}
#endif

namespace talvex::testing {
namespace {

const Station N0CALL{"N0CALL", 0};
const Station N1CALL_5{"N1CALL", 5};
const Station N2CALL{"N2CALL", 0};

const std::string UP = extended(0x48);
const std::string DOWN = extended(0x50);
const std::string F3 = extended(0x3D);
const std::string F5 = extended(0x3F);

// A UI frame whose information says which one it is.
std::string numbered_ui(int n) { return kiss(ax25_frame(N0CALL, N1CALL_5, 0x03, 0xF0, "n" + std::to_string(n))); }

// The frame as the store holds it: FEND, command, the unescaped frame, FEND.
std::string held(const std::string& ax25) { return std::string("\xC0\x00", 2) + ax25 + "\xC0"; }

// Built from the stored length and not from a terminator: a held frame can contain zero bytes, and
// in a data frame the second byte already is one.
std::string entry_text(const CaptureEntry& entry) {
    return std::string(reinterpret_cast<const char*>(entry.bytes.get()), entry.length);
}

class CaptureProgram : public ProgramTest {
protected:
    std::string menu_state() const { return cells(18, 57, 59); }
    // The first 25 characters end at the colon, as in "PACCHETTO N.0001 DI 0003:", so a comparison
    // covers the frame number and the total but not the stations after them.
    std::string header() const { return row(1).substr(0, 25); }
};

// The numbers count from 0, so the 250 frames that fit are n0 to n249. Frames n250 and n251 each
// find the store full and switch capture off, the second after 'c' has switched it on again. Both
// are still decoded, which gives 250 + 1 + 1 = 252.
TEST_F(CaptureProgram, The250thFrameIsStoredThe251stSwitchesCaptureOffAndOnAgainWhileFullOffAgain) {
    keys("c");
    for (int n = 0; n < CAPTURE_SLOTS; ++n) bytes(numbered_ui(n));
    run();
    EXPECT_EQ(monitor->capture.count, CAPTURE_SLOTS);
    EXPECT_EQ(menu_state(), "ON ") << "the 250th frame leaves capture on";
    bytes(numbered_ui(250));
    run_more();
    EXPECT_EQ(menu_state(), "OFF");
    EXPECT_EQ(monitor->flags.capture_on, 0);
    keys("c");
    run_more();
    EXPECT_EQ(menu_state(), "ON ");
    bytes(numbered_ui(251));
    run_more();
    EXPECT_EQ(menu_state(), "OFF");
    EXPECT_EQ(monitor->capture.count, CAPTURE_SLOTS);
    EXPECT_EQ(monitor->frames_decoded, 252u) << "frames the store had no room for are still decoded";
    const CaptureEntry& last = monitor->capture.entries[CAPTURE_SLOTS - 1];
    EXPECT_EQ(entry_text(last), held(ax25_frame(N0CALL, N1CALL_5, 0x03, 0xF0, "n249")));
}

TEST_F(CaptureProgram, EveryCollectedFrameIsCapturedUnescapedThoseTheDecoderDropsIncluded) {
    // The literal is split because b and c are hex digits and would be read as part of the escape
    // before them. C0 and DB are the two bytes KISS escapes on the line, so the stored copy shows
    // that each came back as one byte.
    const std::string escaped_info = std::string("a\xC0" "b\xDB" "c", 5);
    const std::string i_frame_bytes = ax25_frame(N0CALL, N1CALL_5, i_control(1, 2), 0xF0, escaped_info);
    std::string no_end = ax25_frame(N0CALL, N1CALL_5, 0x03, 0xF0);
    // In AX.25 bytes 0 to 6 are the destination and 7 to 13 the source; the low bit of an
    // address's last byte says that no further address follows.
    no_end[13] = static_cast<char>(no_end[13] & ~1);  // the source not marked last, nothing after it
    no_end.resize(14);
    keys("c");
    bytes(kiss(i_frame_bytes));
    bytes(kiss(ax25_frame(N1CALL_5, N0CALL, 0x21)));  // RR
    bytes(kiss(no_end));
    bytes(kiss(ax25_frame(N0CALL, N1CALL_5, 0x03, 0xF0, "x"), 0x01));  // not a data frame
    run();
    ASSERT_EQ(monitor->capture.count, 4);
    EXPECT_EQ(entry_text(monitor->capture.entries[0]), held(i_frame_bytes));
    EXPECT_EQ(entry_text(monitor->capture.entries[1]), held(ax25_frame(N1CALL_5, N0CALL, 0x21)));
    EXPECT_EQ(entry_text(monitor->capture.entries[2]), held(no_end));
    EXPECT_EQ(monitor->capture.entries[3].bytes[1], 0x01);
    EXPECT_EQ(monitor->frames_decoded, 2u);
}

TEST_F(CaptureProgram, WithCaptureOffNothingIsStoredAndAWithNothingCapturedDoesNothing) {
    for (int n = 0; n < 3; ++n) bytes(numbered_ui(n));
    run();
    const std::string before = row(1) + row(17) + row(22);
    keys("a");
    run_more();
    EXPECT_EQ(monitor->capture.count, 0);
    EXPECT_EQ(monitor->mode, ScreenMode::main_screen);
    EXPECT_EQ(row(1) + row(17) + row(22), before);
}

TEST_F(CaptureProgram, AFrameTheHeapCannotHoldSwitchesCaptureOffAndTheEarlierOnesStayViewable) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' allocator cannot be replaced";
#else
    keys("c");
    bytes(numbered_ui(0));
    bytes(numbered_ui(1));
    run();
    // Set between the two runs: the script's steps are worked off in run(), so setting it before
    // the first would fail the copy of n0 instead of n2.
    capture_blocks_to_fail = 1;
    bytes(numbered_ui(2));
    run_more();
    capture_blocks_to_fail = 0;
    EXPECT_EQ(menu_state(), "OFF");
    EXPECT_EQ(monitor->capture.count, 2);
    EXPECT_EQ(monitor->frames_decoded, 3u);
    keys("a" + DOWN);
    run_more();
    EXPECT_EQ(monitor->mode, ScreenMode::viewer);
    EXPECT_EQ(header(), "PACCHETTO N.0002 DI 0002:");
    EXPECT_EQ(cells(9, 61, 62), "n1");
#endif
}

TEST_F(CaptureProgram, ViewerMovesThroughTheFramesAndF5LeavesWithTheMainScreenRenewed) {
    keys("c");
    for (int n = 0; n < 3; ++n) bytes(numbered_ui(n));
    keys("a");
    run();
    EXPECT_EQ(monitor->mode, ScreenMode::viewer);
    EXPECT_EQ(row(1).substr(0, 55), "PACCHETTO N.0001 DI 0003:   N0CALL   =>N1CALL-5  U   UI");
    EXPECT_EQ(cells(25, 1, 9), "\x18-Prec.  ");
    struct Step {
        std::string keys;
        const char* header;
    };
    // Each step goes on from the frame the one before left. UP on frame 1 and DOWN on frame 3 stay
    // put. G goes to the first frame and O to the last; H is character 0x48, the code UP is made
    // from, and moves from 3 back to 2. The last step's keys mean nothing to the viewer and leave
    // it on 2.
    for (const Step& step : {Step{UP, "PACCHETTO N.0001 DI 0003:"}, Step{DOWN + DOWN, "PACCHETTO N.0003 DI 0003:"},
                             Step{DOWN, "PACCHETTO N.0003 DI 0003:"}, Step{"G", "PACCHETTO N.0001 DI 0003:"},
                             Step{"O", "PACCHETTO N.0003 DI 0003:"}, Step{"H", "PACCHETTO N.0002 DI 0003:"},
                             Step{"x" + extended(0x44), "PACCHETTO N.0002 DI 0003:"}}) {
        keys(step.keys);
        run_more();
        EXPECT_EQ(header(), step.header);
    }
    keys(F5);
    run_more();
    EXPECT_EQ(monitor->mode, ScreenMode::main_screen);
    EXPECT_EQ(cells(17, 43, 61), "(n) info sul link n");
    for (int r = 18; r <= 22; ++r) EXPECT_EQ(cells(r, 2, 35), std::string(34, ' ')) << "packet row " << r;
    EXPECT_EQ(cells(2, 14, 17), "LINK");
    EXPECT_EQ(monitor->capture.count, 3) << "F5 keeps the copies";
    keys("a");
    run_more();
    EXPECT_EQ(header(), "PACCHETTO N.0001 DI 0003:") << "the next 'a' starts at frame 1";
}

TEST_F(CaptureProgram, F3ReleasesEveryCopyThenADoesNothingAndTheNextFrameGoesIntoEntryZero) {
    keys("c");
    for (int n = 0; n < 3; ++n) bytes(numbered_ui(n));
    keys("a" + DOWN);
    keys(F3);
    run();
    EXPECT_EQ(monitor->mode, ScreenMode::main_screen);
    EXPECT_EQ(monitor->capture.count, 0);
    EXPECT_EQ(menu_state(), "ON ") << "F3 leaves capture as it was";
    keys("a");
    run_more();
    EXPECT_EQ(monitor->mode, ScreenMode::main_screen);
    // Capture is still on, so this frame is stored at once, in entry 0 since the count went back
    // to 0.
    bytes(numbered_ui(7));
    run_more();
    ASSERT_EQ(monitor->capture.count, 1);
    EXPECT_EQ(entry_text(monitor->capture.entries[0]), held(ax25_frame(N0CALL, N1CALL_5, 0x03, 0xF0, "n7")));
}

// '=' is character 0x3D and '?' is 0x3F, the codes F3 and F5 are built from, so the viewer takes
// the typed character for the function key. '?' comes first because it keeps the copy that the
// second 'a' needs.
TEST_F(CaptureProgram, TypedEqualsAndQuestionMarkActAsF3AndF5) {
    keys("c");
    bytes(numbered_ui(0));
    keys("a?");
    run();
    EXPECT_EQ(monitor->mode, ScreenMode::main_screen);
    EXPECT_EQ(monitor->capture.count, 1);
    keys("a=");
    run_more();
    EXPECT_EQ(monitor->mode, ScreenMode::main_screen);
    EXPECT_EQ(monitor->capture.count, 0);
}

// The viewer is open on frame 2 of 2 at 10:20:00; a frame waits from then on.
class HandBack : public CaptureProgram {
protected:
    // The steps are only queued here; the caller adds the waiting time and calls run().
    // start_second matters because the seconds are counted from last_suspend_time, which starts at
    // zero: from 0 the viewer keeps the screen for a while, from 45 it hands back at once.
    void open_viewer_with_a_frame_waiting(int start_second = 0) {
        clock_set(host->clock, 2026, 12, 20, 10, 20, start_second);
        keys("c");
        bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
        bytes(i_frame(N0CALL, N1CALL_5, 1, 0));
        keys("a" + DOWN);
        bytes(i_frame(N2CALL, N0CALL, 0, 0));  // a new link, heard while the viewer is open
    }
};

// The limit must be passed, not just reached: 30 - 0 is not more than 30, so the waiting frame
// stays undecoded.
TEST_F(HandBack, ThirtySecondsOnDoNotHandBack) {
    open_viewer_with_a_frame_waiting();
    advance_ms(30000);
    keys("x");  // wakes the viewer at second 30
    run();
    EXPECT_EQ(monitor->mode, ScreenMode::viewer);
    EXPECT_EQ(monitor->frames_decoded, 2u);
    EXPECT_EQ(header(), "PACCHETTO N.0002 DI 0002:");
}

TEST_F(HandBack, ThirtyOneSecondsOnTheFrameIsWorkedOffAndTheViewerComesBackOnTheSameFrame) {
    open_viewer_with_a_frame_waiting();
    advance_ms(31000);
    run();
    EXPECT_EQ(monitor->frames_decoded, 3u);
    EXPECT_EQ(monitor->links.link_count, 2) << "the frame was applied to the link table";
    EXPECT_EQ(monitor->mode, ScreenMode::viewer) << "the ring is empty, so the viewer is back";
    EXPECT_EQ(header(), "PACCHETTO N.0002 DI 0003:") << "same frame, the frame captured meanwhile counted";
    EXPECT_EQ(cells(25, 1, 9), "\x18-Prec.  ");
    EXPECT_EQ(monitor->viewer.last_suspend_time.second, 31);
    keys(F5);
    run_more();
    EXPECT_EQ(cells(5, 2, 26), "1: N2CALL   <==>N0CALL   ") << "the link row of the frame worked off is drawn";
    for (int r = 18; r <= 22; ++r) EXPECT_EQ(cells(r, 2, 35), std::string(34, ' ')) << "packet row " << r;
}

TEST_F(HandBack, LastSuspendTimeIsZeroAtStartSoASecondPast30HandsBackAtOnce) {
    open_viewer_with_a_frame_waiting(45);
    run();
    EXPECT_EQ(monitor->frames_decoded, 3u);
    EXPECT_EQ(header(), "PACCHETTO N.0002 DI 0003:");
    EXPECT_EQ(monitor->viewer.last_suspend_time.second, 45);
}

TEST_F(HandBack, TheRuleCountsPastTheMinute) {
    struct Case {
        std::int64_t wait_ms;  // after the hand-back at second 40, before the next frame is due
        bool hands_back;
    };
    // Counted from second 40, a wait of 30000 ms ends at second 10 of the next minute, 30 seconds
    // on, and the viewer stays. 31000 ms ends at second 11, 31 seconds on, and it hands back. A
    // plain 11 - 40 would be negative, so the count has to wrap at 60.
    for (const Case c : {Case{30000, false}, Case{31000, true}}) {
        SCOPED_TRACE(c.wait_ms);
        // Both cases share one fixture, so the script is emptied and rewound and the monitor
        // dropped; otherwise the second case would start with the first one's last_suspend_time
        // and frame count.
        script.steps.clear();
        script.next = 0;
        monitor.reset();
        open_viewer_with_a_frame_waiting(40);  // hands back at once at second 40
        advance_ms(20000);                     // second 0 of the next minute
        bytes(i_frame(N2CALL, N0CALL, 1, 0));
        advance_ms(c.wait_ms - 20000);
        keys("x");
        run();
        EXPECT_EQ(monitor->viewer.last_suspend_time.second, c.hands_back ? 11 : 40);
        EXPECT_EQ(monitor->frames_decoded, c.hands_back ? 4u : 3u);
        EXPECT_EQ(monitor->mode, ScreenMode::viewer);
    }
}

TEST_F(HandBack, AFrameHalfCollectedAtTheHandBackIsFinishedAfterTheViewerComesBack) {
    const std::string half_there = numbered_ui(4);
    clock_set(host->clock, 2026, 12, 20, 10, 20, 45);
    keys("c");
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    keys("a");
    bytes(i_frame(N2CALL, N0CALL, 0, 0) + half_there.substr(0, 12));  // hands back at once (second 45)
    // The viewer is back meanwhile, with the frame half read (and within the
    // stall limit: a frame silent for longer is given up wherever the program waits).
    advance_ms(1000);
    bytes(half_there.substr(12));
    // Second 45 plus 1 plus 31 is second 17 of the next minute, 32 seconds after the last
    // hand-back, so the rest of the frame is read then.
    advance_ms(31000);  // the next hand-back
    run();
    EXPECT_EQ(monitor->frames_decoded, 3u);
    EXPECT_EQ(monitor->drops.stalled, 0u) << "the wait in the viewer does not give the frame up";
    EXPECT_EQ(monitor->mode, ScreenMode::viewer);
    EXPECT_EQ(header(), "PACCHETTO N.0001 DI 0003:");
    EXPECT_EQ(entry_text(monitor->capture.entries[2]), held(ax25_frame(N0CALL, N1CALL_5, 0x03, 0xF0, "n4")));
}

class IntroProgram : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        show_intro = true;
    }
};

TEST_F(IntroProgram, F10LeavesWithStatus0BeforeTheLogIsOpened) {
    keys("x" + extended(0x51) + "x" + extended(0x44));
    run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(end.keep_screen);
    EXPECT_EQ(end.kept_rows, SCREEN_ROWS) << "page 2 stays whole on the terminal";
    EXPECT_FALSE(std::filesystem::exists(folder / "log.pkt"));
    EXPECT_EQ(cells(25, 24, 45), "F10 PER TORNARE AL DOS");
}

TEST_F(IntroProgram, F1StartsTheMonitorOnTheMainScreen) {
    // Q and ; are characters 0x51 and 0x3B, the codes the next test sends as extended keys, so the
    // typed characters work on these pages too.
    keys("Q;");
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    run();
    EXPECT_FALSE(ended);
    EXPECT_TRUE(std::filesystem::exists(folder / "log.pkt"));
    EXPECT_EQ(cells(4, 2, 26), "0: N0CALL   <==>N1CALL-5 ");
    EXPECT_EQ(cells(17, 43, 61), "(n) info sul link n");
}

TEST_F(IntroProgram, AStartErrorAfterF1EndsWithItsMessage) {
    // The empty last part leaves a trailing separator, so the path names a folder, and one that
    // does not exist. The log is opened only after the pages, so the error comes after F1.
    log_path = (folder / "missing" / "").string();
    keys(extended(0x51) + extended(0x3B));
    run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 1);
    EXPECT_NE(end.message.find("impossibile usare il file di log"), std::string::npos) << end.message;
}

// Guards against row 25 keeping the clock of the moment the viewer opened
// until the minute turned again.
TEST_F(ProgramTest, LeavingTheViewerDrawsTheClockAsItIsNow) {
    keys("c");
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    keys("a");
    // These minutes pass while the viewer covers the main screen. The clock started at 10:20, so
    // F3 has to draw 10:22 from a new reading.
    advance_minutes(2);
    keys(F3);
    run();
    EXPECT_EQ(cells(25, 75, 79), "10:22");
}

}  // namespace
}  // namespace talvex::testing
