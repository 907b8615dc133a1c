// The receiver: the receive ring and the reader thread that fills it from the
// line, with the three operations the program uses (rx_open, rx_get_byte,
// rx_close), and tnc_send_byte.
//
// The reader thread is the ring's only writer and the receive loop its only
// reader; each side advances its own atomic position. Unlike a UART's ring it
// never overwrites unread bytes: when the ring is full the reader stops
// reading the line (the TNC's bytes wait in the kernel) until there is room.
// When the line goes away the reader says so and opens it again when it comes
// back; a replayed file that ends just leaves the ring quiet.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dos/host.h"
#include "platform/dos/wakeup.h"
#include "platform/line/line.h"

namespace talvex {

// Large enough for more than ten minutes of a 9600-baud channel (960 bytes a
// second) while the program does not read: a shell session, an exit prompt.
constexpr std::uint32_t RX_RING_SIZE = 1u << 20;
// How long tnc_send_byte waits for the line to take a byte.
constexpr int TNC_SEND_TIMEOUT_MS = 3000;
// How often a line that went away is tried again.
constexpr int LINE_RETRY_MS = 1000;

struct RxRing {
    std::uint8_t data[RX_RING_SIZE];
    std::atomic<std::uint32_t> write_pos{0};  // advanced by the reader thread only
    std::atomic<std::uint32_t> read_pos{0};   // advanced by the receive loop only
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
    Wakeup* ready = nullptr;  // raised when bytes wait in the ring
    std::atomic<LineState> state{LineState::up};
    int retry_ms = LINE_RETRY_MS;  // pause between attempts to open a line that went away
    int send_timeout_ms = TNC_SEND_TIMEOUT_MS;
    std::mutex line_lock;  // the reader replacing the line's fd vs. tnc_send_byte
    std::thread reader;    // none for a scripted line
    bool rx_opened = false;

    RxReceiver() = default;
    RxReceiver(const RxReceiver&) = delete;
    RxReceiver& operator=(const RxReceiver&) = delete;
    ~RxReceiver();  // rx_close, then the line is closed
};

// Opens the line named by `device` at `baud` and starts the reader. False with
// a plain reason (device and cause) in `error` when the line cannot be opened.
bool rx_open(RxReceiver& rx, Host& host, const std::string& device, int baud, std::string& error);
// The same over the host's script (program tests); no thread.
void rx_open_scripted(RxReceiver& rx, Host& host);
// 0 and the next byte, advancing the read position; -1 and byte 0 when empty.
int rx_get_byte(RxReceiver& rx, std::uint8_t& byte);
bool rx_ring_empty(const RxReceiver& rx);
// Takes the bytes waiting in the ring up to and including the first `stop`
// byte, at most `capacity` of them, into `out`: the same bytes, in the same
// order, that rx_get_byte would give one at a time. Sets `taken`; true when
// the last byte taken is `stop`.
bool rx_take_until(RxReceiver& rx, std::uint8_t stop, std::uint8_t* out, std::size_t capacity,
                   std::size_t& taken);
// Scripted lines: moves the script's waiting bytes into the ring (nothing to do
// when a reader thread runs).
void rx_pump(RxReceiver& rx);
// Stops the reader; the line stays open so that tnc_send_byte still works.
// Does nothing before rx_open or a second time.
void rx_close(RxReceiver& rx);
LineState rx_line_state(const RxReceiver& rx);
// Sends one byte to the TNC, waiting at most TNC_SEND_TIMEOUT_MS: 0 when it was
// sent, -1 when it could not be (timeout, line gone, a replayed file).
int tnc_send_byte(RxReceiver& rx, std::uint8_t byte);

}  // namespace talvex
