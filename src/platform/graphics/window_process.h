// The map window's own process, and what it and the program say to each
// other over their socket pair: one fixed record a message (a datagram of a
// sequenced-packet socket, so none is ever cut or run into the next).
//
// The program says `picture` (the shared picture holds a new state; its
// changed areas are in `update`). The process says `opened` (with the X
// window), `failed` (with the reason), `taken` (the picture's pixels went to
// the desktop's connection: the shared picture may be written again), `keys`
// (codes as the key queue holds them: a plain code, or 0 and a scan code)
// and `lost` (the desktop went away; the process ends after saying it).
#pragma once

#include <cstdint>

#include "platform/graphics/presenter.h"
#include "platform/graphics/sdl_window.h"

namespace talvex {

enum class WindowNews : std::uint8_t { picture, opened, failed, taken, keys, lost };

constexpr int WINDOW_MESSAGE_KEYS = 48;

struct WindowMessage {
    WindowNews kind = WindowNews::picture;
    WindowFailure failure = WindowFailure::none;
    bool on_x11 = false;
    std::uint8_t key_count = 0;
    std::uint8_t keys[WINDOW_MESSAGE_KEYS] = {};
    std::uint32_t x_window = 0;
    FrameUpdate update{};
};

// The shared picture: the palette, then width x height colour indices.
constexpr std::size_t window_mirror_bytes(int width, int height) {
    return EGA_COLOURS + static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// The window process's life, from just after the fork: `channel` and
// `mirror` are its ends of the socket pair and the shared picture's memory
// file, for a width x height picture. Never returns: the process ends when
// the program closes the channel or ends it, or when its desktop goes.
[[noreturn]] void window_process_run(int channel, int mirror, int width, int height);

}  // namespace talvex
