#include "control/monitor.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "console/menu.h"
#include "serial/kiss.h"

namespace talvex {
namespace {

// Wakes up just after the minute turns, so the clock and the expiry of quiet
// links are served without polling on a quiet channel.
constexpr int MINUTE_SLACK_MS = 20;

void write_to_log(Monitor& m, const LinkRecord& record) { write_link_record(m.log, record); }

void write_all_links(Monitor& m) {
    if (m.table_settled) return;
    for (int slot = 0; slot < m.links.link_count; ++slot) write_to_log(m, m.links.slots[slot]);
    m.table_settled = true;
}

bool start_notice_shown(const Monitor& m) {
    return !m.start_notice.empty() && clock_monotonic_ms(m.host.clock) < m.start_notice_until_ms;
}

// Row 25 says first that the line is gone, then that the log cannot be written,
// then, for its first seconds, what the start had to say.
void update_status_row(Monitor& m) {
    const bool gone = rx_line_state(m.rx) == LineState::gone;
    const std::string& log_error = m.log.write_error;
    const char* otherwise = start_notice_shown(m) ? m.start_notice.c_str() : "";
    const char* wanted = gone ? LINE_GONE_TEXT : (log_error.empty() ? otherwise : log_error.c_str());
    const char* prefix = (gone || log_error.empty()) ? "" : LOG_ERROR_PREFIX;
    const std::size_t prefix_length = std::strlen(prefix);
    // Compared in place: this runs on every idle pass and must not build texts.
    const bool unchanged = m.status_shown.size() == prefix_length + std::strlen(wanted) &&
                           m.status_shown.compare(0, prefix_length, prefix) == 0 &&
                           m.status_shown.compare(prefix_length, std::string::npos, wanted) == 0;
    if (unchanged) return;
    m.status_shown = std::string(prefix) + wanted;
    draw_line_status(m.host.screen, m.status_shown.empty() ? nullptr : m.status_shown.c_str());
}

void redraw_expired(Monitor& m, const ExpiredLinks& expired) {
    if (m.flags.text_display_on == 0) return;
    for (int i = 0; i < expired.count; ++i) draw_link_row(m.host.screen, m.links, expired.slots[i]);
    gotoxy(m.host.screen, 80, 25);
}

[[noreturn]] void leave_program(Monitor& m) {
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
    throw ProgramEnd{0, m.end_notice, false};
}

void confirm_exit(Monitor& m, bool save_log) {
    if (!ask_exit(m.host, save_log, m.flags.capture_on != 0)) return;
    if (save_log)
        write_all_links(m);
    else
        m.table_settled = true;  // left without saving: a signal at the KISS question saves nothing either
    leave_program(m);
}

// The table was built from good frames before the bad one: it goes to the log
// rather than being lost with the program.
[[noreturn]] void end_on_decoding_error(Monitor& m) {
    write_all_links(m);
    show_decoding_error(m.host.screen);
    rx_close(m.rx);
    throw ProgramEnd{0, {}, true};
}

// A signal ended the program: no question is asked and no link is lost.
ProgramEnd end_on_signal(Monitor& m) {
    write_all_links(m);
    rx_close(m.rx);
    return ProgramEnd{0, m.end_notice, false};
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

// Waits for more bytes of the frame being collected; false after
// FRAME_STALL_MS of silence.
bool wait_for_frame_bytes(Monitor& m) {
    const std::int64_t deadline = clock_monotonic_ms(m.host.clock) + FRAME_STALL_MS;
    for (;;) {
        rx_pump(m.rx);
        if (!rx_ring_empty(m.rx)) return true;
        const std::int64_t left = deadline - clock_monotonic_ms(m.host.clock);
        if (left <= 0) return false;
        host_wait(m.host, static_cast<int>(left));
    }
}

// The byte after the opening FEND.
bool next_frame_byte(Monitor& m, std::uint8_t& byte) {
    while (rx_get_byte(m.rx, byte) != 0)
        if (!wait_for_frame_bytes(m)) return false;
    return true;
}

// A frame too long for the buffer: its bytes are passed over up to its closing FEND.
bool skip_overlong_frame(Monitor& m) {
    std::uint8_t passed_over[256];
    for (;;) {
        std::size_t taken = 0;
        if (rx_take_until(m.rx, FEND, passed_over, sizeof passed_over, taken)) return ++m.drops.too_long, false;
        if (taken == 0 && !wait_for_frame_bytes(m)) return ++m.drops.stalled, false;
    }
}

// Until just after the minute turns, or until the start's notice is to leave row 25.
int idle_timeout_ms(const Monitor& m) {
    int timeout = clock_ms_to_next_minute(m.host.clock) + MINUTE_SLACK_MS;
    if (start_notice_shown(m)) {
        const std::int64_t left = m.start_notice_until_ms - clock_monotonic_ms(m.host.clock);
        if (left < timeout) timeout = static_cast<int>(left);
    }
    return timeout;
}

void wait_for_opening_fend(Monitor& m) {
    for (;;) {
        idle_work(m);
        std::uint8_t byte = 0;
        if (rx_get_byte(m.rx, byte) == 0) {
            if (byte == FEND) return;
            continue;
        }
        rx_pump(m.rx);
        if (!rx_ring_empty(m.rx)) continue;
        // A key still queued (the scan code an extended key left at a prompt,
        // keys typed together) is served on the next pass, not after a wait.
        if (m.flags.text_display_on != 0 && !key_queue_empty(m.host.keys)) continue;
        host_wait(m.host, idle_timeout_ms(m));
    }
}

void drain_start_up_bytes(Monitor& m) {
    rx_pump(m.rx);
    std::uint8_t byte = 0;
    while (rx_get_byte(m.rx, byte) == 0) {
    }
}

}  // namespace

void idle_work(Monitor& m) {
    const Now now = clock_now(m.host.clock);
    // A link can only pass its time limit when the minute turns: within one
    // minute a counted frame only makes a link's end more recent.
    const int minute_of_day = now.time.hour * 60 + now.time.minute;
    if (minute_of_day != m.expiry_checked_minute) {
        m.expiry_checked_minute = minute_of_day;
        redraw_expired(m, expire_links(m.links, now.time));
    }
    if (m.flags.text_display_on == 0) return;
    update_status_row(m);
    update_clock(m.host.screen, m.clock_shown, now, CLOCK_COLUMN, CLOCK_ROW);
    dispatch_key(m);
}

void dispatch_key(Monitor& m) {
    const MenuKey key = read_menu_key(m.host, m.links.link_count, 0);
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
        case MenuCommand::dos_shell: run_dos_shell(m.host, m.screen_save, m.log); break;
        // The analysis viewer and the graphic view come with their own screens.
        case MenuCommand::analysis: break;
        case MenuCommand::graphic_view: break;
    }
}

bool collect_frame(Monitor& m) {
    FrameBuffer& frame = m.frame;
    std::uint8_t byte = 0;
    if (!next_frame_byte(m, byte)) return ++m.drops.stalled, false;
    frame.data[0] = FEND;
    frame.length = 1;
    if (byte != FEND) frame.data[frame.length++] = byte;
    // The rest, up to the closing FEND, in runs straight from the ring.
    for (;;) {
        const std::size_t room = static_cast<std::size_t>(FRAME_BUFFER_SIZE - frame.length);
        if (room == 0) return skip_overlong_frame(m);
        std::size_t taken = 0;
        const bool closed = rx_take_until(m.rx, FEND, frame.data + frame.length, room, taken);
        frame.length = static_cast<std::int16_t>(frame.length + taken - (closed ? 1 : 0));
        if (closed) return true;
        if (taken == 0 && !wait_for_frame_bytes(m)) return ++m.drops.stalled, false;
    }
}

void process_frame(Monitor& m) {
    kiss_unescape(m.frame);
    if (m.frame.length > 1 && !kiss_port_selected(m.frame.data[1], m.options.kiss_port)) {
        ++m.drops.other_port;
        return;
    }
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
    apply_frame_to_links(m.links, m.decoded, m.current_slot, clock_now(m.host.clock), changes);
    if (changes.evicted) {
        write_to_log(m, changes.evicted_record);
        changes.evicted_record.digipeaters.reset();
    }

    if (m.flags.text_display_on != 0) {
        if (m.links.link_count != 0 && m.current_slot < LINK_SLOTS)
            draw_link_row(m.host.screen, m.links, m.current_slot);
        print_packet_line(m.host.screen, m.decoded);
    }
}

void receive_turn(Monitor& m) {
    wait_for_opening_fend(m);
    if (collect_frame(m)) process_frame(m);
}

void start_monitor(Monitor& m) {
    m.start_notice = speed_notice(m.options);
    long speed = m.options.line_speed;
    check_line_speed(speed);
    m.options.line_speed = speed;
    std::string error;
    if (m.host.script != nullptr) {
        rx_open_scripted(m.rx, m.host);
    } else if (!rx_open(m.rx, m.host, m.options.device, static_cast<int>(speed), error)) {
        throw ProgramEnd{1, "talvex: " + error + "\n", false};
    }
    if (!open_log(m.log, m.options.log_path, error))
        throw ProgramEnd{1, "talvex: impossibile usare il file di log " + error + "\n", false};
    if (m.host.script == nullptr && !terminal_open(m.host.terminal, error))
        throw ProgramEnd{1, "talvex: " + error + "\n", false};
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
    try {
        start_monitor(m);
        for (;;) receive_turn(m);
    } catch (const ProgramEnd& end) {
        return end;
    } catch (const EndRequested&) {
        return end_on_signal(m);
    }
}

int run_program(const Options& options) {
    auto host = std::make_unique<Host>();
    host_catch_end_signals(*host);
    auto monitor = std::make_unique<Monitor>(*host, options);
    const ProgramEnd end = run_monitor(*monitor);
    host_present(*host);  // the last screen, cleared on a normal end, before the terminal is given back
    host_give_back(*host);
    if (end.keep_screen) terminal_leave_rows(host->screen, 1, host->screen.cursor_y - 1);
    monitor.reset();  // the line closes, the log is flushed and closed
    if (!end.message.empty()) std::fputs(end.message.c_str(), stderr);
    return end.status;
}

}  // namespace talvex
