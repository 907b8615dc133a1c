// Fuzz target: arbitrary bytes as the TNC line's stream, through the real
// receive loop (ring, framing, unescaping, decoding, link table, log, screen).
//
// Each input runs a fresh scripted monitor, heap-allocated (the ring alone is
// a megabyte). The input is the line's stream as it is; it only reaches the
// ring in chunks of a fixed cycle of sizes, so a frame can stop in the middle
// of a read as it does on a real line. After each chunk the clocks move on by
// an amount picked by the chunk's last byte: mostly not at all, sometimes past
// the stall pause of a frame, a minute turn or the expiry of quiet links. The
// run ends when the script is used up, or when the program ends by itself (a
// control value no AX.25 version defines gives the decoding-error screen).
//
// The input's length picks the mode, so every seed runs in each over time: on
// the main screen; without a screen on a live line (every frame's line to the
// scripted standard output); without a screen reading a recording, whose
// chunks carry recorded times that move on as the clocks would, and which
// ends (the program then ends too, writing every link). Without a screen the
// length also picks the line each frame writes (-f line, tnc2 or json):
// whatever the frames held, standard output is printable ASCII in whole
// lines, a json line an object. (The JSON is not parsed here: a parser built
// for the fuzzer would add its own branches to the coverage the fuzzer chases.
// A string the library cannot write, such as bytes that are not UTF-8, throws
// out of the loop and is a crash here.)
//
// The log goes to /dev/null through a log.pkt link in a private folder, so
// evicted links are formatted and written on every input without filling a disk.
// The heard list's file there is a folder, which the start cannot read: the
// list is then never written (no input finds another's stations, and no
// input waits for a disk); its file has a target of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "control/monitor.h"
#include "log/heard_file.h"
#include "platform/host/host.h"
#include "support/script.h"

namespace {

using namespace talvex;

// Sizes of the successive reads the input is cut into.
constexpr std::size_t CHUNK_SIZES[] = {1, 7, 64, 3, 300, 17, 2, 1024};
// Clock moves after a chunk, by the low three bits of its last byte.
constexpr std::int64_t ADVANCES_MS[] = {
    0, 0, 0, 5, 300,
    FRAME_STALL_MS + 500,            // a frame in the middle is given up
    61 * 1000,                       // the minute turns
    (LINK_TIMEOUT_MINUTES + 1) * 60 * 1000,  // quiet links expire
};

std::string log_folder;  // ends in '/': Options.log_path is joined as typed

void remove_log_folder()
{
    if (log_folder.empty()) return;
    unlink((log_folder + LOG_FILE_NAME).c_str());
    rmdir(heard_file_name(log_folder.c_str()).c_str());
    rmdir(log_folder.c_str());
}

enum class FuzzMode { main_screen, no_screen_live, no_screen_recording };

// The line of each frame without a screen, by the input's length over the modes.
constexpr ReportFormat REPORT_FORMATS[] = {ReportFormat::line, ReportFormat::tnc2, ReportFormat::json};

// 2024-05-17 23:52:30 UTC, where the scripted clock starts: near the hour and the day turning.
constexpr std::int64_t START_WALL_MS = 1715989950000;

Script make_script(const std::uint8_t* data, std::size_t size, FuzzMode mode)
{
    Script script;
    const bool recording = mode == FuzzMode::no_screen_recording;
    std::int64_t recorded_ms = START_WALL_MS;
    std::size_t at = 0;
    for (std::size_t turn = 0; at < size; ++turn) {
        const std::size_t want = CHUNK_SIZES[turn % std::size(CHUNK_SIZES)];
        const std::size_t take = want < size - at ? want : size - at;
        const std::string chunk(reinterpret_cast<const char*>(data + at), take);
        script.steps.push_back(recording ? script_recorded(chunk, recorded_ms) : script_bytes(chunk));
        at += take;
        const std::int64_t ms = ADVANCES_MS[data[at - 1] & 0x07];
        recorded_ms += ms;
        if (ms != 0 && !recording) script.steps.push_back(script_advance(ms));
    }
    if (recording) script.steps.push_back(script_line_ends());
    // A frame left open at the end of the input meets the stall pause too.
    script.steps.push_back(script_advance(FRAME_STALL_MS + 500));
    if (recording) script.line_kind = LineKind::pcap;
    return script;
}

// What the loop must always leave true, whatever it was fed.
void check_invariants(const Monitor& monitor)
{
    const LinkTable& links = monitor.links;
    if (links.link_count > LINK_SLOTS) __builtin_trap();
    if (monitor.in_hand.current_slot > LINK_SLOTS) __builtin_trap();
    for (const LinkRecord& record : links.slots) {
        if (std::memchr(record.pair, '\0', sizeof record.pair) == nullptr) __builtin_trap();
    }
    const TextScreen& screen = monitor.host.screen;
    if (screen.window.left < 1 || screen.window.right > SCREEN_COLUMNS) __builtin_trap();
    if (screen.window.top < 1 || screen.window.bottom > SCREEN_ROWS) __builtin_trap();
}

// Nothing from the radio reaches standard output as a control sequence, and
// every line is whole.
void check_output(const std::string& output, ReportFormat format)
{
    for (char c : output)
        if (c != '\n' && (c < 0x20 || c > 0x7E)) __builtin_trap();
    for (std::size_t at = 0; at < output.size();) {
        const std::size_t end = output.find('\n', at);
        if (end == std::string::npos || end == at) __builtin_trap();
        if (format == ReportFormat::json && (output[at] != '{' || output[end - 1] != '}')) __builtin_trap();
        at = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/talvex-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    log_folder = pattern + "/";
    if (symlink("/dev/null", (log_folder + LOG_FILE_NAME).c_str()) != 0) std::abort();
    if (mkdir(heard_file_name(log_folder.c_str()).c_str(), 0700) != 0) std::abort();
    std::atexit(remove_log_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzMode mode = static_cast<FuzzMode>(size % 3);
    Script script = make_script(data, size, mode);
    auto host = std::make_unique<Host>();
    script_use(script);
    clock_set(host->clock, 2024, 5, 17, 23, 52, 30);  // START_WALL_MS

    Options options;
    options.show_intro = false;
    options.log_path = log_folder.c_str();
    // The input reaches the program through a real line read by its own code.
    const std::string device = script_prepare_line(script, log_folder);
    options.device = device.c_str();
    options.no_screen = mode != FuzzMode::main_screen;
    if (options.no_screen) options.report_format = REPORT_FORMATS[size / 3 % std::size(REPORT_FORMATS)];
    auto monitor = std::make_unique<Monitor>(*host, options);
    try {
        const ProgramEnd end = run_monitor(*monitor);
        (void)end;  // the decoding-error screen, or a recording's end: a normal end for this input
    } catch (const ScriptEnded&) {
    } catch (const ProgramEnd&) {
    }
    check_invariants(*monitor);
    check_output(script.standard_output, options.report_format);
    monitor.reset();  // before the host it refers to
    script_release_line();
    return 0;
}
