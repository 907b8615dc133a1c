#include "control/command_line.h"

#include <cstdlib>
#include <cstring>

namespace talvex {
namespace {

// The value after option argv[i]: it must exist and must not begin with "-"
// (the lone "-" is taken too where the option allows it). Records the fault
// when there is none.
const char* option_value(int argc, const char* const* argv, int& i, bool lone_dash, CommandLineError& error) {
    if (i + 1 >= argc) {
        error = {CommandLineFault::missing_value, argv[i], nullptr};
        return nullptr;
    }
    const char* value = argv[i + 1];
    if (value[0] == '-' && !(lone_dash && std::strcmp(value, WRITE_TO_STANDARD_OUTPUT) == 0)) {
        error = {CommandLineFault::value_is_option, argv[i], value};
        return nullptr;
    }
    ++i;
    return value;
}

// The leading digits as a long; a value too large for a long saturates like
// strtol, and then fails the speed check.
long speed_value(const char* text) { return std::strtol(text, nullptr, 10); }

// A KISS port: one or two decimal digits, 0 to 15, nothing else.
bool kiss_port_value(const char* text, int& port) {
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > 2) return false;
    int value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    if (value > KISS_LAST_PORT) return false;
    port = value;
    return true;
}

// A radio speed: decimal digits alone, RADIO_SPEED_LOWEST to RADIO_SPEED_HIGHEST.
bool radio_speed_value(const char* text, long& speed) {
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > 7) return false;
    long value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    if (value < RADIO_SPEED_LOWEST || value > RADIO_SPEED_HIGHEST) return false;
    speed = value;
    return true;
}

struct FormatName {
    const char* text;
    ReportFormat format;
};

constexpr FormatName FORMAT_NAMES[] = {
    {"line", ReportFormat::line},
    {"tnc2", ReportFormat::tnc2},
    {"json", ReportFormat::json},
};

bool report_format_value(const char* text, ReportFormat& format) {
    for (const FormatName& name : FORMAT_NAMES) {
        if (std::strcmp(text, name.text) != 0) continue;
        format = name.format;
        return true;
    }
    return false;
}

bool speed_accepted(long speed) {
    for (long accepted : ACCEPTED_SPEEDS)
        if (speed == accepted) return true;
    return false;
}

// The options without a value besides -h: each sets its flag.
struct FlagOption {
    const char* text;
    bool Options::*flag;
};

constexpr FlagOption FLAG_OPTIONS[] = {
    {"-n", &Options::no_screen},
    {"-v", &Options::verbose},
    {"--help", &Options::show_help},
    {"--version", &Options::show_version},
};

bool take_flag(const char* argument, Options& options) {
    for (const FlagOption& option : FLAG_OPTIONS) {
        if (std::strcmp(argument, option.text) != 0) continue;
        options.*option.flag = true;
        return true;
    }
    return false;
}

// The options with a value, and the field each sets as typed; -s and -k are
// also read as numbers after.
struct ValueOption {
    const char* text;
    const char* Options::*field;
    bool lone_dash;  // the lone "-" is a value (-w: standard output)
};

constexpr ValueOption VALUE_OPTIONS[] = {
    {"-s", &Options::speed_text, false}, {"-p", &Options::log_path, false},
    {"-d", &Options::device, false},     {"-k", &Options::kiss_port_text, false},
    {"-w", &Options::write_path, true},     {"-r", &Options::radio_speed_text, false},
    {"-m", &Options::metrics_path, false},  {"-f", &Options::report_format_text, false},
};

const ValueOption* find_value_option(const char* argument) {
    for (const ValueOption& option : VALUE_OPTIONS)
        if (std::strcmp(argument, option.text) == 0) return &option;
    return nullptr;
}

// One argument (with its value, if it takes one) into options; false, with
// the fault in error, when it is wrong.
bool take_argument(int argc, const char* const* argv, int& i, Options& options, CommandLineError& error) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "-h") == 0) {
        options.show_intro = false;
        return true;
    }
    if (take_flag(argument, options)) return true;
    const ValueOption* option = find_value_option(argument);
    if (option == nullptr) {
        error = {CommandLineFault::unknown_argument, argument, nullptr};
        return false;
    }
    const char* value = option_value(argc, argv, i, option->lone_dash, error);
    if (value == nullptr) return false;
    options.*option->field = value;
    if (option->field == &Options::speed_text) options.line_speed = speed_value(value);
    if (option->field == &Options::kiss_port_text && !kiss_port_value(value, options.kiss_port)) {
        error = {CommandLineFault::bad_kiss_port, argument, value};
        return false;
    }
    if (option->field == &Options::radio_speed_text && !radio_speed_value(value, options.radio_speed)) {
        error = {CommandLineFault::bad_radio_speed, argument, value};
        return false;
    }
    if (option->field == &Options::report_format_text && !report_format_value(value, options.report_format)) {
        error = {CommandLineFault::bad_report_format, argument, value};
        return false;
    }
    return true;
}

// Why a fault is one, said after the argument it names.
const char* fault_text(CommandLineFault fault) {
    switch (fault) {
        case CommandLineFault::none: return "";
        case CommandLineFault::unknown_argument: return "argomento sconosciuto";
        case CommandLineFault::missing_value: return "manca il valore";
        case CommandLineFault::value_is_option: return "manca il valore";
        case CommandLineFault::bad_kiss_port: return "la porta KISS va da 0 a 15";
        case CommandLineFault::bad_radio_speed: return "la velocita' radio va da 50 a 1000000 baud";
        case CommandLineFault::bad_report_format: return "il formato e' line, tnc2 o json";
        case CommandLineFault::format_needs_no_screen: return "il formato della riga vale solo con -n";
    }
    return "";
}

}  // namespace

CommandLineError parse_command_line(int argc, const char* const* argv, Options& options) {
    CommandLineError error;
    for (int i = 1; i < argc; ++i)
        if (!take_argument(argc, argv, i, options, error)) return error;
    // The screen has no line to shape: a -f there was meant for -n, and the user is told.
    const bool runs = !options.show_help && !options.show_version;
    if (runs && options.report_format_text != nullptr && !options.no_screen)
        error = {CommandLineFault::format_needs_no_screen, "-f", options.report_format_text};
    return error;
}

std::string command_line_error_text(const CommandLineError& error) {
    std::string named = "talvex: " + std::string(error.argument != nullptr ? error.argument : "");
    if (error.fault == CommandLineFault::bad_kiss_port || error.fault == CommandLineFault::bad_radio_speed ||
        error.fault == CommandLineFault::bad_report_format || error.fault == CommandLineFault::format_needs_no_screen)
        named += " " + std::string(error.value);
    std::string reason = fault_text(error.fault);
    if (error.fault == CommandLineFault::value_is_option)
        reason += " (" + std::string(error.value) + " comincia con \"-\")";
    return "\nParametri sulla linea di comando errati\n" + named + ": " + reason + "\nUso: talvex --help\n";
}

void check_line_speed(long& speed) {
    if (!speed_accepted(speed)) speed = DEFAULT_SPEED;
}

std::string speed_notice(const Options& options) {
    if (options.speed_text == nullptr || speed_accepted(options.line_speed)) return {};
    const std::string typed(options.speed_text, strnlen(options.speed_text, SPEED_NOTICE_TYPED_CHARS));
    return "Velocita' " + typed + " non valida: uso " + std::to_string(DEFAULT_SPEED);
}

}  // namespace talvex
