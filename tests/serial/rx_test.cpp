// The receiver over real lines: a pty pair whose master plays the TNC, a
// FIFO a script writes into, a loopback TCP server, recorded files. Each
// test sleeps on what rx_wait says and serves, as the program's one wait does.
#include "serial/rx.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/clock.h"
#include "support/pcap_files.h"
#include "support/test_fds.h"

namespace talvex {
namespace {

using testing::Fifo;
using testing::Pty;
using testing::TempFile;

// A KISS TCP server on 127.0.0.1 with a port of the kernel's choosing.
struct Listener {
    int fd = -1;
    int port = 0;

    Listener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd, 4);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { close(fd); }
    // The next client, or -1 when none came within three seconds.
    int accept_client() const {
        pollfd waiting = {fd, POLLIN, 0};
        if (poll(&waiting, 1, 3000) != 1) return -1;
        return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

std::string bytes_of(std::initializer_list<int> values) {
    std::string text;
    for (int value : values) text.push_back(char(value));
    return text;
}

// Sleeps on what rx_wait says and serves, until `done` holds (true) or
// timeout_ms passed; `said` gathers what the serves said. With nothing to
// wait for it still looks again every 20 ms, so a test that expects the line
// left out of the wait is not stuck.
bool serve_until(RxReceiver& rx, const std::function<bool()>& done, int timeout_ms = 3000,
                 RxServed* said = nullptr) {
    const std::int64_t until = clock_source_monotonic_ms() + timeout_ms;
    while (!done()) {
        const std::int64_t now = clock_source_monotonic_ms();
        if (now >= until) return false;
        const LineWait wait = rx_wait(rx);
        std::int64_t sleep_ms = std::min<std::int64_t>(until - now, wait.fd < 0 ? 20 : until - now);
        if (wait.deadline_ms >= 0) sleep_ms = std::clamp<std::int64_t>(wait.deadline_ms - now, 0, sleep_ms);
        pollfd waiting = {wait.fd, short(wait.writable ? POLLOUT : POLLIN), 0};
        poll(&waiting, wait.fd >= 0 ? 1 : 0, int(sleep_ms));
        const RxServed served = rx_serve(rx);
        if (said != nullptr) {
            said->frames = said->frames || served.frames;
            said->state_changed = said->state_changed || served.state_changed;
        }
    }
    return true;
}

// A taken frame: what rx_take_frame gave, the bytes between its FENDs, its time.
struct Taken {
    RxTake take = RxTake::none;
    std::string bytes;
    std::int64_t heard_ms = 0;
};

// With `in_place`, a record may be left where the reader holds it (`bytes`),
// without its FENDs; else the frame is in the buffer between its FENDs.
Taken take(RxReceiver& rx, bool in_place = false, bool* was_in_place = nullptr) {
    FrameBuffer frame{};
    std::vector<std::uint8_t> whole;
    Taken taken;
    const std::uint8_t* bytes = nullptr;
    taken.take = rx_take_frame(rx, frame, taken.heard_ms, &whole, in_place ? &bytes : nullptr);
    if (!in_place) bytes = frame.data;
    if (was_in_place != nullptr) *was_in_place = bytes != frame.data;
    switch (taken.take) {
        case RxTake::none: break;
        case RxTake::frame:
            if (bytes == frame.data) {
                EXPECT_EQ(frame.data[0], 0xC0);
                EXPECT_EQ(frame.data[frame.length], 0xC0);
            }
            taken.bytes.assign(reinterpret_cast<const char*>(bytes) + 1, std::size_t(frame.length - 1));
            break;
        case RxTake::too_long: taken.bytes.assign(whole.begin(), whole.end()); break;
    }
    return taken;
}

// Serves until a frame waits, then takes it.
Taken next_frame(RxReceiver& rx) {
    serve_until(rx, [&] { return rx_frame_waiting(rx); });
    return take(rx);
}

std::string read_peer(int fd, std::size_t wanted) {
    std::string got;
    char buffer[16];
    while (got.size() < wanted) {
        pollfd waiting = {fd, POLLIN, 0};
        if (poll(&waiting, 1, 3000) != 1) break;
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, wanted - got.size()));
        if (n <= 0) break;
        got.append(buffer, std::size_t(n));
    }
    return got;
}

const std::string EXIT_KISS = bytes_of({0xC0, 0xFF, 0xC0});

TEST(RxOpen, AMissingDeviceIsReportedAndNothingIsWaitedFor) {
    RxReceiver rx;
    std::string error;
    EXPECT_FALSE(rx_open(rx, "/dev/ttyUSB97", 1200, ReplayPace::line_speed, error));
    EXPECT_NE(error.find("/dev/ttyUSB97"), std::string::npos) << error;
    EXPECT_FALSE(rx.opened);
    const LineWait wait = rx_wait(rx);
    EXPECT_EQ(wait.fd, -1);
    EXPECT_EQ(wait.deadline_ms, -1);
    EXPECT_FALSE(rx_serve(rx).frames);
    EXPECT_FALSE(rx_frame_waiting(rx));
    EXPECT_EQ(take(rx).take, RxTake::none);
}

// The framer over a pty, each chunk in a read of its own. Every frame is
// given unescaped between its FENDs, with the time of the read that brought
// its closing FEND (always in the last chunk here).
TEST(RxFramer, FramesAreFoundBetweenFendsUnescapedAndTimedByTheirClosingFend) {
    const std::string fits(FRAME_BUFFER_SIZE - 2, 'f');
    const std::string too_long(FRAME_BUFFER_SIZE - 1, 'l');
    std::string escaped_fits;  // twice the buffer escaped, within it unescaped
    for (int i = 0; i < FRAME_BUFFER_SIZE / 2; ++i) escaped_fits += bytes_of({0xDB, 0xDC});
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<Taken> frames;
    };
    const Case cases[] = {
        {"a frame split in many chunks is one frame",
         {bytes_of({0xC0}), bytes_of({0x00}), "ab", "c", bytes_of({0xC0})},
         {{RxTake::frame, bytes_of({0x00, 'a', 'b', 'c'})}}},
        {"a run of FENDs is one delimiter, an empty frame is none",
         {bytes_of({0xC0, 0xC0, 0xC0, 0x00, 'a', 0xC0, 0xC0, 0xC0, 0x00, 'b', 0xC0})},
         {{RxTake::frame, bytes_of({0x00, 'a'})}, {RxTake::frame, bytes_of({0x00, 'b'})}}},
        {"bytes before the first FEND are no frame",
         {"noise", bytes_of({0xC0, 0x00, 'a', 0xC0})},
         {{RxTake::frame, bytes_of({0x00, 'a'})}}},
        {"escapes are unescaped, a FESC before another byte is kept",
         {bytes_of({0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 'A', 'z', 0xDB, 0xC0})},
         {{RxTake::frame, bytes_of({0x00, 0xC0, 0xDB, 0xDB, 'A', 'z', 0xDB})}}},
        {"an escape split between reads",
         {bytes_of({0xC0, 0x00, 0xDB}), bytes_of({0xDC, 0xC0})},
         {{RxTake::frame, bytes_of({0x00, 0xC0})}}},
        {"a frame that fills the buffer", {bytes_of({0xC0}) + fits, bytes_of({0xC0})}, {{RxTake::frame, fits}}},
        {"a frame one byte longer is too long, its bytes whole",
         {bytes_of({0xC0}) + too_long, bytes_of({0xC0})},
         {{RxTake::too_long, too_long}}},
        {"the buffer bounds the unescaped frame, not the escaped one",
         {bytes_of({0xC0}) + escaped_fits, bytes_of({0xC0})},
         {{RxTake::frame, std::string(FRAME_BUFFER_SIZE / 2, char(0xC0))}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        RxReceiver rx;
        std::string error;
        ASSERT_TRUE(rx_open(rx, pty.slave, 9600, ReplayPace::line_speed, error)) << error;
        std::uint64_t sent = 0;
        std::int64_t last_sent_ms = 0;
        for (const std::string& chunk : c.chunks) {
            if (&chunk == &c.chunks.back()) {
                pollfd quiet = {rx_wait(rx).fd, POLLIN, 0};
                poll(&quiet, 1, 5);  // the frame's last read comes later than its first
                last_sent_ms = clock_source_wall_ms();
            }
            pty.write(chunk);
            sent += chunk.size();
            ASSERT_TRUE(serve_until(rx, [&] { return rx.written == sent; }));
        }
        const std::int64_t served_ms = clock_source_wall_ms();
        for (const Taken& expected : c.frames) {
            const Taken got = take(rx);
            EXPECT_EQ(got.take, expected.take);
            EXPECT_EQ(got.bytes, expected.bytes);
            EXPECT_GE(got.heard_ms, last_sent_ms);
            EXPECT_LE(got.heard_ms, served_ms);
        }
        EXPECT_EQ(take(rx).take, RxTake::none);
        EXPECT_EQ(rx_drops(rx).stalled, 0u);
    }
}

// A frame the TNC leaves half sent is given up KISS_STALL_MS after its last
// byte, and what follows is not joined to it.
TEST(RxFramer, AFrameSilentForTheStallTimeIsDroppedAtItsDeadline) {
    KissFrameQueue queue;
    KissFramer framer;
    const std::string half = bytes_of({0xC0, 0x00, 'h', 'a'});
    kiss_framer_feed(framer, queue, reinterpret_cast<const std::uint8_t*>(half.data()), half.size(), 0, 5, 1000,
                     nullptr, 0);
    const std::string more = "lf";
    kiss_framer_feed(framer, queue, reinterpret_cast<const std::uint8_t*>(more.data()), more.size(), half.size(), 6,
                     1500, nullptr, 0);
    EXPECT_EQ(kiss_framer_deadline(framer), 1500 + KISS_STALL_MS) << "from its latest bytes";
    kiss_framer_expire(framer, 1500 + KISS_STALL_MS - 1);
    EXPECT_EQ(framer.drops.stalled, 0u);
    kiss_framer_expire(framer, 1500 + KISS_STALL_MS);
    EXPECT_EQ(framer.drops.stalled, 1u);
    EXPECT_EQ(kiss_framer_deadline(framer), -1);
    const std::string rest = bytes_of({'f', 0xC0, 0x00, 'n', 0xC0});
    kiss_framer_feed(framer, queue, reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size(), 6, 7, 4000,
                     nullptr, 0);
    ASSERT_EQ(kiss_frames_waiting(queue), 1u);
    EXPECT_EQ(queue.slots[0].start, 8u) << "only the frame after the stall";
    EXPECT_EQ(queue.slots[0].span, 2u);

    // Over a real line the wait wakes for that deadline.
    Pty pty;
    RxReceiver rx;
    std::string error;
    ASSERT_TRUE(rx_open(rx, pty.slave, 9600, ReplayPace::line_speed, error)) << error;
    pty.write(half);
    ASSERT_TRUE(serve_until(rx, [&] { return rx.written == half.size(); }));
    const LineWait wait = rx_wait(rx);
    EXPECT_EQ(wait.deadline_ms, kiss_framer_deadline(rx.framer));
    EXPECT_GT(wait.deadline_ms, clock_source_monotonic_ms());
    EXPECT_LE(wait.deadline_ms, clock_source_monotonic_ms() + KISS_STALL_MS);
}

// Frames come faster than the loop takes them (a flood while a viewer is
// open): the ring fills, the line is left out of the wait with its bytes in
// the kernel, and once frames are taken it is read again. Every frame comes
// once, in order; none is overwritten.
TEST(RxRing, AFullRingLeavesTheLineOutOfTheWaitAndLosesNoByte) {
    Fifo fifo;
    ASSERT_FALSE(fifo.path.empty());
    RxReceiver rx;
    std::string error;
    ASSERT_TRUE(rx_open(rx, fifo.path, 9600, ReplayPace::line_speed, error)) << error;
    const int writer = open(fifo.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // Frames of 100 bytes, so that the ring's end cuts one.
    constexpr std::size_t FRAME_BYTES = 100;
    const std::size_t frame_count = (RX_RING_SIZE + 300000) / FRAME_BYTES;
    const auto frame_of = [](std::size_t i) {
        std::string frame = bytes_of({0x00}) + std::to_string(i);
        frame.resize(FRAME_BYTES - 1, char('a' + i % 26));
        return frame;
    };
    std::string stream = bytes_of({0xC0});
    for (std::size_t i = 0; i < frame_count; ++i) stream += frame_of(i) + bytes_of({0xC0});
    std::size_t sent = 0;
    const auto feed = [&] {
        while (sent < stream.size()) {
            const ssize_t put = write(writer, stream.data() + sent, std::min<std::size_t>(65536, stream.size() - sent));
            if (put <= 0) break;
            sent += std::size_t(put);
        }
    };
    const std::int64_t until = clock_source_monotonic_ms() + 10000;
    while (rx_wait(rx).fd >= 0 && clock_source_monotonic_ms() < until) {
        feed();
        rx_serve(rx);
    }
    ASSERT_EQ(rx_wait(rx).fd, -1) << "the ring never filled";
    EXPECT_EQ(rx.written - rx.released, RX_RING_SIZE) << "full to its last byte, nothing overwritten";
    EXPECT_LT(sent, stream.size());
    rx_serve(rx);
    EXPECT_EQ(rx.written - rx.released, RX_RING_SIZE) << "a serve with no room reads nothing";

    std::size_t next = 0;
    std::size_t wrong = 0;
    while (next < frame_count && clock_source_monotonic_ms() < until) {
        while (rx_frame_waiting(rx)) {
            const Taken got = take(rx);
            if (got.take != RxTake::frame || got.bytes != frame_of(next)) ++wrong;
            ++next;
        }
        EXPECT_GE(rx_wait(rx).fd, 0) << "frames taken: the line is waited on again";
        feed();
        rx_serve(rx);
    }
    close(writer);
    EXPECT_EQ(next, frame_count);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(rx_drops(rx).stalled, 0u);
}

// A frame the ring's end cut waits in the kernel, not on the TNC: a loop
// that takes nothing for longer than KISS_STALL_MS must not lose it.
TEST(RxRing, AFrameCutByAFullRingIsNotGivenUpWhileItsBytesWaitInTheKernel) {
    Fifo fifo;
    ASSERT_FALSE(fifo.path.empty());
    RxReceiver rx;
    std::string error;
    ASSERT_TRUE(rx_open(rx, fifo.path, 9600, ReplayPace::line_speed, error)) << error;
    const int writer = open(fifo.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string frame = bytes_of({0x00}) + std::string(98, 'x') + bytes_of({0xC0});
    std::string stream = bytes_of({0xC0});
    while (stream.size() < RX_RING_SIZE + 20000) stream += frame;
    std::size_t sent = 0;
    while (rx_wait(rx).fd >= 0) {
        const ssize_t put = write(writer, stream.data() + sent, std::min<std::size_t>(65536, stream.size() - sent));
        if (put > 0) sent += std::size_t(put);
        rx_serve(rx);
    }
    ASSERT_EQ(rx.framer.state, KissState::in_frame) << "the ring's end cuts a frame";
    const std::size_t frames = (stream.size() - 1) / frame.size();
    // The loop takes nothing for KISS_STALL_MS: the framer's clock is moved back by as much.
    rx.framer.last_byte_ms -= KISS_STALL_MS;
    rx_serve(rx);
    std::size_t taken = 0;
    while (taken < frames && serve_until(rx, [&] { return rx_frame_waiting(rx); }, 1000)) {
        while (rx_frame_waiting(rx)) {
            take(rx);
            ++taken;
        }
        while (sent < stream.size()) {
            const ssize_t put = write(writer, stream.data() + sent, std::min<std::size_t>(65536, stream.size() - sent));
            if (put <= 0) break;
            sent += std::size_t(put);
        }
    }
    close(writer);
    EXPECT_EQ(rx_drops(rx).stalled, 0u);
    EXPECT_EQ(taken, frames);
}

// A script restarted mid-frame (socat, a replay tool): the half frame its
// first writer left is no frame and is not joined to the next writer's.
TEST(RxFifo, AWriterThatLeavesMidFrameLosesOnlyThatFrame) {
    Fifo fifo;
    ASSERT_FALSE(fifo.path.empty());
    RxReceiver rx;
    std::string error;
    ASSERT_TRUE(rx_open(rx, fifo.path, 9600, ReplayPace::line_speed, error)) << error;
    const auto write_and_leave = [&](const std::string& bytes) {
        const int writer = open(fifo.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(writer);
    };
    write_and_leave(bytes_of({0xC0, 0x00, 'o', 'n', 'e', 0xC0, 0x00, 'h', 'a', 'l', 'f'}));
    ASSERT_TRUE(serve_until(rx, [&] { return rx_drops(rx).stalled == 1; })) << "the writer's end cuts the frame";
    write_and_leave(bytes_of({'!', 0xC0, 0x00, 't', 'w', 'o', 0xC0}));
    EXPECT_EQ(next_frame(rx).bytes, bytes_of({0x00, 'o', 'n', 'e'}));
    EXPECT_EQ(next_frame(rx).bytes, bytes_of({0x00, 't', 'w', 'o'}));
    EXPECT_EQ(take(rx).take, RxTake::none);
    EXPECT_EQ(rx_line_state(rx), LineState::up) << "a FIFO outlives its writers";
    EXPECT_EQ(tnc_send_byte(rx, 0xC0), -1) << "what is sent on a FIFO would be read back";
}

TEST(RxTty, AFrameArrivesAndTheExitSequenceReachesTheTnc) {
    Pty pty;
    RxReceiver rx;
    std::string error;
    ASSERT_TRUE(rx_open(rx, pty.slave, 1200, ReplayPace::line_speed, error)) << error;
    pty.write(bytes_of({0xC0, 0x00, 0x82, 0xA0, 0x0D, 0x11, 0x13, 0x7F, 0xC0}));
    EXPECT_EQ(next_frame(rx).bytes, bytes_of({0x00, 0x82, 0xA0, 0x0D, 0x11, 0x13, 0x7F}));
    for (char byte : EXIT_KISS) EXPECT_EQ(tnc_send_byte(rx, std::uint8_t(byte)), 0);
    EXPECT_EQ(read_peer(pty.master, 3), EXIT_KISS);
}

// What a TNC sent while the program started is not shown as heard.
TEST(RxTty, DiscardingDropsWhatWaitsAndTheFrameInProgress) {
    Pty pty;
    RxReceiver rx;
    std::string error;
    ASSERT_TRUE(rx_open(rx, pty.slave, 9600, ReplayPace::line_speed, error)) << error;
    const std::string early = bytes_of({0xC0, 0x00, 'o', 'l', 'd', 0xC0, 0x00, 'h', 'a'});
    pty.write(early);
    ASSERT_TRUE(serve_until(rx, [&] { return rx.written == early.size(); }));
    rx_discard_waiting(rx);
    EXPECT_FALSE(rx_frame_waiting(rx));
    EXPECT_EQ(rx_drops(rx).stalled, 0u) << "nothing the program heard was lost";
    pty.write(bytes_of({'l', 'f', 0xC0, 0x00, 'n', 'e', 'w', 0xC0}));
    EXPECT_EQ(next_frame(rx).bytes, bytes_of({0x00, 'n', 'e', 'w'}));
    EXPECT_EQ(take(rx).take, RxTake::none);
}

// The software TNC ends mid-frame and starts again with a new pty behind the
// same name: the half frame is dropped, the line is said gone and back.
TEST(RxTty, ATncThatWentAwayIsOpenedAgainBehindItsSymlink) {
    char folder[] = "/tmp/talvex-rx-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string link = std::string(folder) + "/kisstnc";
    const std::string next_link = link + ".new";
    auto first = std::make_unique<Pty>();
    ASSERT_EQ(symlink(first->slave.c_str(), link.c_str()), 0);
    RxReceiver rx;
    rx.line.retry_ms = 20;
    rx.send_timeout_ms = 300;
    std::string error;
    ASSERT_TRUE(rx_open(rx, link, 9600, ReplayPace::line_speed, error)) << error;
    first->write(bytes_of({0xC0, 0x00, 'A', 0xC0, 0x00, 'h'}));
    EXPECT_EQ(next_frame(rx).bytes, bytes_of({0x00, 'A'}));

    first->close_master();
    RxServed said;
    ASSERT_TRUE(serve_until(rx, [&] { return rx_line_state(rx) == LineState::gone; }));
    EXPECT_EQ(rx_drops(rx).stalled, 1u);
    EXPECT_EQ(tnc_send_byte(rx, 0xC0), -1);

    Pty second;
    ASSERT_EQ(symlink(second.slave.c_str(), next_link.c_str()), 0);
    ASSERT_EQ(rename(next_link.c_str(), link.c_str()), 0);
    EXPECT_TRUE(serve_until(rx, [&] { return rx_line_state(rx) == LineState::up; }, 3000, &said));
    EXPECT_TRUE(said.state_changed) << "the serve that found it back says so";
    second.write(bytes_of({'x', 0xC0, 0x00, 'B', 0xC0}));
    EXPECT_EQ(next_frame(rx).bytes, bytes_of({0x00, 'B'}));
    unlink(link.c_str());
    rmdir(folder);
}

TEST(RxTcp, APeerThatLeavesIsConnectedAgainAndHearsTheExitSequence) {
    Listener server;
    RxReceiver rx;
    rx.line.retry_ms = 20;
    std::string error;
    ASSERT_TRUE(rx_open(rx, "127.0.0.1:" + std::to_string(server.port), 1200, ReplayPace::line_speed, error))
        << error;
    const int first = server.accept_client();
    ASSERT_GE(first, 0);
    const std::string frame = bytes_of({0xC0, 0x00, 0x96, 0x70, 0xC0});
    ASSERT_EQ(write(first, frame.data(), frame.size()), ssize_t(frame.size()));
    EXPECT_EQ(next_frame(rx).bytes, bytes_of({0x00, 0x96, 0x70}));

    close(first);  // the software TNC closes the connection
    EXPECT_TRUE(serve_until(rx, [&] { return rx_line_state(rx) == LineState::gone; }));
    EXPECT_TRUE(serve_until(rx, [&] { return rx_line_state(rx) == LineState::up; }));
    const int second = server.accept_client();
    ASSERT_GE(second, 0);
    ASSERT_EQ(write(second, frame.data(), frame.size()), ssize_t(frame.size()));
    EXPECT_EQ(next_frame(rx).bytes, bytes_of({0x00, 0x96, 0x70}));
    for (char byte : EXIT_KISS) EXPECT_EQ(tnc_send_byte(rx, std::uint8_t(byte)), 0);
    EXPECT_EQ(read_peer(second, 3), EXIT_KISS);
    close(second);
}

TEST(RxFile, AReplayDeliversEveryFrameInOrderAndThenEnds) {
    std::string recorded;
    for (int i = 0; i < 40; ++i) recorded += bytes_of({0xC0, 0x00}) + "frame " + std::to_string(i) + bytes_of({0xC0});
    TempFile recording(recorded);
    RxReceiver rx;
    std::string error;
    ASSERT_TRUE(rx_open(rx, recording.path, 115200, ReplayPace::line_speed, error)) << error;
    for (int i = 0; i < 40; ++i) EXPECT_EQ(next_frame(rx).bytes, bytes_of({0x00}) + "frame " + std::to_string(i));
    EXPECT_TRUE(serve_until(rx, [&] { return rx_line_state(rx) == LineState::ended; }));
    const LineWait wait = rx_wait(rx);
    EXPECT_EQ(wait.fd, -1);
    EXPECT_EQ(wait.deadline_ms, -1) << "an ended replay leaves the wait quiet";
    EXPECT_EQ(tnc_send_byte(rx, 0xC0), -1);  // a recording hears nothing
}

// Guards against the frames of a recording read as fast as it goes all taking
// the time of the read that brought them: each keeps the time it was recorded.
// Read as fast as it goes, a record goes to the loop as the frame it is (no
// KISS between), a serve letting a read's budget of them through. Taken in
// place, a record of type 202 (its command byte recorded) stays in the
// reader's buffer with the same bytes; one of type 3 is copied, with the
// command byte it lacks.
TEST(RxPcap, AsFastAsItGoesEachFrameKeepsItsRecordedTime) {
    const std::string frame = "\x9C\x62\x86\x82\x98\x98\x60\x9C\x60\x86\x82\x98\x98\x61\x03\xF0";
    struct Case {
        int link_type;
        bool in_place;
    };
    for (const Case c : {Case{3, false}, Case{3, true}, Case{202, false}, Case{202, true}}) {
        SCOPED_TRACE(::testing::Message() << "type " << c.link_type << (c.in_place ? ", in place" : ""));
        const std::string command = c.link_type == 202 ? std::string("\x10") : std::string();
        std::vector<testing::Record> records;
        for (int i = 0; i < 40000; ++i)
            records.push_back({1766226000000 + i * 1500LL, command + frame + std::to_string(i)});
        // Too long for the frame buffer: taken whole.
        records[7].bytes = command + frame + std::string(FRAME_BUFFER_SIZE, '\xC0');
        TempFile recording(testing::pcap_bytes({c.link_type}, records));
        RxReceiver rx;
        std::string error;
        ASSERT_TRUE(rx_open(rx, recording.path, 1200, ReplayPace::as_fast_as_it_goes, error)) << error;
        std::vector<Taken> got;
        int serves = 0, in_place = 0;
        for (; rx_line_state(rx) != LineState::ended && serves < 100; ++serves) {
            rx_serve(rx);
            bool was_in_place = false;
            for (Taken taken = take(rx, c.in_place, &was_in_place); taken.take != RxTake::none;
                 taken = take(rx, c.in_place, &was_in_place)) {
                got.push_back(taken);
                in_place += was_in_place;
            }
        }
        EXPECT_GT(serves, 2) << "a serve lets a budget through, not the whole file";
        EXPECT_EQ(in_place, c.in_place && c.link_type == 202 ? 40000 - 1 : 0);
        ASSERT_EQ(got.size(), records.size());
        const std::string added = c.link_type == 202 ? std::string() : bytes_of({0x00});
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(got[i].take, i == 7 ? RxTake::too_long : RxTake::frame) << i;
            EXPECT_EQ(got[i].bytes, added + records[i].bytes) << i;
            EXPECT_EQ(got[i].heard_ms, records[i].wall_ms) << i;
        }
        EXPECT_EQ(take(rx).take, RxTake::none);
    }
}

}  // namespace
}  // namespace talvex
