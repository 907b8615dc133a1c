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
    LoadFigures at(std::int64_t second, long speed = 1200) const { return channel_load_figures(*load, second, speed); }
};

constexpr std::int64_t T = 1'797'000'000;  // a wall second

TEST_F(ChannelLoadTest, FramesAgeOutOfTheMinuteSecondBySecond) {
    channel_load_add_frame(*load, T, 100, 1);
    channel_load_add_frame(*load, T, 100, 2);
    channel_load_add_frame(*load, T + 30, 100, 1);
    channel_load_add_collisions(*load, T, 1);
    EXPECT_EQ(at(T + 30).frames, 3u);
    EXPECT_EQ(at(T + 59).frames, 3u);
    EXPECT_EQ(at(T + 59).stations, 2u);
    EXPECT_EQ(at(T + 59).collisions, 1u);
    EXPECT_EQ(at(T + 60).frames, 1u);
    EXPECT_EQ(at(T + 60).stations, 1u);
    EXPECT_EQ(at(T + 60).collisions, 0u);
    EXPECT_EQ(at(T + 60).air_bits, 100u);
    EXPECT_EQ(at(T + 90).frames, 0u);
    EXPECT_EQ(at(T + 90).stations, 0u);
    // Only the seconds that heard something change the figures, and nothing after the last.
    EXPECT_EQ(channel_load_next_change(*load, T + 30), T + 60);
    EXPECT_EQ(channel_load_next_change(*load, T + 60), T + 90);
    EXPECT_EQ(channel_load_next_change(*load, T + 90), -1);
}

TEST_F(ChannelLoadTest, BusyIsTheAirTimeOverTheMinuteAtTheRadiosSpeedAndAtMostAll) {
    channel_load_add_frame(*load, T, 1200 * 60 / 4, 1);  // a quarter of a minute at 1200 baud
    EXPECT_EQ(at(T).busy_percent, 25u);
    EXPECT_EQ(at(T, 9600).busy_percent, 3u);  // the least: whole per cent down
    EXPECT_EQ(at(T).window_bits, 1200u * 60);
    channel_load_add_frame(*load, T + 1, 1200 * 60, 1);
    EXPECT_EQ(at(T + 1).busy_percent, 100u);
}

TEST_F(ChannelLoadTest, AStationIsCountedOnceAndADamagedFrameNamesNone) {
    const std::uint64_t a = channel_load_station_hash("N0CALL   ", 10);
    const std::uint64_t b = channel_load_station_hash("N0CALL-1 ", 10);
    EXPECT_NE(a, b);
    channel_load_add_frame(*load, T, 10, a);
    channel_load_add_frame(*load, T + 5, 10, a);
    channel_load_add_frame(*load, T + 6, 10, b);
    channel_load_add_frame(*load, T + 7, 10, 0);
    EXPECT_EQ(at(T + 7).stations, 2u);
    EXPECT_EQ(at(T + 7).frames, 4u);
    // A's last frame was at T + 5: it stays in the minute until then.
    EXPECT_EQ(at(T + 64).stations, 2u);
    EXPECT_EQ(at(T + 65).stations, 1u);
}

TEST_F(ChannelLoadTest, ManyStationsInAMinuteAreCountedAndTheirSlotsServeTheNextMinute) {
    for (int n = 0; n < 300; ++n) {
        const std::string call = "A" + std::to_string(n);
        channel_load_add_frame(*load, T, 10, channel_load_station_hash(call.c_str(), call.size()));
    }
    EXPECT_EQ(at(T).stations, 300u);
    for (int n = 0; n < 300; ++n) {
        const std::string call = "B" + std::to_string(n);
        channel_load_add_frame(*load, T + 60, 10, channel_load_station_hash(call.c_str(), call.size()));
    }
    EXPECT_EQ(at(T + 60).stations, 300u);
    // More than the table holds: counted up to what it places, and no more.
    for (int n = 0; n < 3 * LOAD_STATION_SLOTS; ++n) {
        const std::string call = "C" + std::to_string(n);
        channel_load_add_frame(*load, T + 61, 10, channel_load_station_hash(call.c_str(), call.size()));
    }
    EXPECT_LE(at(T + 61).stations, static_cast<std::uint32_t>(LOAD_STATION_SLOTS));
    EXPECT_GT(at(T + 61).stations, static_cast<std::uint32_t>(LOAD_STATION_SLOTS / 2));
}

TEST_F(ChannelLoadTest, TheClockGoingBackMoreThanAMinuteStartsTheWindowAgain) {
    channel_load_add_frame(*load, T, 100, 1);
    channel_load_add_frame(*load, T - 10, 100, 2);  // a little back: still the same minute
    EXPECT_EQ(at(T).frames, 2u);
    channel_load_add_frame(*load, T - 3600, 100, 3);
    EXPECT_EQ(at(T - 3600).frames, 1u);
    EXPECT_EQ(at(T - 3600).stations, 1u);
    EXPECT_EQ(channel_load_next_change(*load, T - 3600), T - 3600 + 60);
}

}  // namespace
}  // namespace talvex
