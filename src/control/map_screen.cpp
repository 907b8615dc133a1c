#include "control/map_screen.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "console/main_screen.h"
#include "control/monitor.h"

namespace talvex {
namespace {

// A window that gives no descriptor to wait on is read this often instead.
constexpr int WINDOW_POLL_MS = 50;

// Asks the terminal what it draws and waits for its replies in the one
// wait, so the line is read meanwhile and its frames keep their time; the
// replies are read by a source of their own, not taken as keys.
TerminalGraphics ask_the_terminal(Monitor& m) {
    Host& host = m.host;
    if (!sixel_send_query(STDOUT_FILENO)) return {};
    std::string replies;
    const int input = host.terminal.input_fd;
    const int source = host_add_source(
        host, input,
        [&replies, input](KeyQueue&) {
            char bytes[256];
            const ssize_t got = read(input, bytes, sizeof bytes);
            if (got > 0) replies.append(bytes, static_cast<std::size_t>(got));
        },
        nullptr);
    host.terminal_keys_held = true;
    const std::int64_t deadline = clock_monotonic_ms(host.clock) + TERMINAL_REPLY_MS;
    WakeReason woke = WakeReason::source;
    while (!terminal_replies_parse(replies.data(), replies.size()).answered && woke == WakeReason::source)
        woke = host_wait(host, deadline, false);
    host.terminal_keys_held = false;
    host_remove_source(host, source);
    if (woke == WakeReason::end_signal) end_now(m, EndReason::signal);
    return terminal_replies_parse(replies.data(), replies.size());
}

PresenterKind machine_presenter(Monitor& m) {
    MapScreen& s = m.map;
    if (!s.probe_machine) return s.machine_has;
    if (desktop_present(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"))) return PresenterKind::window;
    if (!m.host.terminal.open || m.host.terminal.suspended) return PresenterKind::none;
    if (!s.terminal_asked) {
        const TerminalGraphics told = ask_the_terminal(m);
        // Asked once: a terminal that never answers costs its wait at the first 'v' alone.
        s.terminal_asked = true;
        s.terminal_draws_sixel = told.sixel;
        s.sixel.cell_width = told.cell_width;
        s.sixel.cell_height = told.cell_height;
    }
    return presenter_for(false, s.terminal_draws_sixel);
}

bool open_presenter(Monitor& m, PresenterKind kind) {
    MapScreen& s = m.map;
    std::string error;
    switch (kind) {
        case PresenterKind::none: return false;
        case PresenterKind::window: return !s.probe_machine || sdl_window_open(s.window, 640, 350, error);
        case PresenterKind::sixel:
            s.sixel.out_fd = s.probe_machine ? STDOUT_FILENO : -1;
            s.sixel.shown = Framebuffer{};
            return true;
    }
    return false;
}

void close_presenter(Monitor& m, PresenterKind kind) {
    switch (kind) {
        case PresenterKind::none: break;
        case PresenterKind::window: sdl_window_close(m.map.window); break;
        case PresenterKind::sixel:
            m.map.sixel.shown = Framebuffer{};
            terminal_repaint(m.host.terminal, m.host.screen);  // the images go under the text screen again
            break;
    }
}

// The presenter joins the one wait: its events become keys, its picture is shown at every present.
void register_presenter(Monitor& m) {
    MapScreen& s = m.map;
    Host& host = m.host;
    const Framebuffer& frame = s.view.map.screen.graphics.frame;
    switch (s.shown_by) {
        case PresenterKind::none: break;
        case PresenterKind::window:
            s.source_id = host_add_source(
                host, sdl_window_fd(s.window),
                [&s](KeyQueue& keys) { sdl_window_read_events(s.window, keys); },
                [&s, &host, &frame] { sdl_window_present(s.window, frame, host.keys); });
            break;
        case PresenterKind::sixel:
            s.source_id = host_add_source(host, -1, nullptr, [&s, &frame] { sixel_present(s.sixel, frame); });
            break;
    }
}

bool window_needs_polling(const MapScreen& s) {
    return s.shown_by == PresenterKind::window && sdl_window_is_open(s.window) && sdl_window_fd(s.window) < 0;
}

}  // namespace

void map_open(Monitor& m) {
    MapScreen& s = m.map;
    const PresenterKind kind = machine_presenter(m);
    if (!open_presenter(m, kind)) return;
    gettext(m.host.screen, m.screen_save);
    s.view.map.screen.graphics.adapter = {DRIVER_VGA, VGAHI};
    if (!build_view(s.view, m.host.clock, m.links)) return close_presenter(m, kind);
    s.shown_by = kind;
    m.mode = ScreenMode::map;
    register_presenter(m);
    if (kind == PresenterKind::window) {
        draw_line_status(m.host.screen, MAP_OPEN_TEXT);
        gotoxy(m.host.screen, 80, 25);
    }
    host_present(m.host);
}

void map_close(Monitor& m) {
    MapScreen& s = m.map;
    view_close_all(s.view);
    host_remove_source(m.host, s.source_id);
    s.source_id = 0;
    close_presenter(m, s.shown_by);
    s.shown_by = PresenterKind::none;
    redraw_main_screen(m, MainScreenReturn::renewed);
}

void map_serve_key(Monitor& m) {
    if (!kbhit(m.host)) return;
    const std::uint8_t code = getch(m.host);
    switch (view_key(m.map.view, m.host.clock, m.links, code)) {
        case ViewKeyResult::none: break;
        case ViewKeyResult::rebuilt: host_present(m.host); break;
        case ViewKeyResult::leave:
        case ViewKeyResult::lost: map_close(m); break;
    }
}

void map_serve_flashes(Monitor& m) {
    if (window_needs_polling(m.map)) sdl_window_read_events(m.map.window, m.host.keys);
    if (flash_run_due(m.map.view.map, clock_monotonic_ms(m.host.clock))) host_present(m.host);
}

std::int64_t map_next_deadline(const Monitor& m) {
    std::int64_t next = flash_next_due(m.map.view.map);
    if (window_needs_polling(m.map)) {
        const std::int64_t poll = clock_monotonic_ms(m.host.clock) + WINDOW_POLL_MS;
        if (next < 0 || poll < next) next = poll;
    }
    return next;
}

void map_follow_changes(Monitor& m) {
    if (m.mode != ScreenMode::map) return;
    const LinkChanges& changes = m.in_hand.changes;
    // The link pushed out goes first: the new one may take its stations' room.
    if (changes.evicted) view_link_left(m.map.view, m.links, changes.evicted_record.pair);
    bool up = true;
    if (changes.created_slot >= 0) {
        const LinkRecord& created = m.links.slots[changes.created_slot];
        up = view_link_created(m.map.view, m.host.clock, m.links, created.pair, created.protocol);
    }
    if (up && changes.closed_slot >= 0)
        up = view_link_closed(m.map.view, m.host.clock, m.links, m.links.slots[changes.closed_slot].pair);
    if (!up) map_close(m);
}

void map_follow_expired(Monitor& m, const std::uint8_t* slots, int count) {
    for (int i = 0; i < count && m.mode == ScreenMode::map; ++i)
        if (!view_link_closed(m.map.view, m.host.clock, m.links, m.links.slots[slots[i]].pair)) map_close(m);
}

void map_flash_sender(Monitor& m) {
    flash_source(m.map.view, m.in_hand.decoded.source, clock_monotonic_ms(m.host.clock));
}

}  // namespace talvex
