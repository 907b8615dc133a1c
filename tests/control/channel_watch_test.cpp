// The channel watched as a whole, through the whole program: row 15's load
// line, the -v line without a screen, and the -m file for Prometheus.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include "control/program_fixture.h"

namespace talvex::testing {
namespace {

const Station N0CALL{"N0CALL", 0};
const Station N1CALL_5{"N1CALL", 5};
const Station N2CALL{"N2CALL", 0};

// Asks the program's own function for the bits, from the AX.25 bytes without their KISS framing.
// The tests therefore check how those bits become percentages and ratios, not the bit count
// itself.
std::uint32_t air_bits_of(const std::string& ax25) {
    return channel_load_air_bits(reinterpret_cast<const std::uint8_t*>(ax25.data()), ax25.size());
}

// One stream of traffic serves most tests, so their figures agree: 3 frames, 2 stations (the
// senders N0CALL and N2CALL, not the addressees) and 1 repeat. Changing the traffic means changing
// those literals too.
class ChannelWatchTest : public ProgramTest {
protected:
    // An I frame sent twice (the repeat is a collision) and a beacon from another station.
    const std::string i_ax25 = ax25_frame(N0CALL, N1CALL_5, i_control(0, 0), 0xF0, "hello");
    const std::string ui_ax25 = ax25_frame(N2CALL, {"APRS", 0}, 0x03, 0xF0, "!4500.00N/00700.00E-");
    const std::string traffic = kiss(i_ax25) + kiss(i_ax25) + kiss(ui_ax25);

