// The scripted host: the program tests link it in place of the real host,
// clock and line. A script stands in for the outside world: it puts bytes on
// the line, types keys, moves the clocks on, sends an end signal or makes an
// event of a registered source, one step each time the program would
// otherwise sleep. It also stands for a recording (bytes with recorded times,
// the end of the file), a step of the wall clock, and standard output and
// error. The line is a real one (a FIFO, a pty, a recording's file) read by
// the program's own code, and a step of bytes is read as soon as it is
// written, so every run is the same. One script at a time per process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/clock.h"
#include "platform/host/host.h"
#include "platform/line/line.h"

namespace talvex {

enum class ScriptStepKind {
    bytes,    // bytes arrive on the line
    keys,     // keys are typed (extended keys as 0 and the scan code)
    advance,  // the clocks move on by `ms`
    signal,   // the end signal `number` arrives
    source,   // the registered source `number` has events
    fail,     // the host runs out of memory (std::bad_alloc)
    recorded,  // bytes of a recording arrive; each FEND in them was recorded at wall ms `number`
    line_ends,  // a recorded file has no more bytes
    wall_step,  // the wall clock is stepped by `number` ms (the monotonic clock is not)
};

struct ScriptStep {
    ScriptStepKind kind;
    std::string data;        // bytes or key codes
    std::int64_t number = 0;  // ms for advance, the signal, the source's id
};

struct Script {
    std::vector<ScriptStep> steps;
    std::size_t next = 0;
    int shell_result = -1;        // what the shell "returns": -1 cannot be started
    int shell_runs = 0;           // how many times the program started the shell
    std::string standard_output;  // what the program wrote to standard output
    std::string sent_to_tnc;      // bytes the program sent on the line
    int presents = 0;             // how many times the host presented
    std::vector<WakeReason> wakes;  // what every host_wait returned, in order
    // The line the run reads: a FIFO (stream), a pty (tty: what the program
    // sends comes back in sent_to_tnc), or a recording written from the
    // steps before the run (pcap: the `recorded` steps; file: every step's bytes).
    LineKind line_kind = LineKind::stream;
    std::string standard_error;      // the notices the program wrote to standard error
    bool output_closed = false;      // standard output's reader is gone: writes fail with EPIPE
    std::string output_error;        // when not empty, writes to standard output fail with this reason
    int signal_during_write = 0;     // an end signal that arrives while a write to standard output blocks
    bool output_line_by_line = false;  // how the program asked standard output to be written
    int terminal_opens = 0;          // how many times the program opened the terminal
};

// Thrown when the program would sleep and the script has nothing more to give.
struct ScriptEnded {};
// Thrown when the program's waits keep ending at once on a deadline already
// passed, the script never moving on: on a real machine it would spin.
struct ScriptSpins {};
// The scripted coarse clock's grain: it lags the fine clock by up to this, as the kernel's does.
constexpr std::int64_t COARSE_CLOCK_GRAIN_MS = 4;

// The script the host follows from now on; its end signal is cleared.
void script_use(Script& script);
// Makes the line the run reads, as the script's line_kind says, in `folder`;
// the device to give the program (-d).
std::string script_prepare_line(Script& script, const std::string& folder);
// What the program sent on a pty line so far, into script.sent_to_tnc.
void script_collect_sent(Script& script);
// Bytes of the script's steps the line has not taken yet (a full pipe).
std::size_t script_line_pending_bytes();
// Closes the test's end of the line.
void script_release_line();

inline ScriptStep script_bytes(std::string data) { return {ScriptStepKind::bytes, std::move(data), 0}; }
inline ScriptStep script_keys(std::string codes) { return {ScriptStepKind::keys, std::move(codes), 0}; }
inline ScriptStep script_advance(std::int64_t ms) { return {ScriptStepKind::advance, {}, ms}; }
inline ScriptStep script_signal(int number) { return {ScriptStepKind::signal, {}, number}; }
inline ScriptStep script_source(int id) { return {ScriptStepKind::source, {}, id}; }
inline ScriptStep script_fail() { return {ScriptStepKind::fail, {}, 0}; }
inline ScriptStep script_recorded(std::string data, std::int64_t wall_ms) {
    return {ScriptStepKind::recorded, std::move(data), wall_ms};
}
inline ScriptStep script_line_ends() { return {ScriptStepKind::line_ends, {}, 0}; }
inline ScriptStep script_wall_step(std::int64_t ms) { return {ScriptStepKind::wall_step, {}, ms}; }

// The scripted clocks: set the wall time (taken as local time, so tests do
// not depend on the machine's time zone), or move both clocks on.
void clock_set(Clock& clock, int year, int month, int day, int hour, int minute, int second);
void clock_advance(Clock& clock, std::int64_t ms);

}  // namespace talvex
