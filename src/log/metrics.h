// The channel's figures for a monitoring system, in the Prometheus text
// exposition format (version 0.0.4), as node_exporter's textfile collector
// reads them: for each metric a HELP and a TYPE line, then its samples, each
// labelled with the KISS port and the device the monitor listens on.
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

// The frames dropped as damaged, by cause, as the monitor counts them.
struct MetricsDamaged {
    std::uint64_t too_short = 0;
    std::uint64_t too_long = 0;
    std::uint64_t no_final_address = 0;
    std::uint64_t no_pid = 0;
    std::uint64_t not_data = 0;
    std::uint64_t stalled = 0;
};

struct MetricsFigures {
    std::string port;    // the KISS port of -k, "all" without it
    std::string device;  // -d as typed
    std::uint64_t frames_i = 0;
    std::uint64_t frames_s = 0;
    std::uint64_t frames_u = 0;
    std::uint64_t frames_unknown = 0;  // a control field no AX.25 version defines
    MetricsDamaged damaged;
    std::uint64_t other_port = 0;  // frames of another KISS port than -k's
    std::uint64_t bytes = 0;       // the frames' bytes, address to the end of the information
    std::uint64_t links_opened = 0;
    std::uint64_t links_closed = 0;
    std::uint64_t links_expired = 0;
    std::uint64_t links_pushed_out = 0;
    std::uint64_t collisions = 0;
    QualityTotals quality;          // the links' quality over all links since the start
    LoadFigures load;               // the last minute
    bool line_up = false;
    std::int64_t last_frame_ms = -1;  // wall ms of the last frame heard, -1 for none
};

// The whole text of the figures into `out` (emptied first; its memory is kept
// for the next time).
void metrics_text(const MetricsFigures& figures, std::string& out);
// `value` escaped as a label value: \ as \\, " as \", a line feed as \n.
std::string metrics_label_value(const std::string& value);

}  // namespace talvex
