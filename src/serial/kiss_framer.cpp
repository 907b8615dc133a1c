// The framer walks a read from FEND to FEND with memchr: a read of many
// frames (a flood, a recording read as fast as it goes) is looked at a run at
// a time, not a byte at a time.
#include "serial/kiss_framer.h"

#include <cstring>

#include "serial/kiss.h"

namespace talvex {

namespace {

constexpr std::uint64_t SLOT_MASK = KISS_FRAME_SLOTS - 1;
static_assert((KISS_FRAME_SLOTS & SLOT_MASK) == 0, "queue indexes wrap by masking");

const std::uint8_t* next_fend(const std::uint8_t* from, const std::uint8_t* end) {
    return static_cast<const std::uint8_t*>(std::memchr(from, FEND, static_cast<std::size_t>(end - from)));
}

// The recorded times of a read, followed frame by frame.
struct ReadTimes {
    const LineFrameTime* times;
    std::size_t count;
    // Moves only forward, so the entries must be sorted by end and the FENDs asked about in rising
    // order, as the feed loop does.
    std::size_t next = 0;
    std::int64_t heard_ms;

    // The time of the frame whose closing FEND stands at `offset` in the read.
    std::int64_t of_fend_at(std::size_t offset) {
        while (next < count && times[next].end < offset + 1) ++next;
        // An entry's end is one past its closing FEND: a FEND at offset 9 matches end 10. Without
        // an exact match the frame gets the time of the whole read.
        if (next < count && times[next].end == offset + 1) return times[next].wall_ms;
        return heard_ms;
    }
};

// Both FENDs stay outside the span: with frame_start 101 and the closing FEND at 120 it is 19
// bytes. The state changes before the length check, so a frame dropped as too long still leaves
// the framer ready for the next one.
void close_frame(KissFramer& framer, KissFrameQueue& queue, std::uint64_t fend_index, std::int64_t heard_ms) {
    const std::uint64_t span = fend_index - framer.frame_start;
    framer.state = KissState::between;
    if (span > KISS_FRAME_SPAN_MAX) {
        ++framer.drops.overlong;
        return;
    }
    // Only the index is masked, while the counter keeps growing; a slot is used again
    // KISS_FRAME_SLOTS frames later.
    KissFrameSpan& slot = queue.slots[queue.written++ & SLOT_MASK];
    slot.start = framer.frame_start;
    slot.heard_ms = heard_ms;
    slot.span = span;
}

}  // namespace

namespace {

// One read being fed: its bytes, where they stand in the ring, when they came.
struct FeedRead {
    const std::uint8_t* bytes;
    const std::uint8_t* end;
    std::uint64_t at;  // the ring index of bytes[0]
    std::int64_t now_ms;
    ReadTimes times;
};

// Hunting (or past the longest frame): up to the next FEND, which ends what was dropped.
const std::uint8_t* pass_to_fend(KissFramer& framer, const FeedRead& read, const std::uint8_t* p) {
    const std::uint8_t* fend = next_fend(p, read.end);
    if (fend == nullptr) return nullptr;
    if (framer.state == KissState::overlong) ++framer.drops.overlong;
    framer.state = KissState::between;
    return fend + 1;
}

// Between frames: the first byte that is no FEND begins one.
const std::uint8_t* begin_frame(KissFramer& framer, const FeedRead& read, const std::uint8_t* p) {
    while (p < read.end && *p == FEND) ++p;
    if (p == read.end) return nullptr;
    framer.state = KissState::in_frame;
    framer.frame_start = read.at + static_cast<std::uint64_t>(p - read.bytes);
    framer.last_byte_ms = read.now_ms;
    return p;
}

// In a frame: its closing FEND queues it; a read that ends first leaves it open.
const std::uint8_t* close_at_fend(KissFramer& framer, KissFrameQueue& queue, FeedRead& read, const std::uint8_t* p) {
    const std::uint8_t* fend = next_fend(p, read.end);
    if (fend == nullptr) {
        // Past the longest frame: its bytes need not be kept.
        const auto read_end = read.at + static_cast<std::uint64_t>(read.end - read.bytes);
        if (read_end - framer.frame_start > KISS_FRAME_SPAN_MAX) framer.state = KissState::overlong;
        return nullptr;
    }
    const auto offset = static_cast<std::size_t>(fend - read.bytes);
    close_frame(framer, queue, read.at + offset, read.times.of_fend_at(offset));
    return fend + 1;
}

}  // namespace

void kiss_framer_feed(KissFramer& framer, KissFrameQueue& queue, const std::uint8_t* bytes, std::size_t count,
                      std::uint64_t at, std::int64_t heard_ms, std::int64_t now_ms, const LineFrameTime* times,
                      std::size_t time_count) {
    FeedRead read{bytes, bytes + count, at, now_ms, ReadTimes{times, time_count, 0, heard_ms}};
    if (framer.state == KissState::in_frame || framer.state == KissState::overlong) framer.last_byte_ms = now_ms;
    for (const std::uint8_t* p = bytes; p != nullptr && p < read.end;) {
        switch (framer.state) {
            case KissState::hunting:
            case KissState::overlong: p = pass_to_fend(framer, read, p); break;
            case KissState::between: p = begin_frame(framer, read, p); break;
            case KissState::in_frame: p = close_at_fend(framer, queue, read, p); break;
        }
    }
}

// Afterwards the rest of a broken frame is skipped up to a FEND. Cutting again while hunting
// counts nothing more.
void kiss_framer_cut(KissFramer& framer) {
    switch (framer.state) {
        case KissState::hunting: return;
        case KissState::between: break;
        case KissState::in_frame: ++framer.drops.stalled; break;
        case KissState::overlong: ++framer.drops.overlong; break;
    }
    framer.state = KissState::hunting;
}

// -1 means that no frame is open and nothing can stall.
std::int64_t kiss_framer_deadline(const KissFramer& framer) {
    switch (framer.state) {
        case KissState::hunting:
        case KissState::between: return -1;
        case KissState::in_frame:
        case KissState::overlong: return framer.last_byte_ms + KISS_STALL_MS;
    }
    return -1;
}

void kiss_framer_expire(KissFramer& framer, std::int64_t now_ms) {
    const std::int64_t deadline = kiss_framer_deadline(framer);
    if (deadline >= 0 && now_ms >= deadline) kiss_framer_cut(framer);
}

// An open frame needs its bytes from the first one on; an overlong one will never be queued, so it
// holds back nothing. Spans already queued are not considered here.
std::uint64_t kiss_framer_keep_from(const KissFramer& framer, std::uint64_t written) {
    return framer.state == KissState::in_frame ? framer.frame_start : written;
}

}  // namespace talvex
