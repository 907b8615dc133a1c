// KISS unescaping: escape pairs collapse in place and the closing FEND follows
// the plain bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "serial/kiss.h"

namespace talvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs kiss_unescape on data[0..length] where the last byte is data[length].
Bytes unescaped(const Bytes& frame) {
    FrameBuffer buffer{};
    std::memcpy(buffer.data, frame.data(), frame.size());
    buffer.length = static_cast<std::int16_t>(frame.size() - 1);
    kiss_unescape(buffer);
    return Bytes(buffer.data, buffer.data + buffer.length + 1);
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
    {"empty frame", {0xC0, 0xC0}, {0xC0, 0xC0}},
};

TEST(KissUnescape, CollapsesEscapePairsAndMovesTheClosingFendDown) {
    for (const UnescapeCase& c : UNESCAPE_CASES) {
        EXPECT_EQ(unescaped(c.frame), c.expected) << c.title;
    }
}

// The algorithm as the framing was first written: collapse a pair, shift the
// rest of the frame (closing byte included) down by one, go on after it.
void shifting_unescape(std::uint8_t* data, int& length) {
    for (int i = 0; i < length; ++i) {
        if (data[i] == FESC && data[i + 1] == TFEND) {
            data[i] = FEND;
            for (int j = i + 1; j < length; ++j) data[j] = data[j + 1];
            --length;
        }
        if (data[i] == FESC && data[i + 1] == TFESC) {
            for (int j = i + 1; j < length; ++j) data[j] = data[j + 1];
            --length;
        }
    }
}

// Guards the one-pass rewrite against any drift from the shifting loop: every
// frame of up to 7 bytes over the bytes that matter, the last byte included
// (also when it is not a FEND, so a pair can end on data[length]).
TEST(KissUnescape, OnePassAgreesWithTheShiftingLoopOnEveryShortFrame) {
    const std::uint8_t alphabet[] = {FEND, FESC, TFEND, TFESC, 0x41};
    constexpr int SYMBOLS = sizeof alphabet;
    int compared = 0;
    for (int length = 0; length <= 6; ++length) {
        int combinations = 1;
        for (int i = 0; i <= length; ++i) combinations *= SYMBOLS;
        for (int n = 0; n < combinations; ++n) {
            FrameBuffer fast{};
            std::uint8_t slow[8] = {};
            for (int i = 0, rest = n; i <= length; ++i, rest /= SYMBOLS) {
                fast.data[i] = slow[i] = alphabet[rest % SYMBOLS];
            }
            fast.length = static_cast<std::int16_t>(length);
            int slow_length = length;
            kiss_unescape(fast);
            shifting_unescape(slow, slow_length);
            ASSERT_EQ(fast.length, slow_length) << "frame number " << n << " of length " << length;
            ASSERT_EQ(0, std::memcmp(fast.data, slow, static_cast<std::size_t>(slow_length) + 1))
                << "frame number " << n << " of length " << length;
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

TEST(KissCommand, OnlyALowNibbleOfZeroIsData) {
    const std::uint8_t data_commands[] = {0x00, 0x10, 0x50, 0xF0};
    const std::uint8_t other_commands[] = {0x01, 0x06, 0x0F, 0x11, 0xFF};
    for (std::uint8_t command : data_commands) EXPECT_TRUE(kiss_is_data_command(command)) << int(command);
    for (std::uint8_t command : other_commands) EXPECT_FALSE(kiss_is_data_command(command)) << int(command);
}

}  // namespace
}  // namespace talvex
