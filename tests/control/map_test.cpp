// The network map in the running program, on the scripted host: opening it
// from the menu with each kind of presenter, following the table while it is
// up, flashes on deadlines that let frames through, and the way back.
#include <gtest/gtest.h>

#include <string>

#include "control/program_fixture.h"

namespace talvex::testing {
namespace {

// The link between N0CALL and N1CALL-5 opens each test here; IW2ABC joins one end of it where a
// test needs a third station.
const Station N0CALL{"N0CALL", 0};
const Station N1CALL_5{"N1CALL", 5};
const Station IW2ABC{"IW2ABC", 12};

// The AX.25 DISC control byte, 0x43, with the poll bit 0x10 set.
constexpr std::uint8_t DISC = 0x53;

class MapProgramTest : public ProgramTest {
protected:
    // The sources the monitor registers whatever the screen: the watch on steps of the clock.
    std::size_t sources_before_the_map() const {
        // Each source counts only if its index is not negative, so the sum follows what this run
        // registered. Tests compare it with host->sources.size(): equal means the map has left
        // nothing in the wait, one more means its window is in it.
        return (monitor->loop.clock_step_source >= 0 ? 1u : 0u) + (monitor->loop.line_source >= 0 ? 1u : 0u);
    }

    // Runs the program on a machine that has `presenter`; nothing is shown on
    // it. A window fails as `window_fails` says; the terminal draws sixel or not.
    void run_with(PresenterKind presenter, WindowFailure window_fails = WindowFailure::none,
                  bool terminal_draws_sixel = false) {
        // This local object hides the fixture's own options, so settings a test makes there do not
        // reach a run started here.
        Options options;
        options.show_intro = false;
        options.log_path = log_path.c_str();
        script_use(script);
        // Kept in the fixture rather than in a local string, because options.device points into
        // its characters and run_more() goes on with the same monitor after this method has
        // returned.
        device = script_prepare_line(script, folder.string());
        options.device = device.c_str();
        monitor = std::make_unique<Monitor>(*host, options);
        // The map's view of the machine is set by hand between building the monitor and running
        // it, since 'v' may already be among the scripted steps. With probing off, the result does
        // not hang on the desktop or terminal the tests happen to run in.
        monitor->map.probe_machine = false;
        monitor->map.machine_has = presenter;
        monitor->map.window_fails = window_fails;
        monitor->map.terminal_asked = true;
        monitor->map.terminal_draws_sixel = terminal_draws_sixel;
        // A program that ends by itself returns its end. A script that runs out first leaves
        // through ScriptEnded with the monitor still alive, so a test can look at its state, queue
        // more steps and call run_more().
        try {
            end = run_monitor(*monitor);
            ended = true;
        } catch (const ScriptEnded&) {
            ended = false;
        }
    }
    NetView& view() { return monitor->map.view; }
    // The name must be padded to nine characters as the directory holds it: "N0CALL   ", "N1CALL-5
    // ", while "IW2ABC-12" fills them. A station not on the map gives NOT_PLACED.
    std::uint16_t cell_of(const char* name) { return directory_find(view().directory, name); }
    std::string packet_window_row(int r) { return cells(r, 2, 35); }
};

// A map that cannot be shown: the text screen stays, frames are drawn as
// before, row 25 says why; a window the desktop cannot give falls back to
// sixel where the terminal draws it.
struct NoWindowCase {
    const char* name;  // what the machine is like
    PresenterKind machine_has;
    WindowFailure window_fails;
    bool terminal_draws_sixel;
    ScreenMode mode;     // after 'v'
    // Also picks the branch of the test: nullptr means the map must have opened, in sixel.
    const char* row_25;  // said after 'v', nullptr when the map opened
};

// The second and last rows differ only in whether the terminal draws sixel, which alone turns a
// refusal with its reason into an open map.
const NoWindowCase NO_WINDOW_CASES[] = {
    {"NoDesktopNoSixel", PresenterKind::none, WindowFailure::none, false, ScreenMode::main_screen,
     MAP_NO_SCREEN_TEXT},
    {"ADisplayThatDoesNotAnswer", PresenterKind::window, WindowFailure::no_desktop, false,
     ScreenMode::main_screen, MAP_NO_DESKTOP_TEXT},
    {"OnlyADriverThatShowsNoWindow", PresenterKind::window, WindowFailure::no_window_driver, false,
     ScreenMode::main_screen, MAP_NO_WINDOW_DRIVER_TEXT},
    {"NoSdl", PresenterKind::window, WindowFailure::no_library, false, ScreenMode::main_screen, MAP_NO_SDL_TEXT},
    {"ADisplayThatRefusesTheProgram", PresenterKind::window, WindowFailure::refused, false,
     ScreenMode::main_screen, MAP_REFUSED_TEXT},
    {"ADisplayThatDoesNotAnswerInASixelTerminal", PresenterKind::window, WindowFailure::no_desktop,
     true, ScreenMode::map, nullptr},
};

// Found by GoogleTest through the argument's namespace; without it a failure would list the struct
// as raw bytes.
void PrintTo(const NoWindowCase& c, std::ostream* out) { *out << c.name; }

class MapFallbackTest : public MapProgramTest, public ::testing::WithParamInterface<NoWindowCase> {};

TEST_P(MapFallbackTest, AMapThatCannotBeShownSaysWhyOrFallsBackToSixel) {
    const NoWindowCase& c = GetParam();
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    keys("v");
    // Comes after 'v', so its sequence number 1 on row 22 shows that frames are still decoded and
    // drawn once the map has been refused.
    bytes(i_frame(N0CALL, N1CALL_5, 1, 0));
    run_with(c.machine_has, c.window_fails, c.terminal_draws_sixel);
    EXPECT_EQ(monitor->mode, c.mode);
    // The checks further down are for a map that was refused and would not hold for one that is
    // up.
    if (c.row_25 == nullptr) {
        EXPECT_EQ(monitor->map.shown_by, PresenterKind::sixel);
        return;
    }
    EXPECT_FALSE(view().map.screen.graphics.open);
    EXPECT_EQ(host->sources.size(), sources_before_the_map()) << "no source of the map is left";
    EXPECT_NE(row(25).find(c.row_25), std::string::npos) << row(25);
    EXPECT_EQ(cells(22, 2, 35), " N0CALL   ->N1CALL-5   I      1 0 ") << "frames drawn as before";
    EXPECT_EQ(cells(17, 43, 61), "(n) info sul link n") << "the menu stays";
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Machines, MapFallbackTest, ::testing::ValuesIn(NO_WINDOW_CASES),
                         [](const ::testing::TestParamInfo<NoWindowCase>& info) { return info.param.name; });

TEST_F(MapProgramTest, AWindowShowsTheMapWhileTheTerminalKeepsTheMainScreen) {
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    bytes(i_frame(N1CALL_5, IW2ABC, 0, 0));
    keys("v");
    run_with(PresenterKind::window);
    ASSERT_EQ(monitor->mode, ScreenMode::map_window);
    EXPECT_EQ(host->sources.size(), sources_before_the_map() + 1) << "the window joins the one wait";
    EXPECT_NE(row(25).find(MAP_OPEN_TEXT), std::string::npos);
    EXPECT_EQ(cells(22, 2, 35), " N1CALL-5 ->IW2ABC-12  I      0 0 ") << "the main screen as it was";
    // Checked first and fatally: NOT_PLACED is no cell that already_linked could be asked about.
    ASSERT_NE(cell_of("IW2ABC-12"), NOT_PLACED);
    EXPECT_TRUE(already_linked(view().map, cell_of("N1CALL-5 "), cell_of("IW2ABC-12")))
        << "B-Y placed in line with A-B and drawn";
}

// Guards against the terminal standing still while the window is up (row 25
// and the clock of the moment the map opened, rows and packet window frozen).
TEST_F(MapProgramTest, TheMainScreenStaysLiveBesideTheWindowAndEscLeavesItAsItIs) {
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    keys("v");
    bytes(i_frame(N0CALL, N1CALL_5, 1, 0));
    bytes(i_frame(N0CALL, N1CALL_5, 2, 0));
    // The script's clock starts at 10:20, so row 25 must read 10:23.
    advance_minutes(3);
    keys("s");  // the menu's exit: on the map, no key of the map's
    run_with(PresenterKind::window);
    ASSERT_EQ(monitor->mode, ScreenMode::map_window);
    EXPECT_EQ(cells(4, 43, 45), "003") << "the link's row follows its frames";
    EXPECT_EQ(cells(22, 2, 35), " N0CALL   ->N1CALL-5   I      2 0 ") << "the packet window follows them";
    EXPECT_EQ(cells(25, 75, 79), "10:23") << "the clock runs";
    EXPECT_NE(row(25).find(MAP_OPEN_TEXT), std::string::npos);
    // Taken while the window is still up, to be compared with the same two rows after Esc.
    const std::string packet_lines = packet_window_row(21) + packet_window_row(22);
    keys("R");
    keys("\x1b");
    run_more();
    ASSERT_EQ(monitor->mode, ScreenMode::main_screen);
    EXPECT_EQ(host->sources.size(), sources_before_the_map()) << "no source of the map is left";
    EXPECT_FALSE(view().map.screen.graphics.open);
    EXPECT_EQ(row(25).find(MAP_OPEN_TEXT), std::string::npos);
    EXPECT_EQ(packet_window_row(21) + packet_window_row(22), packet_lines) << "the main screen left as it is";
    EXPECT_EQ(cells(4, 43, 45), "003");
}

// Guards against row 25 keeping the clock of the moment the map opened until the minute turned.
TEST_F(MapProgramTest, EscDrawsTheClockAsItIsNow) {
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    keys("v");
    // The two minutes pass between 'v' and Esc, so a clock kept from the opening would read 10:20
    // instead of 10:22.
    advance_minutes(2);
    keys("\x1b");
    run_with(PresenterKind::window);
    ASSERT_EQ(monitor->mode, ScreenMode::main_screen);
    EXPECT_EQ(cells(25, 75, 79), "10:22");
}

TEST_F(MapProgramTest, InASixelTerminalTheMapReplacesTheTextScreenUntilEsc) {
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    keys("v");
    run_with(PresenterKind::sixel);
    // Sixel pictures take the terminal itself, hence the mode map and not map_window, where the
    // text screen stays live beside the picture.
    ASSERT_EQ(monitor->mode, ScreenMode::map);
    EXPECT_EQ(row(25).find(MAP_OPEN_TEXT), std::string::npos) << "nothing to say on a screen not shown";
    keys("\x1b");
    run_more();
    EXPECT_EQ(monitor->mode, ScreenMode::main_screen);
}

TEST_F(MapProgramTest, ClosedLinksLeaveTheMapAndTheLastOneLeavesItEmpty) {
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    bytes(i_frame(N1CALL_5, IW2ABC, 0, 0));
    keys("v");
    // The DISC comes from the side that did not open the link: a pair is the same link whichever
    // station speaks. IW2ABC has no other link and goes, while N1CALL-5 stays for N0CALL.
    bytes(kiss(ax25_frame(IW2ABC, N1CALL_5, DISC)));
    run_with(PresenterKind::window);
    ASSERT_EQ(monitor->mode, ScreenMode::map_window);
    EXPECT_EQ(cell_of("IW2ABC-12"), NOT_PLACED);
    EXPECT_NE(cell_of("N1CALL-5 "), NOT_PLACED) << "it keeps its link to N0CALL";
    // Ends the last link, so both of its stations must go while the window stays open.
    bytes(kiss(ax25_frame(N0CALL, N1CALL_5, DISC)));
    run_more();
    EXPECT_EQ(cell_of("N0CALL   "), NOT_PLACED);
    EXPECT_EQ(cell_of("N1CALL-5 "), NOT_PLACED);
    EXPECT_EQ(monitor->mode, ScreenMode::map_window) << "rebuilt, empty but for the legend";
}

TEST_F(MapProgramTest, ANewLinkWhileTheMapIsUpComesOnIt) {
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    keys("v");
    bytes(i_frame(IW2ABC, N0CALL, 0, 0));
    run_with(PresenterKind::window);
    ASSERT_NE(cell_of("IW2ABC-12"), NOT_PLACED);
    // The pair is asked for with N0CALL first, although IW2ABC sent the frame.
    EXPECT_TRUE(already_linked(view().map, cell_of("N0CALL   "), cell_of("IW2ABC-12")));
}

TEST_F(MapProgramTest, ARebuildThatCannotOpenGraphicsGivesTheTextScreenBack) {
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    keys("v");
    run_with(PresenterKind::window);
    ASSERT_EQ(monitor->mode, ScreenMode::map_window);
    // The map is already open at this point, so the loss shows only when 'r' makes it open
    // graphics again.
    view().map.screen.graphics.adapter = GraphicsAdapter{};  // the presenter went away
    keys("r");
    run_more();
    EXPECT_EQ(monitor->mode, ScreenMode::main_screen);
    EXPECT_EQ(host->sources.size(), sources_before_the_map()) << "no source of the map is left";
    EXPECT_EQ(cells(4, 2, 26), "0: N0CALL   <==>N1CALL-5 ");
}

TEST_F(MapProgramTest, TheSendersFlashRunsOnDeadlinesAndEndsWithTheBoxAsDrawn) {
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    keys("v");
    run_with(PresenterKind::window);
    // A copy, not a reference: the flash changes these same pixels, and the copy is what they must
    // come back to.
    const std::vector<std::uint8_t> drawn = view().map.screen.graphics.frame.pixels;
    bytes(i_frame(N0CALL, N1CALL_5, 1, 0));
    run_more();
    EXPECT_NE(view().map.screen.graphics.frame.pixels, drawn) << "inverted at once";
    // Read after the first inversion has been presented, so the difference counts only the later
    // ones.
    const int presents = script.presents;
    // Six steps of 50 ms give the flash 300 ms to run out.
    for (int i = 0; i < 6; ++i) advance_ms(50);
    run_more();
    // Inverting twice restores a pixel, so the box matches the first drawing only if the
    // inversions came in pairs.
    EXPECT_EQ(view().map.screen.graphics.frame.pixels, drawn);
    EXPECT_TRUE(view().map.flashes.empty());
    EXPECT_GE(script.presents - presents, 5) << "presented after each inversion";
    int timer_wakes = 0;
    for (WakeReason reason : script.wakes) timer_wakes += reason == WakeReason::timer;
    EXPECT_GE(timer_wakes, 5) << "the one wait woke for each inversion";
}

TEST_F(MapProgramTest, AHundredFramesASecondWithTheMapUpAreAllCountedWithinASecond) {
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    keys("v");
    run_with(PresenterKind::window);
    ASSERT_EQ(monitor->mode, ScreenMode::map_window);
    // Read once the map is up, so the time measured covers the hundred frames and not the opening.
    const std::int64_t start = clock_monotonic_ms(host->clock);
    for (int i = 1; i <= 100; ++i) {
        // The stations take turns, N0CALL on odd i and N1CALL-5 on even, and i % 8 keeps the
        // number within the three bits of an AX.25 sequence number.
        bytes(i_frame(i % 2 ? N0CALL : N1CALL_5, i % 2 ? N1CALL_5 : N0CALL, i % 8, 0));
        advance_ms(10);
        // Steps are only queued until run_more() plays them, so this plays the first fifty frames
        // and their 500 ms before the rest are queued. The count is 51 with the frame sent before
        // 'v'; the 10 ms of slack is one step.
        if (i == 50) {
            run_more();
            EXPECT_EQ(monitor->frames_decoded, 51u) << "the first half counted as it came";
            EXPECT_LE(clock_monotonic_ms(host->clock) - start, 500 + 10);
        }
    }
    run_more();
    EXPECT_EQ(monitor->frames_decoded, 101u);
    EXPECT_LE(clock_monotonic_ms(host->clock) - start, 1000 + 10) << "no flash held the loop";
    EXPECT_EQ(monitor->mode, ScreenMode::map_window);
}

}  // namespace
}  // namespace talvex::testing
