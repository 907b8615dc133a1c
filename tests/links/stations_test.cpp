// The stations heard: order by last heard, the limit that forgets the least
// recent, the path with its last repeated digipeater, the UI text kept
// printable, the protocol as a link shows it. Frames go through the real
// decoder, as the receive loop hands them over.
#include "links/stations.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/frames.h"

namespace talvex {
namespace {

using frames::Address;
using frames::Ax25;
using frames::Bytes;
using frames::REPEATED_BIT;
using frames::RESERVED_BITS;

Now at_minute(int minute) {
    Now now{};
    now.date = {2026, 20, 12};
    now.time = {static_cast<std::uint8_t>(minute % 60), static_cast<std::uint8_t>(10 + minute / 60), 0, 0};
    return now;
}

// Not inlined: seeing an empty information field as a constant, GCC 12 warns about copying it.
[[gnu::noinline]] Bytes held_bytes(const Ax25& frame) {
    Bytes held{FEND, 0x00};
    for (std::uint8_t byte : frames::ax25_bytes(frame)) held.push_back(byte);
    held.push_back(FEND);
    return held;
}

struct Fixture {
    std::unique_ptr<StationTable> table = std::make_unique<StationTable>();
    DecodedFrame decoded{};

    void hear(const Ax25& frame, int minute = 0) {
        const Bytes held = held_bytes(frame);
        ASSERT_EQ(decode_frame(held.data(), frames::held_length(held), decoded), DecodeResult::decoded);
        stations_hear(*table, decoded, held.data(), frames::held_length(held), at_minute(minute));
    }
    const StationRecord& record(const char* text) {
        const std::uint16_t number = stations_find(*table, callsign(text));
        EXPECT_NE(number, STATION_NONE) << text;
        return table->records[number == STATION_NONE ? 0 : number];
    }
    static Callsign callsign(const char* text) {
        Callsign c{};
        std::snprintf(c.text, sizeof c.text, "%-9s", text);
        return c;
    }
    std::vector<std::string> order() const {
        std::vector<std::string> calls;
        for (int rank = 0;; ++rank) {
            const std::uint16_t number = stations_at_rank(*table, rank);
            if (number == STATION_NONE) return calls;
            calls.emplace_back(table->records[number].callsign.text, 9);
        }
    }
};

Ax25 ui_from(const std::string& call, int ssid = 0, const std::string& text = "beacon") {
    Ax25 frame{Address{"APZ010", 0}, Address{call, ssid}, {}, 0x03, {0xF0}};
    for (char c : text) frame.rest.push_back(static_cast<std::uint8_t>(c));
    return frame;
}

std::string padded(const std::string& text) { return text + std::string(9 - text.size(), ' '); }

TEST(StationsTest, TheMostRecentlyHeardComesFirstAndCountsAddUp) {
    Fixture f;
    f.hear(ui_from("N0CALL", 9), 1);
    f.hear(ui_from("N1CALL"), 2);
    f.hear(ui_from("N0CALL", 9), 3);
    f.hear(ui_from("N2CALL"), 4);
    EXPECT_EQ(f.order(), (std::vector<std::string>{padded("N2CALL"), padded("N0CALL-9"), padded("N1CALL")}));
    const StationRecord& again = f.record("N0CALL-9");
    EXPECT_EQ(again.frames, 2u);
    // Two frames of 14 address bytes, control, PID and "beacon".
    EXPECT_EQ(again.bytes, 2u * (14 + 2 + 6));
    EXPECT_EQ(again.first_heard.time.minute, 1);
    EXPECT_EQ(again.last_heard.time.minute, 3);
    EXPECT_EQ(f.table->count, 3);
}

// The table never grows past its limit: the station heard least recently
// makes room, and a station heard again in time is kept.
TEST(StationsTest, AFullTableForgetsTheStationHeardLeastRecently) {
    Fixture f;
    for (int i = 0; i < STATION_SLOTS; ++i) f.hear(ui_from("S" + std::to_string(i)), i % 60);
    f.hear(ui_from("S0"), 59);  // heard again: S1 is now the least recent
    f.hear(ui_from("NEW1"), 59);
    EXPECT_EQ(f.table->count, STATION_SLOTS);
    EXPECT_EQ(stations_find(*f.table, Fixture::callsign("S1")), STATION_NONE);
    EXPECT_NE(stations_find(*f.table, Fixture::callsign("S0")), STATION_NONE);
    f.hear(ui_from("NEW2"), 59);
    EXPECT_EQ(stations_find(*f.table, Fixture::callsign("S2")), STATION_NONE);
    // Every station still kept is found through the index after the removals moved its entries.
    int found = 0;
    for (int i = 3; i < STATION_SLOTS; ++i)
        found += stations_find(*f.table, Fixture::callsign(("S" + std::to_string(i)).c_str())) != STATION_NONE;
    EXPECT_EQ(found, STATION_SLOTS - 3);
    const std::vector<std::string> order = f.order();
    ASSERT_EQ(order.size(), static_cast<std::size_t>(STATION_SLOTS));
    EXPECT_EQ(order[0], padded("NEW2"));
    EXPECT_EQ(order[1], padded("NEW1"));
    EXPECT_EQ(order[2], padded("S0"));
    EXPECT_EQ(order.back(), padded("S3"));
}

// A long run of new stations turns the whole table over many times; the
// index must stay whole (no station lost, none found twice).
TEST(StationsTest, TheIndexStaysWholeOverManyTurnsOfTheTable) {
    Fixture f;
    for (int i = 0; i < 20 * STATION_SLOTS; ++i) f.hear(ui_from("X" + std::to_string(i % 99999)), 0);
    int found = 0;
    for (int i = 19 * STATION_SLOTS; i < 20 * STATION_SLOTS; ++i)
        found += stations_find(*f.table, Fixture::callsign(("X" + std::to_string(i)).c_str())) != STATION_NONE;
    EXPECT_EQ(found, STATION_SLOTS);
    EXPECT_EQ(stations_find(*f.table, Fixture::callsign("X18999")), STATION_NONE);
    int used = 0;
    for (std::uint16_t entry : f.table->index) used += entry != 0;
    EXPECT_EQ(used, STATION_SLOTS);
}

struct PathCase {
    const char* title;
    std::vector<Address> via;
    std::vector<std::string> path;
    int repeated;  // index of the last digipeater with its H bit, -1 for none
};

// Listed by its title, not its raw bytes.
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.title; }

class StationsPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(StationsPathTest, KeepsThePathOfTheLastFrameWithItsLastRepeatedDigipeater) {
    const PathCase& c = GetParam();
    Fixture f;
    Ax25 first = ui_from("N0CALL");
    first.via = {Address{"OLD", 1, REPEATED_BIT | RESERVED_BITS}};
    f.hear(first);
    Ax25 frame = ui_from("N0CALL");
    frame.via = c.via;
    f.hear(frame);
    const StationRecord& record = f.record("N0CALL");
    std::vector<std::string> path;
    for (int i = 0; i < record.path_count; ++i) path.emplace_back(record.path[i].text, 9);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(record.path_repeated, c.repeated);
}

constexpr std::uint8_t H = REPEATED_BIT | RESERVED_BITS;

INSTANTIATE_TEST_SUITE_P(
    Cases, StationsPathTest,
    ::testing::Values(
        PathCase{"direct", {}, {}, -1},
        PathCase{"not_yet_repeated", {{"WIDE1", 1}, {"WIDE2", 2}}, {"WIDE1 -1 ", "WIDE2 -2 "}, -1},
        PathCase{"first_repeated", {{"WIDE1", 1, H}, {"WIDE2", 2}}, {"WIDE1 -1 ", "WIDE2 -2 "}, 0},
        PathCase{"both_repeated", {{"IR0A", 0, H}, {"IR0B", 0, H}}, {padded("IR0A"), padded("IR0B")}, 1},
        PathCase{"nine_digipeaters_keep_eight",
                 {{"D1", 0, H}, {"D2", 0, H}, {"D3", 0, H}, {"D4", 0, H}, {"D5", 0, H}, {"D6", 0, H}, {"D7", 0, H},
                  {"D8", 0, H}, {"D9", 0, H}},
                 {padded("D1"), padded("D2"), padded("D3"), padded("D4"), padded("D5"), padded("D6"), padded("D7"),
                  padded("D8")},
                 7}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.title); });

