// The demo recording, samples/demo.kiss, through the real receive loop at the
// pace its bytes have on a 1200-baud line: every frame in the file is decoded
// and none is dropped, and the channel gives the table what the demo is for
// (more pairs than slots early on, collisions, every protocol, every frame type).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ax25/ax25.h"
#include "control/program_fixture.h"
#include "serial/kiss.h"

namespace talvex::testing {
namespace {

constexpr std::int64_t LINE_BYTES_PER_SECOND = 120;  // 1200 baud, 8N1
constexpr std::size_t FIRST_THREE_MINUTES = 3 * 60 * LINE_BYTES_PER_SECOND;

// When the byte at `offset` of the recording has been on the line.
std::int64_t line_ms(std::size_t offset) {
    return static_cast<std::int64_t>(offset) * 1000 / LINE_BYTES_PER_SECOND;
}

std::string demo_recording() { return file_text(TALVEX_SOURCE_DIR "/samples/demo.kiss"); }

// One frame as the file holds it: KISS puts every frame between two FENDs, so
// each run of bytes between FENDs that is not empty is one frame.
struct RecordedFrame {
    std::size_t body;  // offset of its first byte (the command byte)
    std::size_t end;   // offset just past its closing FEND
};

std::vector<RecordedFrame> recorded_frames(const std::string& recording) {
    std::vector<RecordedFrame> frames;
    const char fend = static_cast<char>(FEND);
    for (std::size_t at = 0; at < recording.size();) {
        if (recording[at] == fend) {
            ++at;
            continue;
        }
        const std::size_t close = recording.find(fend, at);
        if (close == std::string::npos) break;  // cut short: no frame
        frames.push_back({at, close + 1});
        at = close + 1;
    }
    return frames;
}

std::string without_spaces(const std::string& text) {
    std::string kept;
    for (char c : text)
        if (c != ' ') kept += c;
    return kept;
}

// A link as the loop leaves it, in the table or pushed out to the log.
struct LinkSeen {
    std::string pair;      // side A, "<==>", side B: 9 + 4 + 9 characters
    std::string protocol;  // "AX-25", "NETROM" or "IP"
    int collisions = 0;
};

// The two sides in a fixed order: the same pair whoever spoke first.
std::string station_pair(const LinkSeen& link) {
    const std::string a = link.pair.substr(0, 9);
    const std::string b = link.pair.substr(SIDE_B_OFFSET, 9);
    return a < b ? a + b : b + a;
}

// "pair protocol ifr sent_a<->sent_b coll start end date", the pair 22 characters.
LinkSeen link_of_log_line(const std::string& line) {
    LinkSeen link;
    link.pair = line.substr(0, PAIR_TEXT_SIZE - 1);
    std::istringstream rest(line.substr(PAIR_TEXT_SIZE - 1));
    std::string i_frames;
    std::string sent;
    rest >> link.protocol >> i_frames >> sent >> link.collisions;
    return link;
}

LinkSeen link_of_record(const LinkRecord& record) {
    return {record.pair, without_spaces(record.protocol), record.collisions};
}

class DemoRecordingTest : public ProgramTest {
protected:
    const std::string recording = demo_recording();
    const std::vector<RecordedFrame> recorded = recorded_frames(recording);

    // Plays the recording up to the closing FEND of the last frame that ends
    // within `limit` bytes, each frame arriving when its closing FEND has been
    // on the line; with every frame, the FENDs of silence after the last one
    // too. Then checks that each frame played was decoded and none dropped.
    void play_and_expect_every_frame_decoded(std::size_t limit) {
        ASSERT_FALSE(recorded.empty()) << "samples/demo.kiss is missing or holds no frame";
        std::size_t fed = 0;
        std::size_t played = 0;
        for (const RecordedFrame& frame : recorded) {
            if (frame.end > limit) break;
            advance_ms(line_ms(frame.end) - line_ms(fed));
            bytes(recording.substr(fed, frame.end - fed));
            fed = frame.end;
            ++played;
        }
        if (played == recorded.size()) {
            bytes(recording.substr(fed));
            fed = recording.size();
        }
        run();
        ASSERT_FALSE(ended) << "a control value the monitor does not know ended the program";
        EXPECT_EQ(monitor->frames_decoded, played);
        // Silence is runs of FEND: empty frames, which are nothing.
        const DropCounts& d = monitor->drops;
        for (std::uint64_t count : {d.stalled, d.too_long, d.not_data, d.too_short, d.no_final_address, d.no_pid})
            EXPECT_EQ(count, 0u);
    }

