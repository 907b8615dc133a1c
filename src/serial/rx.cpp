// The receiver: a reader thread moves the line's bytes into the ring; the
// receive loop takes them a frame at a time.
//
// The ring is single-producer, single-consumer over two counts of bytes that
// only grow: the reader writes only into the free span after `written` and
// then publishes the new count with a release store; the loop reads the bytes
// before `written` after an acquire load and gives them back with a release
// store of `taken`, which the reader acquires before it counts the free
// space. A full ring makes the reader wait instead of overwriting what the
// loop has not read yet. The stamps are a second ring of the same kind, with
// one entry for every read that held a FEND (or, for a recording read as fast
// as it goes, one for every frame, with its recorded time).
#include "serial/rx.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <new>
#include <system_error>

#include "platform/host/clock.h"
#include "serial/kiss.h"

namespace talvex {

namespace {

constexpr std::uint64_t RING_MASK = RX_RING_SIZE - 1;
constexpr std::uint64_t STAMP_MASK = RX_STAMP_SLOTS - 1;
static_assert((RX_RING_SIZE & RING_MASK) == 0, "ring indexes wrap by masking");
static_assert((RX_STAMP_SLOTS & STAMP_MASK) == 0, "stamp indexes wrap by masking");
// How often a full ring is looked at again while the loop does not say it took half of it.
constexpr int RING_FULL_WAIT_MS = 10;

// Sleeps on the stop wakeup (-1: until it is raised); true when it was raised.
bool wait_for_stop(const RxReceiver& rx, int timeout_ms) { return wakeup_wait(rx.stop.fd, timeout_ms); }

// After the stop wakeup was raised: lowers it, then says whether the reader
// is to end. Otherwise the loop asked for the line, which the reader hands
// over at the top of its next read. Lowered first, so a stop raised meanwhile
// is seen here or by the next wait.
bool stop_requested(RxReceiver& rx) {
    wakeup_clear(rx.stop);
    return rx.stopping.load(std::memory_order_acquire);
}

// Sleeps until rx_close asks the reader to end.
void wait_until_stopped(RxReceiver& rx) {
    while (!(wait_for_stop(rx, -1) && stop_requested(rx))) {
    }
}

void set_state(RxReceiver& rx, LineState state) {
    rx.state.store(state, std::memory_order_release);
    wakeup_raise(*rx.ready);
}

// The line went away: say so, then try it again every retry_ms until it is
// back (true) or the reader is asked to stop (false).
bool wait_for_line(RxReceiver& rx) {
    set_state(rx, LineState::gone);
    for (;;) {
        if (wait_for_stop(rx, rx.retry_ms) && stop_requested(rx)) return false;
        bool back = false;
        {
            std::lock_guard<std::mutex> hold(rx.line_lock);
            back = line_reopen(rx.line, rx.stop.fd);
        }
        if (back) {
            rx.loop_read_failed.store(false, std::memory_order_release);
            set_state(rx, LineState::up);
            return true;
        }
    }
}

// What one read did to the framing: whether it held a FEND and closed a frame.
struct ReadFraming {
    bool holds_fend = false;
    bool closed_frame = false;
};

// From FEND to FEND with memchr: a read of many frames (a recording read as
// fast as it goes) is looked at a run at a time, not a byte at a time.
ReadFraming follow_framing(RxReceiver& rx, const std::uint8_t* bytes, std::size_t count) {
    ReadFraming seen;
    RxFraming framing = rx.framing;
    const std::uint8_t* at = bytes;
    const std::uint8_t* const end = bytes + count;
    while (at < end) {
        const auto* fend = static_cast<const std::uint8_t*>(std::memchr(at, FEND, static_cast<std::size_t>(end - at)));
        if (fend != at) framing = RxFraming::filling;  // bytes of a frame before the FEND, or to the end
        if (fend == nullptr) break;
        seen.holds_fend = true;
        if (framing == RxFraming::filling) seen.closed_frame = true;
        framing = framing == RxFraming::filling ? RxFraming::between : RxFraming::opened;
        at = fend + 1;
    }
    rx.framing = framing;
    return seen;
}

// A read after a gathering pause brought bytes that trickled in at the line
// speed while nobody read: its FENDs (the first RX_FEND_STAMPS of them) get
// the earliest time each can have come, a byte time for every byte from the
// read before on (a TNC sends a frame's bytes back to back), and never later
// than the read itself.
std::uint64_t stamp_trickled_fends(RxReceiver& rx, std::uint64_t stamp, std::uint64_t written,
                                   const std::uint8_t* bytes, std::size_t count, std::int64_t arrival_ms) {
    RxRing& ring = *rx.ring;
    const std::int64_t baud = rx.line.baud > 0 ? rx.line.baud : 1200;
    const std::uint8_t* at = bytes;
    const std::uint8_t* const end = bytes + count;
    for (int stamped = 0; stamped < RX_FEND_STAMPS && at < end; ++stamped) {
        const auto* fend = static_cast<const std::uint8_t*>(std::memchr(at, FEND, static_cast<std::size_t>(end - at)));
        if (fend == nullptr) break;
        const auto bytes_in = static_cast<std::int64_t>(fend + 1 - bytes);
        const std::int64_t heard = std::min(arrival_ms, rx.last_read_wall_ms + bytes_in * 10000 / baud);
        ring.stamps[stamp++ & STAMP_MASK] = RxStamp{written + static_cast<std::uint64_t>(fend + 1 - bytes), heard};
        at = fend + 1;
    }
    return stamp;
}

// The times of a read: one for each frame when the line gave their recorded
// times, else, when it held a FEND, one for each FEND that trickled in and one
// for the whole read (the FENDs that came at once, and any past RX_FEND_STAMPS).
void publish_stamps(RxReceiver& rx, std::uint64_t written, std::size_t count, std::int64_t arrival_ms,
                    bool holds_fend) {
    RxRing& ring = *rx.ring;
    std::uint64_t stamp = ring.stamps_written.load(std::memory_order_relaxed);
    const Line& line = rx.line;
    for (std::size_t i = 0; i < line.frame_time_count; ++i)
        ring.stamps[stamp++ & STAMP_MASK] = RxStamp{written + line.frame_times[i].end, line.frame_times[i].wall_ms};
    if (line.frame_time_count == 0 && holds_fend) {
        if (rx.read_after_gathering)
            stamp = stamp_trickled_fends(rx, stamp, written, ring.data + (written & RING_MASK), count, arrival_ms);
        ring.stamps[stamp++ & STAMP_MASK] = RxStamp{written + count, arrival_ms};
    }
    ring.stamps_written.store(stamp, std::memory_order_release);
    rx.last_read_wall_ms = arrival_ms;
}

// Publishes `count` bytes just read at `written`: their time when they hold a
// FEND, then the bytes themselves, then the loop's wakeup when it is wanted.
// What a read did to the framing. A read whose frames the line told apart
// (a recording read as fast as it goes) closed them all: only the bytes after
// the last one are looked at.
ReadFraming framing_of_read(RxReceiver& rx, const std::uint8_t* bytes, std::size_t count) {
    const std::size_t frames = rx.line.frame_time_count;
    if (frames == 0) return follow_framing(rx, bytes, count);
    const std::size_t last_end = rx.line.frame_times[frames - 1].end;
    rx.framing = RxFraming::between;
    follow_framing(rx, bytes + last_end, count - last_end);
    return ReadFraming{true, true};
}

void publish_read(RxReceiver& rx, std::uint64_t written, std::size_t count, std::int64_t arrival_ms,
                  bool wake_loop) {
    RxRing& ring = *rx.ring;
    const ReadFraming seen = framing_of_read(rx, ring.data + (written & RING_MASK), count);
    const std::uint64_t end = written + count;
    publish_stamps(rx, written, count, arrival_ms, seen.holds_fend);
    ring.last_arrival_ms.store(clock_source_monotonic_ms(), std::memory_order_release);
    ring.written.store(end, std::memory_order_release);
    const std::uint64_t waiting = end - ring.taken.load(std::memory_order_acquire);
    if (wake_loop && (seen.closed_frame || waiting > RX_RING_SIZE / 2)) wakeup_raise(*rx.ready);
}

// Whether to pause and let a trickling frame's bytes gather.
// Not between frames, and
// none when the read brought more than the line speed could have since the
// last one, or came right after a large one: then the bytes come faster (a
// pty, a backlog, a burst) and are taken at once. None either when the read
// filled all the room it had (`room`): the line held more, and a nearly full
// ring is no trickle.
bool wants_gather_pause(RxReceiver& rx, std::size_t count, std::size_t room) {
    const std::int64_t now = clock_source_monotonic_ms();
    const std::int64_t since = now - rx.last_read_ms;
    const bool after_large_read = rx.last_read_bytes >= 4 * static_cast<std::size_t>(RX_GATHER_BYTES);
    rx.last_read_ms = now;
    rx.last_read_bytes = count;
    if (rx.framing == RxFraming::between || after_large_read || count == room) return false;
    const std::int64_t baud = rx.line.baud > 0 ? rx.line.baud : 1200;
    const std::int64_t at_line_speed = since * baud / 10000;  // bytes in `since` ms
    if (static_cast<std::int64_t>(count) > 2 * at_line_speed + 2) return false;
    return true;
}

// RX_GATHER_BYTES byte times at the line speed, at most RX_GATHER_MAX_MS.
int gather_pause_ms_for(const RxReceiver& rx) {
    const std::int64_t baud = rx.line.baud > 0 ? rx.line.baud : 1200;
    return static_cast<int>(std::min<std::int64_t>(RX_GATHER_MAX_MS, RX_GATHER_BYTES * 10 * 1000 / baud));
}

// The ring (or the stamp ring) is full: the loop is woken to work it off, and
// it says when it has taken half of the ring (offer_room). The flag is set
// before the loop is woken, so the loop cannot miss it; RING_FULL_WAIT_MS
// covers a word that crossed the loop's look at it.
LineRead wait_for_room(RxReceiver& rx) {
    RxRing& ring = *rx.ring;
    ring.reader_waits_for_room.store(true);
    wakeup_raise(*rx.ready);
    const int woke = wakeup_wait_either(rx.stop.fd, rx.room.fd, RING_FULL_WAIT_MS);
    ring.reader_waits_for_room.store(false, std::memory_order_relaxed);
    wakeup_clear(rx.room);
    return woke == 1 ? LineRead::stopped : LineRead::timeout;
}

// The free span after `written` that one read may fill: 0 when the ring, or
// the stamp ring, has no room (a read may stamp LINE_FRAME_TIMES frames).
std::size_t free_span(const RxRing& ring, std::uint64_t written) {
    const std::uint64_t room = RX_RING_SIZE - (written - ring.taken.load(std::memory_order_acquire));
    const std::uint64_t stamp_room =
        RX_STAMP_SLOTS - (ring.stamps_written.load(std::memory_order_relaxed) -
                          ring.stamps_taken.load(std::memory_order_acquire));
    if (room == 0 || stamp_room <= LINE_FRAME_TIMES) return 0;
    return static_cast<std::size_t>(std::min(room, RX_RING_SIZE - (written & RING_MASK)));
}

// Whether to let the bytes of the frame just read in part gather before the
// next read: a trickle at the line speed, and nothing more waits in the kernel
// (bytes already there come faster than the line speed).
bool gather_after_read(RxReceiver& rx, std::size_t count, std::size_t span) {
    return wants_gather_pause(rx, count, span) && line_pending_bytes(rx.line) == 0;
}

// The reader's way bytes reach the ring: one read from the line into the free
// span after `written`. A ring (or a stamp ring) without room waits a little instead.
LineRead fill_ring(RxReceiver& rx) {
    RxRing& ring = *rx.ring;
    const std::uint64_t written = ring.written.load(std::memory_order_relaxed);
    const std::size_t span = free_span(ring, written);
    if (span == 0) return wait_for_room(rx);
    std::size_t count = 0;
    std::int64_t arrival_ms = 0;
    const LineRead result =
        line_read(rx.line, ring.data + (written & RING_MASK), span, count, arrival_ms, rx.stop.fd, -1);
    if (result != LineRead::data) return result;
    publish_read(rx, written, count, arrival_ms, true);
    rx.read_after_gathering = false;
    if (!gather_after_read(rx, count, span)) return result;
    if (wait_for_stop(rx, gather_pause_ms_for(rx))) return LineRead::stopped;
    // Bytes that came during the pause are timed by the line speed; with none,
    // the next ones are heard as they come.
    rx.read_after_gathering = line_pending_bytes(rx.line) > 0;
    return result;
}

// The loop asked for the line: the reader lets go of it, says so, and sleeps
// until it is given back (true) or the reader is to end (false). A loop that
// gave it back and asked for it again before the reader woke is answered
// again: it reads only once the reader said so.
bool lend_line_to_loop(RxReceiver& rx) {
    for (;;) {
        LineReader asked = LineReader::handing_to_loop;
        if (rx.line_reader.compare_exchange_strong(asked, LineReader::loop, std::memory_order_acq_rel))
            wakeup_raise(*rx.ready);
        else if (asked == LineReader::thread)
            return true;
        wait_for_stop(rx, -1);
        if (stop_requested(rx)) return false;
    }
}

void reader_main(RxReceiver& rx) {
    for (;;) {
        if (rx.line_reader.load(std::memory_order_acquire) == LineReader::handing_to_loop && !lend_line_to_loop(rx))
            return;
        switch (fill_ring(rx)) {
            case LineRead::data:
            case LineRead::timeout: break;
            case LineRead::stopped:
                if (stop_requested(rx)) return;
                break;  // the loop asks for the line
            case LineRead::gone:
                if (!wait_for_line(rx)) return;
                break;
            case LineRead::ended:
                set_state(rx, LineState::ended);
                wait_until_stopped(rx);
                return;
        }
    }
}

// A line the loop can read as the reader does: a descriptor polled and read.
bool is_device_line(const Line& line) {
    switch (line.kind) {
        case LineKind::tty:
        case LineKind::tcp:
        case LineKind::stream: return line.fd >= 0;
        case LineKind::file:
        case LineKind::pcap: return false;
    }
    return false;
}

// The reader starts with the end signals blocked, so they always reach the
// program's own thread, which waits for them (also in the shell's waitpid).
bool start_reader(RxReceiver& rx, std::string& error) {
    sigset_t end_signals, previous;
    sigemptyset(&end_signals);
    for (int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&end_signals, number);
    pthread_sigmask(SIG_BLOCK, &end_signals, &previous);
    bool started = true;
    try {
        rx.reader = std::thread(reader_main, std::ref(rx));
    } catch (const std::system_error& failure) {
        error = "impossibile avviare la lettura di " + rx.line.device + ": " + failure.what();
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

// After the loop took bytes up to `taken`: a reader waiting on a full ring is
// told once half of it is free. One relaxed load when nobody waits.
void offer_room(RxReceiver& rx, RxRing& ring, std::uint64_t taken) {
    if (!ring.reader_waits_for_room.load(std::memory_order_relaxed)) return;
    if (ring.written.load(std::memory_order_acquire) - taken > RX_RING_SIZE / 2) return;
    if (ring.reader_waits_for_room.exchange(false)) wakeup_raise(rx.room);
}

}  // namespace

// The data and the stamps fill one 2 MiB huge page; the counts after them
// stay on an ordinary page of the next one, so only what is used is resident.
void* RxRing::operator new(std::size_t size) {
    constexpr std::size_t HUGE_PAGE = std::size_t(1) << 21;
    const std::size_t rounded = (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* ring = std::aligned_alloc(HUGE_PAGE, rounded);
    if (ring == nullptr) throw std::bad_alloc();
    madvise(ring, HUGE_PAGE, MADV_HUGEPAGE);  // a hint: without huge pages it is ordinary memory
    return ring;
}

void RxRing::operator delete(void* ring) { std::free(ring); }

RxReceiver::~RxReceiver() { rx_close(*this); }

bool rx_open(RxReceiver& rx, Wakeup& ready, const std::string& device, int baud, std::string& error) {
    if (rx.rx_opened) return true;
    if (!line_open(rx.line, device, baud, error)) return false;
    // Not value-initialised: a megabyte of zeros nobody reads.
    rx.ring.reset(new RxRing);
    rx.ready = &ready;
    rx.state.store(LineState::up, std::memory_order_relaxed);
    rx.framing = RxFraming::between;
    rx.device_line = is_device_line(rx.line);
    if (!start_reader(rx, error)) {
        line_close(rx.line);
        return false;
    }
    rx.rx_opened = true;
    return true;
}

int rx_get_byte(RxReceiver& rx, std::uint8_t& byte) {
    byte = 0;
    if (!rx.ring) return -1;
    RxRing& ring = *rx.ring;
    const std::uint64_t taken = ring.taken.load(std::memory_order_relaxed);
    if (taken == ring.written.load(std::memory_order_acquire)) return -1;
    byte = ring.data[taken & RING_MASK];
    ring.taken.store(taken + 1, std::memory_order_release);
    offer_room(rx, ring, taken + 1);
    return 0;
}

bool rx_take_until(RxReceiver& rx, std::uint8_t stop, std::uint8_t* out, std::size_t capacity,
                   std::size_t& taken) {
    taken = 0;
    if (!rx.ring) return false;
    RxRing& ring = *rx.ring;
    std::uint64_t next = ring.taken.load(std::memory_order_relaxed);
    const std::uint64_t written = ring.written.load(std::memory_order_acquire);
    bool found = false;
    // At most two spans: up to the end of the ring, then from its start.
    while (next != written && taken < capacity && !found) {
        const std::uint64_t index = next & RING_MASK;
        std::size_t span = static_cast<std::size_t>(std::min<std::uint64_t>(written - next, RX_RING_SIZE - index));
        span = std::min(span, capacity - taken);
        const void* hit = std::memchr(ring.data + index, stop, span);
        if (hit != nullptr) {
            span = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - (ring.data + index)) + 1;
            found = true;
        }
        if (out != nullptr) std::memcpy(out + taken, ring.data + index, span);
        taken += span;
        next += span;
    }
    ring.taken.store(next, std::memory_order_release);
    offer_room(rx, ring, next);
    return found;
}

bool rx_skip_until(RxReceiver& rx, std::uint8_t stop) {
    // Frames back to back: the next byte is most often the one looked for.
    if (rx.ring) {
        RxRing& ring = *rx.ring;
        const std::uint64_t taken = ring.taken.load(std::memory_order_relaxed);
        if (taken != ring.written.load(std::memory_order_acquire) && ring.data[taken & RING_MASK] == stop) {
            ring.taken.store(taken + 1, std::memory_order_release);
            offer_room(rx, ring, taken + 1);
            return true;
        }
    }
    std::size_t passed_over = 0;
    return rx_take_until(rx, stop, nullptr, SIZE_MAX, passed_over);
}

bool rx_ring_empty(const RxReceiver& rx) {
    if (!rx.ring) return true;
    return rx.ring->taken.load(std::memory_order_relaxed) == rx.ring->written.load(std::memory_order_acquire);
}

std::uint64_t rx_taken(const RxReceiver& rx) {
    return rx.ring ? rx.ring->taken.load(std::memory_order_relaxed) : 0;
}

std::int64_t rx_arrival_ms(RxReceiver& rx, std::uint64_t index) {
    if (!rx.ring) return clock_source_wall_ms();
    RxRing& ring = *rx.ring;
    std::uint64_t stamp = ring.stamps_taken.load(std::memory_order_relaxed);
    const std::uint64_t written = ring.stamps_written.load(std::memory_order_acquire);
    while (stamp != written && ring.stamps[stamp & STAMP_MASK].end <= index) ++stamp;
    ring.stamps_taken.store(stamp, std::memory_order_release);
    // Every read that held a FEND has its stamp, so only a byte that was no
    // FEND finds none; it is taken as heard now.
    return stamp != written ? ring.stamps[stamp & STAMP_MASK].wall_ms : clock_source_wall_ms();
}

std::int64_t rx_last_arrival_ms(const RxReceiver& rx) {
    return rx.ring ? rx.ring->last_arrival_ms.load(std::memory_order_acquire) : 0;
}

bool rx_arm_wakeup(RxReceiver& rx) {
    if (rx.ready != nullptr) wakeup_clear(*rx.ready);
    return rx_ring_empty(rx);
}

void rx_close(RxReceiver& rx) {
    if (!rx.rx_opened) return;
    if (rx.reader.joinable()) {
        rx.stopping.store(true, std::memory_order_release);
        wakeup_raise(rx.stop);
        rx.reader.join();
        wakeup_clear(rx.stop);
        rx.stopping.store(false, std::memory_order_relaxed);
    }
    rx.line_reader.store(LineReader::thread, std::memory_order_relaxed);
    rx.gather_until_ms = -1;
    rx.rx_opened = false;
}

bool rx_loop_may_read(const RxReceiver& rx) {
    return rx.rx_opened && rx.device_line && !rx.loop_read_failed.load(std::memory_order_acquire) &&
           rx.state.load(std::memory_order_acquire) == LineState::up;
}

void rx_claim_line(RxReceiver& rx) {
    if (!rx_loop_may_read(rx) || clock_source_monotonic_ms() < rx.loop_claims_from_ms) return;
    LineReader idle = LineReader::thread;
    if (rx.line_reader.compare_exchange_strong(idle, LineReader::handing_to_loop, std::memory_order_acq_rel))
        wakeup_raise(rx.stop);  // out of its wait on the line, to the top of its next read
}

bool rx_loop_reads(const RxReceiver& rx) {
    return rx.line_reader.load(std::memory_order_acquire) == LineReader::loop;
}

int rx_line_fd(const RxReceiver& rx) { return rx.line.fd; }

bool rx_read_line(RxReceiver& rx) {
    rx.gather_until_ms = -1;
    if (!rx_loop_reads(rx)) return false;
    RxRing& ring = *rx.ring;
    const std::uint64_t written = ring.written.load(std::memory_order_relaxed);
    const std::size_t span = free_span(ring, written);
    if (span == 0) return false;  // the loop takes what waits first
    std::size_t count = 0;
    std::int64_t arrival_ms = 0;
    switch (line_read(rx.line, ring.data + (written & RING_MASK), span, count, arrival_ms, -1, 0)) {
        case LineRead::data: break;
        case LineRead::timeout:
        case LineRead::stopped:
            rx.read_after_gathering = false;  // nothing came in the pause: the next bytes are heard as they come
            return false;
        case LineRead::gone:
        case LineRead::ended:
            // The reader reads it again, says it is gone and opens it anew.
            rx.loop_read_failed.store(true, std::memory_order_release);
            rx_hand_line_back(rx);
            return false;
    }
    publish_read(rx, written, count, arrival_ms, false);
    rx.read_after_gathering = false;
    // A fast line shows in one read: kilobytes at once, or more already
    // waiting in the kernel (a burst caught at its first bytes).
    if (count >= RX_FAST_READ_BYTES || line_pending_bytes(rx.line) > 0) {
        rx_hand_line_back(rx);
        rx.loop_claims_from_ms = clock_source_monotonic_ms() + RX_FAST_LINE_HOLD_MS;
    } else if (wants_gather_pause(rx, count, span)) {
        rx.gather_until_ms = clock_source_monotonic_ms() + gather_pause_ms_for(rx);
        rx.read_after_gathering = true;
    }
    return true;
}

std::int64_t rx_gather_until_ms(const RxReceiver& rx) { return rx.gather_until_ms; }

void rx_hand_line_back(RxReceiver& rx) {
    rx.gather_until_ms = -1;
    if (rx.line_reader.exchange(LineReader::thread, std::memory_order_acq_rel) == LineReader::thread) return;
    wakeup_raise(rx.stop);
}

LineState rx_line_state(const RxReceiver& rx) { return rx.state.load(std::memory_order_acquire); }

int tnc_send_byte(RxReceiver& rx, std::uint8_t byte) {
    // While the reader runs it may be opening the line again (a TCP connect
    // takes at most a few seconds); after rx_close nothing else holds the line.
    std::lock_guard<std::mutex> hold(rx.line_lock);
    return line_send(rx.line, &byte, 1, rx.send_timeout_ms) ? 0 : -1;
}

}  // namespace talvex
