// The receive pipeline's speed: frames a second from bytes in the ring through
// unescaping, decoding and the link table (and the log, for links pushed out),
// without the screen and with the virtual screen (no terminal).
//
// The monitor runs as in a program test: a scripted host puts the corpus on
// the line in reads of about READ_BYTES, always ending on a frame's closing
// FEND, and moves the clocks on between reads by the reads' time on a
// 1200-baud line, so links are created, evicted to the log and expired as on
// the air. The loop is the real one (receive_turn until the script ends).
//
// Two ways to run it:
//   pipeline_bench [benchmark options]       Google Benchmark, in process; the
//       corpus is $TALVEX_BENCH_CORPUS, or one of 100000 frames made with
//       tools/make_channel.py in a temporary folder. Also the stages alone.
//   pipeline_bench --corpus FILE --screen on|off
//       one pass over FILE, then one line "frames=.. decoded=.. seconds=..
//       frames_per_second=.."; bench/run-all times this whole process.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control/monitor.h"
#include "serial/kiss.h"
#include "support/script.h"

namespace {

using namespace talvex;

constexpr std::size_t READ_BYTES = 4096;   // what a reader thread takes in one read, about
constexpr int LINE_BYTES_PER_SECOND = 120;  // 1200 baud, 8N1
constexpr int DEFAULT_CORPUS_FRAMES = 100000;
constexpr const char* METRICS_FILE_NAME = "talvex.prom";  // -m, in the log's folder

struct Corpus {
    std::string bytes;
    std::vector<std::size_t> frame_ends;  // index just past each frame's closing FEND
    Script script;                        // the bytes in reads, with the clock moves
};

std::string read_file(const std::string& path)
{
    std::string bytes;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in != nullptr && std::fseek(in, 0, SEEK_END) == 0) {
        bytes.resize(static_cast<std::size_t>(std::ftell(in)));
        std::rewind(in);
        if (std::fread(bytes.data(), 1, bytes.size(), in) == bytes.size()) {
            std::fclose(in);
            return bytes;
        }
    }
    std::fprintf(stderr, "pipeline_bench: cannot read %s\n", path.c_str());
    std::exit(2);
}

// Finds the frames the way the loop sees them: an opening FEND, a body, a
// closing FEND; runs of FEND between frames are silence.
std::vector<std::size_t> find_frames(const std::string& bytes)
{
    std::vector<std::size_t> ends;
    const char fend = static_cast<char>(FEND);
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = bytes.find(fend, at);
        if (open == std::string::npos) break;
        std::size_t body = open;
        while (body < bytes.size() && bytes[body] == fend) ++body;
        const std::size_t close = bytes.find(fend, body);
        if (close == std::string::npos) break;
        ends.push_back(close + 1);
        at = close + 1;
    }
    return ends;
}

Script make_script(const Corpus& corpus)
{
    Script script;
    std::size_t from = 0;
    for (std::size_t end : corpus.frame_ends) {
        if (end - from < READ_BYTES && end != corpus.frame_ends.back()) continue;
        script.steps.push_back(script_bytes(corpus.bytes.substr(from, end - from)));
        script.steps.push_back(script_advance(static_cast<std::int64_t>((end - from) * 1000 / LINE_BYTES_PER_SECOND)));
        from = end;
    }
    return script;
}

std::unique_ptr<Corpus> load_corpus(const std::string& path)
{
    auto corpus = std::make_unique<Corpus>();
    corpus->bytes = read_file(path);
    corpus->frame_ends = find_frames(corpus->bytes);
    corpus->script = make_script(*corpus);
    return corpus;
}

// A private folder for log.pkt, removed at the end.
struct LogFolder {
    std::string path;  // ends in '/'
    LogFolder()
    {
        // The log is synced to the disk line by line; on a memory file system the
        // figure is the program's and not the disk's.
        const char* tmp = std::getenv("TMPDIR");
        const char* folder = tmp != nullptr && tmp[0] != '\0' ? tmp : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        std::string pattern = std::string(folder) + "/talvex-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern + "/";
    }
    ~LogFolder()
    {
        unlink((path + LOG_FILE_NAME).c_str());
        unlink((path + METRICS_FILE_NAME).c_str());
        rmdir(path.c_str());
    }
};

struct PassResult {
    std::uint64_t decoded = 0;
    std::uint64_t dropped = 0;
    bool ended_early = false;  // the program ended (a decoding error) before the corpus did
};

// Makes a host as new for the next pass: the script from its first step, a
// blank screen, the clock back.
void prepare_host(Host& host, Script& script)
{
    script.next = 0;
    script_use(script);
    screen_init(host.screen);
    key_queue_clear(host.keys);
    host.clock = Clock{};
    clock_set(host.clock, 2024, 5, 4, 10, 0, 0);
}

