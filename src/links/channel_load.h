// The channel's load over the last minute: how long the frames heard kept
// the radio busy, how many there were, how many stations sent them and how
// many collisions they made.
//
// A ring of LOAD_WINDOW_SECONDS buckets, one per second of the wall clock,
// holds what was heard in that second; a bucket is taken anew when its
// second comes round again, so nothing is ever shifted or freed and the
// memory is fixed. The sources are a table of LOAD_STATION_SLOTS hashed
// callsigns with the second each was last heard: a station older than the
// window leaves its slot free for another, and a search looks at no more
// than LOAD_STATION_PROBES slots, so a minute of more distinct stations than
// the table places counts the ones it did.
//
// A frame's air time is its bits on the radio at the radio's speed: two HDLC
// flags, the frame from its address to its FCS, and the zero the sender
// stuffs after every five ones in a row (not after the flags). TXDELAY and
// the carrier's tail are not heard, so the figure is the least the channel
// was busy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvex {

constexpr int LOAD_WINDOW_SECONDS = 60;
constexpr int LOAD_STATION_SLOTS = 1024;  // a power of two: the hash picks the first slot
constexpr int LOAD_STATION_PROBES = 8;
// One HDLC flag on each side of a frame, and the FCS's two bytes.
constexpr int HDLC_FLAG_BITS = 8;
constexpr int AX25_FCS_BYTES = 2;

// What one second of the wall clock heard.
struct LoadSecond {
    std::int64_t second = -1;  // the wall second the bucket holds, -1 while never used
    std::uint32_t frames = 0;
    std::uint32_t collisions = 0;
    std::uint64_t air_bits = 0;
};

// A station heard lately: the hash of its callsign, and its last second.
struct LoadStation {
    std::uint64_t hash = 0;    // 0: the slot was never used
    std::int64_t second = -1;  // the wall second it was last heard
};

struct ChannelLoad {
    LoadSecond seconds[LOAD_WINDOW_SECONDS];  // second s in seconds[s mod LOAD_WINDOW_SECONDS]
    LoadStation stations[LOAD_STATION_SLOTS];
    std::int64_t newest_second = -1;  // the latest second anything was counted in, -1 for none
};

// The window's figures, as the screen and the metrics show them.
struct LoadFigures {
    std::uint32_t busy_percent = 0;    // air time over the window, whole per cent, at most 100
    std::uint64_t air_bits = 0;        // the bits heard in the window
    std::uint64_t window_bits = 0;     // what the radio sends in the whole window at its speed
    std::uint32_t frames = 0;
    std::uint32_t stations = 0;        // distinct sources heard in the window
    std::uint32_t collisions = 0;
};

// Empties the window.
void channel_load_init(ChannelLoad& load);
// The bits a frame of `length` bytes (address to the end of its information,
// FCS not included) takes on the radio: flags, the FCS it is sent with, and
// the stuffed zeros. 0 for no bytes.
std::uint32_t channel_load_air_bits(const std::uint8_t* frame, std::size_t length);
// The FCS a sender appends to `length` bytes (HDLC's CRC-16 as AX.25 uses
// it), sent low byte first.
std::uint16_t channel_load_fcs(const std::uint8_t* bytes, std::size_t length);
// The zeros a sender stuffs into `length` bytes sent one after another right
// after a flag, least significant bit first.
std::uint32_t channel_load_stuffed_zeros(const std::uint8_t* bytes, std::size_t length);
// The hash a callsign text (up to its NUL or `length` bytes) is counted by; never 0.
std::uint64_t channel_load_station_hash(const char* callsign, std::size_t length);
// Counts one frame heard in wall second `second`, taking `air_bits`; a
// `source_hash` of 0 (a damaged frame) names no station. A second more than
// the window before the newest one means the clock went back: the window
// starts again from it.
void channel_load_add_frame(ChannelLoad& load, std::int64_t second, std::uint32_t air_bits, std::uint64_t source_hash);
// Counts collisions made by a frame of wall second `second`.
void channel_load_add_collisions(ChannelLoad& load, std::int64_t second, std::uint32_t collisions);
// The figures of the LOAD_WINDOW_SECONDS seconds up to and including
// `second`, at `radio_speed` baud (a speed below 1 is taken as 1).
LoadFigures channel_load_figures(const ChannelLoad& load, std::int64_t second, long radio_speed);
// The first second after `second` at which the figures change by ageing
// alone (the oldest second that heard something leaves the window); -1 when
// nothing heard is in the window, so a quiet channel needs no wake.
std::int64_t channel_load_next_change(const ChannelLoad& load, std::int64_t second);

}  // namespace talvex
