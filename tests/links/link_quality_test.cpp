// The quality of a link from its frames: repeats and gaps of N(S) each way,
// REJ, SREJ, RNR and polls, and the time from an I frame to the first frame
// of the other side that acknowledges it, modulo 8 and 128.
#include "links/link_quality.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/frames.h"

namespace talvex {
namespace {

using frames::Address;
using frames::Ax25;
using frames::Bytes;

constexpr std::uint8_t C = frames::REPEATED_BIT | frames::RESERVED_BITS;  // the C bit
const Address A_COMMAND{"N0CALL", 0, C};
const Address B{"N1CALL", 5};
const Address A{"N0CALL", 0};
const Address B_COMMAND{"N1CALL", 5, C};

// Not inlined: seeing an empty information field as a constant, GCC 12 warns about copying it.
[[gnu::noinline]] Bytes held_bytes(const Ax25& frame) {
    Bytes held{FEND, 0x00};
    for (std::uint8_t byte : frames::ax25_bytes(frame)) held.push_back(byte);
    held.push_back(FEND);
    return held;
}

struct Link {
    std::unique_ptr<LinkQualityTable> table = std::make_unique<LinkQualityTable>();
    Mod128Pairs pairs{};
    // A frame from side A (to B) or from side B (to A), `ms` into the link.
    [[gnu::noinline]] void hear(bool from_a, std::uint8_t control, Bytes rest, std::int64_t ms, bool command = true,
              std::uint8_t second_control = 0, bool two_bytes = false) {
        const Address to = from_a ? (command ? B_COMMAND : B) : (command ? A_COMMAND : A);
        const Address from = from_a ? A : B;
        if (two_bytes) rest.insert(rest.begin(), second_control);
        const Bytes held = held_bytes(Ax25{to, from, {}, control, rest});
        DecodedFrame decoded{};
        ASSERT_EQ(decode_frame(held.data(), frames::held_length(held), decoded, &pairs), DecodeResult::decoded);
        mod128_follow(pairs, decoded);
        link_quality_follow(*table, 0, from_a, decoded, held.data(), frames::held_length(held), ms);
    }
    const QualityCounts& a() const { return table->slots[0].from_a.counts; }
    const QualityCounts& b() const { return table->slots[0].from_b.counts; }
};

TEST(LinkQuality, SplitsCollisionsIntoRepeatsAndGapsAndTimesTheAcknowledgements) {
    Link link;
    link.hear(true, frames::i_control(0, 0), {0xF0, 'a', 'b'}, 0);
    link.hear(true, frames::i_control(1, 0), {0xF0, 'c'}, 100);
    link.hear(true, frames::i_control(1, 0), {0xF0, 'c'}, 900);  // sent again
    EXPECT_EQ(link.table->last.sequence, QualitySequence::repeat);
    link.hear(true, frames::i_control(3, 0), {0xF0, 'e'}, 1000);  // 2 never heard
    EXPECT_EQ(link.table->last.sequence, QualitySequence::gap);
    // B's RR with N(R) 2 acknowledges 0 and 1: waits 2000 and 1900 ms (1 from when it was first sent).
    link.hear(false, 0x41, {}, 2000, false);
    EXPECT_EQ(link.table->last.acknowledged, 2u);
    EXPECT_EQ(link.table->last.ack_greatest_ms, 2000);
    link.hear(false, 0x49 | 0x10, {}, 2100);  // REJ 2, a command with P: a poll
    link.hear(false, 0x05 | (4 << 5), {}, 2200, false);  // RNR 4 (a response) acknowledges 3
    EXPECT_EQ(link.a().i_frames, 4u);
    EXPECT_EQ(link.a().info_bytes, 5u);
    EXPECT_EQ(link.a().repeats, 1u);
    EXPECT_EQ(link.a().gaps, 1u);
    EXPECT_EQ(link.a().acks, 3u);
    EXPECT_EQ(link.a().ack_total_ms, 2000u + 1900u + 1200u);
    EXPECT_EQ(link.a().ack_greatest_ms, 2000u);
    EXPECT_EQ(link.b().rej, 1u);
    EXPECT_EQ(link.b().rnr, 1u);
    EXPECT_EQ(link.b().polls, 1u);
    EXPECT_EQ(link.a().polls, 0u);
    EXPECT_EQ(link.table->totals.counts.repeats, 1u);
    EXPECT_EQ(link.table->totals.ack_buckets[2], 3u);  // 1200, 1900 and 2000 ms: within 2 s, over 1 s
    EXPECT_EQ(link.table->totals.ack_buckets[3], 0u);
    // 5 bytes over the 2.2 s the link has been active.
    EXPECT_EQ(link_quality_bytes_per_minute(link.table->slots[0]), 5u * 60000 / 2200);
    link_quality_start(*link.table, 0);
    EXPECT_EQ(link.a().i_frames, 0u) << "a link taking the slot starts anew";
    EXPECT_EQ(link.table->totals.counts.i_frames, 4u) << "the channel's totals stay";
}

TEST(LinkQuality, AModulo128LinkIsJudgedModulo128) {
    Link link;
    link.hear(true, 0x6F, {}, 0);  // SABME
    // N(S) 20 then 21: in order modulo 128 (their low bits alone would not be).
    link.hear(true, 20 << 1, {0xF0}, 10, true, 0, true);
    link.hear(true, 21 << 1, {0xF0}, 20, true, 0, true);
    EXPECT_EQ(link.table->last.sequence, QualitySequence::in_order);
    link.hear(true, 40 << 1, {0xF0}, 30, true, 0, true);
    EXPECT_EQ(link.table->last.sequence, QualitySequence::gap);
    // An RR with N(R) 22 and the P bit in its second byte: 20 and 21 acknowledged, 40 not.
    link.hear(false, 0x01, {}, 40, true, static_cast<std::uint8_t>(22 << 1 | 1), true);
    EXPECT_EQ(link.table->last.acknowledged, 2u);
    EXPECT_EQ(link.b().polls, 1u);
    EXPECT_EQ(link.a().gaps, 1u);
    EXPECT_EQ(link.a().repeats, 0u);
}

}  // namespace
}  // namespace talvex
