// The channel's load over the last minute: how long the frames heard kept
// the radio busy, how many there were, how many stations sent them and how
// many collisions they made.
//
// A frame counts for exactly LOAD_WINDOW_MS from the millisecond it was
// heard. The frames of the window stand in a ring of LOAD_FRAME_SLOTS, the
// oldest first, with running sums, so the figures cost nothing to read and a
// frame leaves them when its minute is over. The stations of the window are
// a table of their callsign texts, each with the number of the window's
// frames it sent: a station leaves the count when its last frame leaves the
// window, so the count is the distinct stations, exactly. Its record stays
// idle in the table, so a station heard again finds it; the idle records
// are cleared out together only when no record is left. A frame names up to two senders: its
// source, and the digipeater whose copy of it was heard (the last one with
// its has-been-repeated bit set), which took the air too.
//
// Nothing is allocated after the start: the ring holds more frames than a
// 9600-baud channel carries in a minute (3,789 of the shortest). A monitor
// hearing more than that (several channels in one recording) moves the
// oldest frames out of the ring early into whole-second buckets, so frames,
// air time and collisions stay whole (to the second for those frames) and
// only those frames' senders may leave the count before their minute is over.
//
// A frame's air time is its bits on the radio at the radio's speed: two HDLC
// flags, the frame from its address to its FCS, and the zero the sender
// stuffs after every five ones in a row (not after the flags). TXDELAY and
// the carrier's tail are not heard, so the figure is the least the channel
// was busy; it is not cut at 100%, so a wrong -r or two channels in one
// monitor show for what they are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvex {

constexpr int LOAD_WINDOW_SECONDS = 60;
constexpr std::int64_t LOAD_WINDOW_MS = 60000;
constexpr int LOAD_FRAME_SLOTS = 4096;                      // a power of two
constexpr int LOAD_STATION_SLOTS = 2 * LOAD_FRAME_SLOTS;    // two senders a frame at most
constexpr int LOAD_STATION_INDEX = 2 * LOAD_STATION_SLOTS;  // a power of two, at most half full
constexpr std::uint16_t LOAD_NO_STATION = 0xFFFF;
// One HDLC flag on each side of a frame, and the FCS's two bytes.
constexpr int HDLC_FLAG_BITS = 8;
constexpr int AX25_FCS_BYTES = 2;

// One frame of the window.
struct LoadFrame {
    std::int64_t heard_ms;
    std::uint32_t air_bits;
    std::uint32_t collisions;
    std::uint16_t senders[2];  // station records, LOAD_NO_STATION for none
};

// What one wall second heard of the frames moved out of a full ring.
struct LoadSecond {
    std::int64_t second = -1;  // the wall second the bucket holds, -1 while never used
    std::uint32_t frames = 0;
    std::uint32_t collisions = 0;
    std::uint64_t air_bits = 0;
};

// A station of the window: its callsign text and how many of the window's frames it sent.
struct LoadStation {
    char callsign[9];
    std::uint32_t frames;
    std::uint16_t next_free;  // while free (after a sweep): the next free record, LOAD_NO_STATION at the end
};

struct ChannelLoad {
    LoadFrame frames[LOAD_FRAME_SLOTS];  // a ring: `oldest` first, `count` of them
    std::uint32_t oldest = 0;
    std::uint32_t count = 0;
    std::uint64_t air_bits = 0;    // the ring's sums
    std::uint64_t collisions = 0;
    LoadSecond spilled[LOAD_WINDOW_SECONDS];  // second s in spilled[s mod LOAD_WINDOW_SECONDS]
    std::uint32_t spilled_count = 0;          // buckets that hold something, so most frames look at none
    LoadStation stations[LOAD_STATION_SLOTS];
    std::uint16_t index[LOAD_STATION_INDEX] = {};  // record number + 1, 0 for an empty entry
    std::uint16_t first_free = LOAD_NO_STATION;   // records given back, LOAD_NO_STATION for none
    std::uint16_t never_used = 0;                 // records from here on were never taken
    std::uint32_t station_count = 0;  // distinct senders of the window's frames
    std::int64_t newest_ms = -1;      // the latest time anything was counted at, -1 for none
};

// The window's figures, as the screen and the metrics show them.
struct LoadFigures {
    std::uint32_t busy_percent = 0;    // air time over the window, whole per cent down, not capped
    std::uint64_t air_bits = 0;        // the bits heard in the window
    std::uint64_t window_bits = 0;     // what the radio sends in the whole window at its speed
    std::uint32_t frames = 0;
    std::uint32_t stations = 0;        // distinct senders heard in the window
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
// Counts one frame heard at wall ms `heard_ms`, taking `air_bits`, sent by
// `sender` and `repeater` (9-character callsign texts; nullptr for none, as
// for a damaged frame or one no digipeater repeated). A time more than the
// window before the newest one means the clock went back: the window starts
// again from it.
void channel_load_add_frame(ChannelLoad& load, std::int64_t heard_ms, std::uint32_t air_bits, const char* sender,
                            const char* repeater);
// Counts collisions made by the frame counted last (none counted: nothing).
void channel_load_add_collisions(ChannelLoad& load, std::uint32_t collisions);
// The figures of the LOAD_WINDOW_MS up to and including `now_ms`, at
// `radio_speed` baud (a speed below 1 is taken as 1); the frames older than
// that leave the window for good.
LoadFigures channel_load_figures(ChannelLoad& load, std::int64_t now_ms, long radio_speed);
// The first wall ms after `now_ms` at which the figures change by ageing
// alone (the oldest frame leaves the window); -1 when the window is empty,
// so a quiet channel needs no wake.
std::int64_t channel_load_next_change(const ChannelLoad& load, std::int64_t now_ms);

}  // namespace talvex
