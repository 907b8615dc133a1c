// The channel's figures for a monitoring system, in the Prometheus text
// exposition format (version 0.0.4), as node_exporter's textfile collector
// reads them: for each metric a HELP and a TYPE line, then its samples, each
// labelled with the KISS port and the device the monitor listens on. The
// start time is Prometheus' own process_start_time_seconds, with the help
// text the Prometheus libraries give it, so that node_exporter serves it
// beside its own (a family's help and type must agree).
//
// The text is made from a plain record the caller fills; nothing here reads
// the clock or a file. Label values are escaped as the format asks
// (backslash, double quote, line feed), so a device's path of any bytes
// cannot break a line.
#pragma once

#include <cstdint>
#include <string>

#include "links/channel_load.h"
#include "links/link_quality.h"

namespace talvex {

// The channel's counts since the start: the one record the monitor counts
// in and the metrics say.
struct ChannelCounts {
    std::uint64_t frames_i = 0;
    std::uint64_t frames_s = 0;
    std::uint64_t frames_u = 0;
    std::uint64_t bytes = 0;  // the frames' bytes, address to the end of the information
    std::uint64_t links_opened = 0;
    std::uint64_t links_closed = 0;
    std::uint64_t links_expired = 0;
    std::uint64_t links_pushed_out = 0;
    std::uint64_t collisions = 0;
};

// Frames dropped before or during decoding, by cause; nothing is shown for
// them. Frames of an unknown control field are counted apart: without a
// screen they are shown, marked, where the screen would have ended the
// program. Runs of FEND make no frame at all, so the FEND fill of a quiet
// line is no damage. The framer's own drops (stalled, overlong) are taken
// from it after every read.
struct DropCounts {
    std::uint64_t stalled = 0;
    std::uint64_t too_long = 0;
    std::uint64_t not_data = 0;
    std::uint64_t too_short = 0;
    std::uint64_t no_final_address = 0;
    std::uint64_t no_pid = 0;
    std::uint64_t other_port = 0;  // a KISS port other than the one asked for with -k
    std::uint64_t unknown_control = 0;
};

struct MetricsFigures {
    std::string port;    // the KISS port of -k, "all" without it
    std::string device;  // -d as typed
    ChannelCounts counts;
    DropCounts drops;
    QualityTotals quality;          // the links' quality over all links since the start
    LoadFigures load;               // the last minute
    bool line_up = false;             // false in the file the end writes, whatever the line did
    std::int64_t last_frame_ms = -1;  // wall ms of the last frame heard, -1 for none
    // So that a monitor started again and a file nobody writes any more can
    // be told apart: when the monitor started, and when this text was made.
    std::int64_t started_ms = -1;
    std::int64_t written_ms = -1;
};

// The whole text of the figures into `out` (emptied first; its memory is kept
// for the next time).
void metrics_text(const MetricsFigures& figures, std::string& out);
// `value` escaped as a label value: \ as \\, " as \", a line feed as \n.
std::string metrics_label_value(const std::string& value);

}  // namespace talvex
