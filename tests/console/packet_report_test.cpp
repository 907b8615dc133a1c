// The time in front of a line without a screen: local, to the second, with
// its offset from UTC, so the hour the clocks of Rome repeat in October reads
// as two hours.
#include "console/packet_report.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <ctime>
#include <string>

namespace talvex {
namespace {

// 2026-10-25 00:10:00 UTC: 02:10 summer time in Rome; an hour later 02:10 again, winter time.
constexpr std::int64_t FIRST_TWO_TEN = 1792887000;

// The zone of Rome for the test's length.
class RomeTime : public ::testing::Test {
protected:
    void SetUp() override {
        const char* saved = std::getenv("TZ");
        had_zone = saved != nullptr;
        previous = had_zone ? saved : "";
        setenv("TZ", "Europe/Rome", 1);
        tzset();
    }
    void TearDown() override {
        if (had_zone)
            setenv("TZ", previous.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    bool had_zone = false;
    std::string previous;
};

// The local time of `second` as the real host's clock makes it.
Now local_now(std::int64_t second) {
    const std::time_t as_time = static_cast<std::time_t>(second);
    std::tm parts{};
    localtime_r(&as_time, &parts);
    Now now{};
    now.date = {static_cast<std::uint16_t>(parts.tm_year + 1900), static_cast<std::uint8_t>(parts.tm_mday),
                static_cast<std::uint8_t>(parts.tm_mon + 1)};
    now.time = {static_cast<std::uint8_t>(parts.tm_min), static_cast<std::uint8_t>(parts.tm_hour), 0,
                static_cast<std::uint8_t>(parts.tm_sec)};
    now.utc_offset_seconds = static_cast<std::int32_t>(parts.tm_gmtoff);
    return now;
}

DecodedFrame ui_frame() {
    DecodedFrame frame{};
    std::memcpy(frame.source.text, "N0CALL   ", 10);
    std::memcpy(frame.destination.text, "N1CALL-5 ", 10);
    frame.kind = 'U';
    std::memcpy(frame.type_text, "  UI", 5);
    return frame;
}

std::string line_at(PacketReport& report, const Now& heard) {
    TextLine line;
    packet_report_line(report, line, ui_frame(), heard);
    return std::string(line.text, line.length);
}

TEST_F(RomeTime, TheHourRepeatedInOctoberReadsAsTwoHours) {
    // One report for all the lines: the text kept from a line is not taken
    // for a later one of the same local minute at another offset.
    PacketReport report;
    struct Case {
        std::int64_t second;
        const char* line;
    };
    const Case cases[] = {
        {FIRST_TWO_TEN - 3600, "2026-10-25T01:10:00+02:00 N0CALL   ->N1CALL-5   U   UI\n"},
        {FIRST_TWO_TEN, "2026-10-25T02:10:00+02:00 N0CALL   ->N1CALL-5   U   UI\n"},
        {FIRST_TWO_TEN + 7, "2026-10-25T02:10:07+02:00 N0CALL   ->N1CALL-5   U   UI\n"},
        {FIRST_TWO_TEN + 3600, "2026-10-25T02:10:00+01:00 N0CALL   ->N1CALL-5   U   UI\n"},
        {FIRST_TWO_TEN + 3659, "2026-10-25T02:10:59+01:00 N0CALL   ->N1CALL-5   U   UI\n"},
        {FIRST_TWO_TEN + 7200, "2026-10-25T03:10:00+01:00 N0CALL   ->N1CALL-5   U   UI\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        EXPECT_EQ(line_at(report, local_now(c.second)), c.line);
    }
}

TEST(PacketReportTime, OffsetsEastWestAndUtc) {
    struct Case {
        std::int32_t offset;
        const char* text;
    };
    const Case cases[] = {
        {0, "2026-12-20T10:20:05+00:00"},
        {3600, "2026-12-20T10:20:05+01:00"},
        {-5 * 3600, "2026-12-20T10:20:05-05:00"},
        {5 * 3600 + 1800, "2026-12-20T10:20:05+05:30"},
        {-(9 * 3600 + 1800), "2026-12-20T10:20:05-09:30"},
        {14 * 3600, "2026-12-20T10:20:05+14:00"},
    };
    for (const Case& c : cases) {
        Now now{};
        now.date = {2026, 20, 12};
        now.time = {20, 10, 0, 5};
        now.utc_offset_seconds = c.offset;
        TextLine line;
        packet_report_add_time(line, now);
        EXPECT_EQ(std::string(line.text, line.length), c.text);
        EXPECT_EQ(line.length, static_cast<std::size_t>(REPORT_TIME_CHARS));
    }
}

TEST(PacketReportTime, UnknownControlLineCarriesTheOffsetToo) {
    Now now{};
    now.date = {2026, 20, 12};
    now.time = {20, 10, 0, 0};
    now.utc_offset_seconds = 3600;
    PacketReport report;
    TextLine line;
    packet_report_unknown_control(report, line, ui_frame(), now, 0xC3);
    EXPECT_EQ(std::string(line.text, line.length),
              "2026-12-20T10:20:00+01:00 N0CALL   ->N1CALL-5   U   ?? controllo sconosciuto 0xC3\n");
}

}  // namespace
}  // namespace talvex
