// KISS unescaping as the receiver does it, from the ring: escape pairs
// collapse, any other FESC stays, and nothing past the frame's span is read.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "serial/kiss.h"

namespace talvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A frame as the line has it (FEND, the bytes, FEND), unescaped as the receiver does it.
Bytes unescaped(const Bytes& frame) {
    const std::size_t span = frame.size() - 2;
    Bytes out(span + 1);
    const std::size_t length = kiss_unescape_bytes(frame.data() + 1, span, out.data(), out.size());
    out.resize(length);
    out.insert(out.begin(), FEND);
    out.push_back(FEND);
    return out;
}

struct UnescapeCase {
    const char* title;
    Bytes frame;     // FEND, command, bytes, FEND
    Bytes expected;  // the same after unescaping, closing FEND included
};

const UnescapeCase UNESCAPE_CASES[] = {
    {"frame without escapes is unchanged", {0xC0, 0x00, 0x41, 0x42, 0xC0}, {0xC0, 0x00, 0x41, 0x42, 0xC0}},
    {"DB DC becomes C0", {0xC0, 0x00, 0x41, 0xDB, 0xDC, 0x42, 0xC0}, {0xC0, 0x00, 0x41, 0xC0, 0x42, 0xC0}},
    {"DB DD becomes DB", {0xC0, 0x00, 0xDB, 0xDD, 0x42, 0xC0}, {0xC0, 0x00, 0xDB, 0x42, 0xC0}},
    {"DB DC DB DD becomes C0 DB", {0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}, {0xC0, 0x00, 0xC0, 0xDB, 0xC0}},
    {"a collapsed DB does not start a new pair",
     {0xC0, 0x00, 0xDB, 0xDD, 0xDC, 0xC0},
     {0xC0, 0x00, 0xDB, 0xDC, 0xC0}},
    {"DB DB DD becomes DB DB", {0xC0, 0x00, 0xDB, 0xDB, 0xDD, 0xC0}, {0xC0, 0x00, 0xDB, 0xDB, 0xC0}},
    {"DB before another byte stays", {0xC0, 0x00, 0xDB, 0x41, 0xC0}, {0xC0, 0x00, 0xDB, 0x41, 0xC0}},
    {"DB before the closing FEND stays", {0xC0, 0x00, 0x41, 0xDB, 0xC0}, {0xC0, 0x00, 0x41, 0xDB, 0xC0}},
    {"pair in the command byte's place", {0xC0, 0xDB, 0xDC, 0x41, 0xC0}, {0xC0, 0xC0, 0x41, 0xC0}},
    {"frame made of pairs only",
     {0xC0, 0xDB, 0xDC, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0},
     {0xC0, 0xC0, 0xC0, 0xDB, 0xC0}},
    {"a lone DB is the whole frame", {0xC0, 0xDB, 0xC0}, {0xC0, 0xDB, 0xC0}},
    {"empty frame", {0xC0, 0xC0}, {0xC0, 0xC0}},
};

TEST(KissUnescape, CollapsesEscapePairsAndMovesTheClosingFendDown) {
    for (const UnescapeCase& c : UNESCAPE_CASES) {
        EXPECT_EQ(unescaped(c.frame), c.expected) << c.title;
    }
}

// The algorithm as the framing was first written, over the bytes between
// the FENDs: collapse a pair, shift the rest down by one, go on after it.
void shifting_unescape(Bytes& data) {
    for (std::size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] == FESC && data[i + 1] == TFEND) {
            data[i] = FEND;
            data.erase(data.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else if (data[i] == FESC && data[i + 1] == TFESC) {
            data.erase(data.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
    }
}

// Guards the receiver's unescaping against any drift from the shifting loop:
// every frame of up to 6 bytes over the bytes that matter, laid in a ring of
// 8 at every start, so each one also runs past the ring's end.
TEST(KissUnescape, AgreesWithTheShiftingLoopOnEveryShortFrameAtEveryPlaceInTheRing) {
    const std::uint8_t alphabet[] = {FESC, TFEND, TFESC, 0x41};
    constexpr int SYMBOLS = sizeof alphabet;
    constexpr std::size_t RING = 8;
    for (std::size_t span = 0; span <= 6; ++span) {
        int combinations = 1;
        for (std::size_t i = 0; i < span; ++i) combinations *= SYMBOLS;
        for (int n = 0; n < combinations; ++n) {
            Bytes plain;
            for (std::size_t i = 0, rest = std::size_t(n); i < span; ++i, rest /= SYMBOLS) plain.push_back(alphabet[rest % SYMBOLS]);
            Bytes expected = plain;
            shifting_unescape(expected);
            for (std::size_t start = 0; start < RING; ++start) {
                std::uint8_t ring[RING];
                std::memset(ring, FEND, sizeof ring);
                for (std::size_t i = 0; i < span; ++i) ring[(start + i) % RING] = plain[i];
                std::uint8_t out[RING] = {};
                const std::size_t length = kiss_unescape(ring, RING, start + 3 * RING, span, out, sizeof out);
                ASSERT_EQ(Bytes(out, out + length), expected) << "frame " << n << " of " << span << " at " << start;
            }
        }
    }
}

// A frame longer than the room given: its whole length is said, and only the room is written.
TEST(KissUnescape, WritesNoMoreThanTheRoomAndSaysTheWholeLength) {
    const Bytes frame = {0x41, 0xDB, 0xDC, 0x42, 0x43, 0xDB, 0xDD};
    std::uint8_t out[4] = {0, 0, 0, 0};
    EXPECT_EQ(kiss_unescape_bytes(frame.data(), frame.size(), out, 3), 5u);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x41, 0xC0, 0x42}));
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(kiss_unescape_bytes(frame.data(), frame.size(), nullptr, 0), 5u) << "measured without writing";
    EXPECT_EQ(kiss_unescape(frame.data(), 6, 0, frame.size(), out, sizeof out), 0u) << "a ring size not a power of two";
}

TEST(KissCommand, OnlyALowNibbleOfZeroIsData) {
    const std::uint8_t data_commands[] = {0x00, 0x10, 0x50, 0xF0};
    const std::uint8_t other_commands[] = {0x01, 0x06, 0x0F, 0x11, 0xFF};
    for (std::uint8_t command : data_commands) EXPECT_TRUE(kiss_is_data_command(command)) << int(command);
    for (std::uint8_t command : other_commands) EXPECT_FALSE(kiss_is_data_command(command)) << int(command);
}

}  // namespace
}  // namespace talvex
