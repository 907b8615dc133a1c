#include "links/channel_load.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace talvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The bits as a sender puts them on the radio, one at a time, least
// significant first, with a zero after every five ones: an independent count
// of the stuffing to hold the table-driven one against.
std::uint32_t stuffed_zeros_bit_by_bit(const Bytes& bytes) {
    std::uint32_t stuffed = 0;
    int run = 0;
    for (std::uint8_t byte : bytes) {
        for (int bit = 0; bit < 8; ++bit) {
            run = ((byte >> bit) & 1) != 0 ? run + 1 : 0;
            if (run == 5) {
                ++stuffed;
                run = 0;
            }
        }
    }
    return stuffed;
}

TEST(ChannelLoadAirTime, StuffsAZeroAfterEveryFiveOnesInARowAcrossBytes) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint32_t stuffed;
    };
    const Case cases[] = {
        {"no ones", {0x00, 0x00}, 0},
        {"four ones", {0x0F}, 0},
        {"five ones", {0x1F}, 1},
        {"a flag's pattern in the data: six ones", {0x7E}, 1},
        {"eight ones", {0xFF}, 1},
        {"a run of 0xFF: 16 ones", {0xFF, 0xFF}, 3},
        {"a run of 0xFF: 40 ones", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 8},
        {"four ones at the end of a byte and one at the start of the next", {0xF0, 0x01}, 1},
        {"a zero between breaks the run", {0xEF, 0x01}, 0},
        {"0x7E twice: six ones, a zero, a zero, six ones", {0x7E, 0x7E}, 2},
        {"a run of 0xFF over two words: 96 ones", Bytes(12, 0xFF), 19},
        {"four ones at the top of a word and one at the start of the next",
         {0, 0, 0, 0, 0, 0, 0, 0xF0, 0x01}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(channel_load_stuffed_zeros(c.bytes.data(), c.bytes.size()), c.stuffed) << c.what;
        EXPECT_EQ(stuffed_zeros_bit_by_bit(c.bytes), c.stuffed) << c.what;
    }
}

// The FCS a bit at a time, as the polynomial says.
std::uint16_t fcs_bit_by_bit(const Bytes& bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return static_cast<std::uint16_t>(~crc);
}

// Bytes of every kind of run: mostly ones (long runs over byte and word
// boundaries), plain random, and sparse ones (the quick path of whole words).
TEST(ChannelLoadAirTime, TheStuffingAndTheFcsCountAsTheBitsDoForAnyBytes) {
    std::mt19937 random(15);
    for (int n = 0; n < 1500; ++n) {
        Bytes bytes(random() % 70);
        for (std::uint8_t& byte : bytes) {
            const std::uint32_t r = random();
            const int kind = n % 3;
            byte = static_cast<std::uint8_t>(kind == 0 ? r | random() | random() : kind == 1 ? r : r & random());
        }
        ASSERT_EQ(channel_load_stuffed_zeros(bytes.data(), bytes.size()), stuffed_zeros_bit_by_bit(bytes)) << n;
        ASSERT_EQ(channel_load_fcs(bytes.data(), bytes.size()), fcs_bit_by_bit(bytes)) << n;
    }
}

