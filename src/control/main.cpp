// talvex: a real-time monitor of one packet-radio channel.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "control/command_line.h"
#include "control/monitor.h"
#include "control/usage.h"
#include "platform/files/standard_streams.h"
#include "platform/console/terminal.h"

namespace {

constexpr int STATUS_FAILURE = 1;
constexpr int STATUS_USAGE_ERROR = 2;

// The usage or the version on standard output: status 0 once it is all
// written, else status 1 with the reason on standard error (a full disk),
// so that a program reading it does not take a lost text for a shown one.
int print_text(const char* text) {
    const bool written = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
    if (written) return 0;
    const std::string reason = std::strerror(errno);
    std::fprintf(stderr, "talvex: impossibile scrivere sullo standard output: %s\n", reason.c_str());
    return STATUS_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
    talvex::Options options;
    const talvex::CommandLineError error = talvex::parse_command_line(argc, argv, options);
    if (error.fault != talvex::CommandLineFault::none) {
        std::fputs(talvex::command_line_error_text(error).c_str(), stderr);
        return STATUS_USAGE_ERROR;
    }
    // Before anything is opened, which would take its place.
    if (talvex::standard_output_closed()) {
        std::fputs("talvex: lo standard output e' chiuso: il programma non ha dove scrivere "
                   "(per scartare cio' che scrive, mandarlo a /dev/null: >/dev/null)\n",
                   stderr);
        return STATUS_FAILURE;
    }
    if (options.show_help || options.show_version)
        return print_text(options.show_help ? talvex::usage_text() : talvex::version_text());
    // Without a screen the program needs no terminal at all.
    const bool output_taken = options.write_path != nullptr &&
                              std::strcmp(options.write_path, talvex::WRITE_TO_STANDARD_OUTPUT) == 0;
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
