// What each screen mode does, as a table: how keys are read, what a frame
// draws, what row 25 and the clock do, and whether a frame of an unknown
// control field ends the program. The loop asks the table instead of
// switching over the mode in every place.
#include <cstring>
#include <iterator>

#include "control/monitor.h"

namespace talvex {
namespace {

enum class ModeKeys : std::uint8_t {
    menu,  // the main screen's commands
    map,   // the map's keys
    stations,  // the list's keys
    any_leaves,  // any key gives the main screen back
    none,  // the viewer reads its own; handed back, they wait for it; -n has none
};

enum class ModeDraw : std::uint8_t {
    main_screen,  // the link's row and a packet line
    output_line,  // a line on standard output
    map_flash,    // the sender flashes on the map
    main_screen_and_map,  // both: the map's window beside the terminal's main screen
    stations,     // the list of the stations heard is drawn again
    link_quality, // the links' quality is drawn again
    nothing,      // the viewer's screen stays as it is
};

enum class ModeStatus : std::uint8_t {
    row_25,           // row 25 and the clock on the screen
    standard_error,   // the notices on standard error
    none,             // another screen has the terminal
};

// What the mode's own timer serves, and what the table's links created,
// closed, pushed out or ended by expiry do beyond the table.
enum class ModeTimer : std::uint8_t {
    map,       // the next step of a flash, the window's events; the map follows links ended
    stations,  // the list's redraw put off in a burst of frames
    link_quality,  // the quality's redraw put off in a burst of frames
    none,
};

struct ModeTraits {
    bool main_screen_shown;
    bool has_screen;  // a terminal shows the program (every mode but -n)
    ModeKeys keys;
    ModeDraw draw;
    ModeStatus status;
    ModeTimer timer;
    bool ends_on_unknown_control;
};

// In the order of ScreenMode: a new mode is a row here and a file of its own.
constexpr ModeTraits MODE_TRAITS[] = {
    /* main_screen */
    {true, true, ModeKeys::menu, ModeDraw::main_screen, ModeStatus::row_25, ModeTimer::none, true},
    /* viewer */ {false, true, ModeKeys::none, ModeDraw::nothing, ModeStatus::none, ModeTimer::none, true},
    /* viewer_handed_back */
    {false, true, ModeKeys::none, ModeDraw::nothing, ModeStatus::none, ModeTimer::none, true},
    /* map */ {false, true, ModeKeys::map, ModeDraw::map_flash, ModeStatus::none, ModeTimer::map, true},
    /* map_window */
    {true, true, ModeKeys::map, ModeDraw::main_screen_and_map, ModeStatus::row_25, ModeTimer::map, true},
    /* no_screen */
    {false, false, ModeKeys::none, ModeDraw::output_line, ModeStatus::standard_error, ModeTimer::none, false},
    /* stations */
    {false, true, ModeKeys::stations, ModeDraw::stations, ModeStatus::none, ModeTimer::stations, true},
    /* link_quality */
    {false, true, ModeKeys::any_leaves, ModeDraw::link_quality, ModeStatus::none, ModeTimer::link_quality, true},
    /* closing */ {false, true, ModeKeys::none, ModeDraw::nothing, ModeStatus::none, ModeTimer::none, false},
};
static_assert(std::size(MODE_TRAITS) == static_cast<std::size_t>(ScreenMode::closing) + 1,
              "one row for every screen mode");

const ModeTraits& traits_of(ScreenMode mode) { return MODE_TRAITS[static_cast<std::size_t>(mode)]; }

bool same_call(const char* a, const Callsign& b) { return std::memcmp(a, b.text, 9) == 0; }

// The slot of the frame's link: the active link of its two stations, or the
// one the frame closed; -1 when the frame belongs to no link of the table.
int frame_slot(const Monitor& m) {
    const std::uint8_t slot = m.in_hand.current_slot;
    if (slot >= LINK_SLOTS || slot >= m.links.link_count) return -1;
    const LinkRecord& record = m.links.slots[slot];
    const DecodedFrame& frame = m.in_hand.decoded;
    const char* side_b = record.pair + SIDE_B_OFFSET;
    const bool pair = (same_call(record.pair, frame.source) && same_call(side_b, frame.destination)) ||
                      (same_call(record.pair, frame.destination) && same_call(side_b, frame.source));
    return pair && (record.active != 0 || m.in_hand.changes.closed_slot == slot) ? slot : -1;
}

}  // namespace

bool main_screen_shown(ScreenMode mode) { return traits_of(mode).main_screen_shown; }

bool mode_ends_on_unknown_control(ScreenMode mode) { return traits_of(mode).ends_on_unknown_control; }

bool mode_shows_clock(ScreenMode mode) { return traits_of(mode).status == ModeStatus::row_25; }

bool mode_has_screen(ScreenMode mode) { return traits_of(mode).has_screen; }

bool mode_shows_map(ScreenMode mode) { return traits_of(mode).timer == ModeTimer::map; }

void mode_serve_key(Monitor& m) {
    switch (traits_of(m.mode).keys) {
        case ModeKeys::menu: dispatch_key(m); return;
        case ModeKeys::map: map_serve_key(m); return;
        case ModeKeys::stations: stations_serve_key(m); return;
        case ModeKeys::any_leaves: link_quality_serve_key(m); return;
        case ModeKeys::none: return;
    }
}

void write_report(Monitor& m, const TextLine& line) { write_report(m, line.text, line.length); }

void write_report(Monitor& m, const char* text, std::size_t length) {
    if (m.loop.output_ended) return;
    std::string error;
    const OutputResult result = host_write_output(m.host, text, length, error);
    if (result == OutputResult::written) return;
    m.loop.output_ended = true;
    // A write cut short by an end signal is that signal's orderly end, not a failure.
    if (host_end_signal(m.host) != 0) {
        if (!m.loop.ending) end_now(m, EndReason::signal);
        return;
    }
    switch (result) {
        case OutputResult::written: return;
        case OutputResult::reader_gone:
            if (!m.loop.ending) end_now(m, EndReason::output_gone);
            return;
        case OutputResult::failed:
            if (!m.loop.ending) end_now(m, EndReason::output_failed, error);
            m.loop.output_error = error;
            return;
    }
}

// The frame's link row and packet line, put off while a backlog lasts.
void draw_on_main_screen(Monitor& m) {
    if (m.links.link_count != 0) defer_link_row(m.loop.deferred, m.in_hand.current_slot);
    defer_packet_line(m.loop.deferred, m.in_hand.decoded);
    // The backlog's last frame draws them all.
    if (!rx_frame_waiting(m.rx)) draw_deferred_frames(m);
}

void mode_draw_frame(Monitor& m, const Now& heard) {
    FrameInHand& in_hand = m.in_hand;
    switch (traits_of(m.mode).draw) {
        case ModeDraw::main_screen: return draw_on_main_screen(m);
        case ModeDraw::main_screen_and_map:
            draw_on_main_screen(m);
            return map_flash_sender(m);
        case ModeDraw::output_line: {
            if (m.options.report_format != ReportFormat::line) return write_standard_line(m, heard, true);
            TextLine line;
            packet_report_line(in_hand.report, line, in_hand.decoded, heard);
            return write_report(m, line);
        }
        case ModeDraw::map_flash: return map_flash_sender(m);
        case ModeDraw::stations: return stations_follow_frame(m);
        case ModeDraw::link_quality: return link_quality_follow_frame(m);
        case ModeDraw::nothing: return;
    }
}

void write_standard_line(Monitor& m, const Now& heard, bool control_known) {
    FrameInHand& in_hand = m.in_hand;
    const StandardFrame frame{in_hand.bytes, in_hand.frame.length, &in_hand.decoded, control_known,
                              control_known ? frame_slot(m) : -1, in_hand.heard_ms,
                              control_known ? &m.quality.last : nullptr};
    StandardLines& lines = in_hand.standard_lines;
    switch (m.options.report_format) {
        case ReportFormat::line: return;
        case ReportFormat::tnc2:
            standard_line_tnc2(lines, frame, heard, m.options.kiss_port == KISS_ALL_PORTS);
            break;
        case ReportFormat::json: standard_line_json(lines, frame, heard); break;
    }
    if (!lines.text.empty()) write_report(m, lines.text.data(), lines.text.size());
}

void mode_serve_clock(Monitor& m, std::int64_t wall_ms) {
    switch (traits_of(m.mode).status) {
        case ModeStatus::row_25:
            channel_watch_show(m, wall_ms);
            update_clock(m.host.screen, m.status.clock_shown, clock_now_at(m.host.clock, wall_ms), CLOCK_COLUMN,
                         CLOCK_ROW);
            return;
        case ModeStatus::standard_error: return channel_watch_report(m, wall_ms);
        case ModeStatus::none: return;
    }
}

void mode_serve_status(Monitor& m) {
    switch (traits_of(m.mode).status) {
        case ModeStatus::row_25: return status_row_update(m);
        case ModeStatus::standard_error: return status_row_report(m);
        case ModeStatus::none: return;
    }
}

std::int64_t mode_deadline(const Monitor& m) {
    switch (traits_of(m.mode).timer) {
        case ModeTimer::map: return map_next_deadline(m);
        case ModeTimer::stations: return stations_next_deadline(m);
        case ModeTimer::link_quality: return link_quality_next_deadline(m);
        case ModeTimer::none: return NO_DEADLINE;
    }
    return NO_DEADLINE;
}

void mode_serve_timer(Monitor& m) {
    switch (traits_of(m.mode).timer) {
        case ModeTimer::map: return map_serve_flashes(m);
        case ModeTimer::stations: return stations_serve_redraw(m);
        case ModeTimer::link_quality: return link_quality_serve_redraw(m);
        case ModeTimer::none: return;
    }
}

void mode_follow_links(Monitor& m) {
    switch (traits_of(m.mode).timer) {
        case ModeTimer::map: return map_follow_changes(m);
        case ModeTimer::stations:
        case ModeTimer::link_quality:
        case ModeTimer::none: return;
    }
}

void mode_follow_expired(Monitor& m, const std::uint8_t* slots, int count) {
    switch (traits_of(m.mode).timer) {
        case ModeTimer::map: return map_follow_expired(m, slots, count);
        case ModeTimer::stations:
        case ModeTimer::link_quality:
        case ModeTimer::none: return;
    }
}

}  // namespace talvex
