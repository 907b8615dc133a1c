// The receiver: the receive ring, the line that fills it and the KISS framer
// that finds its frames, with the operations the program uses (rx_open,
// rx_wait and rx_serve for the one wait, rx_take_frame for the loop, and
// tnc_send_byte).
//
// There is no thread: the line is a source of the program's one wait in
// every mode (the main screen, the viewer, a prompt, the map, the shell).
// Each wake reads what the kernel holds into the ring and feeds it to the
// framer at once, so every frame keeps the time its closing FEND arrived
// however late the loop takes it. The ring never overwrites a byte still
// needed: when it (or the queue of frames) is full the line is left out of
// the wait, its bytes wait in the kernel, and the loop works the ring off.
// A line that goes away is said and tried again on a deadline; a replay that
// ends leaves the ring quiet. A pcap recording read as fast as it goes skips
// the ring: its records are taken as the frames they are, each serve letting
// RX_READ_BUDGET bytes of them through, as a read of the ring would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/line/line.h"
#include "serial/frame_buffer.h"
#include "serial/kiss_framer.h"

namespace talvex {

// Large enough for more than ten minutes of a 9600-baud channel (960 bytes a
// second) while the loop does not take frames: a viewer, an exit prompt.
constexpr std::uint32_t RX_RING_SIZE = 1u << 20;
// The most one wake reads: in a flood the keys and the screen are still
// served between reads, and the loop takes frames while the kernel holds more.
constexpr std::size_t RX_READ_BUDGET = 1u << 18;
// How long tnc_send_byte waits for the line to take a byte.
constexpr int TNC_SEND_TIMEOUT_MS = 3000;

// Mapped from the kernel, on huge pages where it has them (see operator new).
struct RxRing {
    static void* operator new(std::size_t size);
    static void operator delete(void* ring, std::size_t size);
    std::uint8_t data[RX_RING_SIZE];
    KissFrameQueue frames;
};

enum class LineState : std::uint8_t {
    up,     // bytes can arrive
    gone,   // the device or peer went away (or never answered yet); being tried again
    ended,  // a replayed file or a pipe has no more bytes
};

// What a take gave.
enum class RxTake : std::uint8_t {
    none,      // no frame waits
    frame,     // the next frame, unescaped, in the frame buffer
    too_long,  // the next frame does not fit the frame buffer; its bytes are in `whole` when asked for
};

// What one serve did, for the waiting screen to know.
struct RxServed {
    bool frames = false;         // a frame closed
    bool state_changed = false;  // the line went, came back or ended
};

struct RxReceiver {
    std::unique_ptr<RxRing> ring;
    Line line;
    KissFramer framer;
    std::uint64_t written = 0;   // bytes put in the ring since the start
    std::uint64_t released = 0;  // bytes before this index are no longer needed
    LineState state = LineState::up;
    std::size_t records_let_through = 0;  // a recording read as fast as it goes: bytes of records still to take
    int send_timeout_ms = TNC_SEND_TIMEOUT_MS;
    bool opened = false;

    RxReceiver() = default;
    RxReceiver(const RxReceiver&) = delete;
    RxReceiver& operator=(const RxReceiver&) = delete;
};

// Opens the line named by `device` at `baud` (a replay at `pace`). False with
// a plain reason (device and cause) in `error` when it cannot be opened.
bool rx_open(RxReceiver& rx, const std::string& device, int baud, ReplayPace pace, std::string& error);
// What the one wait sleeps on for the line: its descriptor (left out, -1,
// while the ring or the frame queue is full, or the line is down) and the
// earliest deadline among a stalled frame, a retry, a connect and a replay's
// next bytes.
LineWait rx_wait(const RxReceiver& rx);
// Does what is due, never waiting: reads what the kernel holds (at most
// RX_READ_BUDGET) into the ring and frames it, gives up a stalled frame,
// finishes a connect or tries a line that went away again.
RxServed rx_serve(RxReceiver& rx);
// Is the ring (or its queue of frames) too full for another read? The line
// is then left out of the wait until the loop takes a frame.
bool rx_ring_full(const RxReceiver& rx);
// How many bytes the kernel holds for the line that no serve has read yet.
std::size_t rx_bytes_in_kernel(const RxReceiver& rx);
// Does a closed frame wait to be taken?
bool rx_frame_waiting(const RxReceiver& rx);
// Takes the next frame into `frame` (data[0] FEND, the unescaped KISS bytes,
// the closing FEND at data[length]) with the wall time its closing FEND
// arrived. A frame longer than the buffer is taken as too_long; with `whole`
// its unescaped bytes (no FENDs) are put there for the recording. With
// `bytes`, a recording's record that holds its command byte is left where
// the reader holds it, uncopied: *bytes is where the frame's bytes stand as
// in the buffer (the command byte at [1], up to [frame.length], the two FENDs'
// places holding other bytes), valid until the next take; else frame.data.
RxTake rx_take_frame(RxReceiver& rx, FrameBuffer& frame, std::int64_t& heard_ms, std::vector<std::uint8_t>* whole,
                     const std::uint8_t** bytes = nullptr);
// Drops everything read so far (what a TNC sent while the program started).
void rx_discard_waiting(RxReceiver& rx);
LineState rx_line_state(const RxReceiver& rx);
// The frames the framer dropped, by cause.
const KissDrops& rx_drops(const RxReceiver& rx);
// Sends one byte to the TNC, waiting at most send_timeout_ms: 0 when it was
// sent, -1 when it could not be (timeout, line gone, one way, a replayed file).
int tnc_send_byte(RxReceiver& rx, std::uint8_t byte);

}  // namespace talvex