TEST(ChannelLoadAirTime, TheFcsIsHdlcsCrcOfAx25) {
    const std::string check = "123456789";  // the CRC-16/X.25 check value is 0x906E
    EXPECT_EQ(channel_load_fcs(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x906E);
}

TEST(ChannelLoadAirTime, AFrameTakesTwoFlagsItsBytesItsFcsAndTheZerosStuffedIntoBoth) {
    const Bytes frames[] = {
        {0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0xE0, 0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x61, 0x03, 0xF0},
        {0xFF, 0xFF, 0xFF, 0x7E, 0x7E},
        {0x00},
    };
    for (const Bytes& frame : frames) {
        const std::uint16_t fcs = channel_load_fcs(frame.data(), frame.size());
        Bytes sent = frame;
        sent.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
        sent.push_back(static_cast<std::uint8_t>(fcs >> 8));
        const std::uint32_t flags = 2 * 8;
        const std::uint32_t expected = flags + static_cast<std::uint32_t>(sent.size()) * 8 + stuffed_zeros_bit_by_bit(sent);
        EXPECT_EQ(channel_load_air_bits(frame.data(), frame.size()), expected);
    }
    EXPECT_EQ(channel_load_air_bits(nullptr, 0), 0u);
}

class ChannelLoadTest : public ::testing::Test {
protected:
    std::unique_ptr<ChannelLoad> load = std::make_unique<ChannelLoad>();
    void SetUp() override { channel_load_init(*load); }
    LoadFigures at(std::int64_t ms, long speed = 1200) { return channel_load_figures(*load, ms, speed); }
    // A 9-character callsign text, as the decoder makes them.
    static std::string call(const std::string& name) { return (name + "         ").substr(0, 9); }
    void add(std::int64_t ms, std::uint32_t bits, const std::string& sender, const std::string& repeater = "") {
        const std::string s = call(sender), r = call(repeater);
        channel_load_add_frame(*load, ms, bits, sender.empty() ? nullptr : s.c_str(),
                               repeater.empty() ? nullptr : r.c_str());
    }
};

constexpr std::int64_t T = 1'797'000'000'000;  // a wall ms

TEST_F(ChannelLoadTest, AFrameCountsForExactlySixtySecondsFromItsMillisecond) {
    add(T + 900, 100, "A");  // late in its second: whole-second buckets would drop it early
    add(T + 900, 100, "B");
    add(T + 30'000, 100, "A");
    channel_load_add_collisions(*load, 1);  // made by the frame counted last
    EXPECT_EQ(at(T + 30'000).frames, 3u);
    const LoadFigures before = at(T + 60'899);
    EXPECT_EQ(before.frames, 3u);
    EXPECT_EQ(before.stations, 2u);
    EXPECT_EQ(before.collisions, 1u);
    const LoadFigures after = at(T + 60'900);
    EXPECT_EQ(after.frames, 1u);
    EXPECT_EQ(after.stations, 1u);
    EXPECT_EQ(after.air_bits, 100u);
    EXPECT_EQ(after.collisions, 1u);
    EXPECT_EQ(at(T + 90'000).frames, 0u);
    EXPECT_EQ(at(T + 90'000).stations, 0u);
    EXPECT_EQ(at(T + 90'000).collisions, 0u);
}

TEST_F(ChannelLoadTest, TheFiguresChangeByAgeingOnlyWhenTheOldestFrameLeaves) {
    add(T + 250, 100, "A");
    add(T + 30'000, 100, "A");
    EXPECT_EQ(channel_load_next_change(*load, T + 30'000), T + 60'250);
    at(T + 60'250);
    EXPECT_EQ(channel_load_next_change(*load, T + 60'250), T + 90'000);
    at(T + 90'000);
    EXPECT_EQ(channel_load_next_change(*load, T + 90'000), -1);
}

TEST_F(ChannelLoadTest, SteadyTrafficShowsEveryFrameOfTheMinute) {
    // 120 frames a minute, one every 500 ms at an odd phase: each look sees 120.
    for (int n = 0; n < 600; ++n) {
        add(T + 137 + 500 * n, 10, "A");
        if (n >= 120) {
            EXPECT_EQ(at(T + 137 + 500 * n + 499).frames, 120u) << n;
        }
    }
}

TEST_F(ChannelLoadTest, BusyIsTheAirTimeOverTheMinuteAtTheRadiosSpeedNotCapped) {
    add(T, 1200 * 60 / 4, "A");  // a quarter of a minute at 1200 baud
    EXPECT_EQ(at(T).busy_percent, 25u);
    EXPECT_EQ(at(T, 9600).busy_percent, 3u);  // the least: whole per cent down
    EXPECT_EQ(at(T).window_bits, 1200u * 60);
    add(T + 1, 1200 * 60 * 4, "A");
    EXPECT_EQ(at(T + 1).busy_percent, 425u);  // a wrong -r shows for what it is
}

TEST_F(ChannelLoadTest, StationsAreCountedExactlyByTheirCallsignsAndTheirRepeaters) {
    add(T, 10, "N0CALL");
    add(T + 5'000, 10, "N0CALL");
    add(T + 6'000, 10, "N0CALL-1");
    add(T + 7'000, 10, "");                           // damaged: names no one
    add(T + 8'000, 10, "N0CALL", "IR0DIG");            // a digipeater's copy: it sent it
    add(T + 9'000, 10, "IR0DIG", "IR0DIG");            // one station once, whatever its roles
    EXPECT_EQ(at(T + 9'000).stations, 3u);
    EXPECT_EQ(at(T + 9'000).frames, 6u);
    // N0CALL-1 leaves with its frame, N0CALL with its last one.
    EXPECT_EQ(at(T + 66'000).stations, 2u);
    EXPECT_EQ(at(T + 68'000).stations, 1u);
    EXPECT_EQ(at(T + 69'000).stations, 0u);
}

TEST_F(ChannelLoadTest, ThousandsOfDistinctStationsInAMinuteAreCountedOneByOne) {
    // Far more than a hash table of a thousand slots could place, minute after
    // minute: the fourth minute's finds every record taken, idle or not.
    for (int minute = 0; minute < 4; ++minute) {
        const std::int64_t start = T + minute * 60'000;
        for (int n = 0; n < 3000; ++n) add(start + n * 20, 10, "S" + std::to_string(minute * 10000 + n));
        EXPECT_EQ(at(start + 59'999).stations, 3000u) << minute;
        EXPECT_EQ(at(start + 59'999).frames, 3000u) << minute;
    }
}

TEST_F(ChannelLoadTest, MoreFramesThanTheRingHoldsStayInTheFiguresByTheirSecond) {
    const int frames = LOAD_FRAME_SLOTS + 1000;
    for (int n = 0; n < frames; ++n) add(T + n, 10, "A");
    channel_load_add_collisions(*load, 2);
    const LoadFigures figures = at(T + frames);
    EXPECT_EQ(figures.frames, static_cast<std::uint32_t>(frames));
    EXPECT_EQ(figures.air_bits, 10u * frames);
    EXPECT_EQ(figures.collisions, 2u);
    EXPECT_EQ(figures.stations, 1u);
    EXPECT_EQ(at(T + 61'000 + frames).frames, 0u);
    EXPECT_EQ(channel_load_next_change(*load, T + 61'000 + frames), -1);
}

TEST_F(ChannelLoadTest, TheClockGoingBackMoreThanAMinuteStartsTheWindowAgain) {
    add(T, 100, "A");
    add(T - 10'000, 100, "B");  // a little back: still the same minute
    EXPECT_EQ(at(T).frames, 2u);
    add(T - 3'600'000, 100, "C");
    EXPECT_EQ(at(T - 3'600'000).frames, 1u);
    EXPECT_EQ(at(T - 3'600'000).stations, 1u);
    EXPECT_EQ(channel_load_next_change(*load, T - 3'600'000), T - 3'600'000 + 60'000);
}

}  // namespace
}  // namespace talvex
