// The analysis viewer as a screen mode of the receive loop.
//
// While the viewer waits for a key the loop does not run: the line is read in
// the one wait and its frames wait in the ring with their times. The wait
// wakes for the line while no frame waits; once one does, it no longer wakes
// for the line but only for a key or for the second at which the seconds
// rule allows a hand-back. Then the loop works the ring off with the viewer's
// screen frozen and, once it is worked off, enters the viewer again on the
// same entry.
#include <cstdint>

#include "control/monitor.h"

namespace talvex {
namespace {

std::uint8_t read_key_code(Host& host) {
    const std::uint8_t code = getch(host);
    return code == 0 ? getch(host) : code;
}

// Waits for a key by the seconds rule: true with its code, false when the
// viewer is to hand the loop back.
bool wait_for_viewer_key(Monitor& m, std::uint8_t& code) {
    for (;;) {
        if (kbhit(m.host)) {
            code = read_key_code(m.host);
            return true;
        }
        const bool input_waiting = rx_frame_waiting(m.rx);
        std::int64_t deadline = NO_DEADLINE;
        if (input_waiting) {
            const int ms = viewer_ms_to_hand_back(clock_now(m.host.clock).time, m.viewer.last_suspend_time);
            if (ms <= 0) return false;
            deadline = clock_monotonic_ms(m.host.clock) + ms;
        }
        if (host_wait(m.host, deadline, !input_waiting) == WakeReason::end_signal)
            end_now(m, EndReason::signal);
    }
}

void hand_back(Monitor& m) {
    m.viewer.last_suspend_time = clock_now(m.host.clock).time;
    m.mode = ScreenMode::viewer_handed_back;
}

void show_current_entry(Monitor& m) {
    viewer_show(m.host.screen, m.capture, m.viewer);
}

}  // namespace

bool viewer_due(const Monitor& m) {
    // A viewer whose wait was cut short (a test host with nothing more to give)
    // goes on where it was; the loop never serves the viewer's keys itself.
    if (m.mode == ScreenMode::viewer) return true;
    // Once no whole frame waits, even with one half read: its bytes wait in
    // the ring and its state in the framer, and the viewer's wait (not the
    // loop's) is the one that sleeps on keys, which a handed-back loop never takes.
    return m.mode == ScreenMode::viewer_handed_back && !rx_frame_waiting(m.rx);
}

void run_analysis_viewer(Monitor& m) {
    if (m.mode == ScreenMode::main_screen) viewer_start_afresh(m.viewer);
    if (m.viewer.frame >= m.capture.count) {
        // Nothing to show: a viewer coming back gives the screen back rather than wait for entries.
        if (m.mode != ScreenMode::main_screen) redraw_main_screen(m, MainScreenReturn::renewed);
        return;
    }
    m.mode = ScreenMode::viewer;
    viewer_draw_legend(m.host.screen);
    for (;;) {
        show_current_entry(m);
        std::uint8_t code = 0;
        if (!wait_for_viewer_key(m, code)) return hand_back(m);
        switch (viewer_key(code, m.viewer, m.capture)) {
            case ViewerKeyAction::show: break;
            case ViewerKeyAction::release_and_leave:
                capture_clear(m.capture);
                redraw_main_screen(m, MainScreenReturn::renewed);
                return;
            case ViewerKeyAction::leave_keeping: redraw_main_screen(m, MainScreenReturn::renewed); return;
        }
    }
}

}  // namespace talvex
