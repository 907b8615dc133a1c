/*
 * Checks how the program's arguments become an Options record, or a CommandLineError naming the
 * argument at fault. The tests pass literal argument lists through one helper, which puts the
 * program name in front and calls parse_command_line. Good lines are compared field by field, the
 * line speed after check_line_speed; bad ones by fault, argument and value, and some by the
 * message made from them. An unusable line speed is no fault: check_line_speed replaces it with
 * 1200 and speed_notice says so.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "control/command_line.h"

namespace talvex {
namespace {

// The rows fill these fields by position, so a new field belongs at the end with a default. A row
// that sets kiss_port has to spell out the four before it, as in "nullptr, false, false, false,
// 0"; shorter rows rely on the defaults.
struct CommandLineCase {
    std::vector<const char*> arguments;
    bool show_intro;
    int speed;  // after the speed check
    const char* log_path;
    const char* device;
    const char* write_path = nullptr;
    bool no_screen = false;
    bool show_help = false;
    bool show_version = false;
    int kiss_port = KISS_ALL_PORTS;
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

// argv carries no null pointer after the last argument, so the count alone ends it. The vector
// dies on return, while the strings are literals in the callers, so text pointers in the result
// and in error stay usable.
Options parse(const std::vector<const char*>& arguments, CommandLineError& error) {
    std::vector<const char*> argv = {"talvex"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Options options;
    error = parse_command_line(static_cast<int>(argv.size()), argv.data(), options);
    return options;
}

TEST_P(CommandLineTest, ReadsOptions) {
    const CommandLineCase& c = GetParam();
    CommandLineError error;
    Options options = parse(c.arguments, error);
    ASSERT_EQ(error.fault, CommandLineFault::none) << (error.argument != nullptr ? error.argument : "");
    // The speeds in the table are those after this call: 14400, 67936 and "fast" all become 1200,
    // while "300baud" reads as 300 and stays.
    check_line_speed(options.line_speed);
    EXPECT_EQ(options.show_intro, c.show_intro);
    EXPECT_EQ(options.line_speed, c.speed);
    EXPECT_STREQ(options.log_path, c.log_path);
    EXPECT_STREQ(options.device, c.device);
    EXPECT_EQ(options.kiss_port, c.kiss_port);
    EXPECT_STREQ(options.write_path, c.write_path);
    EXPECT_EQ(options.no_screen, c.no_screen);
    EXPECT_EQ(options.show_help, c.show_help);
    EXPECT_EQ(options.show_version, c.show_version);
}

// A case's name is its arguments, letters and digits kept ("s_2400_s_4800_2").
std::string arguments_name(const std::vector<const char*>& arguments, std::size_t index) {
    std::string name;
    for (const char* argument : arguments) {
        for (const char* c = argument; *c != '\0'; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        // An argument that adds nothing, such as "-" or "", gets no second underscore: -w - -h
        // becomes "w_h_".
        if (!name.empty() && name.back() != '_') name += '_';
    }
    // GoogleTest wants unique, non-empty names of letters, digits and underscores; the index tells
    // apart lists that reduce to the same text, as --help and -help would.
    return (name.empty() ? "none_" : name) + std::to_string(index);
}

// A case prints as its arguments, so that the test's listed name carries no raw bytes.
void PrintTo(const CommandLineCase& c, std::ostream* out) {
    for (std::size_t i = 0; i < c.arguments.size(); ++i) *out << (i > 0 ? " " : "") << c.arguments[i];
}

// A repeated option takes its last value: -s 2400 -s 4800 gives 4800, and -k 3 -k 07 gives 7. -h
// turns the introduction off, while --help and --version only set their own flags and leave it on.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        CommandLineCase{{}, true, 1200, nullptr, "/dev/ttyS0"},
        CommandLineCase{{"-h", "-s", "2400", "-p", "b:"}, false, 2400, "b:", "/dev/ttyS0"},
        CommandLineCase{{"-s", "2400", "-s", "4800"}, true, 4800, nullptr, "/dev/ttyS0"},
        CommandLineCase{{"-s", "19200"}, true, 19200, nullptr, "/dev/ttyS0"},
        CommandLineCase{{"-s", "38400"}, true, 38400, nullptr, "/dev/ttyS0"},
        CommandLineCase{{"-s", "57600"}, true, 57600, nullptr, "/dev/ttyS0"},
        CommandLineCase{{"-s", "115200"}, true, 115200, nullptr, "/dev/ttyS0"},
        CommandLineCase{{"-s", "14400"}, true, 1200, nullptr, "/dev/ttyS0"},
        CommandLineCase{{"-s", "fast"}, true, 1200, nullptr, "/dev/ttyS0"},
        CommandLineCase{{"-s", "300baud"}, true, 300, nullptr, "/dev/ttyS0"},
        // The whole number counts: 67936 is 2400 in its low 16 bits, and no speed.
        CommandLineCase{{"-s", "67936"}, true, 1200, nullptr, "/dev/ttyS0"},
        CommandLineCase{{"-s", "99999999999999999999"}, true, 1200, nullptr, "/dev/ttyS0"},
        CommandLineCase{{"-d", "127.0.0.1:8001", "-d", "/tmp/kisstnc"}, true, 1200, nullptr, "/tmp/kisstnc"},
        CommandLineCase{{"-k", "0"}, true, 1200, nullptr, "/dev/ttyS0", nullptr, false, false, false, 0},
        CommandLineCase{
            {"-k", "15", "-h"}, false, 1200, nullptr, "/dev/ttyS0", nullptr, false, false, false, 15},
        CommandLineCase{
            {"-k", "3", "-k", "07"}, true, 1200, nullptr, "/dev/ttyS0", nullptr, false, false, false, 7},
        CommandLineCase{
            {"-n", "-w", "a.pcap", "-w", "b.pcap"}, true, 1200, nullptr, "/dev/ttyS0", "b.pcap", true},
        CommandLineCase{{"-w", "-", "-h"}, false, 1200, nullptr, "/dev/ttyS0", "-"},  // standard output
        CommandLineCase{{"--help"}, true, 1200, nullptr, "/dev/ttyS0", nullptr, false, true},
        CommandLineCase{{"-n", "--version"}, true, 1200, nullptr, "/dev/ttyS0", nullptr, true, false, true}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) {
        return arguments_name(info.param.arguments, info.index);
    });

// Regression: every wrong command line was one message on standard output
// and status 0, whichever argument was wrong; the fault now names it.
TEST(CommandLineError, NamesTheArgumentAtFaultAndWhy) {
    struct Case {
        std::vector<const char*> arguments;
        CommandLineFault fault;
        const char* argument;
        // Null when there is no value to blame; -k with an empty string does have one, "", which
        // is not the same.
        const char* value;
    };
    // The letters are case-sensitive, so -K and -V are unknown. A value starting with "-" is taken
    // for an option before it is read as a number, so -k -1 is value_is_option and not
    // bad_kiss_port. A leading zero is allowed in 07 above, but the three digits of 001 are
    // refused. 49 and 1000001 lie one outside the radio speed's range, and -r refuses trailing
    // letters that -s ignores.
    const Case cases[] = {
        {{"-x"}, CommandLineFault::unknown_argument, "-x", nullptr},
        {{"-H"}, CommandLineFault::unknown_argument, "-H", nullptr},
        {{"-K", "1"}, CommandLineFault::unknown_argument, "-K", nullptr},
        {{"-N"}, CommandLineFault::unknown_argument, "-N", nullptr},
        {{"--HELP"}, CommandLineFault::unknown_argument, "--HELP", nullptr},
        {{"-help"}, CommandLineFault::unknown_argument, "-help", nullptr},
        {{"capture.kiss"}, CommandLineFault::unknown_argument, "capture.kiss", nullptr},
        {{"-h", "extra"}, CommandLineFault::unknown_argument, "extra", nullptr},
        {{"-s"}, CommandLineFault::missing_value, "-s", nullptr},
        {{"-p"}, CommandLineFault::missing_value, "-p", nullptr},
        {{"-d"}, CommandLineFault::missing_value, "-d", nullptr},
        {{"-k"}, CommandLineFault::missing_value, "-k", nullptr},
        {{"-w"}, CommandLineFault::missing_value, "-w", nullptr},
        {{"-h", "-s", "2400", "-p"}, CommandLineFault::missing_value, "-p", nullptr},
        {{"-s", "-h"}, CommandLineFault::value_is_option, "-s", "-h"},
        {{"-d", "-h"}, CommandLineFault::value_is_option, "-d", "-h"},
        {{"-w", "-n"}, CommandLineFault::value_is_option, "-w", "-n"},
        {{"-d", "-"}, CommandLineFault::value_is_option, "-d", "-"},  // only -w takes the lone "-"
        {{"-k", "-1"}, CommandLineFault::value_is_option, "-k", "-1"},
        {{"-k", "16"}, CommandLineFault::bad_kiss_port, "-k", "16"},
        {{"-k", "1x"}, CommandLineFault::bad_kiss_port, "-k", "1x"},
        {{"-k", "001"}, CommandLineFault::bad_kiss_port, "-k", "001"},
        {{"-k", ""}, CommandLineFault::bad_kiss_port, "-k", ""},
        {{"-r"}, CommandLineFault::missing_value, "-r", nullptr},
        {{"-m"}, CommandLineFault::missing_value, "-m", nullptr},
        {{"-m", "-v"}, CommandLineFault::value_is_option, "-m", "-v"},
        {{"-r", "9600baud"}, CommandLineFault::bad_radio_speed, "-r", "9600baud"},
        {{"-r", "49"}, CommandLineFault::bad_radio_speed, "-r", "49"},
        {{"-r", "1000001"}, CommandLineFault::bad_radio_speed, "-r", "1000001"},
        {{"-r", "99999999999999999999"}, CommandLineFault::bad_radio_speed, "-r", "99999999999999999999"},
        {{"-V"}, CommandLineFault::unknown_argument, "-V", nullptr},
        // The first fault is the one named.
        {{"-x", "-k", "16"}, CommandLineFault::unknown_argument, "-x", nullptr},
    };
    for (const Case& c : cases) {
        CommandLineError error;
        parse(c.arguments, error);
        const std::string what = arguments_name(c.arguments, 0);
        EXPECT_EQ(error.fault, c.fault) << what;
        // EXPECT_STREQ takes null pointers and holds null equal only to null, so a missing value
        // and an empty one are told apart.
        EXPECT_STREQ(error.argument, c.argument) << what;
        EXPECT_STREQ(error.value, c.value) << what;
    }
}

TEST(CommandLineError, TextKeepsTheMessageAndNamesTheArgument) {
    struct Case {
        std::vector<const char*> arguments;
        const char* named;
    };
    const Case cases[] = {
        {{"-x"}, "talvex: -x: argomento sconosciuto\n"},
        {{"-s"}, "talvex: -s: manca il valore\n"},
        {{"-s", "-h"}, "talvex: -s: manca il valore (-h comincia con \"-\")\n"},
        {{"-k", "16"}, "talvex: -k 16: la porta KISS va da 0 a 15\n"},
        {{"-r", "12k"}, "talvex: -r 12k: la velocita' radio va da 50 a 1000000 baud\n"},
    };
    for (const Case& c : cases) {
        CommandLineError error;
        parse(c.arguments, error);
        // The heading and the pointer to --help are the same for each of these faults; only the
        // middle line differs.
        EXPECT_EQ(command_line_error_text(error), std::string("\nParametri sulla linea di comando errati\n") +
                                                      c.named + "Uso: talvex --help\n");
    }
}

TEST(CommandLine, ReadsTheRadiosSpeedTheMetricsFileAndVerbose) {
    CommandLineError error;
    const Options none = parse({}, error);
    EXPECT_EQ(none.radio_speed, DEFAULT_RADIO_SPEED);
    EXPECT_EQ(none.metrics_path, nullptr);
    EXPECT_FALSE(none.verbose);
    // Here too the later -r and -m win, and -v is accepted together with -n.
    const Options given = parse({"-r", "300", "-m", "a.prom", "-n", "-v", "-r", "9600", "-m", "/var/lib/b.prom"}, error);
    ASSERT_EQ(error.fault, CommandLineFault::none);
    EXPECT_EQ(given.radio_speed, 9600);
    EXPECT_STREQ(given.metrics_path, "/var/lib/b.prom");
    EXPECT_TRUE(given.verbose);
    // Both ends of the range, 50 and 1000000, belong to it.
    EXPECT_EQ(parse({"-r", "50"}, error).radio_speed, 50);
    EXPECT_EQ(parse({"-r", "1000000"}, error).radio_speed, 1000000);
}

TEST(SpeedNotice, NamesTheValueAsTypedOnlyWhenItIsNoSpeed) {
    struct Case {
        std::vector<const char*> arguments;
        std::string notice;
    };
    // Only the last -s counts, so 9600 before 67936 does not silence the notice. "300baud" brings
    // none because 300 is a speed. The value is quoted as typed but cut at 20 characters: thirty
    // digits come out as the first twenty.
    const Case cases[] = {
        {{}, ""},
        {{"-s", "9600"}, ""},
        {{"-s", "115200"}, ""},
        {{"-s", "300baud"}, ""},
        {{"-s", "19201"}, "Velocita' 19201 non valida: uso 1200"},
        {{"-s", "fast"}, "Velocita' fast non valida: uso 1200"},
        {{"-s", "0"}, "Velocita' 0 non valida: uso 1200"},
        {{"-s", "9600", "-s", "67936"}, "Velocita' 67936 non valida: uso 1200"},
        {{"-s", "123456789012345678901234567890"}, "Velocita' 12345678901234567890 non valida: uso 1200"},
    };
    for (const Case& c : cases) {
        CommandLineError error;
        const Options options = parse(c.arguments, error);
        ASSERT_EQ(error.fault, CommandLineFault::none);
        // back() on an empty list is undefined, hence the "no -s" label for the case without
        // arguments.
        EXPECT_EQ(speed_notice(options), c.notice) << (c.arguments.empty() ? "no -s" : c.arguments.back());
    }
}

}  // namespace
}  // namespace talvex
