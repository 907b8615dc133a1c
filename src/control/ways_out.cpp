// The one way out. Whatever ends the program (the user's exits, a frame the
// screen cannot show, standard output gone or failing, a recording read to
// its end, an end signal, an exception nobody expected), every frame already
// read is worked off first: decoded, logged, captured and recorded. Then the
// table is written to the log (unless the user left without it), the TNC is
// taken out of KISS mode when the user asked, and the end says what it must.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "console/menu.h"
#include "control/monitor.h"
#include "serial/kiss.h"

namespace talvex {
namespace {

// What each reason asks of the end.
struct EndTraits {
    bool saves_table;  // the table goes to the log (unless the user settled it already)
    int status;        // the exit status when the save went well
    bool clears_screen;
    bool keeps_screen;  // the last screen stays on the terminal
};

// In the order of EndReason.
constexpr EndTraits END_TRAITS[] = {
    /* exit_saving */ {true, 0, true, false},
    /* exit_discarding */ {false, 0, true, false},
    /* decoding_error */ {true, 1, false, true},
    /* output_gone */ {true, 0, false, false},
    /* output_failed */ {true, 1, false, false},
    /* recording_read */ {true, 0, false, false},
    /* signal */ {true, 0, false, false},
    /* failure */ {true, 1, false, false},
};
static_assert(std::size(END_TRAITS) == static_cast<std::size_t>(EndReason::failure) + 1, "one row for every reason");

// How long an end may spend on what the kernel holds for the line: a flood
// that goes on while the program ends is cut there.
constexpr int END_WORK_OFF_MS = 2000;

void work_off_frames(Monitor& m) {
    while (work_one_frame(m)) {
    }
}

// Every frame the ring holds, and everything the kernel held for the line
// when the end began, is worked through as the loop would: the line is read
// again as the ring gives room (a full ring, a pty's reads of 4 KiB), until
// the kernel has nothing more or END_WORK_OFF_MS passed. Nothing on the way
// ends the program again.
void work_off_ring(Monitor& m) {
    if (mode_has_screen(m.mode)) m.mode = ScreenMode::closing;
    try {
        const std::int64_t until = clock_monotonic_ms(m.host.clock) + END_WORK_OFF_MS;
        std::uint64_t left = rx_bytes_in_kernel(m.rx);
        std::uint64_t read = 0;
        do {
            work_off_frames(m);
            const std::uint64_t before = m.rx.written;
            rx_serve(m.rx);
            read = m.rx.written - before;
            left -= std::min(left, read);
        } while (read > 0 && left > 0 && clock_monotonic_ms(m.host.clock) < until);
        work_off_frames(m);
    } catch (const std::exception&) {
        // A failure while working off (out of memory) loses no link: the table is saved below.
    }
}

// Writes every link of the table once; the text of the end when some link,
// of the table or pushed out of it earlier, could not be written.
std::string write_all_links(Monitor& m) {
    if (!m.loop.table_settled) {
        for (int slot = 0; slot < m.links.link_count; ++slot) write_link_record(m.log, m.links.slots[slot]);
        m.loop.table_settled = true;
    }
    // The links pushed out earlier too, when the table is not saved: the end says what the disk refused.
    log_make_durable(m.log);
    if (m.log.reopened) {
        // Moved away just before the last lines: the end says where they went.
        m.log.reopened = false;
        m.loop.end_notice += "talvex: " + log_reopened_text(m.log, std::string::npos) + "\n";
    }
    return log_end_text(m.log);
}

// A recording read to its end that was damaged on the way says where; one
// with frames of other link types says how many it passed over.
std::string recording_read_text(const Monitor& m, bool& damaged) {
    const RecordingReader& reader = m.rx.line.recording;
    damaged = !recording_read_error(reader).empty();
    std::string text;
    if (damaged) text += "talvex: " + recording_read_error(reader) + "\n";
    for (const std::string& passed : {recording_skipped_text(reader), recording_cut_text(reader)})
        if (!passed.empty()) text += "talvex: " + passed + "\n";
    return text;
}

// The TNC leaves KISS mode when the user asked, at the exit.
void leave_kiss_mode(Monitor& m) {
    if (!m.loop.leave_kiss) return;
    bool sent = true;
    for (std::uint8_t byte : KISS_EXIT_SEQUENCE) sent = sent && tnc_send_byte(m.rx, byte) == 0;
    if (!sent)
        m.loop.end_notice += "talvex: il TNC non ha ricevuto la richiesta di uscire dal KISS mode (" +
                             std::string(m.options.device) + ")\n";
}

// What the end says of its reason, before the save's failure and the notices.
std::string reason_text(const Monitor& m, EndReason reason, const std::string& detail) {
    switch (reason) {
        case EndReason::output_failed: return "talvex: impossibile scrivere sullo standard output: " + detail + "\n";
        case EndReason::failure: return "talvex: errore inatteso: " + detail + "\n";
        case EndReason::exit_saving:
        case EndReason::exit_discarding:
        case EndReason::decoding_error:
        case EndReason::output_gone:
        case EndReason::recording_read:
        case EndReason::signal: break;
    }
    if (!m.loop.output_error.empty())
        return "talvex: impossibile scrivere sullo standard output: " + m.loop.output_error + "\n";
    return {};
}

}  // namespace

ProgramEnd end_program(Monitor& m, EndReason reason, const std::string& detail) {
    const EndTraits& traits = END_TRAITS[static_cast<std::size_t>(reason)];
    const ScreenMode shown = m.mode;
    m.loop.ending = true;
    draw_deferred_frames(m);  // the decoding error's screen shows the table as the frames left it
    if (reason == EndReason::output_gone || reason == EndReason::output_failed) m.loop.output_ended = true;
    work_off_ring(m);
    if (!traits.saves_table) m.loop.table_settled = true;
    const std::string save_failure = write_all_links(m);
    const std::string metrics_failure = channel_watch_close(m) + heard_keeping_close(m);
    leave_kiss_mode(m);
    if (reason == EndReason::decoding_error && shown != ScreenMode::no_screen) show_decoding_error(m.host.screen);
    if (traits.clears_screen) {
        select_full_screen(m.host.screen);
        clrscr(m.host.screen);
    }
    bool damaged = false;
    const std::string recording = recording_read_text(m, damaged);
    // Frames -w could not record are a failure, as links the log could not save are.
    const std::string unrecorded = recording_end_text(m.recording);
    const bool failed = !save_failure.empty() || !m.loop.output_error.empty() || damaged || !unrecorded.empty();
    return ProgramEnd{failed ? 1 : traits.status,
                      reason_text(m, reason, detail) + recording + save_failure + unrecorded + metrics_failure +
                          m.loop.end_notice,
                      traits.keeps_screen};
}

void end_now(Monitor& m, EndReason reason, const std::string& detail) { throw end_program(m, reason, detail); }

namespace {

ProgramEnd run_until_end(Monitor& m) {
    try {
        start_monitor(m);
        for (;;) receive_turn(m);
    } catch (const ProgramEnd& end) {
        return end;
    } catch (const EndRequested&) {
        return end_program(m, EndReason::signal);
    } catch (const std::exception& failure) {
        const bool out_of_memory = dynamic_cast<const std::bad_alloc*>(&failure) != nullptr;
        return end_program(m, EndReason::failure, out_of_memory ? "memoria esaurita" : failure.what());
    }
}

// Without a screen the packet lines still held go out at the end; a reader
// that went away already is no failure.
void finish_output(Monitor& m, ProgramEnd& end) {
    if (m.mode != ScreenMode::no_screen || m.loop.output_ended) return;
    std::string error;
    if (host_flush_output(m.host, error) != OutputResult::failed) return;
    end.status = 1;
    end.message += "talvex: impossibile scrivere sullo standard output: " + error + "\n";
}

// The causes of a dropped frame, as the summary names them.
struct DropCause {
    std::uint64_t DropCounts::*count;
    const char* text;
};

constexpr DropCause DROP_CAUSES[] = {
    {&DropCounts::too_short, "troppo corti"},
    {&DropCounts::too_long, "troppo lunghi"},
    {&DropCounts::no_final_address, "senza fine degli indirizzi"},
    {&DropCounts::no_pid, "senza PID"},
    {&DropCounts::not_data, "non di dati (comando KISS)"},
    {&DropCounts::stalled, "interrotti a meta'"},
};


}  // namespace

std::string dropped_frames_summary(const DropCounts& drops) {
    std::uint64_t total = 0;
    std::string causes;
    for (const DropCause& cause : DROP_CAUSES) {
        const std::uint64_t count = drops.*cause.count;
        if (count == 0) continue;
        total += count;
        if (!causes.empty()) causes.append(", ");
        causes.append(std::to_string(count) + " " + cause.text);
    }
    std::string summary;
    if (total != 0)
        summary = "talvex: " + std::to_string(total) + " frame scartati perche' danneggiati: " + causes +
                  " (controllare la velocita' della linea e il KISS mode del TNC)\n";
    // Shown, marked, and counted apart: they were not dropped.
    if (drops.unknown_control != 0)
        summary += "talvex: " + std::to_string(drops.unknown_control) +
                   " frame mostrati con campo di controllo sconosciuto\n";
    return summary;
}

ProgramEnd run_monitor(Monitor& m) {
    m.flags = Flags{};
    m.mode = m.options.no_screen ? ScreenMode::no_screen : ScreenMode::main_screen;
    ProgramEnd end = run_until_end(m);
    finish_output(m, end);
    line_source_follow(m);  // the framer's last drops counted
    end.message += dropped_frames_summary(m.drops);
    return end;
}

int run_program(const Options& options) {
    std::unique_ptr<Host> host;
    std::unique_ptr<Monitor> monitor;
    ProgramEnd end;
    try {
        host = std::make_unique<Host>();
        host_catch_end_signals(*host);
        monitor = std::make_unique<Monitor>(*host, options);
        end = run_monitor(*monitor);
        host_present(*host);  // the last screen, cleared on a normal end, before the terminal is given back
    } catch (const std::exception& failure) {
        // Before the monitor runs there is no table to save; say what went wrong.
        end = ProgramEnd{1, std::string("talvex: errore inatteso: ") + failure.what() + "\n", false};
    }
    if (host) host_give_back(*host);
    if (host && end.keep_screen)
        host_leave_rows(*host, 1, end.kept_rows > 0 ? end.kept_rows : host->screen.cursor_y - 1);
    monitor.reset();  // the line closes, the log is made durable and closed
    if (host) host_say_at_end(*host, end.message);
    else std::fputs(end.message.c_str(), stderr);
    return end.status;
}

}  // namespace talvex
