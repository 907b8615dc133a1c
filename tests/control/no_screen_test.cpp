// The mode without a screen (-n): a line per frame on standard output, the
// links in the log as with the screen, the ways it ends, a recording read to
// its end at its recorded times.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "control/program_fixture.h"
#include "control/channel_watch.h"
#include "platform/pcap/recording.h"
#include "support/pcap_files.h"

namespace talvex::testing {
namespace {

const Station N0CALL{"N0CALL", 0};
const Station N1CALL_5{"N1CALL", 5};
const Station BEACON{"BEACON", 0};

// 2024-05-04 00:00:00 (the scripted clock takes local time as UTC).
constexpr std::int64_t MAY_4_2024_MS = 1714780800000;
constexpr std::int64_t HOUR_MS = 3600000;
constexpr std::int64_t MINUTE_MS = 60000;

std::string unknown_control_frame() { return kiss(ax25_frame(N0CALL, N1CALL_5, 0xC3)); }

class NoScreenTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        no_screen = true;
    }
};

TEST_F(NoScreenTest, EveryFrameIsALineWithTheTimeItWasHeardAndNoTerminalIsOpened) {
    bytes(i_frame(N0CALL, N1CALL_5, 3, 1));
    advance_ms(61500);
    bytes(kiss(ax25_frame(N1CALL_5, N0CALL, 0x01 | (4 << 5))));
    bytes(kiss(ax25_frame(N0CALL, BEACON, 0x03, 0xF0, "beacon", {{"WIDE1", 1}})));
    run();
    ASSERT_FALSE(ended);
    EXPECT_EQ(output_lines(), (std::vector<std::string>{
                                  "2026-12-20T10:20:00+00:00 N0CALL   ->N1CALL-5   I      3 1",
                                  "2026-12-20T10:21:01+00:00 N1CALL-5 ->N0CALL     S   RR   4",
                                  "2026-12-20T10:21:01+00:00 N0CALL   ->BEACON     U   UI",
                              }));
    EXPECT_TRUE(script.output_line_by_line) << "a live line: a pipe sees every frame at once";
    EXPECT_EQ(script.terminal_opens, 0);
    EXPECT_EQ(row(1).find_first_not_of(' '), std::string::npos) << "nothing drawn";
    EXPECT_EQ(monitor->links.link_count, 1);
}

// Guards against a callsign from the radio reaching a terminal or a pipe as a control code.
// The line is looked at eight characters at a time: a control code at the
// start, inside and at the end of a callsign, in either callsign.
TEST_F(NoScreenTest, ACallsignCharacterOutsidePrintableAsciiIsWrittenAsAQuestionMark) {
    struct Case {
        int byte;  // index in the AX.25 frame: destination 0..5, source 7..12
        char character;
        const char* line;
    };
    const Case cases[] = {
        {7, 0x1B, "2026-12-20T10:20:00+00:00 ?0CALL   ->N1CALL-5   U   UI"},  // the source's first: ESC
        {12, 0x01, "2026-12-20T10:20:00+00:00 N0CAL?   ->N1CALL-5   U   UI"},  // the source's last
        {10, 0x7F, "2026-12-20T10:20:00+00:00 N0C?LL   ->N1CALL-5   U   UI"},
        {0, 0x1F, "2026-12-20T10:20:00+00:00 N0CALL   ->?1CALL-5   U   UI"},
        {5, 0x07, "2026-12-20T10:20:00+00:00 N0CALL   ->N1CAL?-5   U   UI"},
    };
    for (const Case& c : cases) {
        std::string frame = ax25_frame(N0CALL, N1CALL_5, 0x03, 0xF0, "x");
        frame[c.byte] = static_cast<char>(c.character << 1);
        bytes(kiss(frame));
    }
    run();
    std::vector<std::string> expected;
    for (const Case& c : cases) expected.push_back(c.line);
    EXPECT_EQ(output_lines(), expected);
}

TEST_F(NoScreenTest, LinksGoToTheLogAsWithTheScreenAndAnEndSignalWritesTheRest) {
    for (int n = 0; n < 11; ++n) bytes(i_frame({"A" + std::to_string(n), 0}, N1CALL_5, 0, 0));
    script.steps.push_back(script_signal(SIGTERM));
    run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.message, "");
    EXPECT_EQ(log_lines().size(), 11u) << "one pushed out, ten written at the end";
    EXPECT_EQ(output_lines().size(), 11u);
}

