// The map's costs: a full rebuild with ten active links (the waits for the
// next second of a crowded search are the scripted clock's, so they cost
// nothing here), and presenting one frame in each presenter: a flash (one box
// inverted) and a whole picture, as sixel bytes and into a window on Xvfb.
// The host presents every source at every wait, so the map's steady cost on
// a quiet channel is that of presenting a picture that did not change: the
// *_unchanged figures, for the window and for the sixel screen.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "netview/view.h"
#include "platform/graphics/sdl_window.h"
#include "platform/graphics/sixel_screen.h"
#include "support/script.h"
#include "support/virtual_display.h"

namespace talvex {
namespace {

LinkTable ten_links() {
    LinkTable table{};
    init_link_table(table);
    const char* protocols[] = {" AX-25", "NETROM", "    IP"};
    for (int i = 0; i < LINK_SLOTS; ++i) {
        LinkRecord& record = table.slots[i];
        // Chains and stars: some stations share links, as on a busy channel.
        std::snprintf(record.pair, sizeof record.pair, "ST%04d   <==>ST%04d   ", i / 2, 100 + i);
        std::strcpy(record.protocol, protocols[i % 3]);
        record.active = 1;
        table.link_count++;
    }
    return table;
}

void BM_map_full_rebuild_ten_links(benchmark::State& state) {
    NetView view;
    view.map.screen.graphics.adapter = {DRIVER_VGA, VGAHI};
    Clock clock;
    clock_set(clock, 2026, 12, 20, 12, 0, 0);
    const LinkTable table = ten_links();
    build_view(view, clock, table);
    for (auto _ : state) {
        rebuild_view(view, clock, table);
        clock_advance(clock, 1000);  // a new layout every time
        benchmark::DoNotOptimize(view.directory.head.get());
    }
}
BENCHMARK(BM_map_full_rebuild_ten_links);

// A map of ten links and the same map with one box inverted.
struct TwoPictures {
    Framebuffer drawn, flashed;
};

TwoPictures two_pictures() {
    NetView view;
    view.map.screen.graphics.adapter = {DRIVER_VGA, VGAHI};
    Clock clock;
    clock_set(clock, 2026, 12, 20, 12, 0, 0);
    build_view(view, clock, ten_links());
    TwoPictures pictures;
    pictures.drawn = view.map.screen.graphics.frame;
    flash_station(view.map, view.directory.head->cell, 0);
    pictures.flashed = view.map.screen.graphics.frame;
    return pictures;
}

void BM_present_sixel_flash(benchmark::State& state) {
    const TwoPictures p = two_pictures();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string sent = sixel_update(p.drawn, p.flashed, 10, 20);
        bytes = sent.size();
        benchmark::DoNotOptimize(sent.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_present_sixel_flash);

void BM_present_sixel_whole_picture(benchmark::State& state) {
    const TwoPictures p = two_pictures();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string sent = sixel_update(Framebuffer{}, p.drawn, 10, 20);
        bytes = sent.size();
        benchmark::DoNotOptimize(sent.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_present_sixel_whole_picture);

// The benchmark's own X server, when none is named and Xvfb is there.
void use_virtual_display() {
    const char* named = std::getenv("DISPLAY");
    if (named != nullptr && named[0] != '\0') return;
    static testing::VirtualDisplay server;
    if (!server.display.empty()) setenv("DISPLAY", server.display.c_str(), 1);
}

// Xvfb starts itself afresh when its last client leaves, refusing connections
// for a moment: the window is asked for again over a second.
bool open_window(SdlWindow& window, std::string& error) {
    use_virtual_display();
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (sdl_window_open(window, 640, 350)) return true;
        usleep(50000);
    }
    error = "failure " + std::to_string(static_cast<int>(window.failure));
    return false;
}

// Presents `frame` and waits until the window's process says its connection took it.
void present_and_wait(SdlWindow& window, const Framebuffer& frame, KeyQueue& keys) {
    sdl_window_present(window, frame, keys);
    while (!sdl_window_picture_taken(window) && !sdl_window_lost(window)) {
        pollfd ready{sdl_window_fd(window), POLLIN, 0};
        poll(&ready, 1, 1000);
        sdl_window_read_events(window, keys);
    }
}

void present_in_window(benchmark::State& state, bool whole) {
    SdlWindow window;
    std::string error;
    if (!open_window(window, error))
        return state.SkipWithError(("no window: " + error).c_str());
    TwoPictures p = two_pictures();
    KeyQueue keys{};
    present_and_wait(window, p.drawn, keys);
    bool flashed = false;
    for (auto _ : state) {
        flashed = !flashed;
        // Another palette makes the picture another whole one.
        if (whole) p.flashed.palette[15] = p.drawn.palette[15] = static_cast<std::uint8_t>(flashed ? 63 : 62);
        present_and_wait(window, flashed ? p.flashed : p.drawn, keys);
    }
}

// The sixel screen as the map uses it, writing to /dev/null (a terminal of unknown size: 1:1).
void present_on_sixel_screen(benchmark::State& state, bool flashing) {
    const TwoPictures p = two_pictures();
    SixelScreen screen;
    screen.out_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    screen.cell_width = 10, screen.cell_height = 20;
    sixel_update(screen, p.drawn);
    bool flashed = false;
    for (auto _ : state) {
        flashed = flashing && !flashed;
        benchmark::DoNotOptimize(sixel_update(screen, flashed ? p.flashed : p.drawn));
    }
    close(screen.out_fd);
}

void BM_present_sixel_screen_flash(benchmark::State& state) { present_on_sixel_screen(state, true); }
void BM_present_sixel_screen_unchanged(benchmark::State& state) { present_on_sixel_screen(state, false); }
BENCHMARK(BM_present_sixel_screen_flash);
BENCHMARK(BM_present_sixel_screen_unchanged);

void present_unchanged_in_window(benchmark::State& state) {
    SdlWindow window;
    std::string error;
    if (!open_window(window, error))
        return state.SkipWithError(("no window: " + error).c_str());
    const TwoPictures p = two_pictures();
    KeyQueue keys{};
    for (int i = 0; i < 20; ++i) present_and_wait(window, p.drawn, keys);  // mapped and shown
    for (auto _ : state) sdl_window_present(window, p.drawn, keys);
}
BENCHMARK(present_unchanged_in_window)->Name("BM_present_window_unchanged");

void BM_present_window_flash(benchmark::State& state) { present_in_window(state, false); }
void BM_present_window_whole_picture(benchmark::State& state) { present_in_window(state, true); }
BENCHMARK(BM_present_window_flash);
BENCHMARK(BM_present_window_whole_picture);

}  // namespace
}  // namespace talvex

BENCHMARK_MAIN();
