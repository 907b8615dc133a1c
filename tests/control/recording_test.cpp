// The frames heard written to a pcap file (-w): each one, damaged ones too, at
// the time it was heard; a write that fails is said on row 25 and the monitor
// goes on; a file that cannot be created ends the start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>

#include "control/program_fixture.h"
#include "platform/pcap/recording.h"

namespace talvex::testing {
namespace {

const Station N0CALL{"N0CALL", 0};
const Station N1CALL_5{"N1CALL", 5};

// 2026-12-20 10:20:00, the fixture's clock.
constexpr std::int64_t START_MS = 1797762000000;

struct Heard {
    std::int64_t wall_ms;
    std::string kiss;
};

std::vector<Heard> read_recording(const std::string& path) {
    RecordingReader reader;
    std::string error;
    std::vector<Heard> frames;
    if (!recording_open(reader, path, error)) {
        ADD_FAILURE() << error;
        return frames;
    }
    std::vector<std::uint8_t> kiss;
    std::int64_t wall_ms = 0;
    while (recording_next(reader, kiss, wall_ms)) frames.push_back({wall_ms, std::string(kiss.begin(), kiss.end())});
    return frames;
}

class RecordingTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        write_path = (folder / "channel.pcap").string();
    }

    // Runs with files limited to the recording's header and two frames of 22
    // bytes, as a full disk: the log must exist already, or it could not be
    // made. False when the limit could not be set.
    bool run_with_room_for_two_frames() {
        std::ofstream(folder / "log.pkt") << "a log of an earlier run: nothing is written at the start\n";
        const auto previous = signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = 24 + 2 * (16 + 22) + 10;
        if (setrlimit(RLIMIT_FSIZE, &small) != 0) return false;
        run();
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previous);
        return true;
    }
};

TEST_F(RecordingTest, EveryDataFrameHeardGoesToTheFileAtTheTimeItWasHeard) {
    const std::string escaped = kiss(ax25_frame(N0CALL, N1CALL_5, 0x03, 0xF0, "\xC0\xDB"));
    const std::string too_short("\xC0\x00\x01\xC0", 4);
    const std::string unknown_to_tnc = kiss(ax25_frame(N0CALL, N1CALL_5, 0x03, 0xF0), 0x06);
    const std::string port_one = kiss(ax25_frame(N1CALL_5, N0CALL, 0x03, 0xF0), 0x10);
    bytes(i_frame(N0CALL, N1CALL_5, 0, 0));
    advance_ms(1250);
    bytes(escaped);
    bytes(too_short);       // damaged: written too
    bytes(unknown_to_tnc);  // no data frame: no channel traffic
    advance_ms(61001);
    bytes(port_one);  // the KISS port is not kept: link type 3 has the frame alone
    run();
    ASSERT_FALSE(ended);
    const std::vector<Heard> frames = read_recording(write_path);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].kiss, i_frame(N0CALL, N1CALL_5, 0, 0));
    EXPECT_EQ(frames[0].wall_ms, START_MS);
    EXPECT_EQ(frames[1].kiss, escaped);
    EXPECT_EQ(frames[1].wall_ms, START_MS + 1250);
    EXPECT_EQ(frames[2].kiss, too_short);
    EXPECT_EQ(frames[3].kiss, kiss(ax25_frame(N1CALL_5, N0CALL, 0x03, 0xF0)));
    EXPECT_EQ(frames[3].wall_ms, START_MS + 1250 + 61001);
    EXPECT_EQ(monitor->drops.too_short, 1u);
}

// A full disk must not stop the monitor: the screen says so, and the file
// keeps its whole records.
TEST_F(RecordingTest, AWriteThatFailsIsSaidOnRow25AndTheMonitorGoesOn) {
    for (int n = 0; n < 3; ++n) bytes(i_frame(N0CALL, N1CALL_5, n, 0));
    ASSERT_TRUE(run_with_room_for_two_frames());
    ASSERT_FALSE(ended);
    const std::string said = "Errore di scrittura su " + write_path + ": " + std::strerror(EFBIG);
    const std::string shown = log_status_text("Errore di scrittura su ", write_path + ": " + std::strerror(EFBIG), LINE_STATUS_WIDTH);
    EXPECT_EQ(cells(25, LINE_STATUS_COLUMN, LINE_STATUS_COLUMN + LINE_STATUS_WIDTH - 1).find(shown),
              shown.size() < LINE_STATUS_WIDTH ? (LINE_STATUS_WIDTH - shown.size()) / 2 : 0u)
        << row(25);
    EXPECT_EQ(cells(22, 2, 35), " N0CALL   ->N1CALL-5   I      2 0 ") << "the frame is still shown";
    bytes(i_frame(N0CALL, N1CALL_5, 3, 0));  // room again
    run_more();
    EXPECT_EQ(row(25).find(said), std::string::npos) << "the error is said no more";
    EXPECT_NE(row(25).find("di nuovo scritto; 1 frame non registrati"), std::string::npos)
        << "the frames lost meanwhile are said: " << row(25);
    const std::vector<Heard> frames = read_recording(write_path);
    ASSERT_EQ(frames.size(), 3u) << "the third frame is lost, the file still reads";
    EXPECT_EQ(frames[2].kiss, i_frame(N0CALL, N1CALL_5, 3, 0));
    // Guards against an end with status 0 after frames were not recorded.
    script.steps.push_back(script_signal(SIGTERM));
    run_more();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 1);
    EXPECT_NE(end.message.find("talvex: impossibile scrivere la registrazione " + write_path + ": " +
                               std::strerror(EFBIG) + ": 1 frame non registrati\n"),
              std::string::npos)
        << end.message;
}

// Without a screen: the failure is said once, then how many frames were lost
// when writing resumes, and again at the end.
TEST_F(RecordingTest, WithoutAScreenTheFramesNotRecordedAreSaidWhenWritingResumesAndAtTheEnd) {
    no_screen = true;
    for (int n = 0; n < 4; ++n) bytes(i_frame(N0CALL, N1CALL_5, n, 0));
    ASSERT_TRUE(run_with_room_for_two_frames());
    bytes(i_frame(N0CALL, N1CALL_5, 4, 0));  // room again
    script.steps.push_back(script_signal(SIGTERM));
    run_more();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(script.standard_error, "talvex: Errore di scrittura su " + write_path + ": " + std::strerror(EFBIG) +
                                         "\ntalvex: " + write_path +
                                         ": di nuovo scritto; 2 frame non registrati mentre non si poteva scrivere\n");
    EXPECT_NE(end.message.find(": 2 frame non registrati\n"), std::string::npos) << end.message;
    EXPECT_EQ(read_recording(write_path).size(), 3u);
}

// Guards against -w emptying the log of earlier runs (or the recording being read).
TEST_F(RecordingTest, TheLogIsNeverOverwritten) {
    const std::string earlier = "a log of an earlier run\n";
    std::ofstream(folder / "log.pkt") << earlier;
    write_path = folder.string() + "/./log.pkt";
    run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.message, "talvex: -w " + write_path + " scriverebbe in " + folder.string() + "/log.pkt\n");
    EXPECT_EQ(log_text(), earlier);
}

TEST_F(RecordingTest, AFileThatCannotBeCreatedEndsTheStartWithItsNameAndReason) {
    write_path = (folder / "missing" / "channel.pcap").string();
    run();
    ASSERT_TRUE(ended);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.message, "talvex: impossibile scrivere il file pcap " + write_path + ": " + std::strerror(ENOENT) + "\n");
}

}  // namespace
}  // namespace talvex::testing
