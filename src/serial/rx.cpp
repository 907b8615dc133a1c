// The receiver: a reader thread moves the line's bytes into the ring; the
// receive loop takes them one at a time.
//
// The ring is single-producer, single-consumer. The reader writes only into
// the free span after write_pos and then publishes the new write_pos with a
// release store; rx_get_byte reads data[read_pos] after an acquire load of
// write_pos and gives the slot back with a release store of read_pos, which
// the reader acquires before it counts the free space. One slot always stays
// empty, so equal positions mean an empty ring, and a full ring makes the
// reader wait instead of overwriting what the loop has not read yet.
#include "serial/rx.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace talvex {

namespace {

constexpr std::uint32_t RING_MASK = RX_RING_SIZE - 1;
static_assert((RX_RING_SIZE & RING_MASK) == 0, "the ring positions wrap by masking");
// How often a full ring is looked at again while the loop does not read it.
constexpr int RING_FULL_WAIT_MS = 10;

// Sleeps on the stop wakeup (-1: until it is raised); true when it was raised.
bool wait_for_stop(const RxReceiver& rx, int timeout_ms) { return wakeup_wait(rx.stop.fd, timeout_ms); }

void set_state(RxReceiver& rx, LineState state) {
    rx.state.store(state, std::memory_order_release);
    wakeup_raise(*rx.ready);
}

// Bytes the reader may write without reaching unread ones: one slot stays empty.
std::uint32_t ring_free(const RxRing& ring, std::uint32_t write_pos) {
    const std::uint32_t read_pos = ring.read_pos.load(std::memory_order_acquire);
    return (read_pos - write_pos - 1) & RING_MASK;
}

// The line went away: say so, then try it again every retry_ms until it is
// back (true) or the reader is asked to stop (false).
bool wait_for_line(RxReceiver& rx) {
    set_state(rx, LineState::gone);
    for (;;) {
        if (wait_for_stop(rx, rx.retry_ms)) return false;
        bool back = false;
        {
            std::lock_guard<std::mutex> hold(rx.line_lock);
            back = line_reopen(rx.line, rx.stop.fd);
        }
        if (back) {
            set_state(rx, LineState::up);
            return true;
        }
    }
}

// Reads the line straight into the ring's free span after write_pos.
void reader_main(RxReceiver& rx) {
    RxRing& ring = *rx.ring;
    for (;;) {
        const std::uint32_t write_pos = ring.write_pos.load(std::memory_order_relaxed);
        const std::uint32_t room = ring_free(ring, write_pos);
        if (room == 0) {
            if (wait_for_stop(rx, RING_FULL_WAIT_MS)) return;
            continue;
        }
        const std::uint32_t span = std::min(room, RX_RING_SIZE - write_pos);
        std::size_t count = 0;
        switch (line_read(rx.line, ring.data + write_pos, span, count, rx.stop.fd, -1)) {
            case LineRead::data:
                ring.write_pos.store((write_pos + std::uint32_t(count)) & RING_MASK,
                                     std::memory_order_release);
                wakeup_raise(*rx.ready);
                break;
            case LineRead::timeout: break;
            case LineRead::stopped: return;
            case LineRead::gone:
                if (!wait_for_line(rx)) return;
                break;
            case LineRead::ended:
                set_state(rx, LineState::ended);
                wait_for_stop(rx, -1);
                return;
        }
    }
}

void start_ring(RxReceiver& rx, Host& host) {
    // Not value-initialised: a megabyte of zeros nobody reads.
    rx.ring.reset(new RxRing);
    rx.ready = &host.line_ready;
    rx.state.store(LineState::up, std::memory_order_relaxed);
    rx.rx_opened = true;
}

}  // namespace

RxReceiver::~RxReceiver() { rx_close(*this); }

