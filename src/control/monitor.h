// The monitor: every single instance of the program in one record, the
// start-up, the receive loop that takes each frame from the line through
// decoding, the link table, the log and the screen, the menu commands, and
// the ways the program ends.
//
// This is where the consequences are wired: a link pushed out of the table
// goes to the log, a touched link's row is redrawn, every frame heard goes to
// the recording (-w), the line's state and a failing log or recording reach
// row 25, a step of the wall clock wakes the loop. The screen mode says who
// owns the screen: how keys are read and what a frame draws. Without a screen
// (-n) a frame writes its line to standard output, and what row 25 would say
// goes to standard error.
#pragma once

#include <cstdint>
#include <string>

#include "ax25/ax25.h"
#include "capture/capture_store.h"
#include "capture/viewer.h"
#include "console/main_screen.h"
#include "control/map_screen.h"
#include "console/packet_report.h"
#include "control/command_line.h"
#include "links/link_table.h"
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
// much silence, and the loop goes back to its keys, clock and expiry.
constexpr int FRAME_STALL_MS = 2000;
// How long row 25 shows what the start has to say (a speed that was not accepted).
constexpr int START_NOTICE_MS = 5000;

constexpr const char* LINE_GONE_TEXT = "Linea col TNC interrotta: attendo che torni...";
constexpr const char* LINE_BACK_TEXT = "Linea col TNC di nuovo attiva";
constexpr const char* LOG_ERROR_PREFIX = "Errore di scrittura su ";

// While the loop works off a backlog the screen is still shown this often.
constexpr int BUSY_PRESENT_MS = 50;
// A line of the log is durable on the disk at most this long after it was written.
constexpr int BUSY_LOG_SYNC_MS = 100;

struct Flags {
    std::uint8_t capture_on = 0;
};

// Who owns the screen.
enum class ScreenMode : std::uint8_t {
    main_screen,         // the text screen is up: menu keys, rows and packet lines
    viewer,              // the analysis viewer runs; the loop is held
    viewer_handed_back,  // the viewer let the loop work off the line; nothing is drawn
    map,                 // the graphic map is up: its keys, its flashes
    no_screen,           // -n: no terminal, no keys; a frame's line goes to standard output
};

// Where the collection of the next frame stands.
enum class Collecting : std::uint8_t {
    hunting,        // dropping bytes up to the first FEND (at start, after a frame given up)
    after_opening,  // after a FEND: the next byte that is no FEND begins a frame
    in_frame,       // bytes up to the closing FEND go into the frame buffer
    too_long,       // the frame outgrew the buffer; passed over up to its closing FEND
};

// Frames dropped before or during decoding, by cause; nothing is shown for
// them. Without a screen a frame of an unknown control field is shown, marked,
// and counted here too, where the screen would have ended the program. Runs
// of FEND make no frame at all, so the FEND fill of a quiet line is no damage.
struct DropCounts {
    std::uint64_t stalled = 0;
    std::uint64_t too_long = 0;
    std::uint64_t not_data = 0;
    std::uint64_t too_short = 0;
    std::uint64_t no_final_address = 0;
    std::uint64_t no_pid = 0;
    std::uint64_t other_port = 0;  // a KISS port other than the one asked for with -k
    std::uint64_t unknown_control = 0;
};

