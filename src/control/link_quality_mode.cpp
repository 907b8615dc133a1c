/*
 * Runs the link quality screen and feeds its figures. Each frame first goes through
 * link_quality_after_frame, which leaves its outcome in `quality.last`; link_quality_follow_frame
 * then reads that to decide on a redraw. A redraw put off stays pending until its deadline is
 * served.
 */
#include "control/link_quality_mode.h"

#include <cstring>

#include "console/link_quality_screen.h"
#include "control/monitor.h"

namespace talvex {
namespace {

std::int64_t monotonic_now(const Monitor& m) { return clock_monotonic_ms(m.host.clock); }

void draw_screen(Monitor& m) {
    LinkQualityMode& q = m.quality_mode;
    draw_link_quality_screen(m.host.screen, m.links, m.quality);
    redraw_cadence_drawn(q.redraw, monotonic_now(m));
}

// All nine bytes count, those after a terminating zero included, so both calls must be padded
// alike.
bool same_call(const char* a, const Callsign& b) { return std::memcmp(a, b.text, 9) == 0; }

}  // namespace

void link_quality_open(Monitor& m) {
    gettext(m.host.screen, m.screen_save);
    m.mode = ScreenMode::link_quality;
    draw_screen(m);
}

void link_quality_serve_key(Monitor& m) {
    if (!kbhit(m.host)) return;
    // Left unread, the second code would reach the main screen as a key of its own.
    if (getch(m.host) == 0) getch(m.host);  // an extended key is one key too
    redraw_main_screen(m, MainScreenReturn::renewed);
}

void link_quality_after_frame(Monitor& m, std::uint64_t heard_before) {
    FrameInHand& in_hand = m.in_hand;
    const LinkChanges& changes = in_hand.changes;
    // Done before the follow below, so the frame that opened a link counts in the new figures and
    // not in those of the slot's former link.
    if (changes.created_slot >= 0) link_quality_start(m.quality, changes.created_slot);
    // Cleared before the early return, or an uncounted frame would pass for the last one followed.
    m.quality.last = FrameQuality{};
    // A digipeater's copy, or a frame of no link, counted nothing.
    const std::uint8_t slot = in_hand.current_slot;
    if (m.links.heard_count == heard_before || slot >= LINK_SLOTS || slot >= m.links.link_count) return;
    const bool from_a = same_call(m.links.slots[slot].pair, in_hand.decoded.source);
    link_quality_follow(m.quality, slot, from_a, in_hand.decoded, in_hand.bytes, in_hand.frame.length,
                        in_hand.heard_ms);
}

void link_quality_follow_frame(Monitor& m) {
    LinkQualityMode& q = m.quality_mode;
    // A new link is drawn even when its frame was not followed.
    if (!m.quality.last.followed && m.in_hand.changes.created_slot < 0) return;
    if (redraw_cadence_changed(q.redraw, monotonic_now(m), LINK_QUALITY_REDRAW_MS)) draw_screen(m);
}

void link_quality_serve_redraw(Monitor& m) {
    if (m.quality_mode.redraw.pending) draw_screen(m);
}

std::int64_t link_quality_next_deadline(const Monitor& m) {
    return redraw_cadence_deadline(m.quality_mode.redraw);
}

}  // namespace talvex
