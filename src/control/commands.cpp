// The main screen's commands, and the main screen's return after another
// screen had it. The prompts, the link information and the shell wait in the
// one wait, so the line is read (and its frames keep their time) meanwhile.
#include "console/menu.h"
#include "control/monitor.h"

namespace talvex {
namespace {

// The two exit questions, then the one way out; a "no" to the first goes back to the monitor.
void confirm_exit(Monitor& m, bool save_log) {
    if (!ask_exit(m.host, save_log, m.flags.capture_on != 0)) return;
    // Left without saving: a signal at the KISS question saves nothing either.
    if (!save_log) m.loop.table_settled = true;
    m.loop.leave_kiss = ask_leave_kiss(m.host);
    end_now(m, save_log ? EndReason::exit_saving : EndReason::exit_discarding);
}

void run_shell(Monitor& m) {
    make_log_durable_now(m);  // the log is whole on the disk while the shell runs
    run_dos_shell(m.host, m.screen_save);
    redraw_main_screen(m, MainScreenReturn::as_saved);
}

}  // namespace

void dispatch_key(Monitor& m) {
    const MenuKey key = read_menu_key(m.host, m.links.link_count, m.capture.count);
    TextScreen& screen = m.host.screen;
    // A command may wait for the user a long time (a prompt, the viewer): the
    // lines of a backlog worked so far are in the file meanwhile.
    if (key.command != MenuCommand::none) {
        log_send_lines(m.log);
        draw_deferred_frames(m);  // the command finds the screen as the frames left it
    }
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
        case MenuCommand::dos_shell: run_shell(m); break;
        case MenuCommand::analysis:
            gettext(screen, m.screen_save);
            run_analysis_viewer(m);
            break;
        case MenuCommand::graphic_view: map_open(m); break;
        case MenuCommand::stations_heard: stations_open(m); break;
        case MenuCommand::link_quality: link_quality_open(m); break;
    }
}

void redraw_main_screen(Monitor& m, MainScreenReturn how) {
    TextScreen& screen = m.host.screen;
    puttext(screen, m.screen_save);
    m.mode = ScreenMode::main_screen;
    // Row 25 and the clock as they are now, not as they were when the other screen opened.
    m.status.stale = true;
    m.status.clock_shown = ClockShown{};
    switch (how) {
        case MainScreenReturn::as_saved: break;
        case MainScreenReturn::renewed:
            draw_menu(screen, m.flags.capture_on != 0);
            select_packet_window(screen);
            clrscr(screen);
            select_full_screen(screen);
            for (int slot = 0; slot < m.links.link_count; ++slot)
                draw_link_row(screen, m.links, static_cast<std::uint8_t>(slot));
            break;
    }
    mode_serve_clock(m, clock_wall_ms(m.host.clock));
    mode_serve_status(m);
    gotoxy(screen, 80, 25);
}

}  // namespace talvex
