// The heard list's file: a table written and read back is the same table,
// in the same order; lines that are no station are skipped and handed back.
#include "log/heard_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <string>

namespace talvex {
namespace {

// The text goes through callsign_from_short, so the tests write callsigns in the file's own short
// form. A refused text marks the test failed, but the helper still returns and the test runs on.
Callsign call(const char* text) {
    Callsign c{};
    EXPECT_TRUE(callsign_from_short(text, std::strlen(text), c)) << text;
    return c;
}

// The date is set as year, day, month and the time as minute, hour, then seconds last. An offset
// of 3600 seconds is written as +01:00, so at(10, 20, 0) becomes 2026-12-20T10:20:00+01:00.
Now at(int hour, int minute, int second) {
    Now now{};
    now.date = {2026, 20, 12};
    now.time = {static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(hour), 0, static_cast<std::uint8_t>(second)};
    now.utc_offset_seconds = 3600;
    return now;
}

StationRecord station(const char* name, std::uint64_t frames) {
    StationRecord r{};
    r.callsign = call(name);
    r.frames = frames;
    r.frames_i = 1;
    r.frames_s = 2;
    r.frames_u = frames - 3;
    r.repeated = 7;
    r.bytes = 840;
    r.destination = call("APZ010");
    r.port = 3;
    r.first_heard = at(10, 20, 0);
    r.last_heard = at(10, 31, 4);
    // Seven bytes: the six letters and the terminating zero.
    std::memcpy(r.protocol, "NETROM", 7);
    r.path[0] = call("WIDE1-1");
    r.path[1] = call("WIDE2-12");
    r.path_count = 2;
    r.path_repeated = 0;
    std::strcpy(r.text, "!4237.14N/07120.");
    return r;
}

TEST(HeardFile, ATableWrittenAndReadBackIsTheSameInTheSameOrder) {
    auto table = std::make_unique<StationTable>();
    // The station restored last ranks as the most recent, so N0CALL-9 is the older of the two and
    // gets the first line.
    stations_restore(*table, station("N0CALL-9", 12));
    stations_restore(*table, station("N0 C-1", 5));
    std::string text;
    heard_file_text(*table, text);
    // One object a line, as jq and other libraries read it.
    const std::string first_line = text.substr(0, text.find('\n'));
    const nlohmann::json read = nlohmann::json::parse(first_line);
    EXPECT_EQ(read["call"], "N0CALL-9");  // the least recent first
    EXPECT_EQ(read["first"], "2026-12-20T10:20:00+01:00");
    // path_repeated is 0, so the star goes on the first hop alone.
    EXPECT_EQ(read["path"], nlohmann::json::parse(R"(["WIDE1-1*","WIDE2-12"])"));
    EXPECT_EQ(read["protocol"], "NETROM");

    auto again = std::make_unique<StationTable>();
    std::string skipped;
    EXPECT_EQ(heard_file_take(*again, text, skipped), 0);
    EXPECT_EQ(skipped, "");
    std::string text_again;
    heard_file_text(*again, text_again);
    // Comparing the two texts checks every written field of both stations and their order at once.
    EXPECT_EQ(text_again, text);
    // Rank 0 is the most recent station, which the file holds on its last line. In the
    // nine-character form the name is padded to six before the SSID.
    EXPECT_EQ(again->records[stations_at_rank(*again, 0)].callsign.text, std::string("N0 C  -1 "));
}

// Guards against a digipeater that was only heard repeating others lost at
// every restart: its destination is all blanks, written "", and that line
// went to heard.jsonl.scartate.
TEST(HeardFile, ADigipeaterNeverHeardAsASourceIsReadBack) {
    auto table = std::make_unique<StationTable>();
    StationRecord digipeater = station("IQ0DIG", 3);
    std::memset(digipeater.destination.text, ' ', 9);
    digipeater.frames = digipeater.frames_i = digipeater.frames_s = digipeater.frames_u = 0;
    stations_restore(*table, digipeater);
    std::string text;
    heard_file_text(*table, text);
    // Makes sure the line really carries an empty destination; without it the reading below would
    // not exercise this case.
    ASSERT_NE(text.find("\"destination\":\"\""), std::string::npos) << text;
    auto again = std::make_unique<StationTable>();
    std::string skipped, text_again;
    EXPECT_EQ(heard_file_take(*again, text, skipped), 0) << skipped;
    heard_file_text(*again, text_again);
    EXPECT_EQ(text_again, text);
}

TEST(HeardFile, LinesThatAreNoStationAreSkippedWholeAndTheRestIsRead) {
    auto table = std::make_unique<StationTable>();
    stations_restore(*table, station("N0CALL", 4));
    std::string good;
    heard_file_text(*table, good);
    // Copies the good line without its newline and changes the first match, so each bad line has a
    // single fault. `from` must occur in the line: otherwise find gives npos and replace throws.
    const auto with = [&good](const std::string& from, const std::string& to) {
        std::string line = good.substr(0, good.size() - 1);
        return line.replace(line.find(from), from.size(), to);
    };
    const std::string bad[] = {
        good.substr(0, good.size() / 2),                        // cut short
        "not json at all",
        "[1,2,3]",
        with("\"frames\":4", "\"frames\":-4"),
        with("\"call\":\"N0CALL\"", "\"call\":\"N0CALL-16\""),
        with("\"call\":\"N0CALL\"", "\"call\":\"TOOLONGCALL\""),
        with("\"call\":\"N0CALL\"", "\"call\":\" N0C\""),
        with("10:20:00+01:00", "10:61:00+01:00"),
        with("\"first\":\"2026", "\"first\":\"-026"),         // a sign in a field: read as the year 65510
        with("\"port\":3", "\"port\":16"),
        with("\"protocol\":\"NETROM\"", "\"protocol\":\"X\""),
        with("\"WIDE2-12\"", "\"WIDE2-12*\""),                  // two hops marked
        with("!4237.14N/07120.", "\\u001b[2J"),                  // a control code in the text
    };
    std::string text = "\n";  // a blank line is no fault
    for (const std::string& line : bad) text += line + "\n";
    // The good line comes last, so it is reached only if reading goes on after every bad one.
    text += good;
    auto again = std::make_unique<StationTable>();
    std::string skipped;
    EXPECT_EQ(heard_file_take(*again, text, skipped), static_cast<int>(std::size(bad)));
    EXPECT_EQ(again->count, 1);
    std::string expected_skipped;
    for (const std::string& line : bad) expected_skipped += line + "\n";
    // Skipped lines come back unchanged and in order, each with its newline; the blank line is
    // neither counted nor returned.
    EXPECT_EQ(skipped, expected_skipped);
}

TEST(HeardFile, CallsignsAsWrittenAreReadBackOrRefused) {
    struct Case {
        const char* text;
        const char* callsign;  // nullptr: refused
    };
    // Each callsign has one accepted spelling: SSID 0 is written with no suffix, so -0 is refused,
    // and so is -01 with its leading zero. A blank inside the name is kept, one at its end is
    // refused.
    const Case cases[] = {
        {"N0CALL", "N0CALL   "}, {"N0CALL-9", "N0CALL-9 "}, {"IR0A-15", "IR0A  -15"}, {"N0 C-1", "N0 C  -1 "},
        {"A", "A        "},      {"N0CALL-0", nullptr},      {"N0CALL-16", nullptr},   {"N0CALL-", nullptr},
        {"N0CALL-01", nullptr}, {"", nullptr},               {"SEVENCH", nullptr},     {"N0C ", nullptr},
    };
    for (const Case& c : cases) {
        Callsign made{};
        const bool taken = callsign_from_short(c.text, std::strlen(c.text), made);
        EXPECT_EQ(taken, c.callsign != nullptr) << c.text;
        if (taken) {
            EXPECT_EQ(std::string(made.text), c.callsign) << c.text;
        }
    }
}

}  // namespace
}  // namespace talvex
