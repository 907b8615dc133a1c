// AX.25 decoding: the address field (callsigns, SSIDs, the digipeater chain),
// the control field and the PID, into the one DecodedFrame of the frame in hand.
//
// The decoders read a frame as the receive loop holds it: data[0] the opening
// FEND, data[1] the KISS command byte, the AX.25 frame from data[2], and the
// closing FEND at data[length]. No decoder reads at or past data[length].
//
// AX.25 v2.2 connections (opened with SABME) number their I and S frames
// modulo 128 in a two-byte control field; nothing in those frames says so, so
// the decoder is handed a Mod128Pairs, a small table of the station pairs whose
// SABME was heard and whose connection has not yet ended (DISC, DM or SABM
// between the same two stations). It holds MOD128_PAIRS pairs; when a new one
// finds it full, the pair heard from least recently is forgotten.
//
// Every decoded frame also carries a FrameFingerprint: its bytes with the
// has-been-repeated (H) bits of its digipeaters set aside, so the link table
// can tell a digipeater's copy of a frame from a frame sent again.
#pragma once

#include <cstdint>
#include <memory>
namespace talvex {

constexpr std::uint16_t PID_IP = 0xCC;
constexpr std::uint16_t PID_NETROM = 0xCF;
constexpr std::uint8_t PID_ESCAPE = 0xFF;
constexpr int ADDRESS_BYTES = 7;
constexpr int MOD128_PAIRS = 32;
constexpr std::uint8_t MODULO_8 = 8;
constexpr std::uint8_t MODULO_128 = 128;

// Six callsign characters (space-filled), a three-character SSID suffix, NUL.
struct Callsign {
    char text[10];
};

struct DigiNode {
    Callsign callsign;
    std::unique_ptr<DigiNode> next;  // the following digipeater, or none
};

// A frame's bytes from its destination address to its end, hashed with the H
// bits of its first 32 digipeaters left out; `repeated` holds those H bits
// (bit k for digipeater k). Length 0: no frame.
struct FrameFingerprint {
    std::uint64_t hash = 0;
    std::uint32_t repeated = 0;
    std::uint16_t length = 0;
};

struct DecodedFrame {
    Callsign destination;
    Callsign source;
    std::unique_ptr<DigiNode> digipeaters;  // this frame's via chain, in wire order
    // Nodes of earlier chains that later frames did not need, kept for the
    // next frame that carries more digipeaters: most frames would otherwise
    // give nodes back and take them anew. Never more than the longest chain walked.
    std::unique_ptr<DigiNode> spare_digipeaters;
    std::uint16_t position;                 // decoding position in the frame
    char kind;                              // 'I', 'S' or 'U'
    std::uint8_t poll_final;                // S and U frames: control AND 0x10
    char type_text[6];                      // S and U frames: 4 characters and NUL
    std::uint8_t ns;                        // I frames: 0..7, or 0..127 modulo 128
    std::uint8_t nr;                        // I and S frames: 0..7, or 0..127 modulo 128
    std::uint16_t pid;                      // I and UI frames
    std::uint8_t modulus;                   // I and S frames: MODULO_8 or MODULO_128
    FrameFingerprint fingerprint;           // every decoded frame, or as decode_frame was asked
};

// Which decoded frames get their fingerprint.
enum class Fingerprints : std::uint8_t {
    every_frame,   // all of them (the stations heard count every frame's bytes and H bits)
    link_traffic,  // I and S frames and UI frames carrying IP, the frames a link counts; others length 0
};

// One station pair of a connection opened with SABME, in the order first heard.
struct Mod128Pair {
    Callsign first;
    Callsign second;
    std::uint64_t heard = 0;  // the pairs' clock when the pair was last heard; 0: the entry is free
};

struct Mod128Pairs {
    Mod128Pair pairs[MOD128_PAIRS];
    std::uint64_t clock = 0;  // counts the frames followed, so `heard` orders the pairs
    int open = 0;             // entries in use, so a channel without v2.2 looks nothing up
};

enum class DecodeResult {
    decoded,
    not_data,          // the KISS command is not a data frame
    too_short,         // no room for destination, source and control byte (both bytes modulo 128)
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
// The digipeater walk: builds the frame's chain (reusing the nodes of its old
// one, then its spare ones; nodes left over become spare) and leaves
// `position` on the control byte. False when no address with the extension
// bit set ends inside the frame, or no control byte follows it; the chain is
// then emptied into the spare nodes.
bool walk_digipeaters(const std::uint8_t* data, int length, DecodedFrame& frame);
// Sets `kind` and, for S and U frames, `poll_final` from the byte at `position`,
// which must be inside the frame (walk_digipeaters leaves it so).
void decode_frame_kind(const std::uint8_t* data, DecodedFrame& frame);
// Sets type_text, ns, nr and pid as the kind and `modulus` need (I and S frames
// of a MODULO_128 frame take two control bytes, the P/F bit from the second) and
// moves `position`: S on the first control byte, U other than UI after it, I
// and UI on the PID (past an escape).
DecodeResult decode_control(const std::uint8_t* data, int length, DecodedFrame& frame);
// All of the above in order, for the receive loop and the viewer; not_data for a
// KISS command that is no data frame, before anything else. The I and S frames
// of a pair open in `pairs` are read modulo 128, all others modulo 8; `pairs`
// is only read. On any result but decoded the frame's chain is released.
// The fingerprint is made for the frames `which` says.
DecodeResult decode_frame(const std::uint8_t* data, int length, DecodedFrame& frame,
                          const Mod128Pairs* pairs = nullptr, Fingerprints which = Fingerprints::every_frame);

// Empties the table.
void mod128_init(Mod128Pairs& pairs);
// Whether a and b (in either order) have a connection opened with SABME.
bool mod128_is_open(const Mod128Pairs& pairs, const Callsign& a, const Callsign& b);
// Follows one decoded frame: SABME opens its pair (forgetting the pair heard
// from least recently when the table is full), DISC, DM and SABM end it, and a
// modulo-128 frame marks its pair as heard.
void mod128_follow(Mod128Pairs& pairs, const DecodedFrame& frame);

}  // namespace talvex