    std::uint32_t traffic_percent() const {
        return (2 * air_bits_of(i_ax25) + air_bits_of(ui_ax25)) * 100 / (1200 * 60);
    }
    // A total since the script began, so a test takes it before and after a stretch of time and
    // compares the two.
    int deadline_wakes() const {
        int count = 0;
        for (WakeReason reason : script.wakes) count += reason == WakeReason::deadline;
        return count;
    }
    // Separate steps rather than one long jump, so a program that wakes for each second has the
    // chance to do so and be counted.
    void seconds_one_at_a_time(int seconds) {
        for (int n = 0; n < seconds; ++n) advance_ms(1000);
    }
};

TEST_F(ChannelWatchTest, Row15ShowsTheLastMinuteAtMostOnceASecondAndItsFramesAgeOut) {
    bytes(traffic);
    run();
    ASSERT_FALSE(ended);
    // The frames came in the second row 15 was drawn in: they show in the next.
    const std::string quiet = "Canale: 0% occupato  0 pkt/min  0 stazioni  0 ripetizioni/min";
    // The row is 80 cells: a border byte at each end and 78 between them, padded with blanks.
    EXPECT_EQ(row(15), "\xB3" + quiet + std::string(78 - quiet.size(), ' ') + "\xB3");

    advance_ms(1000);
    run_more();
    const std::string busy = "Canale: " + std::to_string(traffic_percent()) +
                             "% occupato  3 pkt/min  2 stazioni  1 ripetizioni/min";
    // Columns 2 to 79, both included, are the 78 cells inside the borders.
    EXPECT_EQ(cells(15, 2, 79), busy + std::string(78 - busy.size(), ' '));
    // A load that rounded down to 0 would look like the quiet channel's, and the check above would
    // prove little.
    EXPECT_GT(traffic_percent(), 0u);

    // Nothing changes until the frames' second leaves the minute: no wake for it meanwhile.
    const int wakes_before = deadline_wakes();
    // With the second already passed this makes 59, one short of the frames leaving. The run
    // starts on a whole minute (1797762000 is 60 times 29962700), so the clock's own wake does not
    // fall in this stretch either.
    seconds_one_at_a_time(58);
    run_more();
    EXPECT_EQ(deadline_wakes(), wakes_before);
    EXPECT_EQ(cells(15, 2, 79), busy + std::string(78 - busy.size(), ' '));

    advance_ms(1000);
    run_more();
    EXPECT_EQ(cells(15, 2, 63), "Canale: 0% occupato  0 pkt/min  0 stazioni  0 ripetizioni/min ");

    // A quiet channel wakes the program only when the minute turns (the clock), never each second.
    const int quiet_wakes = deadline_wakes();
    // From second 60 to second 360 the minute turns five times, hence the limit of 5 below.
    seconds_one_at_a_time(300);
    run_more();
    EXPECT_LE(deadline_wakes() - quiet_wakes, 5);
}

TEST_F(ChannelWatchTest, TheRadiosSpeedSetsTheShareOfTheMinuteTheFramesTook) {
    options.radio_speed = 300;
    bytes(traffic);
    // Queued before the run, so a single run reads the frames and also reaches the next second,
    // when row 15 may show them.
    advance_ms(1000);
    run();
    const std::uint32_t percent = (2 * air_bits_of(i_ax25) + air_bits_of(ui_ax25)) * 100 / (300 * 60);
    const std::string shown = "Canale: " + std::to_string(percent) + "% occupato  3 pkt/min";
    // The text starts at column 2, so one of n cells ends at column n + 1. What follows it on the
    // row is not compared.
    EXPECT_EQ(cells(15, 2, 1 + static_cast<int>(shown.size())), shown);
    EXPECT_GT(percent, traffic_percent());
}

// Guards against two faults of row 15 and -m: a digipeater whose copy took
// the air was not a station heard, and a load past the minute at -r's speed
// was shown as 100% and 1.
TEST_F(ChannelWatchTest, ARepeatingDigipeaterIsAStationAndBusyIsShownAsComputed) {
    const std::filesystem::path file = folder / "talvex.prom";
    const std::string path = file.string();
    options.metrics_path = path.c_str();
    // At this speed a minute holds just 3000 bits, few enough for 13 short frames to overfill it.
    options.radio_speed = 50;
    // The repeated bit says this hop has sent the frame on, which is what makes it a station
    // heard. With N0CALL and N2CALL it gives the 3 stations expected below.
    const Station digipeater{"IR0DIG", 0, frames::REPEATED_BIT | frames::RESERVED_BITS};
    const std::string copy = ax25_frame(N2CALL, {"APRS", 0}, 0x03, 0xF0, "!4500.00N/00700.00E-", {digipeater});
    std::string copies;
    for (int n = 0; n < 10; ++n) copies += kiss(copy);
    bytes(traffic + copies);
    advance_ms(1000);
    run();
    const std::uint64_t bits = 2 * air_bits_of(i_ax25) + air_bits_of(ui_ax25) + 10 * air_bits_of(copy);
    const std::string shown = "Canale: " + std::to_string(bits * 100 / (50 * 60)) + "% occupato  13 pkt/min  3 stazioni";
    EXPECT_EQ(cells(15, 2, 1 + static_cast<int>(shown.size())), shown);
    // Makes sure the load really passes the minute, or a figure held at 100 would go unnoticed.
    EXPECT_GT(bits * 100 / (50 * 60), 100u);
    advance_ms(METRICS_PERIOD_MS);
    run_more();
    const std::string labels = "{port=\"all\",device=\"" + device + "\"}";
    const std::string written = file_text(file);
    EXPECT_NE(written.find("talvex_stations_heard" + labels + " 3\n"), std::string::npos) << written;
    char ratio[32];
    // The file has a ratio where the row has a whole percentage: 4500 bits in a minute of 3000
    // would be 1.5 here and 150% there.
    std::snprintf(ratio, sizeof ratio, "%.6g", static_cast<double>(bits) / (50 * 60));
    EXPECT_NE(written.find("talvex_channel_busy_ratio" + labels + " " + ratio + "\n"), std::string::npos) << written;
}

TEST_F(ChannelWatchTest, WithoutAScreenVerboseSaysTheLoadOnStandardErrorOnceAMinute) {
    no_screen = true;
    options.verbose = true;
    bytes(traffic);
    advance_ms(60000 + 100);  // just past the turn of the minute, when the loop wakes for the clock
    advance_minutes(1);
    run();
    const std::string busy = "talvex: Canale: " + std::to_string(traffic_percent()) +
                             "% occupato  3 pkt/min  2 stazioni  1 ripetizioni/min\n";
    // The whole of standard error is compared, so a third line would fail too. The second line, a
    // minute later, is back to zero.
    EXPECT_EQ(script.standard_error, busy + "talvex: Canale: 0% occupato  0 pkt/min  0 stazioni  0 ripetizioni/min\n");
}

TEST_F(ChannelWatchTest, WithoutVerboseStandardErrorHasNoLoadLine) {
    no_screen = true;
    bytes(traffic);
    advance_minutes(2);
    run();
    EXPECT_EQ(script.standard_error, "");
}

TEST_F(ChannelWatchTest, MetricsAreWrittenAtTheStartEvery15SecondsAndAtTheEnd) {
    const std::filesystem::path file = folder / "talvex.prom";
    const std::string path = file.string();
    options.metrics_path = path.c_str();
    bytes(traffic);
    run();
    ASSERT_FALSE(ended);
    // Left without its closing brace so that a check can add the kind label before closing it.
    const std::string labels = "{port=\"all\",device=\"" + device + "\"";
    EXPECT_NE(file_text(file).find("talvex_frames_total" + labels + ",kind=\"I\"} 0\n"), std::string::npos)
        << "written at the start, before any frame";

    advance_ms(METRICS_PERIOD_MS);
    run_more();
    const std::string written = file_text(file);
    EXPECT_NE(written.find("talvex_frames_total" + labels + ",kind=\"I\"} 2\n"), std::string::npos) << written;
    EXPECT_NE(written.find("talvex_frames_total" + labels + ",kind=\"U\"} 1\n"), std::string::npos);
    EXPECT_NE(written.find("talvex_collisions_total" + labels + "} 1\n"), std::string::npos);
    EXPECT_NE(written.find("talvex_links_opened_total" + labels + "} 1\n"), std::string::npos);
    EXPECT_NE(written.find("talvex_stations_heard" + labels + "} 2\n"), std::string::npos);
    EXPECT_NE(written.find("talvex_channel_frames_recent" + labels + "} 3\n"), std::string::npos);
    EXPECT_NE(written.find("talvex_line_up" + labels + "} 1\n"), std::string::npos);
    EXPECT_NE(written.find("talvex_last_frame_timestamp_seconds" + labels + "} 1797762000.000\n"), std::string::npos);

    // The end writes the last figures: a DISC closes the link first.
    bytes(kiss(ax25_frame(N0CALL, N1CALL_5, 0x53)));
    // Queued after the DISC, so the link closes before the end. No metrics period passes in
    // between, so the closed link can reach the file only through the write made at the end.
    script.steps.push_back(script_signal(SIGTERM));
    run_more();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 0);
    EXPECT_NE(file_text(file).find("talvex_links_closed_total" + labels + "} 1\n"), std::string::npos);
    // Only the file itself is left in its folder: no temporary beside it.
    int files = 0;
    // Counts the names that begin with the file's own, so a temporary made by adding a suffix
    // would be found.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files += entry.path().filename().string().rfind("talvex.prom", 0) == 0;
    EXPECT_EQ(files, 1);
}

// The value of the first sample of `name` in a metrics text, -1 when there is none.
double sample_value(const std::string& text, const std::string& name) {
    // The newline ties the name to the start of a line, which passes over comment lines that
    // mention it, and the brace keeps out longer names that begin the same way.
    const std::size_t at = text.find("\n" + name + "{");
    if (at == std::string::npos) return -1;
    return std::stod(text.substr(text.find("} ", at) + 2));
}

// Guards against a stopped monitor's file that says the line is up, which a
// node_exporter serves for as long as the file is there.
TEST_F(ChannelWatchTest, EveryEndLeavesAFileThatSaysTheLineIsDownAndWhenItWasWritten) {
    struct End {
        const char* title;
        bool no_screen;
        int signal_number;  // 0: the keys
        const char* keys;
    };
    const End ends[] = {
        {"SIGTERM without a screen", true, SIGTERM, ""},
        {"SIGHUP with the screen", false, SIGHUP, ""},
        {"the exit, saving", false, 0, "ssk"},
        {"the exit, without saving", false, 0, "esk"},
    };
    const std::filesystem::path file = folder / "talvex.prom";
    const std::string path = file.string();
    for (const End& e : ends) {
        SCOPED_TRACE(e.title);
        // Each round needs a fresh script, without the steps and wakes of the round before.
        script = Script{};
        no_screen = e.no_screen;
        options.metrics_path = path.c_str();
        bytes(traffic);
        advance_ms(METRICS_PERIOD_MS);
        run();
        ASSERT_FALSE(ended);
        const std::string running = file_text(file);
        // The rounds share one file, and the round before left 0 in it, so this also shows that a
        // new run replaces it.
        EXPECT_EQ(sample_value(running, "talvex_line_up"), 1);
        const double started = sample_value(running, "process_start_time_seconds");
        // Rules out the -1 of a missing sample, on which the sums below would rest.
        EXPECT_GT(started, 1.7e9);
        EXPECT_EQ(sample_value(running, "talvex_metrics_written_timestamp_seconds"), started + 15);

        // Less than a period, so the time 15 + 2.5 = 17.5 seconds after the start can come only
        // from the write at the end. A half is exact in a double, so plain equality holds.
        advance_ms(2500);
        if (e.signal_number != 0)
            script.steps.push_back(script_signal(e.signal_number));
        else
            keys(e.keys);
        run_more();
        ASSERT_TRUE(ended);
        const std::string last = file_text(file);
        EXPECT_EQ(sample_value(last, "talvex_line_up"), 0) << last;
        EXPECT_EQ(sample_value(last, "process_start_time_seconds"), started) << "the same run";
        EXPECT_EQ(sample_value(last, "talvex_metrics_written_timestamp_seconds"), started + 17.5);
        EXPECT_EQ(sample_value(last, "talvex_frames_total"), 2) << "the figures stay, only the line is down";
    }
}

TEST_F(ChannelWatchTest, AMetricsFolderThatCannotBeWrittenIsSaidOnRow25AndTheMonitorGoesOn) {
    const std::string path = folder.string() + "/no-such-folder/talvex.prom";
    options.metrics_path = path.c_str();
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    advance_ms(METRICS_PERIOD_MS);
    run();
    ASSERT_FALSE(ended);
    // Built with the program's own function and width, so a long folder name is cut here just as
    // on the row.
    const std::string said = log_status_text("Errore di scrittura su ", path + ": " + std::strerror(ENOENT),
                                             LINE_STATUS_WIDTH);
    EXPECT_NE(row(25).find(said), std::string::npos) << row(25);
    EXPECT_EQ(cells(4, 2, 26), "0: N0CALL   <==>N1CALL-5 ") << "the frames are still counted";

    script.steps.push_back(script_signal(SIGTERM));
    run_more();
    ASSERT_TRUE(ended);
    // Metrics that cannot be written do not make the run a failure: the status stays 0 and the
    // message tells of it.
    EXPECT_EQ(end.status, 0);
    EXPECT_NE(end.message.find("talvex: impossibile scrivere le metriche " + path + ": "), std::string::npos)
        << end.message;
}

TEST_F(ChannelWatchTest, WithoutAScreenAMetricsFolderThatCannotBeWrittenIsSaidOnceOnStandardError) {
    no_screen = true;
    const std::string path = folder.string() + "/no-such-folder/talvex.prom";
    options.metrics_path = path.c_str();
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    advance_ms(METRICS_PERIOD_MS);
    // With the write at the start and the one a period later this makes three failed attempts, for
    // one line on standard error.
    advance_ms(METRICS_PERIOD_MS);
    run();
    EXPECT_EQ(script.standard_error, "talvex: Errore di scrittura su " + path + ": " + std::strerror(ENOENT) + "\n");
    EXPECT_EQ(output_lines().size(), 1u) << "the monitor goes on";
}

TEST_F(ChannelWatchTest, MetricsNamingTheLogAreRefusedAndTheLogIsKept) {
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    run();  // makes the log
    const std::string log = folder.string() + "/log.pkt";
    const std::string before = file_text(log);
    // The first monitor has not ended, so it is dropped to let the next run start anew with the
    // metrics path set.
    monitor.reset();
    options.metrics_path = log.c_str();
    run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.message, "talvex: -m " + log + " scriverebbe al posto di " + log + "\n");
    // The refusal has to come before the path is opened for writing, or the log's frames would be
    // lost.
    EXPECT_EQ(file_text(log), before);
}

}  // namespace
}  // namespace talvex::testing
