#include "log/metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace talvex {
namespace {

MetricsFigures small_channel() {
    MetricsFigures f;
    f.port = "0";
    f.device = "/dev/ttyUSB0";
    f.frames_i = 3;
    f.frames_s = 2;
    f.frames_u = 1;
    f.damaged.too_short = 1;
    f.damaged.stalled = 2;
    f.bytes = 120;
    f.links_opened = 1;
    f.links_pushed_out = 4;
    f.collisions = 1;
    f.load.air_bits = 18000;
    f.load.window_bits = 72000;
    f.load.frames = 6;
    f.load.stations = 2;
    f.load.collisions = 1;
    f.line_up = true;
    f.last_frame_ms = 1797000000045;
    f.started_ms = 1796999000000;
    f.written_ms = 1797000007500;
    return f;
}

TEST(Metrics, TheTextOfASmallChannelIsExactlyThis) {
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
        "# HELP talvex_channel_busy_ratio Share of the last 60 s the frames heard took on the radio at the speed of "
        "-r (the least the channel was busy: TXDELAY is not heard).\n"
        "# TYPE talvex_channel_busy_ratio gauge\n"
        "talvex_channel_busy_ratio" + l + "} 0.25\n"
        "# HELP talvex_channel_frames_recent Frames heard in the last 60 s.\n"
        "# TYPE talvex_channel_frames_recent gauge\n"
        "talvex_channel_frames_recent" + l + "} 6\n"
        "# HELP talvex_channel_collisions_recent Collisions counted in the last 60 s.\n"
        "# TYPE talvex_channel_collisions_recent gauge\n"
        "talvex_channel_collisions_recent" + l + "} 1\n"
        "# HELP talvex_stations_heard Distinct sources heard in the last 60 s.\n"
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
    std::string text = "left over from the last write";
    metrics_text(small_channel(), text);
    EXPECT_EQ(text, expected);
}

TEST(Metrics, BeforeAnyFrameTheLastFrameIsZeroAndAnEmptyWindowIsNotBusy) {
    MetricsFigures f = small_channel();
    f.last_frame_ms = -1;
    f.load = LoadFigures{};
    f.line_up = false;
    std::string text;
    metrics_text(f, text);
    const std::string labels = "{port=\"0\",device=\"/dev/ttyUSB0\"}";
    EXPECT_NE(text.find("talvex_last_frame_timestamp_seconds" + labels + " 0\n"), std::string::npos);
    EXPECT_NE(text.find("talvex_channel_busy_ratio" + labels + " 0\n"), std::string::npos);
    EXPECT_NE(text.find("talvex_line_up" + labels + " 0\n"), std::string::npos);
}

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
    f.device = "/tmp/x\"} 1\nevil 2";
    std::string text;
    metrics_text(f, text);
    EXPECT_EQ(text.find("\nevil"), std::string::npos);
    EXPECT_NE(text.find("device=\"/tmp/x\\\"} 1\\nevil 2\""), std::string::npos);
}

}  // namespace
}  // namespace talvex
