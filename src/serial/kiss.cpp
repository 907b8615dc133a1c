// KISS unescaping of a collected frame.
//
// The frame is held from its opening FEND at data[0] to its closing FEND at
// data[length]. Unescaping works in place in one pass: a read index walks the
// escaped bytes and a write index lays down the plain ones behind it, so every
// byte moves at most once. The result is the same as collapsing each pair and
// shifting the rest of the frame down by one: the scan goes on after a pair, a
// collapsed FESC never starts another pair, and the closing FEND ends up at the
// new length.
#include "serial/kiss.h"

#include <cstring>

namespace talvex {

// The byte an escape pair stands for, or 0 when FESC is followed by anything
// else (0 is never a collapsed byte, so it can say "no pair" here).
static std::uint8_t escaped_byte(std::uint8_t code) {
    switch (code) {
        case TFEND: return FEND;
        case TFESC: return FESC;
        default: return 0;
    }
}

// Collapses the pairs of data[0..length], reading data[length] only as the
// second byte of a pair; a length outside the buffer is left alone.
void kiss_unescape(FrameBuffer& frame) {
    const int length = frame.length;
    if (length <= 0 || length >= FRAME_BUFFER_SIZE) return;
    std::uint8_t* data = frame.data;
    // Most frames hold no FESC at all: find the first one and start there.
    const void* first = std::memchr(data, FESC, static_cast<std::size_t>(length));
    if (first == nullptr) return;
    int read = static_cast<int>(static_cast<const std::uint8_t*>(first) - data);
    int write = read;
    while (read < length) {
        const std::uint8_t byte = data[read];
        const std::uint8_t plain = byte == FESC ? escaped_byte(data[read + 1]) : 0;
        if (plain != 0) {
            data[write++] = plain;
            read += 2;
        } else {
            data[write++] = byte;
            read += 1;
        }
    }
    if (read == length) {
        data[write] = data[length];  // the closing FEND follows the plain bytes
        frame.length = static_cast<std::int16_t>(write);
    } else {
        // The last pair took data[length] itself as its second byte (no FEND
        // closed the frame there): the collapsed byte now stands at the end.
        frame.length = static_cast<std::int16_t>(write - 1);
    }
}

}  // namespace talvex