struct Monitor {
    Host& host;
    Options options;
    RxReceiver rx;
    LinkLog log;
    FrameBuffer frame{};
    Collecting collecting = Collecting::hunting;
    std::int64_t frame_heard_ms = 0;  // wall time the frame in hand's closing FEND arrived
    Clock heard_clock;                // turns frame times into dates, apart from the clock shown
    DecodedFrame decoded{};
    Mod128Pairs mod128{};  // the v2.2 connections whose frames are numbered modulo 128
    LinkTable links{};
    LinkChanges changes;  // what the frame in hand did to the table
    std::uint8_t current_slot = 0;
    Flags flags;
    ScreenMode mode = ScreenMode::main_screen;
    MapScreen map;  // the network map, while the mode is `map`
    ScreenSave screen_save{};
    CaptureStore capture;
    ViewerState viewer;
    ClockShown clock_shown;
    DropCounts drops;
    std::uint64_t frames_decoded = 0;
    bool table_settled = false;  // the table went to the log, or the user left without it: not again
    bool status_line_gone = false;  // row 25 says the line is gone
    std::string status_log_error;   // the log error row 25 says, empty for none
    bool status_notice = false;     // row 25 says the start's notice
    std::string start_notice;       // what the start has to say on row 25, until start_notice_until_ms
    std::int64_t start_notice_until_ms = 0;
    std::string status_recording_error;  // the recording error row 25 says, empty for none
    std::int64_t expiry_checked_ms = -1;  // the minute (wall ms) of the last expiry check
    RecordingWriter recording;            // -w: every frame heard; closed without -w
    ClockStepWatch clock_steps;           // wakes the loop when the wall clock is stepped
    bool recorded_times = false;  // the frames carry a recording's times: expiry follows them, not the clock
    bool ends_with_line = false;  // without a screen, a recorded file: the program ends at its end
    int clock_step_source = -1;   // the host source of clock_steps, -1 while none
    int line_source = -1;         // the host source of the line while the loop reads it, -1 while none
    bool output_ended = false;    // standard output failed or its reader went: nothing more goes there
    PacketReport report;          // without a screen: the time text of the last line
    std::string end_notice;      // said on the terminal after the program ends
    std::int64_t log_unsynced_since_ms = -1;  // monotonic time of the oldest line not yet durable

    Monitor(Host& host_in, const Options& options_in) : host(host_in), options(options_in) {}
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;
    ~Monitor();  // the host forgets the clock-step source
};

// Start-up and the receive loop, until one of the ways out; what that way out
// asks of the end. Every failure that reaches it (out of memory, a thread
// that cannot start, an I/O error) also ends in order: every link written,
// one line naming the cause, status 1. Anything that is not a std::exception
// (the end of a test host's steps) passes through.
ProgramEnd run_monitor(Monitor& monitor);
// The start-up order after the command line: terminal (not without a screen),
// line, log, recording, clock-step watch, screen, table, ring.
void start_monitor(Monitor& monitor);
// One pass of the receive loop: the idle work, then one frame when a whole
// one waits, else a sleep until there is something to do.
void receive_turn(Monitor& monitor);
// Takes the bytes waiting into the frame being collected; true when a frame
// closed (its time in frame_heard_ms). Every frame between two FENDs is read:
// a closing FEND also opens the next frame, a run of FENDs is one delimiter,
// and an empty frame is nothing, as the KISS readers of Linux and of the
// software TNCs have it. A frame silent for FRAME_STALL_MS is given up; one
// longer than the buffer is passed over and counted.
bool take_frame(Monitor& monitor);
// Unescaping, decoding, the link table and the display of a collected frame.
void process_frame(Monitor& monitor);
// The idle work of one pass: expiry, and, as the mode says, row 25 (or its
// notices without a screen), the clock and one key.
void idle_work(Monitor& monitor);
void dispatch_key(Monitor& monitor);
// How the main screen comes back after another screen had it.
enum class MainScreenReturn : std::uint8_t {
    as_saved,  // after the shell: the saved screen, as the user left it
    renewed,   // after the viewer or the map: the saved screen, the menu, an
               // empty packet window and every link row up to date
};

// Gives the main screen back after another screen had it, and the mode with it.
void redraw_main_screen(Monitor& monitor, MainScreenReturn how);

// The analysis viewer over the whole screen, from the 'a' command (the main
// screen saved first) or again after a hand-back: shows the entries and acts on
// its keys until F3 or F5 give the main screen back, or until it hands the
// loop back by the seconds rule (mode viewer_handed_back, its screen frozen).
// Sleeps in host_wait until a key, a frame on the line, or the second the rule
// allows a hand-back. Returns at once when there is no entry to show.
void run_analysis_viewer(Monitor& monitor);
// Is the viewer to be entered again: handed back and the ring worked off?
bool viewer_due(const Monitor& monitor);
// Gives the line back to the reader thread before the loop waits anywhere but
// in its own place (a prompt, the shell, the viewer), so the bytes heard
// meanwhile keep the time they arrived; the loop takes it again at its next wait.
void hand_line_to_reader(Monitor& monitor);
// The line said after the program when frames were dropped as damaged: how
// many and why; empty when none was.
std::string dropped_frames_summary(const DropCounts& drops);

// The whole program for main(): the terminal, the monitor, the orderly end.
int run_program(const Options& options);

}  // namespace talvex
