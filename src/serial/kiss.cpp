// KISS unescaping, the one the receiver runs on every frame.
//
// A frame is unescaped straight from the receive ring into the frame buffer:
// its bytes between the two FENDs, read modulo the ring's size (a frame may
// run past the ring's end and on from its start), with each FESC TFEND
// written as FEND and each FESC TFESC as FESC. A collapsed FESC never starts
// another pair, and a FESC followed by any other byte (or by nothing, at the
// frame's end) is kept as it is.
#include "serial/kiss.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace talvex {
namespace {

// A frame with no FESC, as nearly every frame is, is copied whole: at most
// two pieces, up to the ring's end and from its start. False when it holds a FESC.
bool copy_plain(const std::uint8_t* ring, std::size_t ring_size, std::uint64_t start, std::size_t span,
                std::uint8_t* out, std::size_t capacity, std::size_t& length) {
    const std::size_t at = static_cast<std::size_t>(start & (ring_size - 1));
    const std::size_t first = std::min(span, ring_size - at);
    if (std::memchr(ring + at, FESC, first) != nullptr || std::memchr(ring, FESC, span - first) != nullptr)
        return false;
    length = span;
    if (out == nullptr || span > capacity) return true;
    std::memcpy(out, ring + at, first);
    std::memcpy(out + first, ring, span - first);
    return true;
}

}  // namespace

std::size_t kiss_unescape(const std::uint8_t* ring, std::size_t ring_size, std::uint64_t start, std::size_t span,
                          std::uint8_t* out, std::size_t capacity) {
    if (ring_size == 0 || !std::has_single_bit(ring_size) || span > ring_size) return 0;
    std::size_t length = 0;
    if (copy_plain(ring, ring_size, start, span, out, capacity, length)) return length;
    const std::uint64_t mask = ring_size - 1;
    for (std::size_t i = 0; i < span; ++i) {
        std::uint8_t byte = ring[(start + i) & mask];
        if (byte == FESC && i + 1 < span) {
            const std::uint8_t plain = kiss_escaped_byte(ring[(start + i + 1) & mask]);
            if (plain != 0) {
                byte = plain;
                ++i;
            }
        }
        if (out != nullptr && length < capacity) out[length] = byte;
        ++length;
    }
    return length;
}

std::size_t kiss_unescape_bytes(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out,
                                std::size_t capacity) {
    if (count == 0) return 0;
    // A buffer read as a ring at least its size never wraps.
    return kiss_unescape(bytes, std::bit_ceil(count), 0, count, out, capacity);
}

}  // namespace talvex
