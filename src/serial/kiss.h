// KISS framing: the special bytes, undoing the escapes of a frame the
// receiver found, and the sequence that takes a TNC out of KISS mode.
#pragma once

#include <cstdint>

#include "serial/frame_buffer.h"

namespace talvex {

constexpr std::uint8_t FEND = 0xC0;
constexpr std::uint8_t FESC = 0xDB;
constexpr std::uint8_t TFEND = 0xDC;
constexpr std::uint8_t TFESC = 0xDD;
constexpr std::uint8_t KISS_EXIT_SEQUENCE[3] = {0xC0, 0xFF, 0xC0};

// The byte the escape pair FESC `code` stands for, or 0 when `code` makes no
// pair (that FESC is kept as it is; 0 is never a collapsed byte).
inline std::uint8_t kiss_escaped_byte(std::uint8_t code) {
    switch (code) {
        case TFEND: return FEND;
        case TFESC: return FESC;
        default: return 0;
    }
}

// Unescapes a frame's `span` bytes between its FENDs, from index `start` of
// `ring` (read modulo `ring_size`, a power of two no smaller than the span):
// FESC TFEND becomes FEND, FESC TFESC becomes FESC, any other FESC stays. At
// most `capacity` bytes go to `out` (none when it is null); the whole
// unescaped length is returned. Reads only the span; a ring size that is not
// a power of two, or a span longer than the ring, gives 0.
std::size_t kiss_unescape(const std::uint8_t* ring, std::size_t ring_size, std::uint64_t start, std::size_t span,
                          std::uint8_t* out, std::size_t capacity);
// The same over `count` bytes in a plain buffer.
std::size_t kiss_unescape_bytes(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out, std::size_t capacity);

// A KISS command byte whose low nibble is 0 announces a data frame (the high
// nibble is the TNC port); every other command is not channel traffic.
inline bool kiss_is_data_command(std::uint8_t command) { return (command & 0x0F) == 0; }
// Whether a frame with this command byte comes from `port` (0..15), or any port for a negative one.
inline bool kiss_port_selected(std::uint8_t command, int port) { return port < 0 || (command >> 4) == port; }

}  // namespace talvex