// One pass of the real receive loop over the whole corpus, on the main screen;
// with `metrics`, -m writes its file into the log's folder as the clock moves on.
PassResult run_pass(Host& host, Corpus& corpus, const LogFolder& folder, bool metrics = false)
{
    unlink((folder.path + LOG_FILE_NAME).c_str());  // every pass starts a new log
    prepare_host(host, corpus.script);
    Options options;
    options.show_intro = false;
    options.log_path = folder.path.c_str();
    const std::string device = script_prepare_line(corpus.script, folder.path);
    options.device = device.c_str();
    const std::string metrics_path = folder.path + METRICS_FILE_NAME;
    if (metrics) options.metrics_path = metrics_path.c_str();
    auto monitor = std::make_unique<Monitor>(host, options);
    PassResult result;
    try {
        start_monitor(*monitor);
        for (;;) receive_turn(*monitor);
    } catch (const ScriptEnded&) {
    } catch (const ProgramEnd&) {
        result.ended_early = true;
    }
    const DropCounts& d = monitor->drops;
    result.decoded = monitor->frames_decoded;
    result.dropped = d.stalled + d.too_long + d.not_data + d.too_short + d.no_final_address + d.no_pid;
    monitor.reset();
    return result;
}

// --- Google Benchmark mode ---------------------------------------------------

Corpus& bench_corpus()
{
    static std::unique_ptr<Corpus> corpus = [] {
        const char* given = std::getenv("TALVEX_BENCH_CORPUS");
        if (given != nullptr && given[0] != '\0') return load_corpus(given);
        LogFolder scratch;
        const std::string path = scratch.path + "corpus.kiss";
        const std::string command = "python3 '" TALVEX_SOURCE_DIR "/tools/make_channel.py' --corpus " +
                                    std::to_string(DEFAULT_CORPUS_FRAMES) + " '" + path + "' > /dev/null";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "pipeline_bench: could not make a corpus (%s)\n", command.c_str());
            std::exit(2);
        }
        auto made = load_corpus(path);
        unlink(path.c_str());
        return made;
    }();
    return *corpus;
}

void loop_main_screen(benchmark::State& state, bool metrics)
{
    Corpus& corpus = bench_corpus();
    LogFolder folder;
    auto host = std::make_unique<Host>();
    PassResult result;
    for (auto _ : state) result = run_pass(*host, corpus, folder, metrics);
    if (result.ended_early) state.SkipWithError("the corpus ended the program (decoding error)");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus.frame_ends.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.bytes.size()));
    state.counters["frames"] = static_cast<double>(corpus.frame_ends.size());
    state.counters["decoded"] = static_cast<double>(result.decoded);
}
void BM_loop_main_screen(benchmark::State& state) { loop_main_screen(state, false); }
BENCHMARK(BM_loop_main_screen)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same with -m: the file written every 15 s of the corpus's time on the line.
void BM_loop_main_screen_metrics(benchmark::State& state) { loop_main_screen(state, true); }
BENCHMARK(BM_loop_main_screen_metrics)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The stages alone, for reading the pipeline's figure: each over every frame of
// the corpus as the loop holds it (FEND, command, body, FEND), the frames kept
// one after another in one block, as compact as the stream itself.
struct HeldFrames {
    std::string bytes;
    std::vector<std::uint32_t> starts;  // each frame's opening FEND; one more at the end

    std::size_t count() const { return starts.size() - 1; }
    const std::uint8_t* data(std::size_t i) const
    {
        return reinterpret_cast<const std::uint8_t*>(bytes.data()) + starts[i];
    }
    int length(std::size_t i) const { return static_cast<int>(starts[i + 1] - starts[i]) - 1; }
    void add(const std::uint8_t* frame, int length)
    {
        starts.back() = static_cast<std::uint32_t>(bytes.size());
        bytes.append(reinterpret_cast<const char*>(frame), static_cast<std::size_t>(length) + 1);
        starts.push_back(static_cast<std::uint32_t>(bytes.size()));
    }
};

// A frame held as FEND, escaped bytes, FEND at `length`, unescaped as the
// receiver does it (from the line's bytes into the frame buffer).
void unescape_held(FrameBuffer& frame)
{
    std::uint8_t plain[FRAME_BUFFER_SIZE];
    const std::size_t span = static_cast<std::size_t>(frame.length) - 1;
    const std::size_t length = kiss_unescape_bytes(frame.data + 1, span, plain, sizeof plain);
    std::memcpy(frame.data + 1, plain, length);
    frame.length = static_cast<std::int16_t>(length + 1);
    frame.data[frame.length] = FEND;
}

