// The monitor: every single instance of the program in one record, the
// start-up, the receive loop that takes each frame from the line through
// decoding, the link table, the log and the screen, the menu commands, and
// the ways the program ends.
//
// This is where the consequences are wired: a link pushed out of the table
// goes to the log, a touched link's row is redrawn, the line's state and a
// failing log reach row 25.
#pragma once

#include <cstdint>
#include <string>

#include "ax25/ax25.h"
#include "console/main_screen.h"
#include "control/command_line.h"
#include "links/link_table.h"
#include "log/link_log.h"
#include "platform/console/text_screen.h"
#include "platform/dos/host.h"
#include "platform/dos/program_end.h"
#include "serial/frame_buffer.h"
#include "serial/rx.h"

namespace talvex {

// A frame that stops arriving before its closing FEND is given up after this
// much silence, and the loop goes back to its keys, clock and expiry.
constexpr int FRAME_STALL_MS = 2000;
// How long row 25 shows what the start has to say (a speed that was not accepted).
constexpr int START_NOTICE_MS = 5000;

constexpr const char* LINE_GONE_TEXT = "Linea col TNC interrotta: attendo che torni...";
constexpr const char* LOG_ERROR_PREFIX = "Errore di scrittura su ";

struct Flags {
    std::uint8_t text_display_on = 1;
    std::uint8_t capture_on = 0;
    std::uint8_t viewer_suspended = 0;
    std::uint8_t view_active = 0;
};

// Frames dropped before or during decoding, by cause; nothing is shown for them.
struct DropCounts {
    std::uint64_t stalled = 0;
    std::uint64_t too_long = 0;
    std::uint64_t not_data = 0;
    std::uint64_t too_short = 0;
    std::uint64_t no_final_address = 0;
    std::uint64_t no_pid = 0;
    std::uint64_t other_port = 0;  // a KISS port other than the one asked for with -k
};

struct Monitor {
    Host& host;
    Options options;
    RxReceiver rx;
    LinkLog log;
    FrameBuffer frame{};
    DecodedFrame decoded{};
    Mod128Pairs mod128{};  // the v2.2 connections whose frames are numbered modulo 128
    LinkTable links{};
    LinkChanges changes;  // what the frame in hand did to the table
    std::uint8_t current_slot = 0;
    Flags flags;
    ScreenSave screen_save{};
    ClockShown clock_shown;
    DropCounts drops;
    std::uint64_t frames_decoded = 0;
    bool table_settled = false;  // the table went to the log, or the user left without it: not again
    std::string status_shown;    // what row 25 says between the date and the clock
    std::string start_notice;    // what the start has to say on row 25, until start_notice_until_ms
    std::int64_t start_notice_until_ms = 0;
    int expiry_checked_minute = -1;  // hour * 60 + minute of the last expiry check
    std::string end_notice;      // said on the terminal after the program ends

    Monitor(Host& host_in, const Options& options_in) : host(host_in), options(options_in) {}
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;
};

// Start-up and the receive loop, until one of the ways out; what that way out
// asks of the end. ScriptEnded passes through for program tests.
ProgramEnd run_monitor(Monitor& monitor);
// The start-up order after the command line: line, log, screen, table, ring.
void start_monitor(Monitor& monitor);
// One turn of the receive loop: idle work until an opening FEND, the frame, its stages.
void receive_turn(Monitor& monitor);
// Collects one frame after its opening FEND; false when it was given up.
bool collect_frame(Monitor& monitor);
// Unescaping, decoding, the link table and the display of a collected frame.
void process_frame(Monitor& monitor);
// The idle work of one pass: expiry, row 25, clock and one menu key.
void idle_work(Monitor& monitor);
void dispatch_key(Monitor& monitor);

// The whole program for main(): the terminal, the monitor, the orderly end.
int run_program(const Options& options);

}  // namespace talvex
