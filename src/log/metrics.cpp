/*
 * Turns one record of figures into the metrics text, appending everything to a single string and
 * changing nothing else. The public entry point empties the string, builds the escaped port and
 * device labels once, and hands both to the writers of counters, link quality and gauges, in that
 * order. Each metric goes out as its HELP and TYPE lines first and its samples after them. Most
 * counters come from constant tables that pair a metric name with a pointer to a member of the
 * record, so a new one is usually one more row.
 */
#include "log/metrics.h"

#include <cstdio>
#include <iterator>

namespace talvex {
namespace {

// A label value and the member it is read from. The pointer is applied to the record at writing
// time (f.counts.*count), so the table can be constant and hold no figures.
struct KindCount {
    const char* kind;
    std::uint64_t ChannelCounts::*count;
};

// Then "unknown": a control field no AX.25 version defines, counted with the drops.
constexpr KindCount FRAME_KINDS[] = {
    {"I", &ChannelCounts::frames_i},
    {"S", &ChannelCounts::frames_s},
    {"U", &ChannelCounts::frames_u},
};

// The same pairing as KindCount, but over DropCounts: the two records are different types, so one
// table cannot point into both.
struct CauseCount {
    const char* cause;
    std::uint64_t DropCounts::*count;
};

// In the order the monitor's end names them.
constexpr CauseCount DAMAGE_CAUSES[] = {
    {"too_short", &DropCounts::too_short},
    {"too_long", &DropCounts::too_long},
    {"no_final_address", &DropCounts::no_final_address},
    {"no_pid", &DropCounts::no_pid},
    {"not_data", &DropCounts::not_data},
    {"stalled", &DropCounts::stalled},
};

// A counter whose family has a single sample, with no label beyond the port and device.
struct PlainCounter {
    const char* name;
    const char* help;
    std::uint64_t ChannelCounts::*count;
};

// Kept out of PLAIN_COUNTERS because its figure lives in DropCounts, while that table's pointers
// reach only into ChannelCounts.
constexpr const char* OTHER_PORT_COUNTER = "talvex_frames_other_port_total";
constexpr const char* OTHER_PORT_HELP = "Frames of another KISS port than the one asked for with -k, left out.";

// After the frames of another port.
constexpr PlainCounter PLAIN_COUNTERS[] = {
    {"talvex_bytes_total", "Bytes of the frames heard, from the address to the end of the information field.",
     &ChannelCounts::bytes},
    {"talvex_links_opened_total", "Links that entered the link table.", &ChannelCounts::links_opened},
    {"talvex_links_closed_total", "Links closed by a DISC or a DM.", &ChannelCounts::links_closed},
    {"talvex_links_expired_total", "Links that ended after 15 quiet minutes.", &ChannelCounts::links_expired},
    {"talvex_links_pushed_out_total", "Links pushed out of the table to the log by a newer one.",
     &ChannelCounts::links_pushed_out},
    {"talvex_collisions_total", "Information frames whose N(S) was not the one expected (repeats and gaps).",
     &ChannelCounts::collisions},
};

// Call it once per metric, before the first sample of that name. The help is written as given,
// with no escaping, so it must hold no line feed or backslash.
void family(std::string& out, const char* name, const char* type, const char* help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// One sample: the metric, the port's and device's labels (`labels`, already
// escaped), one more label when `extra_name` is given, and the value.
void sample(std::string& out, const char* name, const std::string& labels, const char* extra_name,
            const char* extra_value, const std::string& value) {
    out.append(name).append("{").append(labels);
    // The extra value goes in unescaped and must not be null when a name is given. A "kind" of "I"
    // yields name{port="...",device="...",kind="I"}.
    if (extra_name != nullptr) out.append(",").append(extra_name).append("=\"").append(extra_value).append("\"");
    out.append("} ").append(value).append("\n");
}

std::string ratio_text(const LoadFigures& load) {
    // An empty window gives 0 instead of a division by zero. The cast keeps the fraction: 2400
    // bits of air time in a window of 9600 give 0.25. The ratio is not capped at 1.
    const double ratio = load.window_bits == 0 ? 0.0 : static_cast<double>(load.air_bits) / load.window_bits;
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", ratio);
    return text;
}

// Seconds since 1970 with the milliseconds, written from integers so the text is exact.
std::string timestamp_text(std::int64_t wall_ms) {
    // The record uses -1 for a moment that has not come, and it is written as 0. Otherwise
    // 1700000000123 becomes "1700000000.123", and 5 becomes "0.005", because the remainder is
    // padded to three digits.
    if (wall_ms < 0) return "0";
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(wall_ms / 1000),
                  static_cast<long long>(wall_ms % 1000));
    return text;
}

void counters(std::string& out, const MetricsFigures& f, const std::string& labels) {
    family(out, "talvex_frames_total", "counter",
           "Frames heard and decoded, by kind (unknown: a control field no AX.25 version defines).");
    for (const KindCount& kind : FRAME_KINDS)
        sample(out, "talvex_frames_total", labels, "kind", kind.kind, std::to_string(f.counts.*kind.count));
    // The fourth kind comes from the drops record, so it cannot be a row of FRAME_KINDS. It must
    // stay directly after the loop, because all samples of a family belong under its one HELP and
    // TYPE pair.
    sample(out, "talvex_frames_total", labels, "kind", "unknown", std::to_string(f.drops.unknown_control));
    family(out, "talvex_frames_damaged_total", "counter", "Frames dropped as damaged, by cause.");
    for (const CauseCount& cause : DAMAGE_CAUSES)
        sample(out, "talvex_frames_damaged_total", labels, "cause", cause.cause,
               std::to_string(f.drops.*cause.count));
    family(out, OTHER_PORT_COUNTER, "counter", OTHER_PORT_HELP);
    sample(out, OTHER_PORT_COUNTER, labels, nullptr, nullptr, std::to_string(f.drops.other_port));
    for (const PlainCounter& counter : PLAIN_COUNTERS) {
        family(out, counter.name, "counter", counter.help);
        sample(out, counter.name, labels, nullptr, nullptr, std::to_string(f.counts.*counter.count));
    }
}

struct QualityCounter {
    const char* name;
    const char* help;
    std::uint64_t QualityCounts::*count;
};

constexpr QualityCounter QUALITY_COUNTERS[] = {
    {"talvex_link_repeats_total", "I frames of the table's links sent again (an N(S) behind the one expected).",
     &QualityCounts::repeats},
    {"talvex_link_gaps_total", "I frames of the table's links whose N(S) skipped some (frames between not heard).",
     &QualityCounts::gaps},
    {"talvex_link_rej_total", "REJ frames on the table's links.", &QualityCounts::rej},
    {"talvex_link_srej_total", "SREJ frames on the table's links.", &QualityCounts::srej},
    {"talvex_link_rnr_total", "RNR frames on the table's links.", &QualityCounts::rnr},
    {"talvex_link_polls_total", "Commands with the P bit set on the table's links.", &QualityCounts::polls},
};

// The time from an I frame to the first frame of the other side that acknowledged it.
void ack_histogram(std::string& out, const QualityTotals& q, const std::string& labels) {
    constexpr const char* NAME = "talvex_link_ack_seconds";
    family(out, NAME, "histogram",
           "Time from an I frame of a link to the first frame of the other side that acknowledged it.");
    // The record counts each acknowledgement in one bucket, while the format wants each bound to
    // include all the faster ones. Buckets of 3, 2 and 1 are therefore written as 3, 5 and 6.
    std::uint64_t cumulative = 0;
    for (int i = 0; i < QUALITY_ACK_BUCKETS; ++i) {
        cumulative += q.ack_buckets[i];
        char bound[16];
        // Bounds are held in milliseconds and written in seconds: one of 500 would print as "0.5".
        std::snprintf(bound, sizeof bound, "%g", QUALITY_ACK_BOUNDS_MS[i] / 1000.0);
        sample(out, "talvex_link_ack_seconds_bucket", labels, "le", bound, std::to_string(cumulative));
    }
    // Taken from the total and not from the running sum, so acknowledgements slower than the last
    // bound are counted here. The _count sample below uses the same field, because the format
    // requires the two to be equal.
    sample(out, "talvex_link_ack_seconds_bucket", labels, "le", "+Inf", std::to_string(q.counts.acks));
    // A duration, not a date: the helper only turns milliseconds into seconds, so a total of 1250
    // ms reads "1.250".
    sample(out, "talvex_link_ack_seconds_sum", labels, nullptr, nullptr, timestamp_text(static_cast<std::int64_t>(q.counts.ack_total_ms)));
    sample(out, "talvex_link_ack_seconds_count", labels, nullptr, nullptr, std::to_string(q.counts.acks));
}

void quality(std::string& out, const MetricsFigures& f, const std::string& labels) {
    for (const QualityCounter& counter : QUALITY_COUNTERS) {
        family(out, counter.name, "counter", counter.help);
        sample(out, counter.name, labels, nullptr, nullptr, std::to_string(f.quality.counts.*counter.count));
    }
    ack_histogram(out, f.quality, labels);
}

// Holds finished text where the counter tables hold a member pointer, since gauges mix a ratio,
// whole numbers, a flag and times.
struct Gauge {
    const char* name;
    const char* help;
    std::string value;
};

void gauges(std::string& out, const MetricsFigures& f, const std::string& labels) {
    // Built anew at each call because the values are computed from `f`. The entries own their
    // strings, so nothing points at a temporary once the list is made.
    const Gauge all[] = {
        {"talvex_channel_busy_ratio",
         "Share of the last 60 s the frames heard took on the radio at the speed of -r (the least the channel "
         "was busy: TXDELAY is not heard; above 1, -r is below the channel's speed or several channels are heard).",
         ratio_text(f.load)},
        {"talvex_channel_frames_recent", "Frames heard in the last 60 s.", std::to_string(f.load.frames)},
        {"talvex_channel_collisions_recent", "Collisions counted in the last 60 s.", std::to_string(f.load.collisions)},
        {"talvex_stations_heard", "Distinct stations that sent the frames of the last 60 s (sources, and digipeaters whose copies were heard).", std::to_string(f.load.stations)},
        {"talvex_line_up", "1 while the line to the TNC is up, else 0.", f.line_up ? "1" : "0"},
        {"talvex_last_frame_timestamp_seconds", "When the last frame was heard, in seconds since 1970 (0: none yet).",
         timestamp_text(f.last_frame_ms)},
        {"talvex_metrics_written_timestamp_seconds",
         "When the monitor wrote this file, in seconds since 1970 (every 15 s while it runs, and at its end).",
         timestamp_text(f.written_ms)},
        {"process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
         timestamp_text(f.started_ms)},
    };
    for (const Gauge& gauge : all) {
        family(out, gauge.name, "gauge", gauge.help);
        sample(out, gauge.name, labels, nullptr, nullptr, gauge.value);
    }
}

}  // namespace

std::string metrics_label_value(const std::string& value) {
    std::string escaped;
    escaped.reserve(value.size());
    // One pass over the input, so a backslash added as an escape is not escaped again: a"b becomes
    // a\"b. Bytes other than the three special ones go through unchanged, UTF-8 sequences
    // included.
    for (char c : value) {
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '"': escaped += "\\\""; break;
            case '\n': escaped += "\\n"; break;
            default: escaped += c; break;
        }
    }
    return escaped;
}

void metrics_text(const MetricsFigures& figures, std::string& out) {
    out.clear();
    // Holds no braces and no trailing comma, because sample() puts the braces around it and may
    // add one more label after it.
    const std::string labels =
        "port=\"" + metrics_label_value(figures.port) + "\",device=\"" + metrics_label_value(figures.device) + "\"";
    counters(out, figures, labels);
    quality(out, figures, labels);
    gauges(out, figures, labels);
}

}  // namespace talvex