// One noisy frame must not end an unattended monitor.
TEST_F(NoScreenTest, AFrameOfAnUnknownControlFieldIsMarkedCountedAndTheMonitorGoesOn) {
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    bytes(unknown_control_frame());
    bytes(i_frame(N0CALL, N1CALL_5, 1, 0));
    script.steps.push_back(script_signal(SIGHUP));
    run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(output_lines(), (std::vector<std::string>{
                                  "2026-12-20T10:20:00+00:00 N0CALL   ->N1CALL-5   I      0 0",
                                  "2026-12-20T10:20:00+00:00 N0CALL   ->N1CALL-5   U   ?? controllo sconosciuto 0xC3",
                                  "2026-12-20T10:20:00+00:00 N0CALL   ->N1CALL-5   I      1 0",
                              }));
    EXPECT_EQ(monitor->drops.unknown_control, 1u);
    EXPECT_EQ(monitor->frames_decoded, 2u);
    EXPECT_EQ(end.message,
              "talvex: 1 frame mostrati con campo di controllo sconosciuto\n")
        << "shown and marked, not dropped: said apart from the damaged ones";
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_NE(log_lines()[0].find("  002  002<->000  000  "), std::string::npos) << log_lines()[0];
}

struct OutputFailureCase {
    const char* title;
    bool reader_gone;
    int status;
    std::string message;
};

// Listed by its title, not its raw bytes.
void PrintTo(const OutputFailureCase& c, std::ostream* out) { *out << c.title; }

class NoScreenOutputTest : public NoScreenTest, public ::testing::WithParamInterface<OutputFailureCase> {};

// A pipe into `head` that closed is an orderly end; a full disk is a failure.
TEST_P(NoScreenOutputTest, StandardOutputThatCannotBeWrittenEndsInOrderWritingEveryLink) {
    const OutputFailureCase& c = GetParam();
    script.output_closed = c.reader_gone;
    if (!c.reader_gone) script.output_error = "No space left on device";
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    bytes(i_frame(N1CALL_5, N0CALL, 0, 1));
    run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(end.message, c.message);
    EXPECT_EQ(monitor->frames_decoded, 1u) << "the end comes with the first line";
    EXPECT_EQ(log_lines().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, NoScreenOutputTest,
    ::testing::Values(OutputFailureCase{"ReaderGone", true, 0, ""},
                      OutputFailureCase{"DiskFull", false, 1,
                                        "talvex: impossibile scrivere sullo standard output: No space left on "
                                        "device\n"}),
    [](const auto& info) { return std::string(info.param.title); });

// The links of a recording get the times it was heard at: a link quiet for
// more than 15 recorded minutes has expired when the next frame of its pair
// comes, which then opens a new one; the end date is the recorded one.
TEST_F(NoScreenTest, ARecordingIsReadToItsEndAndItsLinksGetTheRecordedTimes) {
    script.line_kind = LineKind::pcap;
    const Station C{"IR0BBS", 0}, D{"IK0XYZ", 1};
    const std::int64_t ten = MAY_4_2024_MS + 10 * HOUR_MS;
    recorded(i_frame(N0CALL, N1CALL_5, 0, 0), ten);
    recorded(i_frame(N0CALL, N1CALL_5, 1, 0), ten + 5 * MINUTE_MS);
    recorded(i_frame(C, D, 0, 0), ten + 21 * MINUTE_MS - 1);  // N0CALL's link still active: 15 minutes and a bit
    recorded(i_frame(N0CALL, N1CALL_5, 2, 0), ten + 21 * MINUTE_MS);  // expired in the 16th minute: a new link
    recorded(i_frame(C, D, 1, 0), ten + 24 * HOUR_MS);  // the next day
    line_ends();
    run();
    ASSERT_TRUE(ended) << "the program ends at the end of the recording";
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.message, "");
    EXPECT_FALSE(script.output_line_by_line) << "a recording's lines go out in blocks";
    EXPECT_EQ(output_lines().front(), "2024-05-04T10:00:00+00:00 N0CALL   ->N1CALL-5   I      0 0");
    EXPECT_EQ(output_lines().back(), "2024-05-05T10:00:00+00:00 IR0BBS   ->IK0XYZ-1   I      1 0");
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "N0CALL   <==>N1CALL-5    AX-25  002  002<->000  000  10:00  10:05  4-5-2024",
                               "IR0BBS   <==>IK0XYZ-1    AX-25  001  001<->000  000  10:20  10:20  4-5-2024",
                               "N0CALL   <==>N1CALL-5    AX-25  001  001<->000  000  10:21  10:21  4-5-2024",
                               "IR0BBS   <==>IK0XYZ-1    AX-25  001  001<->000  000  10:00  10:00  5-5-2024",
                           }));
}

