// log.pkt moved away by logrotate while the monitor runs: the next links go
// to a new log at the name, and the operator is told once, on row 25 for a
// few seconds or on standard error without a screen.
#include <gtest/gtest.h>

#include <filesystem>

#include "control/program_fixture.h"

namespace talvex::testing {
namespace {

// A frame of a new link from each of `count` stations, numbered from `first`.
std::string new_links(int first, int count) {
    std::string frames;
    for (int n = first; n < first + count; ++n) frames += i_frame({"S" + std::to_string(n), 0}, {"DEST", 0}, 0, 0);
    return frames;
}

// Guards against the links after a rotation going on into the moved file, unsaid.
TEST_F(ProgramTest, ALogMovedAwayIsOpenedAnewAtItsNameAndSaidOnce) {
    for (const bool screen : {true, false}) {
        SCOPED_TRACE(screen ? "row 25" : "standard error");
        script = Script{};
        no_screen = !screen;
        std::filesystem::remove(folder / "log.pkt");
        std::filesystem::remove(folder / "log.pkt.1");
        bytes(new_links(0, 11));  // the eleventh pushes the first out
        advance_ms(BUSY_LOG_SYNC_MS + 50);
        run();
        ASSERT_FALSE(ended);
        ASSERT_EQ(log_lines().size(), 1u);
        std::filesystem::rename(folder / "log.pkt", folder / "log.pkt.1");

        bytes(new_links(11, 2));
        advance_ms(BUSY_LOG_SYNC_MS + 50);
        run_more();
        ASSERT_EQ(log_lines().size(), 2u) << "the new log has its header and the two links pushed out since";
        const std::string said = "Log riaperto: " + folder.string() + "/log.pkt: spostato o cancellato";
        if (screen)
            EXPECT_NE(row(25).find("Log riaperto: "), std::string::npos) << row(25);
        else
            EXPECT_EQ(script.standard_error, "talvex: " + said + "\n");

        bytes(new_links(13, 1));
        advance_ms(START_NOTICE_MS + 100);
        run_more();
        if (screen)
            EXPECT_EQ(row(25).find("Log riaperto: "), std::string::npos) << "gone after its seconds: " << row(25);
        else
            EXPECT_EQ(script.standard_error, "talvex: " + said + "\n") << "said once";
        EXPECT_EQ(log_lines().size(), 3u);
    }
}

}  // namespace
}  // namespace talvex::testing