bool rx_open(RxReceiver& rx, Host& host, const std::string& device, int baud, std::string& error) {
    if (rx.rx_opened) return true;
    if (!line_open(rx.line, device, baud, error)) return false;
    start_ring(rx, host);
    // The reader starts with the end signals blocked, so they always reach the
    // program's own thread, which waits for them (also in the shell's waitpid).
    sigset_t end_signals, previous;
    sigemptyset(&end_signals);
    for (int number : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&end_signals, number);
    pthread_sigmask(SIG_BLOCK, &end_signals, &previous);
    rx.reader = std::thread(reader_main, std::ref(rx));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return true;
}

void rx_open_scripted(RxReceiver& rx, Host& host) {
    if (rx.rx_opened) return;
    line_open_scripted(rx.line, host);
    start_ring(rx, host);
}

int rx_get_byte(RxReceiver& rx, std::uint8_t& byte) {
    byte = 0;
    if (!rx.ring) return -1;
    RxRing& ring = *rx.ring;
    const std::uint32_t read_pos = ring.read_pos.load(std::memory_order_relaxed);
    if (read_pos == ring.write_pos.load(std::memory_order_acquire)) return -1;
    byte = ring.data[read_pos];
    ring.read_pos.store((read_pos + 1) & RING_MASK, std::memory_order_release);
    return 0;
}

bool rx_take_until(RxReceiver& rx, std::uint8_t stop, std::uint8_t* out, std::size_t capacity,
                   std::size_t& taken) {
    taken = 0;
    if (!rx.ring) return false;
    RxRing& ring = *rx.ring;
    std::uint32_t read_pos = ring.read_pos.load(std::memory_order_relaxed);
    const std::uint32_t write_pos = ring.write_pos.load(std::memory_order_acquire);
    bool found = false;
    // At most two spans: up to the end of the ring, then from its start.
    while (read_pos != write_pos && taken < capacity && !found) {
        const std::uint32_t end = write_pos > read_pos ? write_pos : RX_RING_SIZE;
        std::size_t span = std::min<std::size_t>(end - read_pos, capacity - taken);
        const void* hit = std::memchr(ring.data + read_pos, stop, span);
        if (hit != nullptr) {
            span = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - (ring.data + read_pos)) + 1;
            found = true;
        }
        std::memcpy(out + taken, ring.data + read_pos, span);
        taken += span;
        read_pos = static_cast<std::uint32_t>((read_pos + span) & RING_MASK);
    }
    ring.read_pos.store(read_pos, std::memory_order_release);
    return found;
}

bool rx_ring_empty(const RxReceiver& rx) {
    if (!rx.ring) return true;
    return rx.ring->read_pos.load(std::memory_order_relaxed) ==
           rx.ring->write_pos.load(std::memory_order_acquire);
}

void rx_pump(RxReceiver& rx) {
    if (!rx.ring || rx.reader.joinable() || rx.line.kind != LineKind::scripted) return;
    RxRing& ring = *rx.ring;
    for (;;) {
        const std::uint32_t write_pos = ring.write_pos.load(std::memory_order_relaxed);
        const std::uint32_t room = ring_free(ring, write_pos);
        if (room == 0) return;
        const std::uint32_t span = std::min(room, RX_RING_SIZE - write_pos);
        std::size_t count = 0;
        if (line_read(rx.line, ring.data + write_pos, span, count, -1, 0) != LineRead::data) return;
        ring.write_pos.store((write_pos + std::uint32_t(count)) & RING_MASK, std::memory_order_release);
    }
}

void rx_close(RxReceiver& rx) {
    if (!rx.rx_opened) return;
    if (rx.reader.joinable()) {
        wakeup_raise(rx.stop);
        rx.reader.join();
        wakeup_clear(rx.stop);
    }
    rx.rx_opened = false;
}

LineState rx_line_state(const RxReceiver& rx) { return rx.state.load(std::memory_order_acquire); }

int tnc_send_byte(RxReceiver& rx, std::uint8_t byte) {
    // While the reader runs it may be opening the line again (a TCP connect
    // takes at most a few seconds); after rx_close nothing else holds the line.
    std::lock_guard<std::mutex> hold(rx.line_lock);
    return line_send(rx.line, &byte, 1, rx.send_timeout_ms) ? 0 : -1;
}

}  // namespace talvex
