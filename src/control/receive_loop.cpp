// The receive loop: one pass takes one frame the framer closed, or sleeps in
// the one wait. The line is a source of that wait in every mode, so bytes
// are read (and their frames keep the time they were heard) while a prompt,
// the viewer, the map or the shell waits; the loop takes the frames when it
// runs again. Expiry is judged at each frame's own time, and by the clock
// only once no frame waits, so a frame held in the ring is never judged
// against a later minute than its own.
#include <algorithm>
#include <cstring>

#include "console/menu.h"
#include "control/monitor.h"
#include "serial/kiss.h"

namespace talvex {
namespace {

// Wakes up just after the minute turns, so the clock and the expiry of quiet
// links are served without polling on a quiet channel.
constexpr int MINUTE_SLACK_MS = 20;
constexpr std::int64_t MINUTE_MS = 60000;
// After this many minutes without a check every link active at the last one has expired.
constexpr std::int64_t EXPIRY_CATCH_UP_MINUTES = LINK_TIMEOUT_MINUTES + 2;

std::int64_t monotonic_now(const Monitor& m) { return clock_monotonic_ms(m.host.clock); }

void redraw_expired(Monitor& m, const ExpiredLinks& expired) {
    if (!main_screen_shown(m.mode)) return;
    for (int i = 0; i < expired.count; ++i) draw_link_row(m.host.screen, m.links, expired.slots[i]);
    gotoxy(m.host.screen, 80, 25);
}

void expire_at(Monitor& m, std::int64_t wall_ms) {
    const ExpiredLinks expired = expire_links(m.links, clock_now_at(m.in_hand.heard_clock, wall_ms).time);
    redraw_expired(m, expired);
    channel_watch_expired(m, expired.count);
    mode_follow_expired(m, expired.slots, expired.count);
}

void count_drop(Monitor& m, DecodeResult result) {
    switch (result) {
        case DecodeResult::decoded: break;
        case DecodeResult::unknown_control: break;
        case DecodeResult::not_data: ++m.drops.not_data; break;
        case DecodeResult::too_short: ++m.drops.too_short; break;
        case DecodeResult::no_final_address: ++m.drops.no_final_address; break;
        case DecodeResult::no_pid: ++m.drops.no_pid; break;
    }
}

// Every data frame heard goes to the recording as the TNC handed it over,
// damaged or not, so the file is the whole channel; a KISS command that is no
// data frame is not channel traffic.
void record_frame(Monitor& m, const std::uint8_t* kiss_bytes, std::size_t length) {
    if (!recording_writing(m.recording) || length < 1 || !kiss_is_data_command(kiss_bytes[0])) return;
    recording_write(m.recording, kiss_bytes + 1, length - 1, m.in_hand.heard_ms);
}

// The capture step of a frame; a store that switched capture off shows "OFF"
// in the menu when the menu is up, else when it is drawn next.
void capture_frame(Monitor& m) {
    FrameInHand& in_hand = m.in_hand;
    if (m.flags.capture_on == 0) return;
    // The store keeps the frame with its FENDs, as the buffer holds it.
    if (in_hand.bytes != in_hand.frame.data) {
        std::memmove(in_hand.frame.data + 1, in_hand.bytes + 1, static_cast<std::size_t>(in_hand.frame.length - 1));
        in_hand.frame.data[0] = in_hand.frame.data[in_hand.frame.length] = FEND;
        in_hand.bytes = in_hand.frame.data;
    }
    switch (capture_step(m.capture, m.flags.capture_on, in_hand.frame, in_hand.decoded.modulus)) {
        case CaptureResult::not_capturing:
        case CaptureResult::stored: return;
        case CaptureResult::store_full:
        case CaptureResult::no_memory: break;
    }
    if (main_screen_shown(m.mode)) show_capture_state(m.host.screen, false);
}

// Without a screen (or on the way out) a frame of an unknown control field
// gets its marked line and is counted: one noisy frame must not end an
// unattended monitor. With a screen it ends the program on the decoding-error screen.
void on_unknown_control(Monitor& m, const Now& heard) {
    if (mode_ends_on_unknown_control(m.mode) && !m.loop.ending) end_now(m, EndReason::decoding_error);
    ++m.drops.unknown_control;
    if (mode_has_screen(m.mode)) return;
    if (m.options.report_format != ReportFormat::line) return write_standard_line(m, heard, false);
    const std::uint16_t at = m.in_hand.decoded.position;
    const int length = m.in_hand.frame.length;
    TextLine line;
    packet_report_unknown_control(m.in_hand.report, line, m.in_hand.decoded, heard,
                                  at < length ? m.in_hand.bytes[at] : 0);
    write_report(m, line);
}

// A decoded frame through the link table, and what follows from it: a link
// pushed out goes to the log, the channel's figures and the mode see the changes.
void apply_to_table(Monitor& m, const Now& heard) {
    FrameInHand& in_hand = m.in_hand;
    // One LinkChanges for the program's life: a fresh one per frame would clear
    // a whole record every time.
    LinkChanges& changes = in_hand.changes;
    changes.evicted = false;
    changes.created_slot = changes.closed_slot = -1;
    const std::uint64_t heard_before = m.links.heard_count;
    apply_frame_to_links(m.links, in_hand.decoded, in_hand.current_slot, heard, changes);
    if (m.loop.follows_quality) link_quality_after_frame(m, heard_before);
    if (changes.evicted) {
        write_to_log(m, changes.evicted_record);
        changes.evicted_record.digipeaters.reset();
    }
    channel_watch_links(m);
    mode_follow_links(m);
}

// Decoding, the link table and the display of a frame taken whole.
void process_frame(Monitor& m) {
    FrameInHand& in_hand = m.in_hand;
    const int length = in_hand.frame.length;
    if (length > 1 && !kiss_port_selected(in_hand.bytes[1], m.options.kiss_port)) {
        ++m.drops.other_port;
        return;
    }
    record_frame(m, in_hand.bytes + 1, static_cast<std::size_t>(length - 1));
    // What expired before this frame was heard expires first, at the frame's own time.
    if (in_hand.heard_ms >= m.loop.expiry_checked_ms) expire_until(m, in_hand.heard_ms);
    const DecodeResult result =
        decode_frame(in_hand.bytes, length, in_hand.decoded, &in_hand.mod128, m.loop.fingerprints);
    // Every frame of the channel, damaged or not, with the modulus the decoder read it by.
    capture_frame(m);
    channel_watch_heard(m, result);
    const Now heard = clock_now_at(in_hand.heard_clock, in_hand.heard_ms);
    if (result == DecodeResult::unknown_control) return on_unknown_control(m, heard);
    if (result != DecodeResult::decoded) return count_drop(m, result);
    ++m.frames_decoded;
    mod128_follow(in_hand.mod128, in_hand.decoded);
    // Before the table takes the frame's via chain over for a new link; a
    // recording read without a screen leaves the live channel's list alone.
    if (m.loop.keeps_heard_list) stations_hear(m.stations, in_hand.decoded, in_hand.bytes, length, heard);
    apply_to_table(m, heard);
    mode_draw_frame(m, heard);
}

// Without a screen, a recorded file (or a pipe) read to its end and worked off.
bool recording_all_read(const Monitor& m) {
    return m.loop.ends_with_line && rx_line_state(m.rx) == LineState::ended && !rx_frame_waiting(m.rx);
}

// Would the next pass have something to do at once? A key for the menu, the
// viewer coming back, a change of the line's state to say.
bool work_waiting(Monitor& m) {
    const bool line_news = m.loop.line_state_changed;
    m.loop.line_state_changed = false;
    return line_news || (main_screen_shown(m.mode) && !key_queue_empty(m.host.keys)) || viewer_due(m);
}

// Expiry (by the wall clock, unless the frames carry a recording's times)
// and, as the mode says, the clock, row 15 and the minute's line of -v.
void serve_clock(Monitor& m) {
    // None for a recording read without a screen: its frames carry their times.
    const bool shows_clock = mode_shows_clock(m.mode);
    const std::int64_t wall_ms = !m.loop.recorded_times || shows_clock ? clock_wall_ms(m.host.clock) : 0;
    if (!m.loop.recorded_times && !rx_frame_waiting(m.rx)) expire_until(m, wall_ms);
    mode_serve_clock(m, wall_ms);
}

std::size_t timer_index(LoopTimer timer) { return static_cast<std::size_t>(timer); }

// When each timed thing wants the loop back, as things stand now.
std::int64_t timer_deadline(Monitor& m, LoopTimer timer) {
    switch (timer) {
        case LoopTimer::minute:
            return monotonic_now(m) + clock_ms_to_next_minute(m.host.clock) + MINUTE_SLACK_MS;
        case LoopTimer::start_notice:
            return m.status.start_notice.empty() ? NO_DEADLINE : m.status.start_notice_until_ms;
        case LoopTimer::log_sync:
            return m.loop.log_unsynced_since_ms < 0 ? NO_DEADLINE : m.loop.log_unsynced_since_ms + BUSY_LOG_SYNC_MS;
        case LoopTimer::load_row: return mode_shows_clock(m.mode) ? channel_watch_row_deadline(m) : NO_DEADLINE;
        case LoopTimer::metrics: return m.watch.metrics_due_ms;
        case LoopTimer::mode: return mode_deadline(m);
    }
    return NO_DEADLINE;
}

// What a timer that came due does. The host judged it due on the clock the
// wait slept by, so nothing here judges it again on another.
void serve_timer(Monitor& m, LoopTimer timer) {
    switch (timer) {
        case LoopTimer::minute:
            serve_clock(m);
            return heard_keeping_serve(m);
        case LoopTimer::start_notice: m.status.start_notice.clear(); return;
        case LoopTimer::log_sync: return make_log_durable_now(m);
        case LoopTimer::load_row: return channel_watch_show(m, clock_wall_ms(m.host.clock));
        case LoopTimer::metrics: return channel_watch_write_metrics(m);
        case LoopTimer::mode: return mode_serve_timer(m);
    }
}

void serve_due_timers(Monitor& m) {
    for (std::size_t i = 0; i < LOOP_TIMERS; ++i)
        if (host_take_timer(m.host, i)) serve_timer(m, static_cast<LoopTimer>(i));
}

// Sleeps until there is something to do or a timer comes due.
void wait_for_work(Monitor& m) {
    arm_timers(m);
    switch (host_wait(m.host, NO_DEADLINE, true)) {
        case WakeReason::end_signal: end_now(m, EndReason::signal);
        case WakeReason::line:
        case WakeReason::key:
        case WakeReason::source:
        case WakeReason::timer:
        case WakeReason::deadline: break;
    }
}

}  // namespace

void write_to_log(Monitor& m, const LinkRecord& record) {
    write_link_record(m.log, record);
    if (m.loop.log_unsynced_since_ms < 0 && m.log.unsynced && !m.log.buffered)
        m.loop.log_unsynced_since_ms = monotonic_now(m);
}

void make_log_durable_now(Monitor& m) {
    log_make_durable(m.log);
    m.loop.log_unsynced_since_ms = -1;
}

// The expiry checks of every turn of the minute up to the minute of
// `wall_ms`. A link can only pass its time limit when the minute turns:
// within one minute a counted frame only makes a link's end more recent. The
// minutes a wait passed over (a step of the clock, the gap between two frames)
// are checked as if the loop had been there; after EXPIRY_CATCH_UP_MINUTES of
// them nothing more can expire before `wall_ms`.
void expire_until(Monitor& m, std::int64_t wall_ms) {
    std::int64_t& checked = m.loop.expiry_checked_ms;
    // Within the minute last checked, as nearly every frame is: nothing to do, and no division.
    if (checked >= 0 && wall_ms >= checked && wall_ms - checked < MINUTE_MS) return;
    const std::int64_t minute = wall_ms - ((wall_ms % MINUTE_MS) + MINUTE_MS) % MINUTE_MS;
    if (checked >= 0 && minute > checked) {
        const std::int64_t last = std::min(minute, checked + EXPIRY_CATCH_UP_MINUTES * MINUTE_MS);
        for (std::int64_t at = checked + MINUTE_MS; at < last; at += MINUTE_MS) expire_at(m, at);
    }
    expire_at(m, minute);
    checked = minute;
}

// The framer's drops, as the loop counts them.
void take_framer_drops(Monitor& m) {
    const KissDrops& framer = rx_drops(m.rx);
    m.drops.stalled = framer.stalled;
    m.drops.too_long = m.loop.too_long_taken + framer.overlong;
}

void line_source_follow(Monitor& m) {
    take_framer_drops(m);
    if (m.loop.line_source < 0) return;
    const LineWait wait = rx_wait(m.rx);
    host_set_source_wait(m.host, m.loop.line_source, wait.fd, wait.writable, wait.deadline_ms);
    m.loop.line_wants_room = rx_ring_full(m.rx);
}

void line_source_open(Monitor& m) {
    if (m.loop.line_source >= 0) return;
    m.loop.line_source = host_add_source(
        m.host, -1,
        [&m](KeyQueue&) {
            // The line may be served where no pass follows at once (a key
            // looked for while the menu is up): a change of its state is kept
            // for the next pass, which says it on row 25.
            if (rx_serve(m.rx).state_changed) m.loop.line_state_changed = true;
            // A pipe read without a screen may turn out a recording at its first bytes.
            m.loop.recorded_times = !mode_has_screen(m.mode) && m.rx.line.kind == LineKind::pcap;
            line_source_follow(m);
        },
        nullptr);
    host_set_source_reason(m.host, m.loop.line_source, WakeReason::line);
    line_source_follow(m);
}

bool work_one_frame(Monitor& m) {
    FrameInHand& in_hand = m.in_hand;
    const RxTake took = rx_take_frame(m.rx, in_hand.frame, in_hand.heard_ms, &in_hand.whole, &in_hand.bytes);
    // A line left out of the wait for want of room is waited on again once a frame made some.
    if (m.loop.line_wants_room) line_source_follow(m);
    switch (took) {
        case RxTake::none: return false;
        case RxTake::frame: process_frame(m); return true;
        case RxTake::too_long:
            ++m.loop.too_long_taken;
            take_framer_drops(m);
            record_frame(m, in_hand.whole.data(), in_hand.whole.size());
            return true;
    }
    return false;
}

void draw_deferred_frames(Monitor& m) {
    if (draws_deferred(m.loop.deferred)) draw_deferred(m.host.screen, m.links, m.loop.deferred);
}

void arm_timers(Monitor& m) {
    for (std::size_t i = 0; i < LOOP_TIMERS; ++i) {
        const LoopTimer timer = static_cast<LoopTimer>(i);
        host_set_timer(m.host, timer_index(timer), timer_deadline(m, timer));
    }
}

void make_timer_due(Monitor& m, LoopTimer timer) { host_make_timer_due(m.host, timer_index(timer)); }

// Lines written reach the disk within BUSY_LOG_SYNC_MS, busy or idle (the
// log_sync timer): a power cut takes at most that much, and a flood that
// sleeps between reads for microseconds does not pay a disk flush per read.
void idle_work(Monitor& m) {
    // In a backlog the timers, row 25 and the keys are looked at once a tick
    // of the coarse clock (a few ms), not before every frame; once the ring is
    // worked off, on every pass.
    const std::int64_t tick = clock_coarse_ms(m.host.clock);
    const bool backlog = rx_frame_waiting(m.rx);
    if (tick == m.loop.clock_served_ms && backlog) return;
    m.loop.clock_served_ms = tick;
    // No wait marks the timers while a backlog is worked off: the loop does, on the wait's clock.
    if (backlog) {
        arm_timers(m);
        host_mark_due_timers(m.host, monotonic_now(m));
    }
    serve_due_timers(m);
    mode_serve_status(m);
    mode_serve_key(m);
}

void receive_turn(Monitor& m) {
    if (viewer_due(m)) return run_analysis_viewer(m);
    idle_work(m);
    if (work_one_frame(m)) {
        // While a backlog is worked off; once the ring is empty the wait shows the screen anyway.
        if (mode_has_screen(m.mode) && rx_frame_waiting(m.rx) && host_present_due(m.host, BUSY_PRESENT_MS)) {
            draw_deferred_frames(m);
            host_present(m.host);
        }
        return;
    }
    // The ring ended on a frame that drew nothing (damaged, of another port).
    draw_deferred_frames(m);
    if (recording_all_read(m)) end_now(m, EndReason::recording_read);
    if (!work_waiting(m)) wait_for_work(m);
}

}  // namespace talvex
