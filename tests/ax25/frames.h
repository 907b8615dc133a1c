// Frame builders for tests: AX.25 frames from readable parts, as the receive
// loop holds them (FEND, command, frame, FEND) and as a TNC sends them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "serial/frame_buffer.h"
#include "serial/kiss.h"

namespace talvex::frames {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t RESERVED_BITS = 0x60;  // set on the air by most stations
constexpr std::uint8_t CR_BIT = 0x80;         // C/R in destination and source
constexpr std::uint8_t REPEATED_BIT = 0x80;   // has-been-repeated in a digipeater

struct Address {
    std::string call;                   // up to 6 characters, space-filled on the wire
    int ssid = 0;                       // 0..15
    std::uint8_t high = RESERVED_BITS;  // bits 5-7 of the SSID byte
};

// The 7 bytes of one address; `last` sets the extension bit.
inline Bytes address_bytes(const Address& address, bool last) {
    Bytes bytes;
    std::string call = address.call;
    call.resize(6, ' ');
    for (char c : call) bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) << 1));
    bytes.push_back(static_cast<std::uint8_t>(address.high | ((address.ssid & 0x0F) << 1) | (last ? 1 : 0)));
    return bytes;
}

struct Ax25 {
    Address destination{"N1CALL", 0};
    Address source{"N0CALL", 0};
    std::vector<Address> via;
    std::uint8_t control = 0x03;
    Bytes rest{0xF0};  // PID and information field, as the frame needs
};

// The AX.25 frame's bytes: addresses with the extension bit on the last one,
// control byte, then `rest`.
inline Bytes ax25_bytes(const Ax25& frame) {
    Bytes bytes = address_bytes(frame.destination, false);
    const Bytes source = address_bytes(frame.source, frame.via.empty());
    bytes.insert(bytes.end(), source.begin(), source.end());
    for (std::size_t i = 0; i < frame.via.size(); ++i) {
        const Bytes via = address_bytes(frame.via[i], i + 1 == frame.via.size());
        bytes.insert(bytes.end(), via.begin(), via.end());
    }
    bytes.push_back(frame.control);
    bytes.insert(bytes.end(), frame.rest.begin(), frame.rest.end());
    return bytes;
}

// FEND, command, the bytes, FEND: a frame as the receive loop holds it after
// unescaping. Its length (index of the closing FEND) is size() - 1.
inline Bytes held_frame(const Bytes& ax25, std::uint8_t command = 0x00) {
    Bytes bytes{FEND, command};
    bytes.insert(bytes.end(), ax25.begin(), ax25.end());
    bytes.push_back(FEND);
    return bytes;
}

inline int held_length(const Bytes& held) { return static_cast<int>(held.size()) - 1; }

// The frame as a TNC sends it on the line: FEND, command, escaped bytes, FEND.
inline Bytes kiss_line_bytes(const Bytes& ax25, std::uint8_t command = 0x00) {
    Bytes bytes{FEND, command};
    for (std::uint8_t b : ax25) {
        if (b == FEND) {
            bytes.push_back(FESC);
            bytes.push_back(TFEND);
        } else if (b == FESC) {
            bytes.push_back(FESC);
            bytes.push_back(TFESC);
        } else {
            bytes.push_back(b);
        }
    }
    bytes.push_back(FEND);
    return bytes;
}

// Copies a held frame (at most FRAME_BUFFER_SIZE bytes) into a FrameBuffer.
inline void load_frame(FrameBuffer& buffer, const Bytes& held) {
    const std::size_t count = std::min(held.size(), static_cast<std::size_t>(FRAME_BUFFER_SIZE));
    std::copy(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(count), buffer.data);
    buffer.length = static_cast<std::int16_t>(count - 1);
}

}  // namespace talvex::frames
