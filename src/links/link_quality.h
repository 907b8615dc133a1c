// The quality of the table's links: what each link's frames say of how well
// its two stations hear each other, each way. Beside the link table, slot
// for slot; a link that takes a slot starts from nothing, so the figures of
// a link pushed out of the table go with it. The channel's totals over all
// links since the start are kept apart, for the metrics.
//
// For each direction (the frames one side sent): its I frames and their
// information bytes; its collisions split into repeats (an N(S) sent again:
// behind the one expected) and gaps (an N(S) ahead of it: frames between not
// heard); its REJ, SREJ and RNR; its polls (commands with the P bit set);
// and the time from each of its I frames (first sent) to the first frame of
// the other side whose N(R) acknowledges it, mean and greatest. A link
// numbered modulo 128 is judged modulo 128.
//
// Only the frames the link table counted are followed: a digipeater's copy
// of a frame adds nothing. Received bytes are read within the frame's length.
#pragma once

#include <cstdint>

#include "ax25/ax25.h"

namespace talvex {

constexpr int QUALITY_PENDING = 128;  // I frames awaiting acknowledgement, each way: a whole modulo-128 window
constexpr int QUALITY_SLOTS = 10;     // as the link table's
// The acknowledgement times of the metrics' histogram, upper bounds in ms.
constexpr std::uint32_t QUALITY_ACK_BOUNDS_MS[] = {500, 1000, 2000, 5000, 10000, 30000, 60000};
constexpr int QUALITY_ACK_BUCKETS = sizeof QUALITY_ACK_BOUNDS_MS / sizeof QUALITY_ACK_BOUNDS_MS[0];

struct QualityCounts {
    std::uint64_t i_frames = 0;
    std::uint64_t info_bytes = 0;
    std::uint64_t repeats = 0;
    std::uint64_t gaps = 0;
    std::uint64_t rej = 0;
    std::uint64_t srej = 0;
    std::uint64_t rnr = 0;
    std::uint64_t polls = 0;
    std::uint64_t acks = 0;         // I frames acknowledged
    std::uint64_t ack_total_ms = 0;
    std::uint64_t ack_greatest_ms = 0;
};

// One I frame sent and not yet acknowledged.
struct QualityPending {
    std::uint8_t ns;
    std::int64_t sent_ms;
};

// One direction of a link.
struct QualityWay {
    QualityCounts counts;
    std::uint8_t last_ns = 0xFF;  // 0xFF until its first I frame
    QualityPending pending[QUALITY_PENDING];  // a ring, in the order sent
    std::uint8_t pending_first = 0;
    std::uint8_t pending_count = 0;
    std::uint64_t pending_numbers[2] = {};  // bit n: an I frame of N(S) n waits, so a repeat is known at once
};

struct LinkQuality {
    QualityWay from_a;  // the frames side A of the pair sent
    QualityWay from_b;
    std::int64_t first_ms = -1;  // wall ms of its first and last frame followed
    std::int64_t last_ms = -1;
};

// What the frame just followed did, for the json line.
enum class QualitySequence : std::uint8_t { none, in_order, repeat, gap };
struct FrameQuality {
    bool followed = false;  // the frame counted on a link
    QualitySequence sequence = QualitySequence::none;  // its N(S), for an I frame
    std::uint32_t acknowledged = 0;                    // I frames of the other side its N(R) acknowledged
    std::int64_t ack_greatest_ms = -1;                 // the longest wait among them, -1 for none
};

// The channel's totals since the start, for the metrics.
struct QualityTotals {
    QualityCounts counts;
    std::uint64_t ack_buckets[QUALITY_ACK_BUCKETS] = {};  // acknowledgements within each bound (not cumulative)
};

struct LinkQualityTable {
    LinkQuality slots[QUALITY_SLOTS];
    QualityTotals totals;
    FrameQuality last;  // what the last frame followed did
};

// A link took `slot` (a new one, or in the place of one pushed out): its figures start from nothing.
void link_quality_start(LinkQualityTable& table, int slot);
// Follows one frame the link table counted on the link of `slot`, sent by
// side A when `from_a` (else side B), heard at `heard_ms`; data[1] is the
// KISS command byte, and nothing at data[0] or from data[length] on is read.
// A slot out of range: nothing.
void link_quality_follow(LinkQualityTable& table, int slot, bool from_a, const DecodedFrame& frame,
                         const std::uint8_t* data, int length, std::int64_t heard_ms);
// The information bytes a minute of the link, both ways, over the time it
// has been active (at least a second); 0 before its first frame.
std::uint64_t link_quality_bytes_per_minute(const LinkQuality& quality);

}  // namespace talvex
