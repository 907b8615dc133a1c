#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/command_line.h"

namespace talvex {
namespace {

struct CommandLineCase {
    std::vector<const char*> arguments;
    bool accepted;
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

TEST_P(CommandLineTest, ReadsOptionsAndRefusesWrongOnes) {
    const CommandLineCase& c = GetParam();
    std::vector<const char*> argv = {"talvex"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    Options options;
    ASSERT_EQ(parse_command_line(static_cast<int>(argv.size()), argv.data(), options), c.accepted);
    if (!c.accepted) return;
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

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        CommandLineCase{{}, true, true, 1200, nullptr, "/dev/ttyS0"},
        CommandLineCase{{"-h", "-s", "2400", "-p", "b:"}, true, false, 2400, "b:", "/dev/ttyS0"},
        CommandLineCase{{"-s", "2400", "-s", "4800"}, true, true, 4800, nullptr, "/dev/ttyS0"},
        CommandLineCase{{"-s", "19200"}, true, true, 19200, nullptr, "/dev/ttyS0"},
        CommandLineCase{{"-s", "38400"}, true, true, 38400, nullptr, "/dev/ttyS0"},
        CommandLineCase{{"-s", "57600"}, true, true, 57600, nullptr, "/dev/ttyS0"},
        CommandLineCase{{"-s", "115200"}, true, true, 115200, nullptr, "/dev/ttyS0"},
        CommandLineCase{{"-s", "14400"}, true, true, 1200, nullptr, "/dev/ttyS0"},
        CommandLineCase{{"-s", "fast"}, true, true, 1200, nullptr, "/dev/ttyS0"},
        CommandLineCase{{"-s", "300baud"}, true, true, 300, nullptr, "/dev/ttyS0"},
        // The whole number counts: 67936 is 2400 in its low 16 bits, and no speed.
        CommandLineCase{{"-s", "67936"}, true, true, 1200, nullptr, "/dev/ttyS0"},
        CommandLineCase{{"-s", "99999999999999999999"}, true, true, 1200, nullptr, "/dev/ttyS0"},
        CommandLineCase{
            {"-d", "127.0.0.1:8001", "-d", "/tmp/kisstnc"}, true, true, 1200, nullptr, "/tmp/kisstnc"},
        CommandLineCase{{"-k", "0"}, true, true, 1200, nullptr, "/dev/ttyS0", nullptr, false, false, false, 0},
        CommandLineCase{{"-k", "15", "-h"}, true, false, 1200, nullptr, "/dev/ttyS0", nullptr, false, false, false, 15},
        CommandLineCase{{"-k", "3", "-k", "07"}, true, true, 1200, nullptr, "/dev/ttyS0", nullptr, false, false, false, 7},
        CommandLineCase{{"-k", "16"}, false, true, 0, nullptr, nullptr},
        CommandLineCase{{"-k", "1x"}, false, true, 0, nullptr, nullptr},
        CommandLineCase{{"-k", "001"}, false, true, 0, nullptr, nullptr},
        CommandLineCase{{"-k", ""}, false, true, 0, nullptr, nullptr},
        CommandLineCase{{"-k", "-1"}, false, true, 0, nullptr, nullptr},
        CommandLineCase{{"-k"}, false, true, 0, nullptr, nullptr},
        CommandLineCase{{"-K", "1"}, false, true, 0, nullptr, nullptr},
        CommandLineCase{{"-s"}, false, true, 0, nullptr, nullptr},
        CommandLineCase{{"-s", "-h"}, false, true, 0, nullptr, nullptr},
        CommandLineCase{{"-p"}, false, true, 0, nullptr, nullptr},
        CommandLineCase{{"-d"}, false, true, 0, nullptr, nullptr},
        CommandLineCase{{"-d", "-h"}, false, true, 0, nullptr, nullptr},
        CommandLineCase{{"-H"}, false, true, 0, nullptr, nullptr},
        CommandLineCase{{"capture.kiss"}, false, true, 0, nullptr, nullptr},
        CommandLineCase{{"-h", "extra"}, false, true, 0, nullptr, nullptr},
        CommandLineCase{{"-n", "-w", "a.pcap", "-w", "b.pcap"}, true, true, 1200, nullptr, "/dev/ttyS0", "b.pcap",
                        true},
        CommandLineCase{{"-w", "-", "-h"}, true, false, 1200, nullptr, "/dev/ttyS0", "-"},  // standard output
        CommandLineCase{{"-w"}, false, true, 0, nullptr, nullptr},
        CommandLineCase{{"-w", "-n"}, false, true, 0, nullptr, nullptr},
        CommandLineCase{{"-d", "-"}, false, true, 0, nullptr, nullptr},  // only -w takes the lone "-"
        CommandLineCase{{"--help"}, true, true, 1200, nullptr, "/dev/ttyS0", nullptr, false, true},
        CommandLineCase{{"-n", "--version"}, true, true, 1200, nullptr, "/dev/ttyS0", nullptr, true, false, true},
        CommandLineCase{{"--HELP"}, false, true, 0, nullptr, nullptr},
        CommandLineCase{{"-help"}, false, true, 0, nullptr, nullptr},
        CommandLineCase{{"-N"}, false, true, 0, nullptr, nullptr}));

TEST(SpeedNotice, NamesTheValueAsTypedOnlyWhenItIsNoSpeed) {
    struct Case {
        std::vector<const char*> arguments;
        std::string notice;
    };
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
        std::vector<const char*> argv = {"talvex"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        Options options;
        ASSERT_TRUE(parse_command_line(static_cast<int>(argv.size()), argv.data(), options));
        EXPECT_EQ(speed_notice(options), c.notice) << (c.arguments.empty() ? "no -s" : c.arguments.back());
    }
}

}  // namespace
}  // namespace talvex
