// The command line: talvex [-h] [-n] [-s SPEED] [-p LOGPATH] [-d DEVICE] [-k PORT] [-w FILE]
// [-r BAUD] [-m FILE] [-v] [-f FORMAT], or talvex --help, talvex --version.
//
// -s is read as the program always read it, its leading digits as a number; a
// number that is no speed the line can be set to means DEFAULT_SPEED, and the
// start then says so on row 25. -k keeps the frames of one KISS port of a
// multi-port TNC; without it every port is shown.
#pragma once

#include <cstdint>
#include <string>

namespace talvex {

constexpr long ACCEPTED_SPEEDS[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr long DEFAULT_SPEED = 1200;
constexpr const char* DEFAULT_DEVICE = "/dev/ttyS0";
constexpr int KISS_ALL_PORTS = -1;
constexpr int KISS_LAST_PORT = 15;
constexpr std::size_t SPEED_NOTICE_TYPED_CHARS = 20;  // of the -s value, in the row-25 notice
// -r: the radio's speed in baud (the modem's, not the serial line's), for the channel's air time.
constexpr long DEFAULT_RADIO_SPEED = 1200;
constexpr long RADIO_SPEED_LOWEST = 50;
constexpr long RADIO_SPEED_HIGHEST = 1000000;

// -f: the form of the line a frame writes without a screen.
enum class ReportFormat : std::uint8_t {
    line,  // "line": the packet window's line after the date and time, as always
    tnc2,  // "tnc2": SRC>DST,DIGI*:information, as software TNCs and APRS tools print it
    json,  // "json": one JSON object a line
};

struct Options {
    bool show_intro = true;
    long line_speed = 0;               // the leading digits of the last -s value
    const char* speed_text = nullptr;  // the last -s value as typed, or none
    const char* log_path = nullptr;    // the last -p value, as typed
    const char* device = DEFAULT_DEVICE;
    const char* kiss_port_text = nullptr;  // the last -k value as typed, or none
    int kiss_port = KISS_ALL_PORTS;        // the last -k value, 0..15, or every port
    const char* write_path = nullptr;      // the last -w value: the pcap recording, "-" for standard output
    bool no_screen = false;                // -n: no screen, a line per frame on standard output
    const char* radio_speed_text = nullptr;  // the last -r value as typed, or none
    long radio_speed = DEFAULT_RADIO_SPEED;  // -r: the radio's speed, RADIO_SPEED_LOWEST..RADIO_SPEED_HIGHEST
    const char* metrics_path = nullptr;      // -m: the file of the channel's figures for Prometheus, or none
    bool verbose = false;                    // -v: without a screen, the channel's load once a minute on standard error
    const char* report_format_text = nullptr;       // the last -f value as typed, or none
    ReportFormat report_format = ReportFormat::line;  // -f: the line each frame writes with -n
    bool show_help = false;                // --help
    bool show_version = false;             // --version
};

// The -w value that names standard output.
constexpr const char* WRITE_TO_STANDARD_OUTPUT = "-";

// Why a command line is wrong.
enum class CommandLineFault {
    none,              // the command line is right
    unknown_argument,  // an argument that is no option (a file name, -x, an option in capitals)
    missing_value,     // an option with nothing after it
    value_is_option,   // an option whose next argument begins with "-" (only -w takes the lone "-")
    bad_kiss_port,     // a -k value that is not a whole number from 0 to 15
    bad_radio_speed,   // a -r value that is not a whole number of baud in RADIO_SPEED_LOWEST..RADIO_SPEED_HIGHEST
    bad_report_format,  // a -f value that is none of line, tnc2, json
    format_needs_no_screen,  // -f without -n: the screen has no line to shape (not said for --help, --version)
};

// The first fault of a command line and the arguments it lies in, as typed.
struct CommandLineError {
    CommandLineFault fault = CommandLineFault::none;
    const char* argument = nullptr;  // the argument at fault, or the option missing its value
    const char* value = nullptr;     // the value refused (value_is_option, bad_kiss_port, bad_radio_speed,
                                     // bad_report_format, format_needs_no_screen), or none
};

// Reads the arguments after the program name; stops at the first fault and
// says which argument it lies in (fault none for a right command line).
CommandLineError parse_command_line(int argc, const char* const* argv, Options& options);
// What a wrong command line prints on standard error: the program's message,
// "\nParametri sulla linea di comando errati\n", then a line naming the
// argument at fault and why, then where the usage is ("Uso: talvex --help").
std::string command_line_error_text(const CommandLineError& error);
// Leaves an accepted speed alone and turns any other into DEFAULT_SPEED.
void check_line_speed(long& speed);
// What row 25 says at the start about a -s value that is no accepted speed
// ("Velocita' N non valida: uso 1200", N as typed, cut to
// SPEED_NOTICE_TYPED_CHARS); empty without -s or for an accepted speed.
std::string speed_notice(const Options& options);

}  // namespace talvex