// `unescaped`: as the decoders get them, after unescaping.
HeldFrames held_frames(const Corpus& corpus, bool unescaped)
{
    HeldFrames frames;
    frames.starts.push_back(0);
    FrameBuffer work;
    std::size_t from = 0;
    for (std::size_t end : corpus.frame_ends) {
        std::size_t open = corpus.bytes.find(static_cast<char>(FEND), from);
        while (corpus.bytes[open + 1] == static_cast<char>(FEND)) ++open;
        const std::size_t length = end - 1 - open;  // index of the closing FEND
        from = end;
        if (length >= static_cast<std::size_t>(FRAME_BUFFER_SIZE)) continue;
        std::memcpy(work.data, corpus.bytes.data() + open, length + 1);
        work.length = static_cast<std::int16_t>(length);
        if (unescaped) unescape_held(work);
        frames.add(work.data, work.length);
    }
    return frames;
}

void BM_stage_unescape(benchmark::State& state)
{
    const HeldFrames frames = held_frames(bench_corpus(), false);
    FrameBuffer work;
    for (auto _ : state) {
        for (std::size_t i = 0; i < frames.count(); ++i) {
            std::memcpy(work.data, frames.data(i), static_cast<std::size_t>(frames.length(i)) + 1);
            work.length = static_cast<std::int16_t>(frames.length(i));
            unescape_held(work);
            benchmark::DoNotOptimize(work.length);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.count()));
}
BENCHMARK(BM_stage_unescape)->Unit(benchmark::kMillisecond);

// Decoding and the link table over the corpus; with `with_stations` the
// stations heard are taken in too, as the loop does before the table, so the
// difference between the two figures is the list's cost a frame.
void decode_and_links(benchmark::State& state, bool with_stations)
{
    const HeldFrames frames = held_frames(bench_corpus(), true);
    auto decoded = std::make_unique<DecodedFrame>();
    auto mod128 = std::make_unique<Mod128Pairs>();
    auto links = std::make_unique<LinkTable>();
    auto stations = std::make_unique<StationTable>();
    Clock clock;
    clock_set(clock, 2024, 5, 4, 10, 0, 0);
    const Now now = clock_now(clock);
    std::uint8_t slot = 0;
    for (auto _ : state) {
        init_link_table(*links);
        mod128_init(*mod128);
        stations_init(*stations);
        for (std::size_t i = 0; i < frames.count(); ++i) {
            if (decode_frame(frames.data(i), frames.length(i), *decoded, mod128.get()) != DecodeResult::decoded)
                continue;
            mod128_follow(*mod128, *decoded);
            if (with_stations) stations_hear(*stations, *decoded, frames.data(i), frames.length(i), now);
            LinkChanges changes;
            apply_frame_to_links(*links, *decoded, slot, now, changes);
            benchmark::DoNotOptimize(changes.created_slot);
        }
    }
    benchmark::DoNotOptimize(stations->heard);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.count()));
}

void BM_stage_decode_and_links(benchmark::State& state) { decode_and_links(state, false); }
BENCHMARK(BM_stage_decode_and_links)->Unit(benchmark::kMillisecond);

void BM_stage_decode_links_and_stations(benchmark::State& state) { decode_and_links(state, true); }
BENCHMARK(BM_stage_decode_links_and_stations)->Unit(benchmark::kMillisecond);

// --- one pass over a corpus file, for a whole-process figure -----------------

int one_pass(const std::string& path)
{
    const auto load_start = std::chrono::steady_clock::now();
    const std::unique_ptr<Corpus> corpus = load_corpus(path);
    if (corpus->frame_ends.empty()) {
        std::fprintf(stderr, "pipeline_bench: no frame in %s\n", path.c_str());
        return 2;
    }
    LogFolder folder;
    const auto start = std::chrono::steady_clock::now();
    auto host = std::make_unique<Host>();
    const PassResult result = run_pass(*host, *corpus, folder);
    const auto stop = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(stop - start).count();
    const double load_seconds = std::chrono::duration<double>(start - load_start).count();
    std::printf("frames=%zu decoded=%llu dropped=%llu seconds=%.6f load_seconds=%.6f frames_per_second=%.0f%s\n",
                corpus->frame_ends.size(), static_cast<unsigned long long>(result.decoded),
                static_cast<unsigned long long>(result.dropped), seconds, load_seconds,
                static_cast<double>(corpus->frame_ends.size()) / seconds,
                result.ended_early ? " ended_early=1" : "");
    return result.ended_early ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--corpus") == 0) {
        if (argc != 3) {
            std::fputs("usage: pipeline_bench --corpus FILE\n", stderr);
            return 2;
        }
        return one_pass(argv[2]);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
