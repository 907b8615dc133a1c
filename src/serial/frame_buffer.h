// The frame being received, from its opening FEND to its closing FEND.
#pragma once

#include <cstdint>

namespace talvex {

constexpr int FRAME_BUFFER_SIZE = 1024;

struct FrameBuffer {
    std::uint8_t data[FRAME_BUFFER_SIZE];
    // Index of the closing FEND once the frame is complete (so also the number
    // of bytes before it); during collection, the index of the byte being stored.
    std::int16_t length;
};

}  // namespace talvex
