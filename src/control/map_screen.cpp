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

// Does the terminal draw sixel? Asked once, and only when the map needs it.
bool terminal_has_sixel(Monitor& m) {
    MapScreen& s = m.map;
    if (!s.probe_machine) return s.machine_has == PresenterKind::sixel || s.terminal_draws_sixel;
    if (!m.host.terminal.open || m.host.terminal.suspended) return false;
    if (!s.terminal_asked) {
        const TerminalGraphics told = ask_the_terminal(m);
        // Asked once: a terminal that never answers costs its wait at the first 'v' alone.
        s.terminal_asked = true;
        s.terminal_draws_sixel = told.sixel;
        s.sixel.cell_width = told.cell_width;
        s.sixel.cell_height = told.cell_height;
    }
    return s.terminal_draws_sixel;
}

const char* window_failure_text(WindowFailure failure) {
    switch (failure) {
        case WindowFailure::none: return MAP_NO_SCREEN_TEXT;
        case WindowFailure::no_library: return MAP_NO_SDL_TEXT;
        case WindowFailure::no_desktop: return MAP_NO_DESKTOP_TEXT;
        case WindowFailure::no_window_driver: return MAP_NO_WINDOW_DRIVER_TEXT;
        case WindowFailure::old_xlib: return MAP_OLD_XLIB_TEXT;
        case WindowFailure::desktop_lost: return MAP_DESKTOP_LOST_TEXT;
        case WindowFailure::no_window: return MAP_NO_WINDOW_TEXT;
    }
    return MAP_NO_SCREEN_TEXT;
}

bool open_window(MapScreen& s) {
    std::string error;  // SDL's own words: row 25 says the program's
    if (s.probe_machine) return sdl_window_open(s.window, 640, 350, error);
    s.window.failure = s.window_fails;
    return s.window_fails == WindowFailure::none;
}

// The presenter the map is shown with: the window where a desktop is named
// and gives it, else sixel where the terminal draws it; none, with the
// reason for row 25 in `why`, when neither.
PresenterKind open_a_presenter(Monitor& m, const char*& why) {
    MapScreen& s = m.map;
    const bool desktop = s.probe_machine ? desktop_present(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"))
                                         : s.machine_has == PresenterKind::window;
    why = MAP_NO_SCREEN_TEXT;
    if (desktop) {
        if (open_window(s)) return PresenterKind::window;
        why = window_failure_text(s.window.failure);
    }
    if (!terminal_has_sixel(m)) return PresenterKind::none;
    s.sixel.out_fd = s.probe_machine ? STDOUT_FILENO : -1;
    s.sixel.shown = Framebuffer{};
    return PresenterKind::sixel;
}

// Row 25 says `text` for MAP_NOTICE_MS, from now.
void say_on_row_25(Monitor& m, const char* text) {
    m.status.start_notice = text;
    m.status.start_notice_until_ms = clock_monotonic_ms(m.host.clock) + MAP_NOTICE_MS;
    m.status.stale = true;
    if (m.mode == ScreenMode::main_screen) status_row_update(m);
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
                [&s, &host](KeyQueue& keys) {
                    sdl_window_read_events(s.window, keys);
                    // A broken connection stays readable: the next pass closes the map.
                    if (sdl_window_lost(s.window)) host_set_source_fd(host, s.source_id, -1);
                },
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
    const char* why = nullptr;
    const PresenterKind kind = open_a_presenter(m, why);
    if (kind == PresenterKind::none) return say_on_row_25(m, why);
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
    if (m.map.shown_by == PresenterKind::window && sdl_window_lost(m.map.window)) {
        map_close(m);
        return say_on_row_25(m, MAP_LOST_TEXT);
    }
    // An inversion is shown by the wait that follows, which presents at once
    // when the last present is older than its gap, as a flash's steps are.
    flash_run_due(m.map.view.map, clock_monotonic_ms(m.host.clock));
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
