// The monitor: every single instance of the program in one record, and the
// operations of the receive loop. Each job has a file of its own:
//   start_up.cpp      the start-up order after the command line
//   receive_loop.cpp  one pass of the loop, the line as a source of the one
//                     wait, a frame through decoding, the table, the log and
//                     the screen, expiry at each frame's own time
//   screen_modes.cpp  what each screen mode does (keys, a frame's drawing, row 25)
//   status_row.cpp    what row 25 says, drawn on the screen or said on standard error
//   commands.cpp      the menu's commands and the main screen's return
//   ways_out.cpp      the one way to end, for every reason
//   analysis.cpp      the analysis viewer as a mode of the loop
//   map_screen.cpp    the network map as a mode of the loop
//   channel_watch.cpp the channel's load (row 15, -v) and its figures (-m)
//   stations_mode.cpp the list of the stations heard as a mode of the loop
//   heard_keeping.cpp the list kept in its file across runs
//   link_quality_mode.cpp the links' quality as a mode of the loop
//
// This is where the consequences are wired: a link pushed out of the table
// goes to the log, a touched link's row is redrawn, every frame heard goes to
// the recording (-w), the line's state and a failing log or recording reach
// row 25, a step of the wall clock wakes the loop. Without a screen (-n) a
// frame writes its line to standard output, and what row 25 would say goes
// to standard error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ax25/ax25.h"
#include "capture/capture_store.h"
#include "capture/viewer.h"
#include "console/main_screen.h"
#include "console/packet_report.h"
#include "console/standard_lines.h"
#include "control/channel_watch.h"
#include "control/command_line.h"
#include "control/heard_keeping.h"
#include "control/link_quality_mode.h"
#include "control/map_screen.h"
#include "control/stations_mode.h"
#include "links/link_quality.h"
#include "links/link_table.h"
#include "links/stations.h"
#include "log/link_log.h"
#include "platform/console/text_screen.h"
#include "platform/host/clock_step.h"
#include "platform/host/host.h"
#include "platform/host/program_end.h"
#include "platform/pcap/recording.h"
#include "serial/frame_buffer.h"
#include "serial/rx.h"

