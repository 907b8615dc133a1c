#include "control/command_line.h"

#include <cstdlib>
#include <cstring>

namespace talvex {
namespace {

// The value after an option: it must exist and must not begin with "-".
const char* option_value(int argc, const char* const* argv, int& i) {
    if (i + 1 >= argc || argv[i + 1][0] == '-') return nullptr;
    return argv[++i];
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

// The -w value: like any other, or the lone "-" for standard output.
const char* write_value(int argc, const char* const* argv, int& i) {
    if (i + 1 < argc && std::strcmp(argv[i + 1], WRITE_TO_STANDARD_OUTPUT) == 0) return argv[++i];
    return option_value(argc, argv, i);
}

}  // namespace

bool parse_command_line(int argc, const char* const* argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "-h") == 0) {
            options.show_intro = false;
            continue;
        }
        if (take_flag(argument, options)) continue;
        if (std::strcmp(argument, "-w") == 0) {
            options.write_path = write_value(argc, argv, i);
            if (options.write_path == nullptr) return false;
            continue;
        }
        const bool speed = std::strcmp(argument, "-s") == 0;
        const bool path = std::strcmp(argument, "-p") == 0;
        const bool device = std::strcmp(argument, "-d") == 0;
        const bool port = std::strcmp(argument, "-k") == 0;
        if (!speed && !path && !device && !port) return false;
        const char* value = option_value(argc, argv, i);
        if (value == nullptr) return false;
        if (speed) {
            options.line_speed = speed_value(value);
            options.speed_text = value;
        }
        if (path) options.log_path = value;
        if (device) options.device = value;
        if (port && !kiss_port_value(value, options.kiss_port)) return false;
    }
    return true;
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
