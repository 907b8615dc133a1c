// The list of the stations heard ('h') in the whole program: what it shows,
// its paging, frames counted while it is up, and the main screen given back.
#include <gtest/gtest.h>
#include <signal.h>

#include <csignal>
#include <filesystem>
#include <fstream>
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
    EXPECT_EQ(row(1).substr(42), "3 stazioni   ultimo ascolto   pag. 1/1");
    EXPECT_EQ(row(2), "STAZIONE   FRAME     BYTE DALLE ALLE  PROTOC. VIA               TESTO           ");
    EXPECT_EQ(row(3), "N1CALL-5       1       21 10:22 10:22  AX-25                                    ");
    // The digipeater whose copy was heard is a station heard too, after its source.
    EXPECT_EQ(row(4), "WIDE1-1        0        0 10:20 10:20  AX-25                                    ");
    // The escape sequence of the UI text is shown as characters, its ESC and BEL as '.'.
    EXPECT_EQ(row(5), "N0CALL         1       38 10:20 10:20  AX-25  WIDE1-1*,WIDE2-1  hi.[2J.!        ");
    EXPECT_EQ(row(6), std::string(80, ' '));
    EXPECT_EQ(row(23).substr(0, 6), "Via: -");  // the cursor's station came direct
    EXPECT_EQ(row(25).substr(0, 17), "Su Giu PgUp PgDn ");
}

// What mheard shows: the destination, the KISS port, the I, S and U frames
// apart and the frames a digipeater repeated, in the other set of columns;
// the cursor's whole path on its own row; an order a key cycles through.
TEST_F(ProgramTest, TheListShowsTrafficColumnsTheCursorsPathAndCyclesItsOrder) {
    const std::vector<Station> long_path = {{"IR0AAA", 1}, {"WIDE1", 0}, {"IR0BBB", 2}, repeated("WIDE2", 0)};
    for (int n = 0; n < 3; ++n) bytes(ui(N0CALL, "!" + std::to_string(n), long_path));
    bytes(i_frame(N1CALL_5, N0CALL, 0, 0));
    bytes(kiss(ax25_frame(N1CALL_5, N0CALL, 0x21), 0x30));  // an RR on KISS port 3
    keys("h");
    run();
    ASSERT_EQ(monitor->mode, ScreenMode::stations);
    // Most recent first: N1CALL-5, then the digipeater, then N0CALL with its path shortened in the middle.
    EXPECT_EQ(row(5).substr(46, 18), "IR0AAA-1..WIDE2*  ");
    keys(extended(SCAN_DOWN) + extended(SCAN_DOWN));
    run_more();
    EXPECT_EQ(row(23).substr(0, 40), "Via: IR0AAA-1,WIDE1,IR0BBB-2,WIDE2*     ");
    keys("\t");
    run_more();
    EXPECT_EQ(row(2), "STAZIONE  DESTINAZ. PORTA  FRAME      I      S      U RIPETUTI     BYTE  ALLE   ");
    EXPECT_EQ(row(3).substr(0, 62), "N1CALL-5  N0CALL        3      2      1      1      0        0");
    EXPECT_EQ(row(4).substr(0, 62), "WIDE2     " + std::string(9, ' ') + "     0      0      0      0      0        3");
    EXPECT_EQ(row(5).substr(0, 62), "N0CALL    APZ010        0      3      0      0      3        0");
    keys("o");  // by callsign
    run_more();
    EXPECT_NE(row(1).find("   nominativo   "), std::string::npos);
    EXPECT_EQ(row(3).substr(0, 9), "N0CALL   ");
    EXPECT_EQ(row(4).substr(0, 9), "N1CALL-5 ");
    EXPECT_EQ(row(5).substr(0, 9), "WIDE2    ");
    keys("o");  // by frames, the most first
    run_more();
    EXPECT_EQ(row(3).substr(0, 9), "N0CALL   ");  // 3 frames
    EXPECT_EQ(row(4).substr(0, 9), "N1CALL-5 ");  // 2
    keys("o");
    run_more();
    EXPECT_NE(row(1).find("   ultimo ascolto   "), std::string::npos);
    EXPECT_EQ(monitor->mode, ScreenMode::stations);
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
    EXPECT_EQ(first_call(22), "ST10     ");
    EXPECT_EQ(row(1).substr(41), "30 stazioni   ultimo ascolto   pag. 1/2");
    keys(extended(SCAN_PGDN));
    run_more();
    EXPECT_EQ(first_call(3), "ST9      ");
    EXPECT_EQ(first_call(12), "ST0      ");
    EXPECT_EQ(row(13), std::string(80, ' '));
    EXPECT_EQ(row(1).substr(41), "30 stazioni   ultimo ascolto   pag. 2/2");
    keys(extended(SCAN_PGDN));  // no page after the last
    run_more();
    EXPECT_EQ(first_call(3), "ST9      ");
    keys(extended(SCAN_HOME));
    run_more();
    EXPECT_EQ(first_call(3), "ST29     ");
    keys(extended(SCAN_END));
    run_more();
    EXPECT_EQ(first_call(3), "ST9      ");
    keys(extended(SCAN_PGUP));
    run_more();
    EXPECT_EQ(first_call(3), "ST29     ");
    EXPECT_EQ(monitor->mode, ScreenMode::stations);
}

