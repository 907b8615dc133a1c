// talvex: a real-time monitor of one packet-radio channel.
#include <cstdio>
#include <cstring>

#include "control/command_line.h"
#include "control/monitor.h"
#include "control/usage.h"
#include "platform/console/terminal.h"

int main(int argc, char** argv) {
    talvex::Options options;
    if (!talvex::parse_command_line(argc, argv, options)) {
        std::fputs("\nParametri sulla linea di comando errati\n", stdout);
        return 0;
    }
    if (options.show_help || options.show_version) {
        std::fputs(options.show_help ? talvex::usage_text() : talvex::version_text(), stdout);
        return 0;
    }
    // Without a screen the program needs no terminal at all.
    const bool output_taken =
        options.write_path != nullptr && std::strcmp(options.write_path, talvex::WRITE_TO_STANDARD_OUTPUT) == 0;
    if (!options.no_screen && !talvex::terminal_available(output_taken)) {
        std::fputs(output_taken ? "talvex: serve un terminale: lo standard input e /dev/tty devono essere un "
                                  "terminale (lo standard output porta il file pcap di -w -)\n"
                                : "talvex: serve un terminale: lo standard input e lo standard output "
                                  "devono essere un terminale (avviare talvex da una finestra di terminale, "
                                  "o con -n senza schermo)\n",
                   stderr);
        return 2;
    }
    return talvex::run_program(options);
}