namespace talvex {

// A frame that stops arriving before its closing FEND is given up after this
// much silence.
constexpr int FRAME_STALL_MS = KISS_STALL_MS;
// How long row 25 shows what the start has to say (a speed that was not accepted).
constexpr int START_NOTICE_MS = 5000;

constexpr const char* LINE_GONE_TEXT = "Linea col TNC interrotta: attendo che torni...";
constexpr const char* LINE_BACK_TEXT = "Linea col TNC di nuovo attiva";
constexpr const char* LOG_ERROR_PREFIX = "Errore di scrittura su ";

// While the loop works off a backlog the screen is still shown this often.
constexpr int BUSY_PRESENT_MS = 50;
// A line of the log is durable on the disk at most this long after it was written.
constexpr int BUSY_LOG_SYNC_MS = 100;

// The loop's timed things, each a timer of the host's: the wait sleeps until
// the earliest, and the loop serves what came due by what it is. A line's
// own (a stalled frame, a retry, a replay's next bytes) are its source's.
enum class LoopTimer : std::uint8_t {
    minute,        // just after the minute turns: the clock on row 25, the expiry of quiet links
    start_notice,  // the start's notice leaves row 25
    log_sync,      // the log's lines written are due on the disk
    load_row,      // row 15 may change: a frame counted, or a second leaving the minute
    metrics,       // the -m file is due
    mode,          // the screen mode's own: the map's next flash step, the list's redraw
};
constexpr std::size_t LOOP_TIMERS = static_cast<std::size_t>(LoopTimer::mode) + 1;
static_assert(LOOP_TIMERS <= HOST_TIMERS, "every timer of the loop has one of the host's");

struct Flags {
    std::uint8_t capture_on = 0;
};

// Who owns the screen; what each does is a row of the table in screen_modes.cpp.
enum class ScreenMode : std::uint8_t {
    main_screen,         // the text screen is up: menu keys, rows and packet lines
    viewer,              // the analysis viewer runs; frames wait in the ring
    viewer_handed_back,  // the viewer let the loop work off the ring; nothing is drawn
    map,                 // the graphic map is up in the terminal (sixel): its keys, its flashes
    map_window,          // the map is up in its window: its keys and flashes, the main screen live beside it
    no_screen,           // -n: no terminal, no keys; a frame's line goes to standard output
    stations,            // the list of the stations heard: its keys; a frame draws it again
    link_quality,        // the links' quality: any key leaves; a frame draws it again
    closing,             // on the way out with a screen: frames are worked off, nothing is drawn
};

// The frame being worked on and what decoding it made.
struct FrameInHand {
    FrameBuffer frame{};
    // Where the frame's bytes stand: frame.data, or a recording's record in
    // place in its reader's buffer, [1] the command byte up to [frame.length],
    // the FENDs' places holding other bytes. Read within frame.length.
    const std::uint8_t* bytes = frame.data;
    std::vector<std::uint8_t> whole;  // a frame too long for the buffer, for the recording
    std::int64_t heard_ms = 0;        // wall time its closing FEND arrived
    Clock heard_clock;                // turns frame times into dates, apart from the clock shown
    DecodedFrame decoded{};
    Mod128Pairs mod128{};  // the v2.2 connections whose frames are numbered modulo 128
    LinkChanges changes;   // what the frame did to the table
    std::uint8_t current_slot = 0;
    PacketReport report;  // without a screen: the time text of the last line
    StandardLines standard_lines;  // without a screen, -f tnc2 or json: the line being made
};

// What row 25 says now, and what it said (so a pass that changes nothing costs nothing).
struct StatusRow {
    bool line_gone = false;
    std::string log_error;        // the log error said, empty for none
    std::string recording_error;  // the recording error said, empty for none
    std::string metrics_error;    // the -m file's error said, empty for none
    std::string heard_error;      // the heard list's file's error said, empty for none
    bool notice = false;          // the start's notice is said
    std::string start_notice;     // what the start has to say, until start_notice_until_ms
    std::int64_t start_notice_until_ms = 0;
    bool stale = true;  // row 25 is drawn anew at the next pass (another screen had it)
    ClockShown clock_shown;
};

// The loop's own bookkeeping.
struct LoopState {
    std::int64_t expiry_checked_ms = -1;  // the minute (wall ms) of the last expiry check
    bool recorded_times = false;  // the frames carry a recording's times: expiry follows them, not the clock
    bool ends_with_line = false;  // without a screen, a recorded file or a pipe: the program ends at its end
    // The stations heard are the live channel's (screen or not): a recorded
    // file read without a screen neither counts them nor touches their file.
    bool keeps_heard_list = true;
    // The links' quality is followed where something shows it: a screen (its
    // `q` screen may be asked for at any time), the json lines, the -m file.
    bool follows_quality = true;
    // Every frame is fingerprinted where the stations heard are kept or the
    // channel's figures are shown (a digipeater's air time by its H bits);
    // else only the frames the table's links count.
    Fingerprints fingerprints = Fingerprints::every_frame;
    std::int64_t log_unsynced_since_ms = -1;  // monotonic time of the oldest line not yet durable
    ClockStepWatch clock_steps;               // wakes the loop when the wall clock is stepped
    int clock_step_source = -1;               // the host source of clock_steps, -1 while none
    int line_source = -1;                     // the host source of the line, -1 while none
    bool line_wants_room = false;             // the ring (or its queue of frames) is full: the line is left out
    bool line_state_changed = false;          // the line went or came back since the last pass
    std::int64_t clock_served_ms = -1;        // the coarse tick at which the clock was last served
    std::uint64_t too_long_taken = 0;  // frames taken whole that did not fit the frame buffer
    bool ending = false;          // the program is on its way out: frames are worked off, nothing more ends it
    bool table_settled = false;   // the table went to the log, or the user left without it: not again
    bool output_ended = false;    // standard output failed or its reader went: nothing more goes there
    std::string output_error;     // why standard output failed, said at the end
    bool leave_kiss = false;      // the user asked at the exit to take the TNC out of KISS mode
    std::string end_notice;       // said on the terminal after the program ends
    DeferredDraws deferred;       // the main screen's drawing of a backlog's frames, until it gives the loop back
};

struct Monitor {
    Host& host;
    Options options;
    RxReceiver rx;
    LinkLog log;
    RecordingWriter recording;  // -w: every frame heard; closed without -w
    LinkTable links{};
    CaptureStore capture;
    FrameInHand in_hand;
    ScreenMode mode = ScreenMode::main_screen;
    Flags flags;
    MapScreen map;  // the network map, while the mode is `map`
    ViewerState viewer;
    ScreenSave screen_save{};
    StatusRow status;
    DropCounts drops;
    std::uint64_t frames_decoded = 0;
    ChannelWatch watch;  // the channel's load (row 15, -v) and its figures (-m)
    StationTable stations{};      // every station heard since the start
    StationsMode stations_mode;   // the list of them, while the mode is `stations`
    HeardKeeping heard;           // the list's file beside log.pkt
    LinkQualityTable quality{};   // the table's links' quality, slot for slot
    LinkQualityMode quality_mode; // the screen of it, while the mode is `link_quality`
    LoopState loop;

