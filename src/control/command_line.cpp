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

// The leading digits as a long, of which the low 16 bits are the speed; a value
// too large for a long saturates like strtol, and then fails the speed check.
std::int16_t speed_value(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned long>(value) & 0xFFFFu));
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
        if (!speed && !path && !device) return false;
        const char* value = option_value(argc, argv, i);
        if (value == nullptr) return false;
        if (speed) options.line_speed = speed_value(value);
        if (path) options.log_path = value;
        if (device) options.device = value;
    }
    return true;
}

void check_line_speed(std::int16_t& speed) {
    for (int accepted : ACCEPTED_SPEEDS)
        if (speed == accepted) return;
    speed = DEFAULT_SPEED;
}

}  // namespace talvex
