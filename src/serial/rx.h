// The receiver: the receive ring and the reader thread that fills it from the
// line, with the operations the program uses (rx_open, rx_get_byte and the
// frame-sized takes, rx_close), and tnc_send_byte.
//
// One thread at a time writes the ring (the reader thread, or the loop while
// it reads the line itself) and the receive loop reads it; each side advances
// its own atomic count of bytes. Unlike a UART's
// ring it never overwrites unread bytes: when the ring is full the reader
// stops reading the line (the TNC's bytes wait in the kernel) until there is
// room. The reader notes when each read arrived: a frame carries the time its
// closing FEND was heard, however late the loop works it off. It wakes the
// loop only when a frame closed, when the ring passes half full, or when the
// line changes state, never for every read. A reader that finds the ring full
// sleeps until the loop has taken half of it. While a frame trickles in at the
// line speed its bytes gather in the kernel for RX_GATHER_BYTES byte times (at
// most RX_GATHER_MAX_MS) between reads, so a frame costs a read or two, not one
// per byte; bytes that come faster than the line speed, or a frame that
// arrives whole, are taken at once.
// When the line goes away the reader says so and opens it again when it comes
// back; a replayed file that ends just leaves the ring quiet.
//
// A device line (a tty, a TCP peer, a FIFO) can also be read by the loop
// itself while it waits in its one place: a frame then costs the program one
// wake instead of two (the reader's and the loop's). The loop claims the line
// (rx_claim_line); the reader hands it over at the top of its next read and
// sleeps; the loop gives it back (rx_hand_line_back) before anything that
// waits elsewhere (a prompt, the shell, the viewer), so the bytes heard
// meanwhile still get the time they arrived. A line that runs faster than
// the loop reads it goes back to the reader too, which then fills the ring
// while the loop works.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/host/wakeup.h"
#include "platform/line/line.h"

namespace talvex {

// Large enough for more than ten minutes of a 9600-baud channel (960 bytes a
// second) while the program does not read: a shell session, an exit prompt.
constexpr std::uint32_t RX_RING_SIZE = 1u << 20;
// Reads holding a FEND whose time the ring keeps; at least one per frame waiting.
constexpr std::uint32_t RX_STAMP_SLOTS = 1u << 16;
// While a frame is open, the reader waits this many byte times at the line
// speed between small reads, at most RX_GATHER_MAX_MS.
constexpr int RX_GATHER_BYTES = 192;
constexpr int RX_GATHER_MAX_MS = 200;
// The FENDs of one read after a gathering pause that get a time of their own.
constexpr int RX_FEND_STAMPS = 32;
// A read of this many bytes, or one after which more wait in the kernel, says
// the line runs faster than the loop reads it (a flood, a burst): the loop
// gives it back to the reader, which fills the ring while the loop works, and
// asks for it again RX_FAST_LINE_HOLD_MS later.
constexpr std::size_t RX_FAST_READ_BYTES = 4 * RX_GATHER_BYTES;
constexpr int RX_FAST_LINE_HOLD_MS = 200;
// How long tnc_send_byte waits for the line to take a byte.
constexpr int TNC_SEND_TIMEOUT_MS = 3000;
// How often a line that went away is tried again.
constexpr int LINE_RETRY_MS = 1000;

// One read from the line that held a FEND: the bytes of the stream before
// `end` that were not in an earlier stamp arrived at `wall_ms`.
struct RxStamp {
    std::uint64_t end;
    std::int64_t wall_ms;
};

// Allocated on a huge page where the kernel has them (see operator new): a
// flood touches the whole ring, and one fault for it costs far less than 512.
struct RxRing {
    static void* operator new(std::size_t size);
    static void operator delete(void* ring);
    std::uint8_t data[RX_RING_SIZE];
    std::atomic<std::uint64_t> written{0};  // bytes put in since the start; the reader's
    std::atomic<std::uint64_t> taken{0};    // bytes taken out since the start; the loop's
    RxStamp stamps[RX_STAMP_SLOTS];
    std::atomic<std::uint64_t> stamps_written{0};
    std::atomic<std::uint64_t> stamps_taken{0};
    std::atomic<std::int64_t> last_arrival_ms{0};  // monotonic time of the latest read
    std::atomic<bool> reader_waits_for_room{false};  // the ring is full; the loop says when half is free
};

// Where the stream stands for the reader, which follows the FENDs only to
// know when to wake the loop and when to let bytes gather.
enum class RxFraming : std::uint8_t {
    between,  // no frame open
    opened,   // a FEND came, no byte after it yet
    filling,  // bytes of a frame are coming
};

// Who reads the line from the kernel.
enum class LineReader : std::uint8_t {
    thread,           // the reader thread
    handing_to_loop,  // the loop asked for it; the thread has not let it go yet
    loop,             // the loop; the thread sleeps until it is given back
};

enum class LineState : std::uint8_t {
    up,     // bytes can arrive
    gone,   // the device or peer went away; being opened again
    ended,  // a replayed file has no more bytes
};

struct RxReceiver {
    std::unique_ptr<RxRing> ring;
    Line line;
    Wakeup stop;              // asks the reader thread to end
    Wakeup room;              // tells a reader waiting on a full ring that half of it is free
    Wakeup* ready = nullptr;  // raised for the loop (see the header's note)
    std::atomic<LineState> state{LineState::up};
    std::atomic<LineReader> line_reader{LineReader::thread};
    std::atomic<bool> stopping{false};  // rx_close asks the reader to end (the stop wakeup also asks for the line)
    // The loop read the line gone or ended and gave it back: it claims it
    // again only once the reader has opened it anew.
    std::atomic<bool> loop_read_failed{false};
    int retry_ms = LINE_RETRY_MS;  // pause between attempts to open a line that went away
    int send_timeout_ms = TNC_SEND_TIMEOUT_MS;
    std::mutex line_lock;  // the reader replacing the line's fd vs. tnc_send_byte
    std::thread reader;
    RxFraming framing = RxFraming::between;  // the reader's alone
    std::int64_t last_read_ms = 0;            // the reader's: monotonic time of its last read
    std::size_t last_read_bytes = 0;          // the reader's: how many bytes it brought
    std::int64_t last_read_wall_ms = 0;       // the wall time of the last read that held a FEND
    bool read_after_gathering = false;        // the next read comes after a gathering pause
    std::int64_t gather_until_ms = -1;        // the loop's, while it reads: no read before this monotonic time
    std::int64_t loop_claims_from_ms = 0;     // the loop's: it asks for the line again from then
    bool device_line = false;  // set at rx_open: a line the loop may read itself
    bool rx_opened = false;