    Monitor(Host& host_in, const Options& options_in) : host(host_in), options(options_in) {}
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;
    ~Monitor();  // the host forgets the sources of the monitor
};

// ---- start_up.cpp

// The start-up order after the command line: terminal (not without a
// screen), line, log, recording, clock-step watch, screen, table.
void start_monitor(Monitor& monitor);

// ---- receive_loop.cpp

// One pass of the receive loop: the idle work, then one frame when a whole
// one waits, else a sleep in the one wait until there is something to do.
void receive_turn(Monitor& monitor);
// Takes the next frame from the ring and works it through: recording,
// capture, expiry at its own time, decoding, the table, the log, the screen.
// False when no frame waits.
bool work_one_frame(Monitor& monitor);
// Registers the line as a source of the one wait, and keeps what it waits for up to date.
void line_source_open(Monitor& monitor);
void line_source_follow(Monitor& monitor);
// The idle work of one pass: expiry by the clock (once no frame waits), and,
// as the mode says, row 25 (or its notices without a screen), the clock and one key.
void idle_work(Monitor& monitor);
// Expiry checks up to the minute of `wall_ms`, the minutes passed over included.
void expire_until(Monitor& monitor, std::int64_t wall_ms);
// Makes the log's lines durable on the disk now (before the shell, a question, the end).
void make_log_durable_now(Monitor& monitor);
// Registers the deadline of every timed thing of the loop with the host.
void arm_timers(Monitor& monitor);
// Timer `timer` is to be served at the next pass, whatever its time (the clock
// to draw after a step of the wall clock, or when a screen comes back).
void make_timer_due(Monitor& monitor, LoopTimer timer);
// Draws the frames of a backlog the main screen put off: before the screen
// is shown, and before anything but the next frame.
void draw_deferred_frames(Monitor& monitor);
// Writes one link to the log, noting when its line is to be durable.
void write_to_log(Monitor& monitor, const LinkRecord& record);

// ---- screen_modes.cpp

// Does the mode keep the main screen up to date (rows, packet lines, clock)?
bool main_screen_shown(ScreenMode mode);
// Is the network map up (its flashes, the table's news for it)?
bool mode_shows_map(ScreenMode mode);
// Does the mode end the program on a frame of an unknown control field (as the screen does)?
bool mode_ends_on_unknown_control(ScreenMode mode);
// One key as the mode reads keys.
void mode_serve_key(Monitor& monitor);
// What a frame draws, as the mode says; without a screen, its line.
void mode_draw_frame(Monitor& monitor, const Now& heard);
// What the minute's turn shows, as the mode says: the clock and row 15, or
// without a screen the minute's line of -v.
void mode_serve_clock(Monitor& monitor, std::int64_t wall_ms);
// Row 25 as things stand (on the screen, or its notices on standard error), on every pass.
void mode_serve_status(Monitor& monitor);
// The mode's own timer: when it is due (NO_DEADLINE for none), and what it does then.
std::int64_t mode_deadline(const Monitor& monitor);
void mode_serve_timer(Monitor& monitor);
// What the frame in hand did to the table's links, beyond the table: the map follows.
void mode_follow_links(Monitor& monitor);
// Links ended by expiry, beyond the table: the map lets them go.
void mode_follow_expired(Monitor& monitor, const std::uint8_t* slots, int count);
// Does a terminal show the program (every mode but -n)?
bool mode_has_screen(ScreenMode mode);
// Does the mode show the clock (and row 15)?
bool mode_shows_clock(ScreenMode mode);
// Without a screen: one line to standard output; a reader gone or a failure ends the program.
void write_report(Monitor& monitor, const TextLine& line);
void write_report(Monitor& monitor, const char* text, std::size_t length);
// Without a screen, -f tnc2 or json: the frame in hand's line (its control
// field one no AX.25 version defines when `control_known` is false).
void write_standard_line(Monitor& monitor, const Now& heard, bool control_known);

// ---- status_row.cpp

// Row 25 as it is to be now: the line gone, a log or a recording that cannot
// be written, the start's notice; redrawn only when it changed.
void status_row_update(Monitor& monitor);
// Without a screen, what row 25 would say goes to standard error, once for every change.
void status_row_report(Monitor& monitor);
// A line for the operator on standard error ("talvex: " first).
void status_notice(Monitor& monitor, const std::string& text);

// ---- commands.cpp

void dispatch_key(Monitor& monitor);
// How the main screen comes back after another screen had it.
enum class MainScreenReturn : std::uint8_t {
    as_saved,  // after the shell: the saved screen, as the user left it
    renewed,   // after the viewer or the map: the saved screen, the menu, an
               // empty packet window and every link row up to date
};
// Gives the main screen back after another screen had it, and the mode with it;
// row 25 and the clock are drawn anew.
void redraw_main_screen(Monitor& monitor, MainScreenReturn how);

// ---- analysis.cpp

// The analysis viewer over the whole screen, from the 'a' command (the main
// screen saved first) or again after a hand-back: shows the entries and acts on
// its keys until F3 or F5 give the main screen back, or until it hands the
// loop back by the seconds rule (mode viewer_handed_back, its screen frozen).
// Sleeps in the one wait (the line read meanwhile) until a key, a frame, or
// the second the rule allows a hand-back. Returns at once when there is no
// entry to show.
void run_analysis_viewer(Monitor& monitor);
// Is the viewer to be entered again: handed back and the ring worked off?
bool viewer_due(const Monitor& monitor);

// ---- ways_out.cpp

// Why the program ends.
enum class EndReason : std::uint8_t {
    exit_saving,       // the user left saving the table
    exit_discarding,   // the user left without saving it
    decoding_error,    // a frame of an unknown control field on the screen
    output_gone,       // -n: standard output's reader went away
    output_failed,     // -n: standard output could not be written
    recording_read,    // -n: a recorded file or a pipe read to its end
    signal,            // SIGTERM, SIGHUP, SIGINT or SIGQUIT
    failure,           // an exception nobody expected
};

// The one way out: works off every frame already read (decoded, logged,
// captured, recorded), settles the table as the reason says, and gives what
// the program's end is to do. `detail` is the cause of a failure.
ProgramEnd end_program(Monitor& monitor, EndReason reason, const std::string& detail = {});
// The same, thrown from wherever the program decides to end.
[[noreturn]] void end_now(Monitor& monitor, EndReason reason, const std::string& detail = {});
// Start-up and the receive loop, until one of the ways out; what that way
// out asks of the end. Anything that is not a std::exception (the end of a
// test host's steps) passes through.
ProgramEnd run_monitor(Monitor& monitor);
// The line said after the program when frames were dropped as damaged, and
// apart the frames shown with an unknown control field; empty when none.
std::string dropped_frames_summary(const DropCounts& drops);
// The whole program for main(): the terminal, the monitor, the orderly end.
int run_program(const Options& options);

}  // namespace talvex
