// AX.25 decoding: the address field (callsigns, SSIDs, the digipeater chain),
// the control field and the PID, into the one DecodedFrame of the frame in hand.
//
// The decoders read a frame as the receive loop holds it: data[0] the opening
// FEND, data[1] the KISS command byte, the AX.25 frame from data[2], and the
// closing FEND at data[length]. No decoder reads at or past data[length].
#pragma once

#include <cstdint>
#include <memory>
namespace talvex {

constexpr std::uint16_t PID_IP = 0xCC;
constexpr std::uint16_t PID_NETROM = 0xCF;
constexpr std::uint8_t PID_ESCAPE = 0xFF;
constexpr int ADDRESS_BYTES = 7;

// Six callsign characters (space-filled), a three-character SSID suffix, NUL.
struct Callsign {
    char text[10];
};

struct DigiNode {
    Callsign callsign;
    std::unique_ptr<DigiNode> next;  // the following digipeater, or none
};

struct DecodedFrame {
    Callsign destination;
    Callsign source;
    std::unique_ptr<DigiNode> digipeaters;  // this frame's via chain, in wire order
    std::uint16_t position;                 // decoding position in the frame
    char kind;                              // 'I', 'S' or 'U'
    std::uint8_t poll_final;                // S and U frames: control AND 0x10
    char type_text[6];                      // S and U frames: 4 characters and NUL
    std::uint8_t ns;                        // I frames
    std::uint8_t nr;                        // I and S frames
    std::uint16_t pid;                      // I and UI frames
};

enum class DecodeResult {
    decoded,
    not_data,          // the KISS command is not a data frame
    too_short,         // no room for destination, source and control byte
    no_final_address,  // the address field does not end inside the frame
    no_pid,            // an I or UI frame ends before its PID
    unknown_control,   // a control value no AX.25 version defines
};

// Builds the Callsign text of the 7 address bytes at `address`: always 9
// characters and NUL; a character that decodes to NUL becomes '?'.
void make_callsign(const std::uint8_t* address, Callsign& callsign);

// Passes over the KISS command byte (and any zero bytes after it) and decodes
// destination and source; `position` is left on the source address. False when
// the two addresses and a control byte do not fit before data[length].
bool decode_addresses(const std::uint8_t* data, int length, DecodedFrame& frame);
// Appends one node built from the 7 bytes at `position` (inside the frame) to
// the end of the chain at `head`. A node that cannot be obtained is not appended.
void append_digipeater(std::unique_ptr<DigiNode>& head, const std::uint8_t* data, int position);
// The digipeater walk: builds the frame's chain (reusing the nodes of its old one) and
// leaves `position` on the control byte. False when no address with the
// extension bit set ends inside the frame, or no control byte follows it; the
// chain is then released.
bool walk_digipeaters(const std::uint8_t* data, int length, DecodedFrame& frame);
// Sets `kind` and, for S and U frames, `poll_final` from the byte at `position`,
// which must be inside the frame (walk_digipeaters leaves it so).
void decode_frame_kind(const std::uint8_t* data, DecodedFrame& frame);
// Sets type_text, ns, nr and pid as the kind needs and moves `position`: S on
// the control byte, U other than UI after it, I and UI on the PID (past an escape).
DecodeResult decode_control(const std::uint8_t* data, int length, DecodedFrame& frame);
// All of the above in order, for the receive loop and the viewer; not_data for a
// KISS command that is no data frame, before anything else. On any result but
// decoded the frame's chain is released.
DecodeResult decode_frame(const std::uint8_t* data, int length, DecodedFrame& frame);

}  // namespace talvex
