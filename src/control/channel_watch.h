// The channel watched as a whole: its load over the last minute (row 15 of
// the main screen; without a screen, a line on standard error once a minute
// with -v) and its figures for a monitoring system (-m: a Prometheus text
// file replaced every METRICS_PERIOD_MS and at the end).
//
// The receive loop hands every frame heard and what it did to the link table
// here; the figures are made only when they are shown or written. Row 15 is
// judged at most once a second and drawn only when its words change; the
// loop is woken for it only while something heard is still in the minute,
// so a quiet channel costs no wake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ax25/ax25.h"
#include "console/load_row.h"
#include "links/channel_load.h"
#include "log/metrics.h"

namespace talvex {

struct Monitor;

constexpr std::int64_t METRICS_PERIOD_MS = 15000;
// Row 15 is judged at most this often.
constexpr std::int64_t ROW_JUDGED_EVERY_MS = 1000;

struct ChannelWatch {
    ChannelLoad load;
    ChannelCounts counts;  // from the start, for the metrics
    // The collisions of the table's links and of those pushed out of it, as
    // last seen: a frame's collisions are what it added to them.
    std::uint64_t collisions_seen = 0;
    std::uint64_t collisions_pushed_out = 0;
    std::int64_t last_frame_ms = -1;  // wall ms of the last frame heard
    // Row 15.
    std::int64_t shown_ms = -1;  // the wall ms row 15 was last judged at
    bool counted_since_shown = false;
    char shown_text[LOAD_TEXT_SIZE] = {};
    std::size_t shown_length = 0;
    // -v without a screen: the minute last said.
    std::int64_t reported_minute = -1;
    // -m.
    std::int64_t metrics_due_ms = -1;  // monotonic time of the next write, -1 without -m
    std::int64_t started_ms = -1;      // wall ms the monitor started at
    bool ended = false;                // the end's file: the line is down, whatever it did
    std::string metrics_error;         // "<file>: <reason>" of the last write that failed, empty when it went well
    std::string metrics_buffer;        // the text, its memory kept from one write to the next
};

// -m at the start: refused (status 1) when it names the log, the line or the
// -w file; else the first file is written at once, so a folder that cannot
// be written is said from the start. Nothing without -m.
void channel_watch_open(Monitor& monitor);
// A frame taken whole, as decoding judged it: its air time, bytes and kind;
// its source when it was decoded. A KISS command that is no data frame is no
// traffic. This and the two below count only where the figures are shown
// (the screen, -v, -m).
void channel_watch_heard(Monitor& monitor, DecodeResult result);
// What the decoded frame did to the link table: links opened, closed and
// pushed out, and the collisions it made.
void channel_watch_links(Monitor& monitor);
// Links ended by the expiry of quiet links.
void channel_watch_expired(Monitor& monitor, int count);
// Row 15 as the last minute is at `wall_ms`: judged once a second, drawn when it changed.
void channel_watch_show(Monitor& monitor, std::int64_t wall_ms);
// Without a screen, with -v: when the minute turns, the load of the minute
// that ended as a line on standard error.
void channel_watch_report(Monitor& monitor, std::int64_t wall_ms);
// -m: the file written anew, and its next time METRICS_PERIOD_MS from now. Nothing without -m.
void channel_watch_write_metrics(Monitor& monitor);
// The monotonic time row 15 may change (a frame counted shows in the next
// second, a second heard leaves the minute), NO_DEADLINE while it cannot.
std::int64_t channel_watch_row_deadline(Monitor& monitor);
// The last file at the end (once the start opened -m), which says the line is
// down: the monitor no longer watches it. What the end says when it could
// not be written, else empty.
std::string channel_watch_close(Monitor& monitor);

}  // namespace talvex