// Guards against a pcap through a pipe blocking the one wait until the rest
// of a record comes: the -m file falls due and is written meanwhile.
TEST_F(NoScreenTest, APcapThroughAPipeThatStallsInARecordLeavesTheWaitFreeAndLosesNoFrame) {
    const std::string metrics = (folder / "talvex.prom").string();
    options.metrics_path = metrics.c_str();
    const std::int64_t ten = MAY_4_2024_MS + 10 * HOUR_MS;
    const std::string pcap = pcap_bytes({RECORDING_LINK_AX25}, {{ten, ax25_frame(N0CALL, N1CALL_5, 0x00, 0xF0, "one")},
                                                                 {ten + 1000, ax25_frame(N0CALL, N1CALL_5, 0x02, 0xF0, "two")}});
    const std::size_t half = pcap.size() - 8;  // the second record's frame is half here
    bytes(pcap.substr(0, half));
    advance_ms(METRICS_PERIOD_MS);
    run();
    ASSERT_FALSE(ended);
    EXPECT_EQ(output_lines().size(), 1u);
    const std::string written = file_text(metrics);
    EXPECT_NE(written.find("kind=\"I\"} 1\n"), std::string::npos) << "the -m file was written meanwhile:\n" << written;
    bytes(pcap.substr(half));
    line_ends();  // a named FIFO: the program stays for its next writer
    run_more();
    EXPECT_EQ(recording_read_error(monitor->rx.line.recording), "") << "the record came whole";
    ASSERT_EQ(output_lines().size(), 2u);
    EXPECT_EQ(output_lines()[1], "2024-05-04T10:00:01+00:00 N0CALL   ->N1CALL-5   I      1 0");
}

TEST_F(NoScreenTest, ARawRecordingEndsAtItsEndAndAFrameItCutsShortIsCounted) {
    script.line_kind = LineKind::file;
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    bytes(i_frame(N1CALL_5, N0CALL, 0, 1).substr(0, 9));
    line_ends();
    run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.message,
              "talvex: 1 frame scartati perche' danneggiati: 1 interrotti a meta' "
              "(controllare la velocita' della linea e il KISS mode del TNC)\n");
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_NE(log_lines()[0].find("  10:20  10:20  20-12-2026"), std::string::npos) << "heard now";
}

TEST_F(NoScreenTest, WhatRow25WouldSayGoesToStandardErrorOnce) {
    ASSERT_EQ(symlink("/dev/full", (folder / "log.pkt").c_str()), 0);
    for (int n = 0; n < 12; ++n) bytes(i_frame({"A" + std::to_string(n), 0}, N1CALL_5, 0, 0));
    advance_ms(BUSY_LOG_SYNC_MS);  // the lines go to the file with the log's sync
    run();
    EXPECT_EQ(script.standard_error, "talvex: Errore di scrittura su " + folder.string() +
                                         "/log.pkt: No space left on device\n");
    EXPECT_EQ(output_lines().size(), 12u) << "the monitor goes on";
}

TEST_F(NoScreenTest, APcapOnStandardOutputIsRefusedForTheLinesGoThere) {
    write_path = "-";
    run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.message, "talvex: -n e -w - scriverebbero entrambi sullo standard output\n");
}

// Guards against a speed that was not accepted being said on the screen alone.
TEST_F(NoScreenTest, ASpeedThatWasNotAcceptedIsSaidOnStandardError) {
    options.speed_text = "14400";
    options.line_speed = 14400;
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    run();
    EXPECT_NE(script.standard_error.find("talvex: Velocita' 14400 non valida: uso 1200\n"), std::string::npos)
        << script.standard_error;
    EXPECT_EQ(output_lines().size(), 1u);
}

// Guards against the frame length being judged on the escaped bytes: a frame
// whose information is 600 FENDs is 1,216 bytes on the line but 616 as sent.
// One longer than the buffer as sent is counted and still recorded (-w).
TEST_F(NoScreenTest, AFrameIsJudgedLongByItsUnescapedLengthAndATooLongOneIsStillRecorded) {
    write_path = (folder / "channel.pcap").string();
    bytes(kiss(ax25_frame(N0CALL, N1CALL_5, 0x03, 0xF0, std::string(600, '\xC0'))));
    bytes(kiss(ax25_frame(N0CALL, N1CALL_5, 0x03, 0xF0, std::string(1100, 'x'))));
    run();
    EXPECT_EQ(monitor->frames_decoded, 1u) << "616 bytes as sent fit";
    EXPECT_EQ(monitor->drops.too_long, 1u);
    RecordingReader reader;
    std::string error;
    ASSERT_TRUE(recording_open(reader, write_path, error)) << error;
    std::vector<std::uint8_t> frame;
    std::int64_t wall_ms = 0;
    std::size_t recorded = 0;
    while (recording_next(reader, frame, wall_ms)) ++recorded;
    EXPECT_EQ(recorded, 2u) << "the recording is the whole channel, the too long frame with it";
}

TEST(DroppedFramesSummary, SaysHowManyAndWhyAndNothingForNone) {
    DropCounts none;
    EXPECT_EQ(dropped_frames_summary(none), "");
    DropCounts some;
    some.too_short = 3;
    some.too_long = 1;
    some.no_final_address = 2;
    some.no_pid = 1;
    some.not_data = 4;
    some.stalled = 6;
    EXPECT_EQ(dropped_frames_summary(some),
              "talvex: 17 frame scartati perche' danneggiati: 3 troppo corti, 1 troppo lunghi, 2 senza fine "
              "degli indirizzi, 1 senza PID, 4 non di dati (comando KISS), 6 interrotti a meta' "
              "(controllare la velocita' della linea e il KISS mode del TNC)\n");
}

}  // namespace
}  // namespace talvex::testing
