// The path of a station on the list: whole when it fits, else shortened in
// the middle so the hop that repeated the frame and the last hop stay.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/stations_screen.h"

namespace talvex {
namespace {

StationRecord with_path(const std::vector<std::string>& hops, int repeated) {
    StationRecord record{};
    for (std::size_t i = 0; i < hops.size(); ++i) {
        const std::string call = hops[i].substr(0, hops[i].find('-'));
        const std::string ssid = hops[i].find('-') == std::string::npos ? "" : hops[i].substr(hops[i].find('-'));
        std::snprintf(record.path[i].text, sizeof record.path[i].text, "%-6s%-3s", call.c_str(), ssid.c_str());
    }
    record.path_count = static_cast<std::uint8_t>(hops.size());
    record.path_repeated = static_cast<std::int8_t>(repeated);
    return record;
}

TEST(StationsPath, ShortensInTheMiddleKeepingTheRepeatedAndTheLastHop) {
    struct Case {
        std::vector<std::string> hops;
        int repeated;
        std::size_t width;
        const char* shown;
    };
    const Case cases[] = {
        {{"WIDE1-1", "WIDE2-1"}, 0, 17, "WIDE1-1*,WIDE2-1"},                         // fits: whole
        {{"IR0AAA-1", "WIDE1", "IR0BBB-2", "WIDE2"}, 3, 17, "IR0AAA-1..WIDE2*"},     // the path
        {{"IR0AAA-1", "IR0BBB-2", "IR0CCC-3", "WIDE2-2"}, 1, 17, "..IR0BBB-2*..WIDE2-2"},  // cut further: see below
        {{"IR0AAA-1", "IR0BBB-2", "IR0CCC-3", "WIDE2-2"}, 1, 20, "..IR0BBB-2*..WIDE2-2"},
        {{"IR0AAA-1", "IR0BBB-2", "IR0CCC-3", "WIDE2-2"}, -1, 17, "IR0AAA-1..WIDE2-2"},  // none repeated: the last
        {{"IR0AAA-1", "IR0BBB-2", "IR0CCC-3", "WIDE2-2"}, 1, 0, "IR0AAA-1,IR0BBB-2*,IR0CCC-3,WIDE2-2"},  // no limit
    };
    for (const Case& c : cases) {
        const std::string shown = stations_path_text(with_path(c.hops, c.repeated), c.width);
        EXPECT_LE(shown.size(), c.width == 0 ? shown.size() : c.width) << shown;
        if (c.width == 17 && std::string(c.shown).size() > 17) {
            // The two kept hops alone are longer than the column: its end stays, marked.
            EXPECT_EQ(shown, ".." + std::string(c.shown).substr(std::string(c.shown).size() - 15));
            continue;
        }
        EXPECT_EQ(shown, c.shown);
    }
}

}  // namespace
}  // namespace talvex
