/*
 * Checks the text that `metrics_text` makes from a `MetricsFigures`, in the Prometheus text
 * format. One test compares the whole output with a fixed text, so any change to a name, a help
 * line, the order or a number format must be made here too. The others start from the same figures
 * in `small_channel`, change a few and look for single lines. They cover the values before any
 * frame, a busy ratio above 1 and the escaping of label values.
 */
#include "log/metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace talvex {
namespace {

// Figures small enough to work out by hand. The counters not set here, such as `too_long` or the
// gaps, are expected as 0 in the text, which shows that a sample is written even when nothing was
// counted. Most of the values set differ from their neighbours, so that two swapped fields would
// show.
MetricsFigures small_channel() {
    MetricsFigures f;
    f.port = "0";
    f.device = "/dev/ttyUSB0";
    f.counts.frames_i = 3;
    f.counts.frames_s = 2;
    f.counts.frames_u = 1;
    f.drops.too_short = 1;
    f.drops.stalled = 2;
    f.counts.bytes = 120;
    f.counts.links_opened = 1;
    f.counts.links_pushed_out = 4;
    f.counts.collisions = 1;
    f.quality.counts.repeats = 1;
    f.quality.counts.rej = 2;
    f.quality.counts.polls = 3;
    // Three acknowledgements: 0.25 s, 2 s and a minute and more.
    f.quality.counts.acks = 3;
    // The sum is 62250 ms, which the text gives in seconds as 62.250.
    f.quality.counts.ack_total_ms = 250 + 2000 + 60000;
    // Index 0 is the bucket up to 0.5 s and index 2 the one up to 2 s, whose upper bound is
    // included. The acknowledgement of 60 s and more goes in none of them and is found only in the
    // count of 3. In the text the buckets add up as they go: 1, 1, 2, then 2 as far as "60", and 3
    // at "+Inf".
    f.quality.ack_buckets[0] = 1;
    f.quality.ack_buckets[2] = 1;
    // 18000 of 72000 bits gives the busy ratio of 0.25.
    f.load.air_bits = 18000;
    f.load.window_bits = 72000;
    f.load.frames = 6;
    f.load.stations = 2;
    f.load.collisions = 1;
    f.line_up = true;
    // The 45 ms at the end must come out as ".045": without the zero in front, the time would read
    // as 450 ms.
    f.last_frame_ms = 1797000000045;
    f.started_ms = 1796999000000;
    f.written_ms = 1797000007500;
    return f;
}

TEST(Metrics, TheTextOfASmallChannelIsExactlyThis) {
    // The closing brace is left off on purpose, so that a sample can add a label of its own, such
    // as `kind` or `le`, before it closes the list.
    const std::string l = "{port=\"0\",device=\"/dev/ttyUSB0\"";
    const std::string expected =
        "# HELP talvex_frames_total Frames heard and decoded, by kind (unknown: a control field no AX.25 version "
        "defines).\n"
        "# TYPE talvex_frames_total counter\n"
        "talvex_frames_total" + l + ",kind=\"I\"} 3\n"
        "talvex_frames_total" + l + ",kind=\"S\"} 2\n"
        "talvex_frames_total" + l + ",kind=\"U\"} 1\n"
        "talvex_frames_total" + l + ",kind=\"unknown\"} 0\n"
        "# HELP talvex_frames_damaged_total Frames dropped as damaged, by cause.\n"
        "# TYPE talvex_frames_damaged_total counter\n"
        "talvex_frames_damaged_total" + l + ",cause=\"too_short\"} 1\n"
        "talvex_frames_damaged_total" + l + ",cause=\"too_long\"} 0\n"
        "talvex_frames_damaged_total" + l + ",cause=\"no_final_address\"} 0\n"
        "talvex_frames_damaged_total" + l + ",cause=\"no_pid\"} 0\n"
        "talvex_frames_damaged_total" + l + ",cause=\"not_data\"} 0\n"
        "talvex_frames_damaged_total" + l + ",cause=\"stalled\"} 2\n"
        "# HELP talvex_frames_other_port_total Frames of another KISS port than the one asked for with -k, left out.\n"
        "# TYPE talvex_frames_other_port_total counter\n"
        "talvex_frames_other_port_total" + l + "} 0\n"
        "# HELP talvex_bytes_total Bytes of the frames heard, from the address to the end of the information field.\n"
        "# TYPE talvex_bytes_total counter\n"
        "talvex_bytes_total" + l + "} 120\n"
        "# HELP talvex_links_opened_total Links that entered the link table.\n"
        "# TYPE talvex_links_opened_total counter\n"
        "talvex_links_opened_total" + l + "} 1\n"
        "# HELP talvex_links_closed_total Links closed by a DISC or a DM.\n"
        "# TYPE talvex_links_closed_total counter\n"
        "talvex_links_closed_total" + l + "} 0\n"
        "# HELP talvex_links_expired_total Links that ended after 15 quiet minutes.\n"
        "# TYPE talvex_links_expired_total counter\n"
        "talvex_links_expired_total" + l + "} 0\n"
        "# HELP talvex_links_pushed_out_total Links pushed out of the table to the log by a newer one.\n"
        "# TYPE talvex_links_pushed_out_total counter\n"
        "talvex_links_pushed_out_total" + l + "} 4\n"
        "# HELP talvex_collisions_total Information frames whose N(S) was not the one expected (repeats and gaps).\n"
        "# TYPE talvex_collisions_total counter\n"
        "talvex_collisions_total" + l + "} 1\n"
        "# HELP talvex_link_repeats_total I frames of the table's links sent again (an N(S) behind the one expected).\n"
        "# TYPE talvex_link_repeats_total counter\n"
        "talvex_link_repeats_total" + l + "} 1\n"
        "# HELP talvex_link_gaps_total I frames of the table's links whose N(S) skipped some (frames between not "
        "heard).\n"
        "# TYPE talvex_link_gaps_total counter\n"
        "talvex_link_gaps_total" + l + "} 0\n"
        "# HELP talvex_link_rej_total REJ frames on the table's links.\n"
        "# TYPE talvex_link_rej_total counter\n"
        "talvex_link_rej_total" + l + "} 2\n"
        "# HELP talvex_link_srej_total SREJ frames on the table's links.\n"
        "# TYPE talvex_link_srej_total counter\n"
        "talvex_link_srej_total" + l + "} 0\n"
        "# HELP talvex_link_rnr_total RNR frames on the table's links.\n"
        "# TYPE talvex_link_rnr_total counter\n"
        "talvex_link_rnr_total" + l + "} 0\n"
        "# HELP talvex_link_polls_total Commands with the P bit set on the table's links.\n"
        "# TYPE talvex_link_polls_total counter\n"
        "talvex_link_polls_total" + l + "} 3\n"
        "# HELP talvex_link_ack_seconds Time from an I frame of a link to the first frame of the other side that "
        "acknowledged it.\n"
        "# TYPE talvex_link_ack_seconds histogram\n"
        "talvex_link_ack_seconds_bucket" + l + ",le=\"0.5\"} 1\n"
        "talvex_link_ack_seconds_bucket" + l + ",le=\"1\"} 1\n"
        "talvex_link_ack_seconds_bucket" + l + ",le=\"2\"} 2\n"
        "talvex_link_ack_seconds_bucket" + l + ",le=\"5\"} 2\n"
        "talvex_link_ack_seconds_bucket" + l + ",le=\"10\"} 2\n"
        "talvex_link_ack_seconds_bucket" + l + ",le=\"30\"} 2\n"
        "talvex_link_ack_seconds_bucket" + l + ",le=\"60\"} 2\n"
        "talvex_link_ack_seconds_bucket" + l + ",le=\"+Inf\"} 3\n"
        "talvex_link_ack_seconds_sum" + l + "} 62.250\n"
        "talvex_link_ack_seconds_count" + l + "} 3\n"
        "# HELP talvex_channel_busy_ratio Share of the last 60 s the frames heard took on the radio at the speed of "
        "-r (the least the channel was busy: TXDELAY is not heard; above 1, -r is below the channel's speed or "
        "several channels are heard).\n"
        "# TYPE talvex_channel_busy_ratio gauge\n"
        "talvex_channel_busy_ratio" + l + "} 0.25\n"
        "# HELP talvex_channel_frames_recent Frames heard in the last 60 s.\n"
        "# TYPE talvex_channel_frames_recent gauge\n"
        "talvex_channel_frames_recent" + l + "} 6\n"
        "# HELP talvex_channel_collisions_recent Collisions counted in the last 60 s.\n"
        "# TYPE talvex_channel_collisions_recent gauge\n"
        "talvex_channel_collisions_recent" + l + "} 1\n"
        "# HELP talvex_stations_heard Distinct stations that sent the frames of the last 60 s (sources, and "
        "digipeaters whose copies were heard).\n"
        "# TYPE talvex_stations_heard gauge\n"
        "talvex_stations_heard" + l + "} 2\n"
        "# HELP talvex_line_up 1 while the line to the TNC is up, else 0.\n"
        "# TYPE talvex_line_up gauge\n"
        "talvex_line_up" + l + "} 1\n"
        "# HELP talvex_last_frame_timestamp_seconds When the last frame was heard, in seconds since 1970 (0: none "
        "yet).\n"
        "# TYPE talvex_last_frame_timestamp_seconds gauge\n"
        "talvex_last_frame_timestamp_seconds" + l + "} 1797000000.045\n"
        "# HELP talvex_metrics_written_timestamp_seconds When the monitor wrote this file, in seconds since 1970 "
        "(every 15 s while it runs, and at its end).\n"
        "# TYPE talvex_metrics_written_timestamp_seconds gauge\n"
        "talvex_metrics_written_timestamp_seconds" + l + "} 1797000007.500\n"
        // Prometheus' own name, help and type: node_exporter serves it beside its own.
        "# HELP process_start_time_seconds Start time of the process since unix epoch in seconds.\n"
        "# TYPE process_start_time_seconds gauge\n"
        "process_start_time_seconds" + l + "} 1796999000.000\n";
    // `metrics_text` must replace what the string holds and not append to it, so that a caller can
    // use one string for write after write.
    std::string text = "left over from the last write";
    metrics_text(small_channel(), text);
    EXPECT_EQ(text, expected);
}

TEST(Metrics, BeforeAnyFrameTheLastFrameIsZeroAndAnEmptyWindowIsNotBusy) {
    MetricsFigures f = small_channel();
    // -1 stands for no frame heard yet and must come out as a plain 0, not as a negative time or
    // as "0.000".
    f.last_frame_ms = -1;
    // Load figures with nothing in them must still give a ratio of 0, which a scraper can read,
    // and not leave the sample out.
    f.load = LoadFigures{};
    f.line_up = false;
    std::string text;
    metrics_text(f, text);
    // Complete with its brace, unlike the one in the test above, because the three samples looked
    // for have no further label. The line feed after each value makes sure that " 0" is the whole
    // number and not the start of a longer one.
    const std::string labels = "{port=\"0\",device=\"/dev/ttyUSB0\"}";
    EXPECT_NE(text.find("talvex_last_frame_timestamp_seconds" + labels + " 0\n"), std::string::npos);
    EXPECT_NE(text.find("talvex_channel_busy_ratio" + labels + " 0\n"), std::string::npos);
    EXPECT_NE(text.find("talvex_line_up" + labels + " 0\n"), std::string::npos);
}

// Guards against a busy channel shown as 1 when the frames took more than the
// minute at -r's speed: the cap hid a wrong -r or two channels in one monitor.
TEST(Metrics, BusyAboveTheWholeMinuteIsShownAsComputed) {
    MetricsFigures f = small_channel();
    // 300 * 60 is 18000 bits in the window, and 462 / 100 of that is 83160. Divided again this
    // gives exactly 4.62. The multiplication comes first because these are whole numbers: 462 /
    // 100 by itself would be 4.
    f.load.air_bits = 300 * 60 * 462 / 100;
    f.load.window_bits = 300 * 60;
    std::string text;
    metrics_text(f, text);
    EXPECT_NE(text.find("talvex_channel_busy_ratio{port=\"0\",device=\"/dev/ttyUSB0\"} 4.62\n"), std::string::npos);
}

// Inside a label value a backslash, a quote and a line feed each become two characters, a
// backslash and a sign, while other text such as a path or an address with its port passes
// unchanged. The last case has all three in a row, so three characters become six. It would also
// show a backslash escaped twice, once for itself and once for the quote after it.
TEST(Metrics, LabelValuesEscapeBackslashQuoteAndLineFeed) {
    struct Case {
        const char* value;
        const char* escaped;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"127.0.0.1:8001", "127.0.0.1:8001"},
        {"a\"b", "a\\\"b"},
        {"C:\\tnc", "C:\\\\tnc"},
        {"two\nlines", "two\\nlines"},
        {"\\\"\n", "\\\\\\\"\\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(metrics_label_value(c.value), c.escaped) << c.value;

    // A device named to break the format stays inside its label, on one line per sample.
    MetricsFigures f = small_channel();
    // The quote and brace would close the label list early, and the line feed would then start a
    // line of its own that reads as a metric called "evil" with the value 2.
    f.device = "/tmp/x\"} 1\nevil 2";
    std::string text;
    metrics_text(f, text);
    // The first check finds no real line feed before "evil", and the second finds the device's
    // full text with its escapes, still inside the quotes.
    EXPECT_EQ(text.find("\nevil"), std::string::npos);
    EXPECT_NE(text.find("device=\"/tmp/x\\\"} 1\\nevil 2\""), std::string::npos);
}

}  // namespace
}  // namespace talvex