    RxReceiver() = default;
    RxReceiver(const RxReceiver&) = delete;
    RxReceiver& operator=(const RxReceiver&) = delete;
    ~RxReceiver();  // rx_close, then the line is closed
};

// Opens the line named by `device` at `baud` and starts the reader, which
// raises `ready`. False with a plain reason (device and cause) in `error`
// when the line cannot be opened or the reader cannot start.
bool rx_open(RxReceiver& rx, Wakeup& ready, const std::string& device, int baud, std::string& error);
// 0 and the next byte; -1 and byte 0 when empty.
int rx_get_byte(RxReceiver& rx, std::uint8_t& byte);
bool rx_ring_empty(const RxReceiver& rx);
// Takes the bytes waiting up to and including the first `stop` byte, at most
// `capacity` of them, into `out`: the same bytes, in the same order, that
// rx_get_byte would give one at a time. Sets `taken`; true when the last byte
// taken is `stop`.
bool rx_take_until(RxReceiver& rx, std::uint8_t stop, std::uint8_t* out, std::size_t capacity,
                   std::size_t& taken);
// Passes over the bytes waiting up to and including the first `stop` byte;
// true when it was found.
bool rx_skip_until(RxReceiver& rx, std::uint8_t stop);
// How many bytes the loop has taken since the start: the stream index of the next one.
std::uint64_t rx_taken(const RxReceiver& rx);
// The wall time (ms since 1970) at which the byte at stream index `index`, a
// FEND already taken, arrived; forgets the times of the bytes before it.
std::int64_t rx_arrival_ms(RxReceiver& rx, std::uint64_t index);
// The monotonic time of the latest read from the line; 0 before the first.
std::int64_t rx_last_arrival_ms(const RxReceiver& rx);
// Lowers the loop's wakeup before it sleeps; true when the ring is empty, so
// the sleep misses nothing (bytes after this raise the wakeup again).
bool rx_arm_wakeup(RxReceiver& rx);
// Can the loop read this line itself? A device line (tty, TCP, FIFO) that is up.
bool rx_loop_may_read(const RxReceiver& rx);
// Asks the reader for the line; it lets go at its next read (one wake of the
// loop says so). Does nothing when the loop may not read it, asked already, or
// gave back a fast line less than RX_FAST_LINE_HOLD_MS ago.
void rx_claim_line(RxReceiver& rx);
// Does the loop read the line now (the reader let go of it)?
bool rx_loop_reads(const RxReceiver& rx);
// The line's descriptor, to wait on while the loop reads it.
int rx_line_fd(const RxReceiver& rx);
// The loop's read: whatever the kernel holds now, into the ring with its time,
// never waiting. A frame still trickling in at the line speed sets the time
// before which the line is not read again (rx_gather_until_ms), so its bytes
// gather. A line gone or ended is given back to the reader, which says so and
// opens it again; so is a line that runs faster than the loop reads it. True
// when bytes came.
bool rx_read_line(RxReceiver& rx);
// The monotonic time before which the loop lets the line's bytes gather; -1 for none.
std::int64_t rx_gather_until_ms(const RxReceiver& rx);
// Gives the line back to the reader thread (the loop is about to wait
// elsewhere); does nothing when the reader has it.
void rx_hand_line_back(RxReceiver& rx);
// Stops the reader; the line stays open so that tnc_send_byte still works.
// Does nothing before rx_open or a second time.
void rx_close(RxReceiver& rx);
LineState rx_line_state(const RxReceiver& rx);
// Sends one byte to the TNC, waiting at most TNC_SEND_TIMEOUT_MS: 0 when it was
// sent, -1 when it could not be (timeout, line gone, a replayed file).
int tnc_send_byte(RxReceiver& rx, std::uint8_t byte);

}  // namespace talvex