    // Every link of the run: those pushed out to the log, then the table's.
    std::vector<LinkSeen> links_seen() const {
        std::vector<LinkSeen> links;
        for (const std::string& line : log_lines()) links.push_back(link_of_log_line(line));
        for (int slot = 0; slot < monitor->links.link_count; ++slot)
            links.push_back(link_of_record(monitor->links.slots[slot]));
        return links;
    }
};

TEST_F(DemoRecordingTest, EveryFrameIsDecodedAndTheLinksShowWhatTheDemoIsFor) {
    play_and_expect_every_frame_decoded(recording.size());

    const std::vector<LinkSeen> links = links_seen();
    std::set<std::string> pairs;
    std::set<std::string> protocols;
    int links_with_collisions = 0;
    for (const LinkSeen& link : links) {
        pairs.insert(station_pair(link));
        protocols.insert(link.protocol);
        links_with_collisions += link.collisions > 0 ? 1 : 0;
    }
    EXPECT_GT(pairs.size(), static_cast<std::size_t>(LINK_SLOTS)) << "more pairs than the table has slots";
    EXPECT_GT(links.size(), pairs.size()) << "a pair heard again after its link ended opens a new one";
    EXPECT_EQ(protocols, (std::set<std::string>{"AX-25", "NETROM", "IP"}));
    // A repeat and a gap are counted alike; the demo has both, on links of their own.
    EXPECT_GE(links_with_collisions, 2);
}

TEST_F(DemoRecordingTest, TheFirstThreeMinutesFillTheTableAndPushALinkOut) {
    play_and_expect_every_frame_decoded(FIRST_THREE_MINUTES);
    EXPECT_EQ(monitor->links.link_count, LINK_SLOTS);
    EXPECT_FALSE(log_lines().empty());
}

// Every frame through the decoder the loop uses: the types the packet window
// shows, and the PIDs of the three protocols in I frames.
TEST(DemoRecording, CarriesEveryFrameTypeTheMonitorShows) {
    const std::string recording = demo_recording();
    std::set<std::string> types;
    std::set<std::uint16_t> i_frame_pids;
    for (const RecordedFrame& frame : recorded_frames(recording)) {
        // As the loop holds it: the opening FEND, then the bytes up to the closing one.
        const std::string held = "\xC0" + recording.substr(frame.body, frame.end - frame.body);
        FrameBuffer buffer{};
        ASSERT_LT(held.size(), static_cast<std::size_t>(FRAME_BUFFER_SIZE));
        const std::size_t length = kiss_unescape_bytes(reinterpret_cast<const std::uint8_t*>(held.data()) + 1,
                                                       held.size() - 2, buffer.data + 1, FRAME_BUFFER_SIZE - 2);
        buffer.data[0] = FEND;
        buffer.length = static_cast<std::int16_t>(length + 1);
        buffer.data[buffer.length] = FEND;
        DecodedFrame decoded{};
        ASSERT_EQ(decode_frame(buffer.data, buffer.length, decoded), DecodeResult::decoded);
        types.insert(decoded.kind == 'I' ? "I" : without_spaces(decoded.type_text));
        if (decoded.kind == 'I') i_frame_pids.insert(decoded.pid);
    }
    for (const char* type : {"SABM", "UA", "I", "RR", "RNR", "REJ", "DISC", "DM", "UI"})
        EXPECT_EQ(types.count(type), 1u) << "no " << type << " frame in the demo";
    for (std::uint16_t pid : {std::uint16_t{0xF0}, PID_NETROM, PID_IP}) EXPECT_EQ(i_frame_pids.count(pid), 1u) << std::hex << pid;
}

}  // namespace
}  // namespace talvex::testing
