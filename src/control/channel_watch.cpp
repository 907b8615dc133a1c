// The channel watch wired to the monitor: the frames and the link table's
// changes counted into the minute window and the totals, row 15, the -v line
// and the -m file. The window counts by the wall second each frame was heard
// in; a recording read without a screen carries its own times, so there the
// window's "now" is its newest frame, not the clock.
#include <algorithm>
#include <string>

#include "control/monitor.h"
#include "log/metrics.h"
#include "platform/files/replace_file.h"

namespace talvex {
namespace {

// Are the channel's figures shown anywhere: the screen's load row, the -v
// lines, the -m file? Without them nothing reads what the watch counts (the
// air time of every frame, a CRC and its stuffed bits, the table's
// collisions), so nothing is counted.
bool figures_shown(const Monitor& m) {
    return m.mode != ScreenMode::no_screen || m.options.verbose || m.options.metrics_path != nullptr;
}

constexpr std::int64_t MS_PER_SECOND = 1000;
constexpr std::int64_t SECONDS_PER_MINUTE = 60;

std::int64_t second_of(std::int64_t wall_ms) {
    return wall_ms >= 0 ? wall_ms / MS_PER_SECOND : -((-wall_ms + MS_PER_SECOND - 1) / MS_PER_SECOND);
}

// The time the window is judged at: the clock's, or a recording's newest frame's.
std::int64_t now_ms_of(const Monitor& m, std::int64_t wall_ms) {
    return m.loop.recorded_times ? m.watch.load.newest_ms : wall_ms;
}

// Every collision counter the table holds or pushed out, so a frame's
// collisions are the growth of the sum; a counter that wrapped round only starts it again.
std::uint32_t new_collisions(ChannelWatch& w, const LinkTable& links) {
    std::uint64_t sum = w.collisions_pushed_out;
    for (int slot = 0; slot < links.link_count && slot < LINK_SLOTS; ++slot) sum += links.slots[slot].collisions;
    const std::uint64_t added = sum > w.collisions_seen ? sum - w.collisions_seen : 0;
    w.collisions_seen = sum;
    return static_cast<std::uint32_t>(added);
}

void count_kind(ChannelWatch& w, char kind) {
    if (kind == 'I') ++w.counts.frames_i;
    if (kind == 'S') ++w.counts.frames_s;
    if (kind == 'U') ++w.counts.frames_u;
}

MetricsFigures metrics_figures(Monitor& m, std::int64_t now_ms) {
    ChannelWatch& w = m.watch;
    MetricsFigures f;
    f.port = m.options.kiss_port == KISS_ALL_PORTS ? "all" : std::to_string(m.options.kiss_port);
    f.device = m.options.device != nullptr ? m.options.device : "";
    f.counts = w.counts;
    f.drops = m.drops;
    f.quality = m.quality.totals;
    f.load = channel_load_figures(w.load, now_ms, m.options.radio_speed);
    f.line_up = !w.ended && rx_line_state(m.rx) == LineState::up;
    f.last_frame_ms = w.last_frame_ms;
    f.started_ms = w.started_ms;
    return f;
}

// Writes the file now; a failure is kept for row 25, a success clears it.
void write_metrics(Monitor& m) {
    ChannelWatch& w = m.watch;
    const std::int64_t written_ms = clock_wall_ms(m.host.clock);
    MetricsFigures figures = metrics_figures(m, now_ms_of(m, m.loop.recorded_times ? 0 : written_ms));
    figures.written_ms = written_ms;
    metrics_text(figures, w.metrics_buffer);
    std::string error;
    if (file_replace(m.options.metrics_path, w.metrics_buffer, error))
        w.metrics_error.clear();
    else
        w.metrics_error = error;
}

// The file of -m must not take the place of one the monitor keeps.
void refuse_kept_files(const Monitor& m) {
    const std::string name = m.options.metrics_path;
    std::string kept[] = {m.log.name, m.options.device, m.options.write_path != nullptr ? m.options.write_path : ""};
    if (heard_keeping_names(m.heard.path, name))
        throw ProgramEnd{1, "talvex: -m " + name + " scriverebbe al posto di " + m.heard.path + "\n", false};
    for (const std::string& other : kept)
        if (!other.empty() && recording_would_overwrite(name, other))
            throw ProgramEnd{1, "talvex: -m " + name + " scriverebbe al posto di " + other + "\n", false};
}

// Without a screen, with -v: when `second` is in another minute than the
// one last in, that minute's line (all its 60 seconds, whatever came after)
// on standard error. Called before a frame of the new minute is counted, so
// its second cannot take the place of the old minute's first.
void report_minute_if_turned(Monitor& m, std::int64_t second) {
    ChannelWatch& w = m.watch;
    if (!m.options.verbose || m.mode != ScreenMode::no_screen || second < 0) return;
    const std::int64_t minute = second / SECONDS_PER_MINUTE;
    if (minute == w.reported_minute) return;
    const std::int64_t ended = w.reported_minute;
    w.reported_minute = minute;
    if (ended < 0) return;  // the first line comes when the first minute is over
    char text[LOAD_TEXT_SIZE];
    const std::int64_t last_ms = (ended + 1) * SECONDS_PER_MINUTE * MS_PER_SECOND - 1;
    load_row_text(channel_load_figures(w.load, last_ms, m.options.radio_speed), text);
    status_notice(m, text);
}

// When row 15 is next to be judged (wall ms): a second after it was, once a
// frame was counted since or the oldest frame leaves the minute; -1 when
// nothing can change it.
std::int64_t row_due_ms(ChannelWatch& w) {
    const std::int64_t change =
        w.counted_since_shown ? w.shown_ms : channel_load_next_change(w.load, w.shown_ms);
    if (change < 0) return -1;
    return std::max(change, w.shown_ms + ROW_JUDGED_EVERY_MS);
}

}  // namespace

void channel_watch_open(Monitor& m) {
    if (m.options.metrics_path == nullptr) return;
    refuse_kept_files(m);
    m.watch.started_ms = clock_wall_ms(m.host.clock);
    write_metrics(m);
    m.watch.metrics_due_ms = clock_monotonic_ms(m.host.clock) + METRICS_PERIOD_MS;
}

void channel_watch_heard(Monitor& m, DecodeResult result) {
    if (result == DecodeResult::not_data || !figures_shown(m)) return;
    ChannelWatch& w = m.watch;
    const FrameInHand& in_hand = m.in_hand;
    // The AX.25 bytes stand between the KISS command byte and the closing FEND.
    const std::size_t length = in_hand.frame.length > 2 ? static_cast<std::size_t>(in_hand.frame.length - 2) : 0;
    const bool named = result == DecodeResult::decoded || result == DecodeResult::unknown_control;
    const char* sender = named ? in_hand.decoded.source.text : nullptr;
    // A digipeater's copy was sent by the digipeater: it took the air as much as its source did.
    const Callsign* repeater = result == DecodeResult::decoded ? stations_repeater(in_hand.decoded) : nullptr;
    if (result == DecodeResult::decoded) count_kind(w, in_hand.decoded.kind);
    w.counts.bytes += length;
    w.last_frame_ms = in_hand.heard_ms;
    report_minute_if_turned(m, second_of(in_hand.heard_ms));
    channel_load_add_frame(w.load, in_hand.heard_ms, channel_load_air_bits(in_hand.bytes + 2, length), sender,
                           repeater != nullptr ? repeater->text : nullptr);
    w.counted_since_shown = true;
}

void channel_watch_links(Monitor& m) {
    if (!figures_shown(m)) return;
    ChannelWatch& w = m.watch;
    const LinkChanges& changes = m.in_hand.changes;
    if (changes.created_slot >= 0) ++w.counts.links_opened;
    if (changes.closed_slot >= 0) ++w.counts.links_closed;
    if (changes.evicted) {
        ++w.counts.links_pushed_out;
        w.collisions_pushed_out += changes.evicted_record.collisions;
    }
    const std::uint32_t added = new_collisions(w, m.links);
    if (added == 0) return;
    w.counts.collisions += added;
    channel_load_add_collisions(w.load, added);
}

void channel_watch_expired(Monitor& m, int count) {
    if (count > 0 && figures_shown(m)) m.watch.counts.links_expired += static_cast<std::uint64_t>(count);
}

void channel_watch_show(Monitor& m, std::int64_t wall_ms) {
    ChannelWatch& w = m.watch;
    const std::int64_t now = now_ms_of(m, wall_ms);
    const std::int64_t due = row_due_ms(w);
    // A clock gone back judges at once.
    if (w.shown_ms >= 0 && now >= w.shown_ms && (due < 0 || now < due)) return;
    w.shown_ms = now;
    w.counted_since_shown = false;
    char text[LOAD_TEXT_SIZE];
    const std::size_t length = load_row_text(channel_load_figures(w.load, now, m.options.radio_speed), text);
    if (length == w.shown_length && std::char_traits<char>::compare(text, w.shown_text, length) == 0) return;
    std::char_traits<char>::copy(w.shown_text, text, length + 1);
    w.shown_length = length;
    draw_load_row(m.host.screen, text, length);
}

void channel_watch_report(Monitor& m, std::int64_t wall_ms) {
    report_minute_if_turned(m, second_of(now_ms_of(m, wall_ms)));
}

void channel_watch_write_metrics(Monitor& m) {
    ChannelWatch& w = m.watch;
    if (w.metrics_due_ms < 0) return;
    write_metrics(m);
    w.metrics_due_ms = clock_monotonic_ms(m.host.clock) + METRICS_PERIOD_MS;
}

std::int64_t channel_watch_row_deadline(Monitor& m) {
    ChannelWatch& w = m.watch;
    if (w.shown_ms < 0) return NO_DEADLINE;
    const std::int64_t change = row_due_ms(w);
    if (change < 0) return NO_DEADLINE;
    const std::int64_t wait = change - clock_wall_ms(m.host.clock);
    return clock_monotonic_ms(m.host.clock) + (wait > 0 ? wait : 0);
}

std::string channel_watch_close(Monitor& m) {
    // Not before the start checked the name: it might be a file the monitor keeps.
    if (m.watch.metrics_due_ms < 0) return {};
    m.watch.ended = true;
    write_metrics(m);
    if (m.watch.metrics_error.empty()) return {};
    return "talvex: impossibile scrivere le metriche " + m.watch.metrics_error + "\n";
}

}  // namespace talvex
