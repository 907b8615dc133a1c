#include "links/link_quality.h"

#include <cstring>

namespace talvex {
namespace {

constexpr int FIRST_AX25_INDEX = 2;
constexpr std::uint8_t EXTENSION_BIT = 0x01;
constexpr std::uint8_t COMMAND_BIT = 0x80;
constexpr std::uint8_t POLL_BIT_MODULO_8 = 0x10;
constexpr std::uint8_t POLL_BIT_MODULO_128 = 0x01;  // in the second control byte
constexpr std::uint8_t NO_NS = 0xFF;
constexpr std::int64_t MS_PER_MINUTE = 60000;
constexpr std::int64_t LEAST_ACTIVE_MS = 1000;

struct SupervisoryCount {
    const char* type;
    std::uint64_t QualityCounts::*count;
};
constexpr SupervisoryCount SUPERVISORY[] = {
    {" REJ", &QualityCounts::rej}, {"SREJ", &QualityCounts::srej}, {" RNR", &QualityCounts::rnr}};

// The control byte: past the KISS command, any zero bytes and the addresses
// (seven bytes each, up to the one with the extension bit); -1 when it is not in the frame.
int control_at(const std::uint8_t* data, int length) {
    int at = FIRST_AX25_INDEX;
    while (at < length && data[at] == 0) ++at;
    for (; at + ADDRESS_BYTES <= length; at += ADDRESS_BYTES)
        if ((data[at + ADDRESS_BYTES - 1] & EXTENSION_BIT) != 0) return at + ADDRESS_BYTES < length ? at + ADDRESS_BYTES : -1;
    return -1;
}

// A command with the P bit set (a frame of AX.25 version 1, which marks no
// command, counts when its P/F bit is set).
bool is_poll(const DecodedFrame& frame, const std::uint8_t* data, int length) {
    const int control = control_at(data, length);
    if (control < 0) return false;
    const int first = control - 2 * ADDRESS_BYTES;  // the destination's first byte
    const bool destination_c = (data[first + ADDRESS_BYTES - 1] & COMMAND_BIT) != 0;
    const bool source_c = (data[first + 2 * ADDRESS_BYTES - 1] & COMMAND_BIT) != 0;
    if (!destination_c && source_c) return false;  // a response: its bit is the F bit
    const bool two_bytes = frame.kind != 'U' && frame.modulus == MODULO_128;
    if (two_bytes) return control + 1 < length && (data[control + 1] & POLL_BIT_MODULO_128) != 0;
    return (data[control] & POLL_BIT_MODULO_8) != 0;
}

// The information bytes of an I frame: after its PID.
std::uint64_t information_bytes(const DecodedFrame& frame, int length) {
    const int from = frame.position + 1;
    return from < length ? static_cast<std::uint64_t>(length - from) : 0;
}

void sequence_of(QualityWay& way, std::uint8_t ns, std::uint8_t modulus, FrameQuality& did) {
    if (way.last_ns == NO_NS) {
        way.last_ns = ns;
        did.sequence = QualitySequence::in_order;
        return;
    }
    // The moduli are powers of two: a mask takes the place of a division.
    const int ahead = (ns - (way.last_ns + 1)) & (modulus - 1);
    way.last_ns = ns;
    if (ahead == 0) {
        did.sequence = QualitySequence::in_order;
        return;
    }
    // Behind the one expected (within half the numbers): sent again; else ahead: frames were missed.
    const bool behind = ahead >= modulus / 2;
    did.sequence = behind ? QualitySequence::repeat : QualitySequence::gap;
    ++(behind ? way.counts.repeats : way.counts.gaps);
}

bool waits(const QualityWay& way, std::uint8_t ns) { return (way.pending_numbers[ns >> 6 & 1] >> (ns & 63) & 1) != 0; }

void mark_waiting(QualityWay& way, std::uint8_t ns, bool waiting) {
    const std::uint64_t bit = 1ull << (ns & 63);
    std::uint64_t& word = way.pending_numbers[ns >> 6 & 1];
    word = waiting ? word | bit : word & ~bit;
}

// The oldest waiting I frame leaves the queue.
void drop_oldest(QualityWay& way) {
    mark_waiting(way, way.pending[way.pending_first].ns, false);
    way.pending_first = static_cast<std::uint8_t>((way.pending_first + 1) % QUALITY_PENDING);
    --way.pending_count;
}

// An I frame waits for its acknowledgement from when it was first sent: one sent again keeps its place.
void wait_for_ack(QualityWay& way, std::uint8_t ns, std::int64_t heard_ms) {
    if (waits(way, ns)) return;
    if (way.pending_count == QUALITY_PENDING) drop_oldest(way);
    way.pending[(way.pending_first + way.pending_count) % QUALITY_PENDING] = {ns, heard_ms};
    ++way.pending_count;
    mark_waiting(way, ns, true);
}

void note_ack(QualityTotals& totals, QualityCounts& counts, std::uint64_t waited) {
    counts.acks += 1;
    counts.ack_total_ms += waited;
    if (waited > counts.ack_greatest_ms) counts.ack_greatest_ms = waited;
    totals.counts.acks += 1;
    totals.counts.ack_total_ms += waited;
    if (waited > totals.counts.ack_greatest_ms) totals.counts.ack_greatest_ms = waited;
    int bucket = 0;
    while (bucket < QUALITY_ACK_BUCKETS && waited > QUALITY_ACK_BOUNDS_MS[bucket]) ++bucket;
    if (bucket < QUALITY_ACK_BUCKETS) ++totals.ack_buckets[bucket];
}

// N(R) from the other side acknowledges the sent frames before it, oldest first.
void take_ack(QualityTotals& totals, QualityWay& way, std::uint8_t nr, std::uint8_t modulus, std::int64_t heard_ms,
              FrameQuality& did) {
    while (way.pending_count != 0) {
        const QualityPending& oldest = way.pending[way.pending_first];
        const int past = (nr - oldest.ns) & (modulus - 1);
        if (past == 0 || past > modulus / 2) return;
        const std::uint64_t waited = heard_ms > oldest.sent_ms ? static_cast<std::uint64_t>(heard_ms - oldest.sent_ms) : 0;
        note_ack(totals, way.counts, waited);
        did.acknowledged += 1;
        if (static_cast<std::int64_t>(waited) > did.ack_greatest_ms) did.ack_greatest_ms = static_cast<std::int64_t>(waited);
        drop_oldest(way);
    }
}

void count_into(QualityTotals& totals, std::uint64_t QualityCounts::*field, QualityCounts& counts, std::uint64_t n) {
    counts.*field += n;
    totals.counts.*field += n;
}

}  // namespace

void link_quality_start(LinkQualityTable& table, int slot) {
    if (slot >= 0 && slot < QUALITY_SLOTS) table.slots[slot] = LinkQuality{};
}

void link_quality_follow(LinkQualityTable& table, int slot, bool from_a, const DecodedFrame& frame,
                         const std::uint8_t* data, int length, std::int64_t heard_ms) {
    table.last = FrameQuality{};
    if (slot < 0 || slot >= QUALITY_SLOTS) return;
    LinkQuality& link = table.slots[slot];
    QualityWay& way = from_a ? link.from_a : link.from_b;
    QualityWay& other = from_a ? link.from_b : link.from_a;
    FrameQuality& did = table.last;
    did.followed = true;
    if (link.first_ms < 0) link.first_ms = heard_ms;
    link.last_ms = heard_ms;
    const std::uint8_t modulus = frame.modulus == MODULO_128 ? MODULO_128 : MODULO_8;
    const std::uint64_t repeats = way.counts.repeats, gaps = way.counts.gaps;
    if (frame.kind == 'I') {
        count_into(table.totals, &QualityCounts::i_frames, way.counts, 1);
        count_into(table.totals, &QualityCounts::info_bytes, way.counts, information_bytes(frame, length));
        sequence_of(way, frame.ns, modulus, did);
        table.totals.counts.repeats += way.counts.repeats - repeats;
        table.totals.counts.gaps += way.counts.gaps - gaps;
        wait_for_ack(way, frame.ns, heard_ms);
    }
    if (frame.kind == 'S')
        for (const SupervisoryCount& s : SUPERVISORY)
            if (std::memcmp(frame.type_text, s.type, 5) == 0) count_into(table.totals, s.count, way.counts, 1);
    if (frame.kind != 'U') take_ack(table.totals, other, frame.nr, modulus, heard_ms, did);
    if (is_poll(frame, data, length)) count_into(table.totals, &QualityCounts::polls, way.counts, 1);
}

std::uint64_t link_quality_bytes_per_minute(const LinkQuality& quality) {
    if (quality.first_ms < 0) return 0;
    const std::int64_t active = quality.last_ms - quality.first_ms;
    const std::uint64_t bytes = quality.from_a.counts.info_bytes + quality.from_b.counts.info_bytes;
    return bytes * MS_PER_MINUTE / static_cast<std::uint64_t>(active > LEAST_ACTIVE_MS ? active : LEAST_ACTIVE_MS);
}

}  // namespace talvex