// The heard list survives a restart: read from heard.jsonl beside log.pkt at
// the start, written at most once a minute while frames change it and at the
// end; a line that is no station is kept apart, not lost.
// The heard list is the live channel's: kept without a screen on a live
// line, as a service runs; a recorded file read after the fact leaves it and
// its file as they were.
TEST_F(ProgramTest, TheHeardListsFileFollowsALiveLineNotARecordingReadAfterTheFact) {
    const struct {
        const char* title;
        LineKind line;
        bool kept;
    } cases[] = {{"a live line without a screen", LineKind::stream, true},
                 {"a pcap read without a screen", LineKind::pcap, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::filesystem::remove(folder / "heard.jsonl");
        script = Script{};
        no_screen = true;
        script.line_kind = c.line;
        recorded(ui(N0CALL, "heard"), 1767225600000);
        if (c.line == LineKind::stream) bytes(ui(N0CALL, "heard"));
        script.steps.push_back(script_signal(SIGTERM));
        run();
        ASSERT_TRUE(ended);
        EXPECT_EQ(file_text(folder / "heard.jsonl").find("\"call\":\"N0CALL\"") != std::string::npos, c.kept);
        monitor.reset();
    }
}

TEST_F(ProgramTest, TheHeardListIsKeptInItsFileAcrossRuns) {
    const std::filesystem::path file = folder / "heard.jsonl";
    {
        std::ofstream kept(file);
        kept << R"({"call":"IR0OLD","first":"2026-12-19T08:00:00+00:00","last":"2026-12-19T09:00:00+00:00",)"
             << R"("frames":40,"i":0,"s":0,"u":40,"repeated":0,"bytes":900,"destination":"APRS","port":0,)"
             << R"("protocol":"AX-25","path":[],"text":"old beacon"})" << "\n"
             << "{\"call\": broken\n";
    }
    bytes(ui(N0CALL, "new"));
    advance_ms(100);
    run();
    ASSERT_FALSE(ended);
    EXPECT_EQ(file_text(folder / "heard.jsonl.scartate"), "{\"call\": broken\n");
    // Changed, but the minute has not turned: not written yet.
    EXPECT_EQ(file_text(file).find("N0CALL"), std::string::npos);
    advance_minutes(1);
    advance_ms(100);  // the minute's wake comes just after it turns
    run_more();
    const std::string written = file_text(file);
    EXPECT_NE(written.find("{\"call\":\"IR0OLD\""), std::string::npos) << written;
    EXPECT_NE(written.find("{\"call\":\"N0CALL\""), std::string::npos) << written;
    EXPECT_EQ(written.find("broken"), std::string::npos);

    keys("h");
    run_more();
    EXPECT_EQ(row(3).substr(0, 16), "N0CALL         1");
    EXPECT_EQ(row(4).substr(0, 37), "IR0OLD        40      900 19/12 19/12");
    bytes(ui(Station{"IR0OLD", 0}, "back again"));
    script.steps.push_back(script_signal(SIGTERM));
    run_more();
    ASSERT_TRUE(ended);
    // The end writes the last of it: the old station counted on from its 40 frames.
    const std::string last = file_text(file);
    EXPECT_NE(last.find("{\"call\":\"IR0OLD\",\"first\":\"2026-12-19T08:00:00+00:00\""), std::string::npos) << last;
    EXPECT_NE(last.find("\"frames\":41,"), std::string::npos) << last;
    EXPECT_LT(last.find("N0CALL"), last.find("IR0OLD")) << "the least recent first";
}

// Guards against the list's file failing in silence: a write that fails is
// said on row 25 and at the end (status 0: the old file stays whole), and
// -m or -w naming the file is refused before it could be written over.
TEST_F(ProgramTest, TheHeardListsFileThatCannotBeWrittenIsSaidAndNotTakenByMOrW) {
    const std::filesystem::path file = folder / "heard.jsonl";
    bytes(ui(N0CALL, "x"));
    advance_ms(100);
    run();
    ASSERT_FALSE(ended);
    std::filesystem::create_directory(file);  // a rename cannot take its place
    advance_minutes(1);
    advance_ms(100);
    run_more();
    EXPECT_NE(row(25).find("Errore di scrittura su"), std::string::npos) << row(25);
    EXPECT_NE(row(25).find("heard.jsonl"), std::string::npos) << row(25);
    script.steps.push_back(script_signal(SIGTERM));
    run_more();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 0);
    EXPECT_NE(end.message.find("impossibile scrivere l'elenco delle stazioni " + file.string()), std::string::npos)
        << end.message;
}

TEST_F(ProgramTest, MetricsNamingTheHeardListsFileAreRefused) {
    const std::string path = (folder / "heard.jsonl").string();
    options.metrics_path = path.c_str();
    run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 1);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ProgramTest, ARecordingNamingTheHeardListsFileIsRefused) {
    const std::string path = (folder / "heard.jsonl").string();
    write_path = path;
    run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 1);
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace talvex::testing
