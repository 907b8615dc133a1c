// KISS framing: the special bytes, undoing the escapes of a collected frame,
// and the sequence that takes a TNC out of KISS mode.
#pragma once

#include <cstdint>

#include "serial/frame_buffer.h"

namespace talvex {

constexpr std::uint8_t FEND = 0xC0;
constexpr std::uint8_t FESC = 0xDB;
constexpr std::uint8_t TFEND = 0xDC;
constexpr std::uint8_t TFESC = 0xDD;
constexpr std::uint8_t KISS_EXIT_SEQUENCE[3] = {0xC0, 0xFF, 0xC0};

// Collapses FESC TFEND to FEND and FESC TFESC to FESC in data[0..length], in
// place, lowering length by one per pair; the closing FEND moves down with the
// bytes. Any other FESC is left as it is. Never reads past data[length].
void kiss_unescape(FrameBuffer& frame);

// A KISS command byte whose low nibble is 0 announces a data frame (the high
// nibble is the TNC port); every other command is not channel traffic.
inline bool kiss_is_data_command(std::uint8_t command) { return (command & 0x0F) == 0; }
// Whether a frame with this command byte comes from `port` (0..15), or any port for a negative one.
inline bool kiss_port_selected(std::uint8_t command, int port) { return port < 0 || (command >> 4) == port; }

}  // namespace talvex
