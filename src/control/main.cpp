// talvex: a real-time monitor of one packet-radio channel.
#include <cstdio>

#include "control/command_line.h"
#include "control/monitor.h"
#include "platform/console/terminal.h"

int main(int argc, char** argv) {
    talvex::Options options;
    if (!talvex::parse_command_line(argc, argv, options)) {
        std::fputs("\nParametri sulla linea di comando errati\n", stdout);
        return 0;
    }
    if (!talvex::terminal_available()) {
        std::fputs(
            "talvex: serve un terminale: lo standard input e lo standard output "
            "devono essere un terminale (avviare talvex da una finestra di terminale)\n",
            stderr);
        return 2;
    }
    return talvex::run_program(options);
}
