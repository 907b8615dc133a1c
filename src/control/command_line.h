// The command line: talvex [-h] [-n] [-s SPEED] [-p LOGPATH] [-d DEVICE] [-w FILE],
// or talvex --help, talvex --version.
#pragma once

#include <cstdint>

namespace talvex {

constexpr int ACCEPTED_SPEEDS[] = {300, 600, 1200, 2400, 4800, 9600};
constexpr std::int16_t DEFAULT_SPEED = 1200;
constexpr const char* DEFAULT_DEVICE = "/dev/ttyS0";

struct Options {
    bool show_intro = true;
    std::int16_t line_speed = 0;     // the low 16 bits of the last -s value
    const char* log_path = nullptr;  // the last -p value, as typed
    const char* device = DEFAULT_DEVICE;
    const char* write_path = nullptr;  // the last -w value: the pcap recording, "-" for standard output
    bool no_screen = false;            // -n: no screen, a line per frame on standard output
    bool show_help = false;            // --help
    bool show_version = false;         // --version
};

// The -w value that names standard output.
constexpr const char* WRITE_TO_STANDARD_OUTPUT = "-";

// Reads the arguments after the program name; false for a command line that is
// wrong (an unknown argument, an option with no value or a value beginning with
// "-", except the lone "-" of -w).
bool parse_command_line(int argc, const char* const* argv, Options& options);
// Leaves an accepted speed alone and turns any other into DEFAULT_SPEED.
void check_line_speed(std::int16_t& speed);

}  // namespace talvex
