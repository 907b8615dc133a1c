// Frame builders for the tests: AX.25 frames from readable parts, as the
// decoder gets them (FEND, command, frame, FEND, unescaped) and as a TNC sends
// them on the line (escaped).
//
// Data model: an Address is a callsign, an SSID and the three high bits of its
// SSID byte (C/R or has-been-repeated, and the two reserved bits); an Ax25 is
// the address field (destination, source, digipeaters), the control byte and
// the rest (PID and information field). Every form below is made from
// address_bytes, ax25_bytes and kiss_line_bytes: the text forms (std::string)
// are the same bytes for the scripted line, which takes text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// A station as the program tests name one: callsign and SSID.
using Station = Address;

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

// The index of a held frame's closing FEND, the length the decoder is given.
inline int held_length(const Bytes& held) { return static_cast<int>(held.size()) - 1; }

// The frame as a TNC sends it on the line: FEND, command, escaped bytes, FEND.
// The command is escaped like the frame (port 12's data command is C0).
inline Bytes kiss_line_bytes(const Bytes& ax25, std::uint8_t command = 0x00) {
    Bytes bytes{FEND};
    Bytes body{command};
    body.insert(body.end(), ax25.begin(), ax25.end());
    for (std::uint8_t b : body) {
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

// --- Text forms, for the scripted line

// The bytes as text, one char each.
inline std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Text bytes as Bytes, one byte each.
inline Bytes as_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The AX.25 frame from `from` to `to` through `via`, with control byte and
// optional PID (none when negative) and information field.
inline std::string ax25_frame(const Station& from, const Station& to, std::uint8_t control, int pid = -1,
                              const std::string& info = {}, std::vector<Station> via = {}) {
    Ax25 frame{to, from, std::move(via), control, {}};
    if (pid >= 0) frame.rest.push_back(static_cast<std::uint8_t>(pid));
    frame.rest.insert(frame.rest.end(), info.begin(), info.end());
    return as_text(ax25_bytes(frame));
}

// FEND, a data command, the escaped frame, FEND.
inline std::string kiss(const std::string& frame, std::uint8_t command = 0x00) {
    return as_text(kiss_line_bytes(as_bytes(frame), command));
}

// The control byte of an I frame with sequence numbers N(S) and N(R).
inline std::uint8_t i_control(int ns, int nr) { return static_cast<std::uint8_t>((nr << 5) | (ns << 1)); }

// An I frame on the line, information field "hello".
inline std::string i_frame(const Station& from, const Station& to, int ns, int nr, int pid = 0xF0) {
    return kiss(ax25_frame(from, to, i_control(ns, nr), pid, "hello"));
}

}  // namespace talvex::frames
