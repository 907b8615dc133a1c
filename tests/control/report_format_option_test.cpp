// -f: which line a frame writes without a screen, and the command lines that
// are refused for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/command_line.h"

namespace talvex {
namespace {

CommandLineError parse_into(const std::vector<const char*>& arguments, Options& options) {
    std::vector<const char*> argv = {"talvex"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return parse_command_line(static_cast<int>(argv.size()), argv.data(), options);
}

TEST(ReportFormatOption, ChoosesTheLineOfEachFrame) {
    struct Case {
        std::vector<const char*> arguments;
        ReportFormat format;
    };
    const Case cases[] = {
        {{"-n"}, ReportFormat::line},
        {{"-n", "-f", "line"}, ReportFormat::line},
        {{"-n", "-f", "tnc2"}, ReportFormat::tnc2},
        {{"-f", "json", "-n"}, ReportFormat::json},  // -n may follow
        {{"-n", "-f", "json", "-f", "tnc2"}, ReportFormat::tnc2},  // the last wins
        {{"-f", "json", "--version"}, ReportFormat::json},  // the usage and the version need no -n
        {{"-f", "tnc2", "--help"}, ReportFormat::tnc2},
    };
    for (const Case& c : cases) {
        Options options;
        const CommandLineError error = parse_into(c.arguments, options);
        EXPECT_EQ(error.fault, CommandLineFault::none) << c.arguments.back();
        EXPECT_EQ(options.report_format, c.format) << c.arguments.back();
    }
}

// An unknown format, or a format where no line is written, is a usage error
// that names the argument and why.
TEST(ReportFormatOption, RefusesAnUnknownFormatAndAFormatWithoutNoScreen) {
    struct Case {
        std::vector<const char*> arguments;
        CommandLineFault fault;
        const char* named;
    };
    const Case cases[] = {
        {{"-n", "-f", "xml"}, CommandLineFault::bad_report_format,
         "talvex: -f xml: il formato e' line, tnc2 o json\n"},
        {{"-n", "-f", "JSON"}, CommandLineFault::bad_report_format,
         "talvex: -f JSON: il formato e' line, tnc2 o json\n"},
        {{"-n", "-f", ""}, CommandLineFault::bad_report_format, "talvex: -f : il formato e' line, tnc2 o json\n"},
        {{"-n", "-f"}, CommandLineFault::missing_value, "talvex: -f: manca il valore\n"},
        {{"-f", "-n"}, CommandLineFault::value_is_option, "talvex: -f: manca il valore (-n comincia con \"-\")\n"},
        {{"-h", "-f", "json"}, CommandLineFault::format_needs_no_screen,
         "talvex: -f json: il formato della riga vale solo con -n\n"},
        {{"-f", "line"}, CommandLineFault::format_needs_no_screen,
         "talvex: -f line: il formato della riga vale solo con -n\n"},
    };
    for (const Case& c : cases) {
        Options options;
        const CommandLineError error = parse_into(c.arguments, options);
        EXPECT_EQ(error.fault, c.fault) << c.named;
        EXPECT_EQ(command_line_error_text(error),
                  std::string("\nParametri sulla linea di comando errati\n") + c.named + "Uso: talvex --help\n");
    }
}

}  // namespace
}  // namespace talvex
