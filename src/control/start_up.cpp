// The start-up order after the command line: the terminal (not without a
// screen) and the introduction, the line, the log, the recording, the
// clock-step watch, the screen, the table; then the line joins the one wait.
// Each step that fails ends the program with one line that names the cause
// and status 1, before anything else was opened.
#include <cstring>

#include "console/intro.h"
#include "console/menu.h"
#include "control/monitor.h"
#include "log/heard_file.h"

namespace talvex {
namespace {

bool writes_recording_to_standard_output(const Options& options) {
    return options.write_path != nullptr && std::strcmp(options.write_path, WRITE_TO_STANDARD_OUTPUT) == 0;
}

// The terminal, except without a screen; a recording on standard output puts
// the screen on /dev/tty. Without a screen standard output carries the packet
// lines, so it cannot carry the recording too.
void open_terminal(Monitor& m) {
    const bool output_taken = writes_recording_to_standard_output(m.options);
    if (m.mode == ScreenMode::no_screen) {
        if (output_taken)
            throw ProgramEnd{1, "talvex: -n e -w - scriverebbero entrambi sullo standard output\n", false};
        return;
    }
    std::string error;
    if (!host_open_terminal(m.host, error, output_taken)) throw ProgramEnd{1, "talvex: " + error + "\n", false};
    // The pages come before the line and the log: F10 leaves with nothing opened.
    if (m.options.show_intro && show_introduction(m.host) == IntroChoice::leave)
        throw ProgramEnd{0, {}, true, SCREEN_ROWS};
}

// Without a screen a recorded file is read as fast as it goes, and a pcap's
// frames keep their recorded times; the program ends at its end, as at the
// end of a pipe.
void open_line(Monitor& m) {
    m.status.start_notice = speed_notice(m.options);
    long speed = m.options.line_speed;
    check_line_speed(speed);
    m.options.line_speed = speed;
    const bool no_screen = m.mode == ScreenMode::no_screen;
    const ReplayPace pace = no_screen ? ReplayPace::as_fast_as_it_goes : ReplayPace::line_speed;
    // A service may start before its software TNC has made the pty: without
    // a screen that is waited for, as a TCP server that does not answer yet.
    m.rx.line.wait_for_device = no_screen;
    std::string error;
    if (!rx_open(m.rx, m.options.device, static_cast<int>(speed), pace, error))
        throw ProgramEnd{1, "talvex: " + error + "\n", false};
    const Line& line = m.rx.line;
    const bool recorded = line.kind == LineKind::pcap || line.kind == LineKind::file;
    const bool pipe = line.kind == LineKind::stream && line.one_way && !line.named_fifo;
    m.loop.recorded_times = no_screen && line.kind == LineKind::pcap;
    m.loop.ends_with_line = no_screen && (recorded || pipe);
    m.loop.keeps_heard_list = !(no_screen && recorded);
    m.loop.follows_quality = !no_screen || m.options.report_format == ReportFormat::json ||
                             m.options.metrics_path != nullptr;
    const bool every_frame = m.loop.keeps_heard_list || !no_screen || m.options.verbose ||
                             m.options.metrics_path != nullptr;
    m.loop.fingerprints = every_frame ? Fingerprints::every_frame : Fingerprints::link_traffic;
}

// The pcap is continued or created; it must not be the recording being read
// or the log, nor a terminal (its bytes over the screen), nor, without a
// screen, the standard output the packet lines go to.
void open_recording(Monitor& m) {
    const char* name = m.options.write_path;
    if (name == nullptr) return;
    const std::string heard = heard_file_name(m.options.log_path);
    for (const std::string& kept : {std::string(m.options.device), m.log.name, heard})
        if (recording_would_overwrite(name, kept) || (kept == heard && heard_keeping_names(heard, name)))
            throw ProgramEnd{1, "talvex: -w " + std::string(name) + " scriverebbe in " + kept + "\n", false};
    if (recording_onto_terminal(name))
        throw ProgramEnd{1, "talvex: -w " + std::string(name) + " scriverebbe il pcap sul terminale\n", false};
    if (m.mode == ScreenMode::no_screen && recording_is_standard_output(name))
        throw ProgramEnd{1, "talvex: -n e -w " + std::string(name) + " scriverebbero entrambi sullo standard output\n",
                         false};
    std::string error;
    if (recording_create(m.recording, name, error)) return;
    throw ProgramEnd{1, "talvex: impossibile scrivere il file pcap " + error + "\n", false};
}

// A step of the wall clock wakes the loop at once; the idle pass after the
// wake then draws the date and the clock and checks the expiry anew.
void watch_clock_steps(Monitor& m) {
    if (m.loop.recorded_times || !clock_step_open(m.loop.clock_steps)) return;
    m.loop.clock_step_source = host_add_source(
        m.host, m.loop.clock_steps.fd,
        [&m](KeyQueue&) {
            clock_step_take(m.loop.clock_steps);
            make_timer_due(m, LoopTimer::minute);
        },
        nullptr);
}

// The screen, or, without one, how standard output is written: line by line
// on a live line (a pipe sees every frame at once), in blocks for a recording.
void prepare_output(Monitor& m) {
    if (m.mode == ScreenMode::no_screen)
        return host_output_line_by_line(m.host, !m.loop.ends_with_line || m.rx.line.kind == LineKind::stream);
    draw_main_frame(m.host.screen);
    draw_menu(m.host.screen, m.flags.capture_on != 0);
}

// What a serial TNC sent before the program was ready (its sign-on text,
// noise of the port's opening) is dropped. Every other line is read from its
// first byte: a KISS TCP server sends the frames it hears from the moment it
// accepts, a pipe or a FIFO carries frames from its first write, and a
// recording is read whole.
bool drops_start_up_bytes(LineKind kind) {
    switch (kind) {
        case LineKind::tty: return true;
        case LineKind::tcp:
        case LineKind::stream:
        case LineKind::file:
        case LineKind::pcap: return false;
    }
    return false;
}

void drop_start_up_bytes(Monitor& m) {
    if (!drops_start_up_bytes(m.rx.line.kind) || m.loop.ends_with_line) return;
    rx_serve(m.rx);
    rx_discard_waiting(m.rx);
}

}  // namespace

Monitor::~Monitor() {
    host_remove_source(host, loop.clock_step_source);
    host_remove_source(host, loop.line_source);
}

void start_monitor(Monitor& m) {
    open_terminal(m);
    open_line(m);
    std::string error;
    if (!open_log(m.log, m.options.log_path, error))
        throw ProgramEnd{1, "talvex: impossibile usare il file di log " + error + "\n", false};
    // A recording is still there: its links may wait for the end (a pipe's may not).
    m.log.buffered = m.loop.ends_with_line && m.rx.line.kind != LineKind::stream;
    open_recording(m);
    heard_keeping_open(m);
    channel_watch_open(m);
    watch_clock_steps(m);
    prepare_output(m);
    init_link_table(m.links);
    mod128_init(m.in_hand.mod128);
    drop_start_up_bytes(m);
    line_source_open(m);
    // The notice's seconds count from when the main screen is there to show it.
    m.status.start_notice_until_ms = clock_monotonic_ms(m.host.clock) + START_NOTICE_MS;
    // The first pass draws the clock and row 15, and checks the expiry.
    make_timer_due(m, LoopTimer::minute);
}

}  // namespace talvex
