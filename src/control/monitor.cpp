#include "control/monitor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <system_error>

#include "console/intro.h"
#include "console/menu.h"
#include "console/packet_report.h"
#include "serial/kiss.h"

namespace talvex {
namespace {

// Wakes up just after the minute turns, so the clock and the expiry of quiet
// links are served without polling on a quiet channel.
constexpr int MINUTE_SLACK_MS = 20;

std::int64_t monotonic_now(const Monitor& m) { return clock_monotonic_ms(m.host.clock); }

// A buffered log (a recording read after the fact) is made durable at the end alone.
void write_to_log(Monitor& m, const LinkRecord& record) {
    write_link_record(m.log, record);
    if (m.log_unsynced_since_ms < 0 && m.log.unsynced && !m.log.buffered) m.log_unsynced_since_ms = monotonic_now(m);
}

// Lines written reach the disk within BUSY_LOG_SYNC_MS, busy or idle: a
// power cut takes at most that much. A flood sleeps between reads of the line
// for microseconds, so a sync before every sleep would cost a disk flush per
// read; the wait is cut short at the sync's time instead (next_deadline).
void keep_log_durable(Monitor& m) {
    if (m.log_unsynced_since_ms < 0) return;
    if (monotonic_now(m) - m.log_unsynced_since_ms < BUSY_LOG_SYNC_MS) return;
    log_make_durable(m.log);
    m.log_unsynced_since_ms = -1;
}

// Before the program hands the terminal over or ends: everything durable now.
void make_log_durable_now(Monitor& m) {
    log_make_durable(m.log);
    m.log_unsynced_since_ms = -1;
}

// Writes every link of the table once; the text of the end when some could not be.
std::string write_all_links(Monitor& m) {
    if (m.table_settled) return {};
    int lost = 0;
    for (int slot = 0; slot < m.links.link_count; ++slot)
        if (!write_link_record(m.log, m.links.slots[slot])) ++lost;
    m.table_settled = true;
    if (lost == 0 && log_make_durable(m.log)) return {};
    if (lost == 0) lost = m.links.link_count;  // written, but the disk did not keep them
    return "talvex: impossibile scrivere il log " + m.log.write_error + ": " + std::to_string(lost) +
           " link non salvati\n";
}

// The way out after the table was settled: status 1 when the save failed.
ProgramEnd settled_end(Monitor& m, const std::string& save_failure, bool keep_screen) {
    return ProgramEnd{save_failure.empty() ? 0 : 1, save_failure + m.end_notice, keep_screen};
}

bool start_notice_shown(const Monitor& m) {
    return !m.start_notice.empty() && monotonic_now(m) < m.start_notice_until_ms;
}

// What row 25 says: first that the line is gone, then that the log, then
// that the recording, cannot be written, then, for its first seconds, what
// the start had to say; empty for nothing.
std::string status_text(const Monitor& m) {
    if (m.status_line_gone) return LINE_GONE_TEXT;
    if (!m.status_log_error.empty()) return LOG_ERROR_PREFIX + m.status_log_error;
    if (!m.status_recording_error.empty()) return LOG_ERROR_PREFIX + m.status_recording_error;
    if (m.status_notice) return m.start_notice;
    return {};
}

void update_status_row(Monitor& m) {
    const bool gone = rx_line_state(m.rx) == LineState::gone;
    // The start's notice is let go once its seconds are over, so no clock is read for it later.
    if (!m.start_notice.empty() && monotonic_now(m) >= m.start_notice_until_ms) m.start_notice.clear();
    const bool notice = !m.start_notice.empty();
    // Compared first: this runs on every pass and must cost nothing when nothing changed.
    if (gone == m.status_line_gone && m.log.write_error == m.status_log_error &&
        m.recording.write_error == m.status_recording_error && notice == m.status_notice)
        return;
    m.status_line_gone = gone;
    m.status_log_error = m.log.write_error;
    m.status_recording_error = m.recording.write_error;
    m.status_notice = notice;
    const std::string text = status_text(m);
    draw_line_status(m.host.screen, text.empty() ? nullptr : text.c_str());
}

void notice(Monitor& m, const std::string& text) { host_write_notice(m.host, "talvex: " + text + "\n"); }

// A write error is said once when it appears; it clears silently, as on row 25.
void notice_error_once(Monitor& m, const std::string& error, std::string& said) {
    if (error == said) return;
    said = error;
    if (!error.empty()) notice(m, LOG_ERROR_PREFIX + error);
}

// Without a screen, what row 25 would say goes to standard error, once for
// every change: the line gone and back, a log or a recording that cannot be written.
void report_status(Monitor& m) {
    const bool gone = rx_line_state(m.rx) == LineState::gone;
    // Compared first: this runs on every pass and must cost nothing when nothing changed.
    if (gone == m.status_line_gone && m.log.write_error.empty() && m.status_log_error.empty() &&
        m.recording.write_error.empty() && m.status_recording_error.empty())
        return;
    if (gone != m.status_line_gone) {
        m.status_line_gone = gone;
        notice(m, gone ? LINE_GONE_TEXT : LINE_BACK_TEXT);
    }
    notice_error_once(m, m.log.write_error, m.status_log_error);
    notice_error_once(m, m.recording.write_error, m.status_recording_error);
}

// Does the mode keep the main screen up to date (rows, packet lines, clock)?
bool main_screen_shown(ScreenMode mode) {
    switch (mode) {
        case ScreenMode::main_screen: return true;
        case ScreenMode::viewer:
        case ScreenMode::viewer_handed_back:
        case ScreenMode::map:
        case ScreenMode::no_screen: return false;
    }
    return false;
}

void redraw_expired(Monitor& m, const ExpiredLinks& expired) {
    if (!main_screen_shown(m.mode)) return;
    for (int i = 0; i < expired.count; ++i) draw_link_row(m.host.screen, m.links, expired.slots[i]);
    gotoxy(m.host.screen, 80, 25);
}

[[noreturn]] void leave_program(Monitor& m, const std::string& save_failure) {
    rx_close(m.rx);
    if (ask_leave_kiss(m.host)) {
        bool sent = true;
        for (std::uint8_t byte : KISS_EXIT_SEQUENCE) sent = sent && tnc_send_byte(m.rx, byte) == 0;
        if (!sent)
            m.end_notice = "talvex: il TNC non ha ricevuto la richiesta di uscire dal KISS mode (" +
                           std::string(m.options.device) + ")\n";
    }
    select_full_screen(m.host.screen);
    clrscr(m.host.screen);
    throw settled_end(m, save_failure, false);
}

void confirm_exit(Monitor& m, bool save_log) {
    if (!ask_exit(m.host, save_log, m.flags.capture_on != 0)) return;
    std::string save_failure;
    if (save_log)
        save_failure = write_all_links(m);
    else
        m.table_settled = true;  // left without saving: a signal at the KISS question saves nothing either
    leave_program(m, save_failure);
}

// The table was built from good frames before the bad one: it goes to the log
// rather than being lost with the program.
[[noreturn]] void end_on_decoding_error(Monitor& m) {
    const std::string save_failure = write_all_links(m);
    show_decoding_error(m.host.screen);
    rx_close(m.rx);
    throw settled_end(m, save_failure, true);
}

// Standard output closed by its reader (a pipe into `head`) ends the program
// in order, as a signal does; any other failure to write it ends it with status 1.
[[noreturn]] void end_on_output(Monitor& m, OutputResult result, const std::string& error) {
    m.output_ended = true;
    const std::string save_failure = write_all_links(m);
    rx_close(m.rx);
    if (result == OutputResult::reader_gone) throw settled_end(m, save_failure, false);
    throw ProgramEnd{1, "talvex: impossibile scrivere sullo standard output: " + error + "\n" + save_failure, false};
}

// A recording read without a screen has ended: every link still in the table
// is written, as the monitor would at the end of a session. A frame cut short
// by the end of the file is counted like one that stalled.
[[noreturn]] void end_of_recording(Monitor& m) {
    switch (m.collecting) {
        case Collecting::hunting:
        case Collecting::after_opening: break;  // a lone FEND is no frame
        case Collecting::in_frame: ++m.drops.stalled; break;
        case Collecting::too_long: ++m.drops.too_long; break;
    }
    const std::string save_failure = write_all_links(m);
    rx_close(m.rx);
    throw settled_end(m, save_failure, false);
}

void write_report(Monitor& m, const TextLine& line) {
    std::string error;
    const OutputResult result = host_write_output(m.host, line.text, line.length, error);
    switch (result) {
        case OutputResult::written: return;
        case OutputResult::reader_gone:
        case OutputResult::failed: end_on_output(m, result, error);
    }
}

// Without a screen a frame of an unknown control field gets its marked line
// and is counted: one noisy frame must not end an unattended monitor. With a
// screen it ends the program on the decoding-error screen.
void on_unknown_control(Monitor& m, const Now& heard) {
    switch (m.mode) {
        case ScreenMode::no_screen: {
            ++m.drops.unknown_control;
            const std::uint16_t at = m.decoded.position;
            TextLine line;
            packet_report_unknown_control(m.report, line, m.decoded, heard,
                                          at < m.frame.length ? m.frame.data[at] : 0);
            return write_report(m, line);
        }
        case ScreenMode::main_screen:
        case ScreenMode::viewer:
        case ScreenMode::viewer_handed_back:
        case ScreenMode::map: end_on_decoding_error(m);
    }
}

// A signal ended the program: no question is asked and no link is lost.
ProgramEnd end_on_signal(Monitor& m) {
    const std::string save_failure = write_all_links(m);
    rx_close(m.rx);
    return settled_end(m, save_failure, false);
}

// Something nobody expected: the same orderly way out, saying what it was.
ProgramEnd end_on_failure(Monitor& m, const std::exception& failure) {
    const bool out_of_memory = dynamic_cast<const std::bad_alloc*>(&failure) != nullptr;
    const std::string cause = out_of_memory ? "memoria esaurita" : failure.what();
    const std::string save_failure = write_all_links(m);
    rx_close(m.rx);
    return ProgramEnd{1, "talvex: errore inatteso: " + cause + "\n" + save_failure + m.end_notice, false};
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

// A frame that has heard nothing for FRAME_STALL_MS is given up; false always,
// for the caller's "no frame yet".
bool give_up_when_stalled(Monitor& m) {
    if (monotonic_now(m) - rx_last_arrival_ms(m.rx) < FRAME_STALL_MS) return false;
    ++m.drops.stalled;
    m.collecting = Collecting::hunting;
    return false;
}

// The first byte of a frame after a FEND; more FENDs are one delimiter with
// it, so an empty frame is nothing. False when no byte waits.
bool take_first_byte(Monitor& m) {
    std::uint8_t byte = FEND;
    while (byte == FEND)
        if (rx_get_byte(m.rx, byte) != 0) return false;
    m.frame.data[0] = FEND;
    m.frame.data[1] = byte;
    m.frame.length = 2;
    m.collecting = Collecting::in_frame;
    return true;
}

// The rest up to the closing FEND, in runs straight from the ring; true when
// it closed. No more than the buffer holds is taken.
bool take_frame_bytes(Monitor& m, bool& progressed) {
    FrameBuffer& frame = m.frame;
    const std::size_t room = static_cast<std::size_t>(FRAME_BUFFER_SIZE - frame.length);
    if (room == 0) {
        m.collecting = Collecting::too_long;
        progressed = true;
        return false;
    }
    std::size_t taken = 0;
    const bool closed = rx_take_until(m.rx, FEND, frame.data + frame.length, room, taken);
    frame.length = static_cast<std::int16_t>(frame.length + taken - (closed ? 1 : 0));
    progressed = taken != 0;
    if (!closed) return false;
    m.frame_heard_ms = rx_arrival_ms(m.rx, rx_taken(m.rx) - 1);
    m.collecting = Collecting::after_opening;  // a closing FEND opens the next frame too
    return true;
}

constexpr std::int64_t MINUTE_MS = 60000;
// After this many minutes without a check every link active at the last one has expired.
constexpr std::int64_t EXPIRY_CATCH_UP_MINUTES = LINK_TIMEOUT_MINUTES + 2;

void expire_at(Monitor& m, std::int64_t wall_ms) {
    const ExpiredLinks expired = expire_links(m.links, clock_now_at(m.heard_clock, wall_ms).time);
    redraw_expired(m, expired);
    if (m.mode == ScreenMode::map) map_follow_expired(m, expired.slots, expired.count);
}

// The expiry checks of every turn of the minute up to the minute of
// `wall_ms`. A link can only pass its time limit when the minute turns:
// within one minute a counted frame only makes a link's end more recent. The
// minutes a wait passed over (a step of the clock, the gap between two frames
// of a recording) are checked as if the loop had been there; after
// EXPIRY_CATCH_UP_MINUTES of them nothing more can expire before `wall_ms`.
void expire_until(Monitor& m, std::int64_t wall_ms) {
    // Within the minute last checked, as nearly every frame is: nothing to do, and no division.
    if (m.expiry_checked_ms >= 0 && wall_ms >= m.expiry_checked_ms && wall_ms - m.expiry_checked_ms < MINUTE_MS)
        return;
    const std::int64_t minute = wall_ms - ((wall_ms % MINUTE_MS) + MINUTE_MS) % MINUTE_MS;
    if (m.expiry_checked_ms >= 0 && minute > m.expiry_checked_ms) {
        const std::int64_t last = std::min(minute, m.expiry_checked_ms + EXPIRY_CATCH_UP_MINUTES * MINUTE_MS);
        for (std::int64_t at = m.expiry_checked_ms + MINUTE_MS; at < last; at += MINUTE_MS) expire_at(m, at);
    }
    expire_at(m, minute);
    m.expiry_checked_ms = minute;
}

// Expiry (by the wall clock, unless the frames carry a recording's times) and,
// as the mode says, row 25 and the clock, or their notices.
void serve_clock(Monitor& m) {
    // One reading of the clock a pass; none for a recording read without a screen.
    const bool shows_clock = m.mode == ScreenMode::main_screen;
    const std::int64_t wall_ms = !m.recorded_times || shows_clock ? clock_wall_ms(m.host.clock) : 0;
    if (!m.recorded_times) expire_until(m, wall_ms);
    switch (m.mode) {
        case ScreenMode::main_screen:
            update_status_row(m);
            update_clock(m.host.screen, m.clock_shown, clock_now_at(m.host.clock, wall_ms), CLOCK_COLUMN,
                         CLOCK_ROW);
            return;
        case ScreenMode::no_screen: return report_status(m);
        case ScreenMode::viewer:
        case ScreenMode::viewer_handed_back:
        case ScreenMode::map: return;
    }
}

// One key as the mode reads keys.
void serve_keys(Monitor& m) {
    switch (m.mode) {
        case ScreenMode::main_screen: dispatch_key(m); break;
        // The viewer reads its own keys; handed back, they wait for it.
        case ScreenMode::viewer:
        case ScreenMode::viewer_handed_back: break;
        case ScreenMode::map: map_serve_key(m); break;
        case ScreenMode::no_screen: break;  // no terminal, no keys
    }
}

// What a frame draws, as the mode says; without a screen, its line.
void draw_frame(Monitor& m, const Now& heard) {
    switch (m.mode) {
        case ScreenMode::main_screen:
            if (m.links.link_count != 0 && m.current_slot < LINK_SLOTS)
                draw_link_row(m.host.screen, m.links, m.current_slot);
            print_packet_line(m.host.screen, m.decoded);
            break;
        case ScreenMode::no_screen: {
            TextLine line;
            packet_report_line(m.report, line, m.decoded, heard);
            write_report(m, line);
            break;
        }
        case ScreenMode::viewer:
        case ScreenMode::viewer_handed_back: break;
        case ScreenMode::map: map_flash_sender(m); break;
    }
}

// Every data frame heard goes to the recording as the TNC handed it over,
// damaged or not, so the file is the whole channel; a KISS command that is no
// data frame is not channel traffic.
void record_frame(Monitor& m) {
    const FrameBuffer& frame = m.frame;
    if (!recording_writing(m.recording) || frame.length < 2 || !kiss_is_data_command(frame.data[1])) return;
    recording_write(m.recording, frame.data + 2, static_cast<std::size_t>(frame.length - 2), m.frame_heard_ms);
}

// Without a screen, a recorded file read to its end and worked off.
bool recording_all_read(const Monitor& m) {
    return m.ends_with_line && rx_line_state(m.rx) == LineState::ended && rx_ring_empty(m.rx);
}

// Would the next pass have something to do at once?
bool work_waiting(const Monitor& m) {
    return (main_screen_shown(m.mode) && !key_queue_empty(m.host.keys)) || viewer_due(m);
}

// The capture step of a collected frame; a store that switched capture off
// shows "OFF" in the menu when the menu is up, else when it is drawn next.
void capture_collected_frame(Monitor& m) {
    switch (capture_step(m.capture, m.flags.capture_on, m.frame)) {
        case CaptureResult::not_capturing:
        case CaptureResult::stored: return;
        case CaptureResult::store_full:
        case CaptureResult::no_memory: break;
    }
    if (main_screen_shown(m.mode)) show_capture_state(m.host.screen, false);
}

// The earliest of the deadlines the loop keeps: the next minute, the stall
// limit of a frame being collected, the end of the start's notice, and the
// map's next flash inversion.
std::int64_t next_deadline(Monitor& m) {
    std::int64_t deadline = monotonic_now(m) + clock_ms_to_next_minute(m.host.clock) + MINUTE_SLACK_MS;
    if (m.mode == ScreenMode::map) {
        const std::int64_t flash = map_next_deadline(m);
        if (flash >= 0 && flash < deadline) deadline = flash;
    }
    if (m.collecting == Collecting::in_frame || m.collecting == Collecting::too_long) {
        const std::int64_t stall = rx_last_arrival_ms(m.rx) + FRAME_STALL_MS;
        if (stall < deadline) deadline = stall;
    }
    if (start_notice_shown(m) && m.start_notice_until_ms < deadline) deadline = m.start_notice_until_ms;
    if (m.log_unsynced_since_ms >= 0) {
        const std::int64_t sync = m.log_unsynced_since_ms + BUSY_LOG_SYNC_MS;
        if (sync < deadline) deadline = sync;
    }
    const std::int64_t gathered = rx_gather_until_ms(m.rx);
    if (gathered >= 0 && gathered < deadline) deadline = gathered;
    return deadline;
}

// Does the loop read the line itself in this mode? Not in the viewer, whose
// wait leaves the bytes to the reader.
bool loop_reads_line_in(ScreenMode mode) {
    switch (mode) {
        case ScreenMode::main_screen:
        case ScreenMode::map:
        case ScreenMode::no_screen: return true;
        case ScreenMode::viewer:
        case ScreenMode::viewer_handed_back: return false;
    }
    return false;
}

void forget_line_source(Monitor& m) {
    if (m.line_source < 0) return;
    host_remove_source(m.host, m.line_source);
    m.line_source = -1;
}

// The line's place in the wait follows who reads it: a source while the loop
// does, left out while the bytes of a trickling frame gather; otherwise the
// loop asks the reader for it. True when the loop reads it and its source is set.
bool follow_line_reader(Monitor& m) {
    if (!rx_loop_reads(m.rx)) {
        forget_line_source(m);
        if (loop_reads_line_in(m.mode)) rx_claim_line(m.rx);
        return false;
    }
    if (m.line_source < 0)
        m.line_source = host_add_source(m.host, -1, [&m](KeyQueue&) { rx_read_line(m.rx); }, nullptr);
    const bool gathering = monotonic_now(m) < rx_gather_until_ms(m.rx);
    host_set_source_fd(m.host, m.line_source, gathering ? -1 : rx_line_fd(m.rx));
    return true;
}

// Bytes the kernel holds already (a flood, the end of a gathering pause) are
// taken before any sleep, and without showing the screen for each read.
bool read_line_before_sleeping(Monitor& m) {
    return rx_loop_reads(m.rx) && monotonic_now(m) >= rx_gather_until_ms(m.rx) && rx_read_line(m.rx);
}

// Sleeps until there is something to do, or the log's lines are due on the disk.
// While the loop reads the line its descriptor wakes the wait, and the
// reader's wakeup is left alone: the reader sleeps and raises nothing.
void wait_for_work(Monitor& m) {
    keep_log_durable(m);
    if (read_line_before_sleeping(m)) return;
    const bool loop_reads = follow_line_reader(m);
    if (loop_reads ? !rx_ring_empty(m.rx) : !rx_arm_wakeup(m.rx)) return;  // bytes came meanwhile
    // The reader let go of the line since it was asked: its word may have been
    // lowered with the wakeup, so the next pass takes the line up instead.
    if (!loop_reads && rx_loop_reads(m.rx)) return;
    switch (host_wait(m.host, next_deadline(m), !loop_reads)) {
        case WakeReason::end_signal: throw EndRequested{host_end_signal(m.host)};
        case WakeReason::line:
        case WakeReason::key:
        case WakeReason::source:
        case WakeReason::deadline: break;
    }
}

void drain_start_up_bytes(Monitor& m) {
    std::uint8_t byte = 0;
    while (rx_get_byte(m.rx, byte) == 0) {
    }
}

}  // namespace

void idle_work(Monitor& m) {
    serve_clock(m);
    if (m.mode == ScreenMode::map) map_serve_flashes(m);
    serve_keys(m);
}

void dispatch_key(Monitor& m) {
    const MenuKey key = read_menu_key(m.host, m.links.link_count, m.capture.count);
    TextScreen& screen = m.host.screen;
    switch (key.command) {
        case MenuCommand::none: break;
        case MenuCommand::exit_saving:
            hand_line_to_reader(m);
            confirm_exit(m, true);
            break;
        case MenuCommand::exit_discarding:
            hand_line_to_reader(m);
            confirm_exit(m, false);
            break;
        case MenuCommand::link_info: show_link_info(screen, m.links.slots[key.slot]); break;
        case MenuCommand::redraw_menu: draw_menu(screen, m.flags.capture_on != 0); break;
        case MenuCommand::toggle_capture:
            m.flags.capture_on = static_cast<std::uint8_t>(1 - m.flags.capture_on);
            draw_menu(screen, m.flags.capture_on != 0);
            break;
        case MenuCommand::dos_shell:
            make_log_durable_now(m);  // the log is whole on the disk while the shell runs
            hand_line_to_reader(m);
            run_dos_shell(m.host, m.screen_save);
            redraw_main_screen(m, MainScreenReturn::as_saved);
            break;
        case MenuCommand::analysis:
            gettext(screen, m.screen_save);
            run_analysis_viewer(m);
            break;
        case MenuCommand::graphic_view: map_open(m); break;
    }
}

void redraw_main_screen(Monitor& m, MainScreenReturn how) {
    TextScreen& screen = m.host.screen;
    puttext(screen, m.screen_save);
    m.mode = ScreenMode::main_screen;
    switch (how) {
        case MainScreenReturn::as_saved: return;
        case MainScreenReturn::renewed: break;
    }
    draw_menu(screen, m.flags.capture_on != 0);
    select_packet_window(screen);
    clrscr(screen);
    select_full_screen(screen);
    for (int slot = 0; slot < m.links.link_count; ++slot)
        draw_link_row(screen, m.links, static_cast<std::uint8_t>(slot));
    gotoxy(screen, 80, 25);
}

bool take_frame(Monitor& m) {
    for (;;) {
        bool progressed = false;
        switch (m.collecting) {
            case Collecting::hunting:
                if (!rx_skip_until(m.rx, FEND)) return false;
                m.collecting = Collecting::after_opening;
                break;
            // No frame is in progress before its first byte: nothing stalls.
            case Collecting::after_opening:
                if (!take_first_byte(m)) return false;
                break;
            case Collecting::in_frame:
                if (take_frame_bytes(m, progressed)) return true;
                if (!progressed) return give_up_when_stalled(m);
                break;
            case Collecting::too_long:
                if (!rx_skip_until(m.rx, FEND)) return give_up_when_stalled(m);
                ++m.drops.too_long;
                m.collecting = Collecting::hunting;
                break;
        }
    }
}

void process_frame(Monitor& m) {
    kiss_unescape(m.frame);
    if (m.frame.length > 1 && !kiss_port_selected(m.frame.data[1], m.options.kiss_port)) {
        ++m.drops.other_port;
        return;
    }
    record_frame(m);
    capture_collected_frame(m);  // every frame of the channel, before the decoders judge it
    // A recording's time moves on by its frames: what expired meanwhile expires first.
    if (m.recorded_times) expire_until(m, m.frame_heard_ms);
    const DecodeResult result = decode_frame(m.frame.data, m.frame.length, m.decoded, &m.mod128);
    const Now heard = clock_now_at(m.heard_clock, m.frame_heard_ms);
    if (result == DecodeResult::unknown_control) return on_unknown_control(m, heard);
    if (result != DecodeResult::decoded) return count_drop(m, result);
    ++m.frames_decoded;
    mod128_follow(m.mod128, m.decoded);

    // One LinkChanges for the program's life: a fresh one per frame would clear
    // a whole record every time.
    LinkChanges& changes = m.changes;
    changes.evicted = false;
    changes.created_slot = changes.closed_slot = -1;
    apply_frame_to_links(m.links, m.decoded, m.current_slot, heard, changes);
    if (changes.evicted) {
        write_to_log(m, changes.evicted_record);
        changes.evicted_record.digipeaters.reset();
    }
    map_follow_changes(m);
    draw_frame(m, heard);
}

void receive_turn(Monitor& m) {
    if (viewer_due(m)) return run_analysis_viewer(m);
    idle_work(m);
    if (take_frame(m)) {
        process_frame(m);
        keep_log_durable(m);
        // While a backlog is worked off; once the ring is empty the wait shows the screen anyway.
        if (m.mode != ScreenMode::no_screen && !rx_ring_empty(m.rx)) host_present_if_due(m.host, BUSY_PRESENT_MS);
        return;
    }
    if (recording_all_read(m)) end_of_recording(m);
    if (!work_waiting(m)) wait_for_work(m);
}

namespace {

bool writes_recording_to_standard_output(const Options& options) {
    return options.write_path != nullptr && std::strcmp(options.write_path, WRITE_TO_STANDARD_OUTPUT) == 0;
}

// The terminal, except without a screen; a recording on standard output puts
// the screen on /dev/tty. Without a screen standard output carries the packet
// lines, so it cannot carry the recording too.
void open_terminal(Monitor& m) {
    const bool output_taken = writes_recording_to_standard_output(m.options);
    std::string error;
    switch (m.mode) {
        case ScreenMode::no_screen:
            if (output_taken)
                throw ProgramEnd{1, "talvex: -n e -w - scriverebbero entrambi sullo standard output\n", false};
            return;
        case ScreenMode::main_screen:
        case ScreenMode::viewer:
        case ScreenMode::viewer_handed_back:
        case ScreenMode::map: break;
    }
    if (!host_open_terminal(m.host, error, output_taken)) throw ProgramEnd{1, "talvex: " + error + "\n", false};
    // The pages come before the line and the log: F10 leaves with nothing opened.
    if (m.options.show_intro && show_introduction(m.host) == IntroChoice::leave)
        throw ProgramEnd{0, {}, true, SCREEN_ROWS};
}

// Without a screen a recorded file is read as fast as it goes, and a pcap's
// frames keep their recorded times.
void open_line(Monitor& m) {
    m.start_notice = speed_notice(m.options);
    long speed = m.options.line_speed;
    check_line_speed(speed);
    m.options.line_speed = speed;
    const bool no_screen = m.mode == ScreenMode::no_screen;
    m.rx.line.pace = no_screen ? ReplayPace::as_fast_as_it_goes : ReplayPace::line_speed;
    std::string error;
    if (!rx_open(m.rx, m.host.line_ready, m.options.device, static_cast<int>(speed), error))
        throw ProgramEnd{1, "talvex: " + error + "\n", false};
    const LineKind kind = m.rx.line.kind;
    m.recorded_times = no_screen && kind == LineKind::pcap;
    m.ends_with_line = no_screen && (kind == LineKind::pcap || kind == LineKind::file);
}

// The pcap is created anew; it must not be the recording being read or the log.
void open_recording(Monitor& m) {
    const char* name = m.options.write_path;
    if (name == nullptr) return;
    for (const std::string& kept : {std::string(m.options.device), m.log.name})
        if (recording_would_overwrite(name, kept))
            throw ProgramEnd{1, "talvex: -w " + std::string(name) + " cancellerebbe " + kept + "\n", false};
    std::string error;
    if (recording_create(m.recording, name, error)) return;
    throw ProgramEnd{1, "talvex: impossibile scrivere il file pcap " + error + "\n", false};
}

// A step of the wall clock wakes the loop at once; the idle pass after the
// wake then draws the date and the clock and checks the expiry anew.
void watch_clock_steps(Monitor& m) {
    if (m.recorded_times || !clock_step_open(m.clock_steps)) return;
    m.clock_step_source = host_add_source(
        m.host, m.clock_steps.fd, [&m](KeyQueue&) { clock_step_take(m.clock_steps); }, nullptr);
}

// The screen, or, without one, how standard output is written: line by line
// on a live line (a pipe sees every frame at once), in blocks for a recording.
void prepare_output(Monitor& m) {
    if (m.mode == ScreenMode::no_screen) return host_output_line_by_line(m.host, !m.ends_with_line);
    draw_main_frame(m.host.screen);
    draw_menu(m.host.screen, m.flags.capture_on != 0);
}

}  // namespace

Monitor::~Monitor() {
    host_remove_source(host, clock_step_source);
    host_remove_source(host, line_source);
}

void hand_line_to_reader(Monitor& m) {
    rx_hand_line_back(m.rx);
    forget_line_source(m);
}

void start_monitor(Monitor& m) {
    open_terminal(m);
    open_line(m);
    std::string error;
    if (!open_log(m.log, m.options.log_path, error))
        throw ProgramEnd{1, "talvex: impossibile usare il file di log " + error + "\n", false};
    m.log.buffered = m.ends_with_line;  // the recording is still there: its links may wait for the end
    open_recording(m);
    watch_clock_steps(m);
    prepare_output(m);
    init_link_table(m.links);
    mod128_init(m.mod128);
    // What a TNC sent during start-up is dropped; a recording is read from its first byte.
    if (m.rx.line.kind != LineKind::file && m.rx.line.kind != LineKind::pcap) drain_start_up_bytes(m);
    // The notice's seconds count from when the main screen is there to show it.
    m.start_notice_until_ms = clock_monotonic_ms(m.host.clock) + START_NOTICE_MS;
}

namespace {

ProgramEnd run_until_end(Monitor& m) {
    try {
        start_monitor(m);
        for (;;) receive_turn(m);
    } catch (const ProgramEnd& end) {
        return end;
    } catch (const EndRequested&) {
        return end_on_signal(m);
    } catch (const std::exception& failure) {
        return end_on_failure(m, failure);
    }
}

// Without a screen the packet lines still held go out at the end; a reader
// that went away already is no failure.
void finish_output(Monitor& m, ProgramEnd& end) {
    if (m.mode != ScreenMode::no_screen || m.output_ended) return;
    std::string error;
    if (host_flush_output(m.host, error) != OutputResult::failed) return;
    end.status = 1;
    end.message += "talvex: impossibile scrivere sullo standard output: " + error + "\n";
}

// The causes of a dropped frame, as the summary names them.
struct DropCause {
    std::uint64_t DropCounts::*count;
    const char* text;
};

constexpr DropCause DROP_CAUSES[] = {
    {&DropCounts::too_short, "troppo corti"},
    {&DropCounts::too_long, "troppo lunghi"},
    {&DropCounts::no_final_address, "senza fine degli indirizzi"},
    {&DropCounts::no_pid, "senza PID"},
    {&DropCounts::not_data, "non di dati (comando KISS)"},
    {&DropCounts::stalled, "interrotti a meta'"},
    {&DropCounts::unknown_control, "con campo di controllo sconosciuto"},
};

}  // namespace

std::string dropped_frames_summary(const DropCounts& drops) {
    std::uint64_t total = 0;
    std::string causes;
    for (const DropCause& cause : DROP_CAUSES) {
        const std::uint64_t count = drops.*cause.count;
        if (count == 0) continue;
        total += count;
        if (!causes.empty()) causes.append(", ");
        causes.append(std::to_string(count));
        causes.append(" ");
        causes.append(cause.text);
    }
    if (total == 0) return {};
    std::string summary = "talvex: ";
    summary.append(std::to_string(total));
    summary.append(" frame scartati perche' danneggiati: ");
    summary.append(causes);
    summary.append(" (controllare la velocita' della linea e il KISS mode del TNC)\n");
    return summary;
}

ProgramEnd run_monitor(Monitor& m) {
    m.flags = Flags{};
    m.mode = m.options.no_screen ? ScreenMode::no_screen : ScreenMode::main_screen;
    ProgramEnd end = run_until_end(m);
    finish_output(m, end);
    end.message += dropped_frames_summary(m.drops);
    return end;
}

int run_program(const Options& options) {
    std::unique_ptr<Host> host;
    std::unique_ptr<Monitor> monitor;
    ProgramEnd end;
    try {
        host = std::make_unique<Host>();
        host_catch_end_signals(*host);
        monitor = std::make_unique<Monitor>(*host, options);
        end = run_monitor(*monitor);
        host_present(*host);  // the last screen, cleared on a normal end, before the terminal is given back
    } catch (const std::exception& failure) {
        // Before the monitor runs there is no table to save; say what went wrong.
        end = ProgramEnd{1, std::string("talvex: errore inatteso: ") + failure.what() + "\n", false};
    }
    if (host) host_give_back(*host);
    if (host && end.keep_screen)
        host_leave_rows(*host, 1, end.kept_rows > 0 ? end.kept_rows : host->screen.cursor_y - 1);
    monitor.reset();  // the line closes, the log is made durable and closed
    if (!end.message.empty()) std::fputs(end.message.c_str(), stderr);
    return end.status;
}

}  // namespace talvex