struct TextCase {
    const char* title;
    std::string information;
    std::string kept;
};

// Listed by its title, not its raw bytes.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.title; }

class StationsTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(StationsTextTest, KeepsTheStartOfTheLastUiTextAsPrintableCharacters) {
    const TextCase& c = GetParam();
    Fixture f;
    f.hear(ui_from("N0CALL", 0, c.information));
    EXPECT_EQ(std::string(f.record("N0CALL").text), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StationsTextTest,
    ::testing::Values(TextCase{"plain", "!4237.14N/07120.83W-", "!4237.14N/07120.83W-"},
                      TextCase{"controls_and_escapes", std::string("a\x1b[2Jb\r\n\x07\x7f", 10), "a.[2Jb...."},
                      TextCase{"high_bytes", "\xc3\xa8\x9b" "x", "...x"},
                      TextCase{"nul", std::string("a\0b", 3), "a.b"},
                      TextCase{"empty", "", ""},
                      TextCase{"cut_at_its_length", std::string(60, 'z'), std::string(STATION_TEXT_CHARS, 'z')}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.title); });

// Only a UI frame's information is its text: an I frame's data is not shown,
// and a station's text is its last UI frame's.
TEST(StationsTest, OnlyAUiFrameChangesTheText) {
    Fixture f;
    f.hear(ui_from("N0CALL", 0, "first"));
    f.hear(Ax25{Address{"N1CALL", 0}, Address{"N0CALL", 0}, {}, frames::i_control(0, 0), {0xF0, 'd', 'a', 't', 'a'}});
    EXPECT_EQ(std::string(f.record("N0CALL").text), "first");
    f.hear(ui_from("N0CALL", 0, "second"));
    EXPECT_EQ(std::string(f.record("N0CALL").text), "second");
}

TEST(StationsTest, TheProtocolIsRaisedAsALinksIsAndNeverGoesBack) {
    Fixture f;
    f.hear(ui_from("N0CALL"));
    EXPECT_STREQ(f.record("N0CALL").protocol, " AX-25");
    Ax25 nodes = ui_from("N0CALL", 0, "\xff" "NODE  ");
    nodes.rest[0] = PID_NETROM;
    f.hear(nodes);
    EXPECT_STREQ(f.record("N0CALL").protocol, "NETROM");
    f.hear(Ax25{Address{"N1CALL", 0}, Address{"N0CALL", 0}, {}, frames::i_control(1, 0), {PID_IP, 0x45}});
    EXPECT_STREQ(f.record("N0CALL").protocol, "    IP");
    f.hear(ui_from("N0CALL"));
    EXPECT_STREQ(f.record("N0CALL").protocol, "    IP");
}

}  // namespace
}  // namespace talvex
