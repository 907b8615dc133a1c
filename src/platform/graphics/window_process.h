// The map window's own process, and what it and the program say to each
// other over their socket pair: one fixed record a message (a datagram of a
// sequenced-packet socket, so none is ever cut or run into the next).
//
// The program says `picture` (the shared picture holds a new state, number
// `sequence`; its changed areas are in `update`) and `flash` (invert
// update.boxes[0] `sequence` times, `step_ms` apart, the first now: the
// process times a flash itself, over the picture as the program drew it, so
// the program does not wake for each step). The process says `opened`
// (with the X window), `failed` (with the reason), `keys` (codes as the key
// queue holds them: a plain code, or 0 and a scan code) and `lost` (the
// desktop went away; the process ends after saying it).
//
// That a picture was taken (its pixels went to the desktop's connection, so
// the shared picture may be written again) is said in the shared memory's
// head, not on the socket: a message would wake the program once more for
// every picture. Only when the program found the last picture not yet taken,
// and so has a newer one waiting, does it ask for a word (`program_waits`),
// and the process then says `taken` too.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "platform/graphics/presenter.h"
#include "platform/graphics/sdl_window.h"

namespace talvex {

enum class WindowNews : std::uint8_t { picture, flash, opened, failed, taken, keys, lost };

constexpr int WINDOW_MESSAGE_KEYS = 48;

struct WindowMessage {
    WindowNews kind = WindowNews::picture;
    std::uint32_t sequence = 0;
    std::uint16_t step_ms = 0;  // of a flash
    WindowFailure failure = WindowFailure::none;
    bool on_x11 = false;
    std::uint8_t key_count = 0;
    std::uint8_t keys[WINDOW_MESSAGE_KEYS] = {};
    std::uint32_t x_window = 0;
    FrameUpdate update{};
};

// The head of the shared memory, written by both processes.
struct MirrorHead {
    std::atomic<std::uint32_t> taken;          // the last picture the process took
    std::atomic<std::uint32_t> program_waits;  // 1: the program wants a `taken` message
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "shared between two processes");
constexpr std::size_t MIRROR_HEAD_BYTES = 64;
static_assert(sizeof(MirrorHead) <= MIRROR_HEAD_BYTES);

// The shared memory: its head, the palette, then width x height colour indices.
constexpr std::size_t window_mirror_bytes(int width, int height) {
    return MIRROR_HEAD_BYTES + EGA_COLOURS + static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// Flashes under way step together, since each step is a wake of the window's
// process and a put to its desktop: when a flash begins at `now`, its second
// inversion is due at the next step of a flash under way (`others`: their
// next steps' times) that falls within half a step of `now` + `step_ms`,
// the earliest such; else at `now` + `step_ms`. Times in ms.
std::int64_t flash_second_step_due(std::span<const std::int64_t> others, std::int64_t now, int step_ms);

// The window process's life, from just after the fork: `channel` and
// `mirror` are its ends of the socket pair and the shared picture's memory
// file, for a width x height picture. Never returns: the process ends when
// the program closes the channel or ends it, or when its desktop goes.
[[noreturn]] void window_process_run(int channel, int mirror, int width, int height);

}  // namespace talvex
