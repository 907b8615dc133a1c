#include "control/monitor.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <system_error>

#include "console/intro.h"
#include "console/menu.h"
#include "serial/kiss.h"

namespace talvex {
namespace {

// Wakes up just after the minute turns, so the clock and the expiry of quiet
// links are served without polling on a quiet channel.
constexpr int MINUTE_SLACK_MS = 20;

std::int64_t monotonic_now(const Monitor& m) { return clock_monotonic_ms(m.host.clock); }

void write_to_log(Monitor& m, const LinkRecord& record) {
    write_link_record(m.log, record);
    if (m.log_unsynced_since_ms < 0 && m.log.unsynced) m.log_unsynced_since_ms = monotonic_now(m);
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

// Row 25 says first that the line is gone, then that the log cannot be written,
// then, for its first seconds, what the start had to say.
void update_status_row(Monitor& m) {
    const bool gone = rx_line_state(m.rx) == LineState::gone;
    // The start's notice is let go once its seconds are over, so no clock is read for it later.
    if (!m.start_notice.empty() && monotonic_now(m) >= m.start_notice_until_ms) m.start_notice.clear();
    const bool notice = !m.start_notice.empty();
    // Compared first: this runs on every pass and must cost nothing when nothing changed.
    if (gone == m.status_line_gone && m.log.write_error == m.status_log_error && notice == m.status_notice)
        return;
    m.status_line_gone = gone;
    m.status_log_error = m.log.write_error;
    m.status_notice = notice;
    const std::string text = gone                         ? std::string(LINE_GONE_TEXT)
                             : !m.log.write_error.empty() ? LOG_ERROR_PREFIX + m.log.write_error
                             : notice                     ? m.start_notice
                                                          : std::string();
    draw_line_status(m.host.screen, text.empty() ? nullptr : text.c_str());
}

// Does the mode keep the main screen up to date (rows, packet lines, clock)?
bool main_screen_shown(ScreenMode mode) {
    switch (mode) {
        case ScreenMode::main_screen: return true;
        case ScreenMode::viewer:
        case ScreenMode::viewer_handed_back:
        case ScreenMode::map: return false;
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

// Expiry and, on the main screen, row 25 and the clock.
void serve_clock(Monitor& m) {
    const Now now = clock_now(m.host.clock);
    // A link can only pass its time limit when the minute turns: within one
    // minute a counted frame only makes a link's end more recent.
    const int minute_of_day = now.time.hour * 60 + now.time.minute;
    if (minute_of_day != m.expiry_checked_minute) {
        m.expiry_checked_minute = minute_of_day;
        const ExpiredLinks expired = expire_links(m.links, now.time);
        redraw_expired(m, expired);
        if (m.mode == ScreenMode::map) map_follow_expired(m, expired.slots, expired.count);
    }
    if (!main_screen_shown(m.mode)) return;
    update_status_row(m);
    update_clock(m.host.screen, m.clock_shown, now, CLOCK_COLUMN, CLOCK_ROW);
}

// One key as the mode reads keys.
void serve_keys(Monitor& m) {
    switch (m.mode) {
        case ScreenMode::main_screen: dispatch_key(m); break;
        // The viewer reads its own keys; handed back, they wait for it.
        case ScreenMode::viewer:
        case ScreenMode::viewer_handed_back: break;
        case ScreenMode::map: map_serve_key(m); break;
    }
}

// What a frame draws, as the mode says.
void draw_frame(Monitor& m) {
    switch (m.mode) {
        case ScreenMode::main_screen:
            if (m.links.link_count != 0 && m.current_slot < LINK_SLOTS)
                draw_link_row(m.host.screen, m.links, m.current_slot);
            print_packet_line(m.host.screen, m.decoded);
            break;
        case ScreenMode::viewer:
        case ScreenMode::viewer_handed_back: break;
        case ScreenMode::map: map_flash_sender(m); break;
    }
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
    return deadline;
}

// Sleeps until there is something to do, or the log's lines are due on the disk.
void wait_for_work(Monitor& m) {
    keep_log_durable(m);
    if (!rx_arm_wakeup(m.rx)) return;  // bytes came meanwhile
    switch (host_wait(m.host, next_deadline(m))) {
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
        case MenuCommand::exit_saving: confirm_exit(m, true); break;
        case MenuCommand::exit_discarding: confirm_exit(m, false); break;
        case MenuCommand::link_info: show_link_info(screen, m.links.slots[key.slot]); break;
        case MenuCommand::redraw_menu: draw_menu(screen, m.flags.capture_on != 0); break;
        case MenuCommand::toggle_capture:
            m.flags.capture_on = static_cast<std::uint8_t>(1 - m.flags.capture_on);
            draw_menu(screen, m.flags.capture_on != 0);
            break;
        case MenuCommand::dos_shell:
            make_log_durable_now(m);  // the log is whole on the disk while the shell runs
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
    capture_collected_frame(m);  // every frame of the channel, before the decoders judge it
    const DecodeResult result = decode_frame(m.frame.data, m.frame.length, m.decoded, &m.mod128);
    if (result == DecodeResult::unknown_control) end_on_decoding_error(m);
    if (result != DecodeResult::decoded) return count_drop(m, result);
    ++m.frames_decoded;
    mod128_follow(m.mod128, m.decoded);

    // One LinkChanges for the program's life: a fresh one per frame would clear
    // a whole record every time.
    LinkChanges& changes = m.changes;
    changes.evicted = false;
    changes.created_slot = changes.closed_slot = -1;
    const Now heard = clock_now_at(m.heard_clock, m.frame_heard_ms);
    apply_frame_to_links(m.links, m.decoded, m.current_slot, heard, changes);
    if (changes.evicted) {
        write_to_log(m, changes.evicted_record);
        changes.evicted_record.digipeaters.reset();
    }
    map_follow_changes(m);
    draw_frame(m);
}

void receive_turn(Monitor& m) {
    if (viewer_due(m)) return run_analysis_viewer(m);
    idle_work(m);
    if (take_frame(m)) {
        process_frame(m);
        keep_log_durable(m);
        host_present_if_due(m.host, BUSY_PRESENT_MS);
        return;
    }
    if (!work_waiting(m)) wait_for_work(m);
}

void start_monitor(Monitor& m) {
    std::string error;
    if (!host_open_terminal(m.host, error)) throw ProgramEnd{1, "talvex: " + error + "\n", false};
    // The pages come before the line and the log: F10 leaves with nothing opened.
    if (m.options.show_intro && show_introduction(m.host) == IntroChoice::leave)
        throw ProgramEnd{0, {}, true, SCREEN_ROWS};
    m.start_notice = speed_notice(m.options);
    long speed = m.options.line_speed;
    check_line_speed(speed);
    m.options.line_speed = speed;
    if (!rx_open(m.rx, m.host.line_ready, m.options.device, static_cast<int>(speed), error))
        throw ProgramEnd{1, "talvex: " + error + "\n", false};
    if (!open_log(m.log, m.options.log_path, error))
        throw ProgramEnd{1, "talvex: impossibile usare il file di log " + error + "\n", false};
    draw_main_frame(m.host.screen);
    draw_menu(m.host.screen, m.flags.capture_on != 0);
    init_link_table(m.links);
    mod128_init(m.mod128);
    drain_start_up_bytes(m);
    // The notice's seconds count from when the main screen is there to show it.
    m.start_notice_until_ms = clock_monotonic_ms(m.host.clock) + START_NOTICE_MS;
}

ProgramEnd run_monitor(Monitor& m) {
    m.flags = Flags{};
    m.mode = ScreenMode::main_screen;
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
