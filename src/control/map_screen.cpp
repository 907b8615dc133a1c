#include "control/map_screen.h"

#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "console/main_screen.h"
#include "control/monitor.h"

namespace talvex {
namespace {

// While the map waits for an answer (the terminal's, the window's): keys
// typed meanwhile wait in the terminal for the screen they were typed at,
// and those already queued wait aside, since a queued key ends every wait at
// once. The keys queued before, then those that came meanwhile (the window's).
KeyQueue hold_keys(Host& host) {
    host.terminal_keys_held = true;
    const KeyQueue typed_ahead = host.keys;
    key_queue_clear(host.keys);
    return typed_ahead;
}

void give_keys_back(Host& host, const KeyQueue& typed_ahead) {
    host.terminal_keys_held = false;
    KeyQueue meanwhile = host.keys;
    host.keys = typed_ahead;
    while (!key_queue_empty(meanwhile)) key_queue_push(host.keys, key_queue_pop(meanwhile));
}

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
    const KeyQueue typed_ahead = hold_keys(host);
    const std::int64_t deadline = clock_monotonic_ms(host.clock) + TERMINAL_REPLY_MS;
    WakeReason woke = WakeReason::source;
    while (!terminal_replies_parse(replies.data(), replies.size()).answered && woke == WakeReason::source)
        woke = host_wait(host, deadline, false);
    host_remove_source(host, source);
    give_keys_back(host, typed_ahead);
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
        case WindowFailure::no_desktop:
        case WindowFailure::no_answer: return MAP_NO_DESKTOP_TEXT;
        case WindowFailure::refused: return MAP_REFUSED_TEXT;
        case WindowFailure::no_window_driver: return MAP_NO_WINDOW_DRIVER_TEXT;
        case WindowFailure::no_window: return MAP_NO_WINDOW_TEXT;
    }
    return MAP_NO_SCREEN_TEXT;
}

// Opens the window and waits for its process's answer in the one wait, at
// most WINDOW_OPEN_MS: the line is read meanwhile, and a display that never
// answers costs that bound alone.
bool open_window(Monitor& m) {
    MapScreen& s = m.map;
    if (!s.probe_machine) {
        s.window.failure = s.window_fails;
        return s.window_fails == WindowFailure::none;
    }
    if (!sdl_window_start(s.window, 640, 350)) return false;
    Host& host = m.host;
    const int source = host_add_source(
        host, sdl_window_fd(s.window), [&s](KeyQueue& keys) { sdl_window_read_events(s.window, keys); }, nullptr);
    const KeyQueue typed_ahead = hold_keys(host);
    const std::int64_t deadline = clock_monotonic_ms(host.clock) + WINDOW_OPEN_MS;
    WakeReason woke = WakeReason::source;
    while (sdl_window_opening(s.window) && woke == WakeReason::source) woke = host_wait(host, deadline, false);
    host_remove_source(host, source);
    give_keys_back(host, typed_ahead);
    sdl_window_give_up(s.window);
    if (woke == WakeReason::end_signal) end_now(m, EndReason::signal);
    return sdl_window_is_open(s.window);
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
        if (open_window(m)) return PresenterKind::window;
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
    if (main_screen_shown(m.mode)) status_row_update(m);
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
            // Offered only when the terminal took the last picture: the states in between are skipped.
            s.source_id = host_add_source(host, -1, nullptr, [&s, &host, &frame] {
                if (!host_terminal_busy(host)) host_send_to_terminal(host, sixel_update(s.sixel, frame));
            });
            break;
    }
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
    // A real window times its flashes itself: the program is not woken for each step.
    s.view.map.flashes_shown_elsewhere = kind == PresenterKind::window && sdl_window_is_open(s.window);
    register_presenter(m);
    // The window leaves the terminal its main screen, live, with row 25 saying the map is open.
    m.mode = kind == PresenterKind::window ? ScreenMode::map_window : ScreenMode::map;
    if (kind == PresenterKind::window) {
        m.status.start_notice = MAP_OPEN_TEXT;
        m.status.start_notice_until_ms = std::numeric_limits<std::int64_t>::max();
        m.status.stale = true;
        status_row_update(m);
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
    const bool beside_the_window = s.shown_by == PresenterKind::window;
    s.shown_by = PresenterKind::none;
    s.view.map.flashes_shown_elsewhere = false;
    s.view.map.flashes_asked.clear();
    if (!beside_the_window) return redraw_main_screen(m, MainScreenReturn::renewed);
    // The main screen stayed live beside the window: it stays as it is, and row 25 says the map no more.
    if (m.status.start_notice == MAP_OPEN_TEXT) m.status.start_notice.clear();
    gettext(m.host.screen, m.screen_save);
    redraw_main_screen(m, MainScreenReturn::as_saved);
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
    if (m.map.shown_by == PresenterKind::window && sdl_window_lost(m.map.window)) {
        map_close(m);
        return say_on_row_25(m, MAP_LOST_TEXT);
    }
    // An inversion is shown by the wait that follows, which presents at once
    // when the last present is older than its gap, as a flash's steps are.
    flash_run_due(m.map.view.map, clock_monotonic_ms(m.host.clock));
}

std::int64_t map_next_deadline(const Monitor& m) {
    // A window whose desktop went away is closed at once, by the timer's pass.
    if (m.map.shown_by == PresenterKind::window && sdl_window_lost(m.map.window))
        return clock_monotonic_ms(m.host.clock);
    return flash_next_due(m.map.view.map);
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
    for (int i = 0; i < count && mode_shows_map(m.mode); ++i)
        if (!view_link_closed(m.map.view, m.host.clock, m.links, m.links.slots[slots[i]].pair)) map_close(m);
}

void map_flash_sender(Monitor& m) {
    NetMap& map = m.map.view.map;
    flash_source(m.map.view, m.in_hand.decoded.source, clock_monotonic_ms(m.host.clock));
    for (const FlashAsked& flash : map.flashes_asked)
        sdl_window_flash(m.map.window, flash.box, flash.inversions, FLASH_STEP_MS);
    map.flashes_asked.clear();
}

}  // namespace talvex
