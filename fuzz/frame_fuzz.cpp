// Fuzz target: the frame stages without the loop around them, fast enough to
// cover the decoders and the link table deeply.
//
// The input is cut at every FEND into the bodies of frames (the bytes the
// receiver finds between an opening and a closing FEND, still escaped); each
// body is unescaped into a FrameBuffer by the receiver's unescaper, from a
// ring it runs around (and checked against the same bytes unescaped from a
// plain buffer), then decoded,
// applied to one link table that lives for the whole input, drawn (link row
// and packet line), and the record of an evicted link formatted for the log.
// Between frames the time moves on by an amount picked by the body's first
// byte, so links also expire and the oldest-link choice meets every ordering.
// A body longer than the buffer is dropped, as the receiver drops it.
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "support/script.h"
#include "ax25/ax25.h"
#include "console/main_screen.h"
#include "links/link_table.h"
#include "log/link_log.h"
#include "platform/console/text_screen.h"
#include "platform/host/clock.h"
#include "serial/frame_buffer.h"
#include "serial/kiss.h"

namespace {

using namespace talvex;

// How many times the ring has turned before a body is laid in it: the
// receiver's indices count every byte since the start.
constexpr std::uint64_t RING_TURNS = std::uint64_t(1) << 30;
// Time moves after a frame, by the low two bits of its first byte.
constexpr std::int64_t ADVANCES_MS[] = {0, 1500, 61 * 1000, (LINK_TIMEOUT_MINUTES + 1) * 60 * 1000};

struct Stage {
    FrameBuffer frame{};
    DecodedFrame decoded{};
    Mod128Pairs mod128{};  // SABMEs in the input make later frames of their pair modulo 128
    LinkTable links{};
    TextScreen screen{};
    Clock clock{};
    std::uint8_t current_slot = 0;
};

// The body between two FENDs unescaped into the buffer as the receiver does
// it: FEND, the plain bytes, FEND at `length`. False when it does not fit.
// The body lies in a ring of its own (the smallest power of two that holds
// it) from a place its last byte picks, so that most bodies run past the
// ring's end and on from its start as frames do where the receive ring
// turns, and the receiver's unescaper takes it from there; a plain buffer of
// the same bytes must give the same frame.
bool load_body(FrameBuffer& frame, const std::uint8_t* body, std::size_t size)
{
    constexpr std::size_t ROOM = FRAME_BUFFER_SIZE - 2;
    std::size_t length = 0;
    if (size != 0) {
        const std::size_t ring_size = std::bit_ceil(size);
        std::vector<std::uint8_t> ring(ring_size);  // exactly its size: a read past it is caught
        const std::uint64_t start = RING_TURNS * ring_size + body[size - 1] % ring_size;
        for (std::size_t i = 0; i < size; ++i) ring[(start + i) & (ring_size - 1)] = body[i];
        length = kiss_unescape(ring.data(), ring_size, start, size, frame.data + 1, ROOM);
        std::uint8_t plain[ROOM];
        if (kiss_unescape_bytes(body, size, plain, ROOM) != length) __builtin_trap();
        // A frame too long for the buffer is dropped: what was copied of it is no frame.
        if (length <= ROOM && std::memcmp(plain, frame.data + 1, length) != 0) __builtin_trap();
    }
    if (length > ROOM) return false;
    frame.data[0] = FEND;
    frame.length = static_cast<std::int16_t>(length + 1);
    frame.data[frame.length] = FEND;
    return true;
}

void run_frame(Stage& s, const std::uint8_t* body, std::size_t size)
{
    if (!load_body(s.frame, body, size)) return;
    if (s.frame.length < 0 || s.frame.length >= FRAME_BUFFER_SIZE) __builtin_trap();
    if (decode_frame(s.frame.data, s.frame.length, s.decoded, &s.mod128) != DecodeResult::decoded) {
        if (s.decoded.digipeaters) __builtin_trap();  // a dropped frame keeps no chain
        return;
    }
    mod128_follow(s.mod128, s.decoded);
    if (s.decoded.ns > 127 || s.decoded.nr > 127) __builtin_trap();
    const Now now = clock_now(s.clock);
    LinkChanges changes;
    apply_frame_to_links(s.links, s.decoded, s.current_slot, now, changes);
    if (s.links.link_count > LINK_SLOTS || s.current_slot > LINK_SLOTS) __builtin_trap();
    if (changes.evicted) {
        const std::string line = format_link_record(changes.evicted_record);
        for (char c : line)
            if (c != '\n' && (c < 0x20 || c > 0x7E)) __builtin_trap();  // the log stays plain text
    }
    if (s.links.link_count != 0 && s.current_slot < LINK_SLOTS) draw_link_row(s.screen, s.links, s.current_slot);
    print_packet_line(s.screen, s.decoded);
}

void pass_time(Stage& s, std::uint8_t pick)
{
    const std::int64_t ms = ADVANCES_MS[pick & 0x03];
    if (ms == 0) return;
    clock_advance(s.clock, ms);
    const ExpiredLinks expired = expire_links(s.links, clock_now(s.clock).time);
    for (int i = 0; i < expired.count; ++i) draw_link_row(s.screen, s.links, expired.slots[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto s = std::make_unique<Stage>();
    clock_set(s->clock, 2024, 12, 31, 23, 50, 0);
    screen_init(s->screen);
    draw_main_frame(s->screen);
    init_link_table(s->links);

    std::size_t start = 0;
    for (std::size_t at = 0; at <= size; ++at) {
        if (at < size && data[at] != FEND) continue;
        run_frame(*s, data + start, at - start);
        if (at > start) pass_time(*s, data[start]);
        start = at + 1;
    }
    return 0;
}
