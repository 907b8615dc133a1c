// The KISS framer: one small state machine fed with the line's bytes as they
// are read, wherever the program waits. It finds each frame between two FENDs
// and queues where its bytes sit in the stream and the time its closing FEND
// arrived; the bytes themselves stay where they were read (the receive ring)
// until the loop takes the frame. A run of FENDs is one delimiter and an
// empty frame is nothing, as the KISS readers of Linux (mkiss) and of the
// software TNCs have it. A frame the line leaves half sent (the line goes,
// comes back or changes writer, or it falls silent for KISS_STALL_MS) is
// dropped and counted, so its bytes are never joined to the next ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/line/line.h"

namespace talvex {

// A frame that spans more bytes than this before its closing FEND is no frame
// a TNC sends (noise at the wrong speed): it is counted and passed over.
constexpr std::uint32_t KISS_FRAME_SPAN_MAX = 1u << 16;
// Frames closed and not yet taken that the queue holds: ten minutes of a
// 9600-baud channel of frames of 18 bytes on average (an RR is 17), while the
// loop takes none. A flood touches every slot, so it is no larger; a queue
// that fills leaves the line out of the wait as a full ring does.
constexpr std::uint32_t KISS_FRAME_SLOTS = 1u << 15;
// A frame that hears nothing for this long before its closing FEND is given up.
constexpr int KISS_STALL_MS = 2000;

// A closed frame: the escaped bytes [start, start + span) of the stream,
// between its FENDs, whose closing FEND arrived at wall time heard_ms. Two
// words: a flood fills the whole queue, and every byte of it is resident.
struct KissFrameSpan {
    std::uint64_t start;
    std::int64_t heard_ms : 44;  // ms since 1970: past the year 2200 either way
    std::uint64_t span : 20;     // at most KISS_FRAME_SPAN_MAX
};
static_assert(sizeof(KissFrameSpan) == 16, "a frame's place in the queue is two words");
static_assert((1u << 20) > KISS_FRAME_SPAN_MAX, "the span's bits hold the longest frame");

struct KissFrameQueue {
    KissFrameSpan slots[KISS_FRAME_SLOTS];
    std::uint64_t written = 0;  // frames queued since the start
    std::uint64_t taken = 0;    // frames the loop took
};

enum class KissState : std::uint8_t {
    hunting,   // dropping bytes up to the first FEND (at start, after a frame dropped)
    between,   // after a FEND: the next byte that is no FEND begins a frame
    in_frame,  // bytes of a frame up to its closing FEND
    overlong,  // a frame past KISS_FRAME_SPAN_MAX: passed over up to its closing FEND
};

// Frames the framer dropped, by cause.
struct KissDrops {
    std::uint64_t stalled = 0;   // silent for KISS_STALL_MS, or cut by the line going, reopening, changing writer or ending
    std::uint64_t overlong = 0;  // longer than KISS_FRAME_SPAN_MAX
};

struct KissFramer {
    KissState state = KissState::hunting;
    std::uint64_t frame_start = 0;  // in_frame: the stream index of the frame's first byte
    std::int64_t last_byte_ms = 0;  // in_frame, overlong: monotonic time its latest bytes came
    KissDrops drops;
};

// Feeds `count` bytes read at wall time `heard_ms` (monotonic `now_ms`) that
// stand at stream index `at`. Every frame they close is queued with its time:
// the recorded time of `times` where one ends at its closing FEND (a
// recording read as fast as it goes), else heard_ms. The caller leaves room
// in the queue for count / 2 + 1 frames.
void kiss_framer_feed(KissFramer& framer, KissFrameQueue& queue, const std::uint8_t* bytes, std::size_t count,
                      std::uint64_t at, std::int64_t heard_ms, std::int64_t now_ms, const LineFrameTime* times,
                      std::size_t time_count);
// The line went away, came back, changed writer or ended: a frame in progress is dropped.
void kiss_framer_cut(KissFramer& framer);
// The monotonic time at which the frame in progress is given up; -1 for none.
std::int64_t kiss_framer_deadline(const KissFramer& framer);
// Gives up the frame in progress when its deadline passed.
void kiss_framer_expire(KissFramer& framer, std::int64_t now_ms);
// The stream index from which read bytes are still needed by the frame in
// progress; `written` (the end of the stream) when none is.
std::uint64_t kiss_framer_keep_from(const KissFramer& framer, std::uint64_t written);
// Frames queued and not taken.
inline std::uint64_t kiss_frames_waiting(const KissFrameQueue& queue) { return queue.written - queue.taken; }

}  // namespace talvex
