// The receiver: the line's bytes go into the ring as they are read and the
// framer marks the frames among them; the loop takes a frame at a time.
//
// The ring holds the stream from `released` to `written`. Bytes before the
// first frame waiting (or, with none, before the frame in progress) are no
// longer needed, so `released` moves on as frames are taken and as the
// framer passes over FENDs and noise. A read fills only the free span after
// `written`; with no room, the line is left out of the wait.
#include "serial/rx.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/host/clock.h"
#include "serial/kiss.h"

namespace talvex {

namespace {

constexpr std::uint64_t RING_MASK = RX_RING_SIZE - 1;
constexpr std::uint64_t SLOT_MASK = KISS_FRAME_SLOTS - 1;
static_assert((RX_RING_SIZE & RING_MASK) == 0, "ring indexes wrap by masking");

void update_released(RxReceiver& rx) {
    const KissFrameQueue& queue = rx.ring->frames;
    rx.released = kiss_frames_waiting(queue) != 0 ? queue.slots[queue.taken & SLOT_MASK].start
                                                  : kiss_framer_keep_from(rx.framer, rx.written);
}

// The free span after `written` that one read may fill, so that the frames it
// can close (one per two bytes at most) fit the queue too; 0 for none.
std::size_t free_span(const RxReceiver& rx) {
    const std::uint64_t room = RX_RING_SIZE - (rx.written - rx.released);
    const std::uint64_t slots = KISS_FRAME_SLOTS - kiss_frames_waiting(rx.ring->frames);
    if (room == 0 || slots < 2) return 0;
    const std::uint64_t contiguous = RX_RING_SIZE - (rx.written & RING_MASK);
    return static_cast<std::size_t>(std::min({room, contiguous, 2 * (slots - 1)}));
}

LineState state_of(const Line& line) {
    switch (line.state) {
        case LinkState::up: return LineState::up;
        case LinkState::connecting:
        case LinkState::down: return LineState::gone;
        case LinkState::ended: return LineState::ended;
    }
    return LineState::gone;
}

// A pcap recording read as fast as it goes: its records are whole frames
// already, so they go to the loop as they are, with no KISS between (nothing
// escaped into the ring to be found and unescaped again).
bool takes_records(const RxReceiver& rx) {
    return rx.line.kind == LineKind::pcap && rx.line.pace == ReplayPace::as_fast_as_it_goes;
}

// The recording's next frame into `frame` as the framer would give it (FEND,
// command byte, frame, FEND), or, too long for it, into `whole`; with
// `bytes`, one whose command byte the reader holds before it stays where it
// is. A stream with no whole record waits for its descriptor; the
// recording's end ends the line.
RxTake take_record(RxReceiver& rx, FrameBuffer& frame, std::int64_t& heard_ms, std::vector<std::uint8_t>* whole,
                   const std::uint8_t** bytes) {
    RecordingFrame record;
    switch (recording_take(rx.line.recording, record)) {
        case RecordingTake::frame: break;
        case RecordingTake::waiting: rx.records_let_through = 0; return RxTake::none;
        case RecordingTake::ended:
            rx.records_let_through = 0;
            rx.line.state = LinkState::ended;
            rx.state = LineState::ended;
            return RxTake::none;
    }
    heard_ms = record.wall_ms;
    const std::size_t length = record.length + 1;  // the command byte first
    rx.records_let_through -= std::min(rx.records_let_through, length);
    constexpr std::size_t ROOM = FRAME_BUFFER_SIZE - 2;  // the two FENDs around the frame
    if (length > ROOM) {
        frame.length = 0;
        if (whole != nullptr) {
            whole->resize(length);
            (*whole)[0] = record.command;
            std::memcpy(whole->data() + 1, record.data, record.length);
        }
        return RxTake::too_long;
    }
    frame.length = static_cast<std::int16_t>(length + 1);
    if (bytes != nullptr && record.command_before) {
        *bytes = record.data - 2;  // [1] the command byte
        return RxTake::frame;
    }
    frame.data[1] = record.command;
    if (record.length > 0) std::memcpy(frame.data + 2, record.data, record.length);
    frame.data[0] = FEND;
    frame.data[length + 1] = FEND;
    return RxTake::frame;
}

// One read of what the line has; false when there was nothing more to read.
bool serve_once(RxReceiver& rx, RxServed& served, std::size_t& budget) {
    const std::size_t span = std::min(free_span(rx), budget);
    std::uint8_t* into = rx.ring->data + (rx.written & RING_MASK);
    std::size_t count = 0;
    std::int64_t arrival_ms = 0;
    const LineRead result = line_serve(rx.line, into, span, count, arrival_ms);
    switch (result) {
        case LineRead::data: {
            const std::uint64_t queued = rx.ring->frames.written;
            kiss_framer_feed(rx.framer, rx.ring->frames, into, count, rx.written, arrival_ms,
                             clock_source_monotonic_ms(), rx.line.frame_times, rx.line.frame_time_count);
            rx.written += count;
            budget -= count;
            served.frames = served.frames || rx.ring->frames.written != queued;
            update_released(rx);
            return budget > 0 && count == span;  // a read that filled its span may leave more in the kernel
        }
        case LineRead::nothing: return false;
        case LineRead::gone:
        case LineRead::back:
        case LineRead::writer_left:
        case LineRead::ended:
            kiss_framer_cut(rx.framer);
            update_released(rx);
            // A FIFO opened again reads its end at once while no writer has come: wait for one.
            return result == LineRead::back;
    }
    return false;
}

}  // namespace

// The ring is mapped straight from the kernel: its pages cost nothing until a
// read touches them (a quiet channel uses a few of them), and huge pages are
// asked for where the kernel has them, so a flood that touches it all takes
// one fault for 2 MiB, not 512.
void* RxRing::operator new(std::size_t size) {
    void* ring = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (ring == MAP_FAILED) throw std::bad_alloc();
    madvise(ring, size, MADV_HUGEPAGE);  // a hint: without huge pages it is ordinary memory
    return ring;
}

void RxRing::operator delete(void* ring, std::size_t size) { munmap(ring, size); }

bool rx_open(RxReceiver& rx, const std::string& device, int baud, ReplayPace pace, std::string& error) {
    if (rx.opened) return true;
    rx.line.pace = pace;
    if (!line_open(rx.line, device, baud, error)) return false;
    // Not value-initialised: a megabyte of zeros nobody reads.
    rx.ring.reset(new RxRing);
    rx.ring->frames.written = rx.ring->frames.taken = 0;
    rx.written = rx.released = 0;
    rx.framer = KissFramer{};
    rx.state = state_of(rx.line);
    rx.opened = true;
    return true;
}

LineWait rx_wait(const RxReceiver& rx) {
    if (!rx.opened) return LineWait{};
    // A full ring: the loop works it off first; a frame it cut waits in the
    // kernel, so it is not given up meanwhile.
    if (free_span(rx) == 0) return LineWait{};
    LineWait wait = line_wait(rx.line);
    const std::int64_t stall = kiss_framer_deadline(rx.framer);
    if (stall >= 0 && (wait.deadline_ms < 0 || stall < wait.deadline_ms)) wait.deadline_ms = stall;
    return wait;
}

RxServed rx_serve(RxReceiver& rx) {
    RxServed served;
    if (!rx.opened) return served;
    if (takes_records(rx)) {
        rx.records_let_through = RX_READ_BUDGET;  // taken by rx_take_frame
        served.frames = rx.state != LineState::ended;
        return served;
    }
    std::size_t budget = RX_READ_BUDGET;
    while (serve_once(rx, served, budget)) {
    }
    // After the read: a frame whose bytes waited in the kernel while the ring was full is no stalled frame.
    if (free_span(rx) != 0) kiss_framer_expire(rx.framer, clock_source_monotonic_ms());
    const LineState state = state_of(rx.line);
    served.state_changed = state != rx.state;
    rx.state = state;
    update_released(rx);
    return served;
}

bool rx_ring_full(const RxReceiver& rx) { return rx.opened && free_span(rx) == 0; }

std::size_t rx_bytes_in_kernel(const RxReceiver& rx) { return rx.opened ? line_bytes_waiting(rx.line) : 0; }

bool rx_frame_waiting(const RxReceiver& rx) {
    if (rx.opened && takes_records(rx)) return rx.records_let_through > 0 && rx.state != LineState::ended;
    return rx.opened && kiss_frames_waiting(rx.ring->frames) != 0;
}

namespace {

// The frame's span unescaped from the ring, as kiss_unescape does it.
std::size_t unescape_span(const std::uint8_t* ring, const KissFrameSpan& frame, std::uint8_t* out,
                          std::size_t capacity) {
    return kiss_unescape(ring, RX_RING_SIZE, frame.start, frame.span, out, capacity);
}

}  // namespace

RxTake rx_take_frame(RxReceiver& rx, FrameBuffer& frame, std::int64_t& heard_ms, std::vector<std::uint8_t>* whole,
                     const std::uint8_t** bytes) {
    if (bytes != nullptr) *bytes = frame.data;
    if (!rx_frame_waiting(rx)) return RxTake::none;
    if (takes_records(rx)) return take_record(rx, frame, heard_ms, whole, bytes);
    KissFrameQueue& queue = rx.ring->frames;
    const KissFrameSpan& span = queue.slots[queue.taken & SLOT_MASK];
    heard_ms = span.heard_ms;
    constexpr std::size_t ROOM = FRAME_BUFFER_SIZE - 2;  // the two FENDs around the frame
    const std::size_t length = unescape_span(rx.ring->data, span, frame.data + 1, ROOM);
    RxTake result = RxTake::frame;
    if (length > ROOM) {
        result = RxTake::too_long;
        if (whole != nullptr) {
            whole->resize(length);
            unescape_span(rx.ring->data, span, whole->data(), length);
        }
        frame.length = 0;
    } else {
        frame.data[0] = FEND;
        frame.data[length + 1] = FEND;
        frame.length = static_cast<std::int16_t>(length + 1);
    }
    ++queue.taken;
    update_released(rx);
    return result;
}

void rx_discard_waiting(RxReceiver& rx) {
    if (!rx.opened) return;
    rx.ring->frames.taken = rx.ring->frames.written;
    rx.records_let_through = 0;
    kiss_framer_cut(rx.framer);
    rx.framer.drops = KissDrops{};
    update_released(rx);
}

LineState rx_line_state(const RxReceiver& rx) { return rx.state; }

const KissDrops& rx_drops(const RxReceiver& rx) { return rx.framer.drops; }

int tnc_send_byte(RxReceiver& rx, std::uint8_t byte) {
    return line_send(rx.line, &byte, 1, rx.send_timeout_ms) ? 0 : -1;
}

}  // namespace talvex
