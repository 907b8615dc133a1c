// The receiver over real lines: a pty pair whose master plays the TNC, a
// loopback TCP server, a recorded file; and the ring under a reader that
// runs ahead of the loop.
#include "serial/rx.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/host/clock.h"
#include "support/pcap_files.h"
#include "support/test_fds.h"

namespace talvex {
namespace {

using std::chrono::steady_clock;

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

// What rx_get_byte gives until `wanted` bytes came or `timeout` passed,
// sleeping on the ready wakeup as the receive loop does.
std::string take_bytes(RxReceiver& rx, Wakeup& ready, std::size_t wanted,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = steady_clock::now() + timeout;
    std::string got;
    while (got.size() < wanted && steady_clock::now() < deadline) {
        wakeup_clear(ready);
        std::uint8_t byte = 0;
        while (got.size() < wanted && rx_get_byte(rx, byte) == 0) got.push_back(char(byte));
        pollfd ready = {ready.fd, POLLIN, 0};
        if (got.size() < wanted) poll(&ready, 1, 100);
    }
    return got;
}

bool reaches_state(RxReceiver& rx, Wakeup& ready, LineState wanted) {
    const auto deadline = steady_clock::now() + std::chrono::seconds(5);
    while (steady_clock::now() < deadline) {
        wakeup_clear(ready);
        if (rx_line_state(rx) == wanted) return true;
        pollfd ready = {ready.fd, POLLIN, 0};
        poll(&ready, 1, 100);
    }
    return false;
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

TEST(RxRing, UnopenedOrEmptyGivesMinusOneAndAZeroByte) {
    Wakeup ready;
    RxReceiver rx;
    rx_close(rx);  // before rx_open: nothing to stop, nothing changes
    EXPECT_FALSE(rx.rx_opened);
    std::uint8_t byte = 0x55;
    EXPECT_EQ(rx_get_byte(rx, byte), -1);
    EXPECT_EQ(byte, 0);
    EXPECT_TRUE(rx_ring_empty(rx));

    Pty pty;
    std::string error;
    ASSERT_TRUE(rx_open(rx, ready, pty.slave, 9600, error)) << error;
    byte = 0x55;
    EXPECT_EQ(rx_get_byte(rx, byte), -1);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(rx_taken(rx), 0u);
}

// Guards against a reader that wakes the loop for every read of a byte or two.
// At 9600 baud it also lets the frame's bytes gather between reads.
TEST(RxRing, TheLoopIsWokenForAFendAndAFrameKeepsTheTimeItsFendArrived) {
    Wakeup ready;
    Pty pty;
    RxReceiver rx;
    std::string error;
    ASSERT_TRUE(rx_open(rx, ready, pty.slave, 9600, error)) << error;
    pty.write(bytes_of({0xC0}));
    pty.write(bytes_of({0x00, 'a', 'b'}));
    EXPECT_FALSE(wakeup_wait(ready.fd, 300)) << "an opening FEND and the bytes after it wake nobody";
    const std::int64_t before = clock_source_wall_ms();
    pty.write(bytes_of({'c', 0xC0}));
    EXPECT_TRUE(wakeup_wait(ready.fd, 3000)) << "the closing FEND wakes the loop";
    const std::int64_t after = clock_source_wall_ms();
    std::uint8_t frame[16];
    std::size_t taken = 0;
    EXPECT_TRUE(rx_skip_until(rx, 0xC0));
    ASSERT_TRUE(rx_take_until(rx, 0xC0, frame, sizeof frame, taken));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(frame), taken), bytes_of({0x00, 'a', 'b', 'c', 0xC0}));
    const std::int64_t heard = rx_arrival_ms(rx, rx_taken(rx) - 1);
    EXPECT_GE(heard, before - 20);  // the coarse clock may lag a tick
    EXPECT_LE(heard, after + 20);
    for (char byte : EXIT_KISS) EXPECT_EQ(tnc_send_byte(rx, std::uint8_t(byte)), 0);
    EXPECT_EQ(read_peer(pty.master, EXIT_KISS.size()), EXIT_KISS);
}

TEST(RxRing, TakingUpToAFendGivesWhatByteByByteWouldAcrossTheRingsEnd) {
    Wakeup ready;
    Pty pty;
    RxReceiver rx;
    std::string error;
    ASSERT_TRUE(rx_open(rx, ready, pty.slave, 9600, error)) << error;
    // Bytes up to just before the ring's end first, so the stream then wraps to its start.
    const std::string filler(RX_RING_SIZE - 4, 'n');
    std::thread writer([&] { pty.write(filler); });
    std::size_t passed = 0;
    while (passed < filler.size()) {
        std::uint8_t out[4096];
        std::size_t taken = 0;
        rx_take_until(rx, 0xC0, out, sizeof out, taken);
        passed += taken;
        if (taken == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    ASSERT_EQ(rx_taken(rx), RX_RING_SIZE - 4);
    pty.write(bytes_of({'a', 'b', 'c', 'd', 'e', 'f', 0xC0, 'x', 'y', 'z'}));
    ASSERT_TRUE(wakeup_wait(ready.fd, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // "xyz" may come in a read of its own

    std::uint8_t out[16] = {};
    std::size_t taken = 0;
    EXPECT_FALSE(rx_take_until(rx, 0xC0, out, 3, taken)) << "the capacity ends the take";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), taken), "abc");
    EXPECT_TRUE(rx_take_until(rx, 0xC0, out, sizeof out, taken)) << "the FEND past the ring's end is found";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), taken), bytes_of({'d', 'e', 'f', 0xC0}));
    std::uint8_t byte = 0;
    ASSERT_EQ(rx_get_byte(rx, byte), 0);
    EXPECT_EQ(byte, 'x');
    EXPECT_FALSE(rx_take_until(rx, 0xC0, out, sizeof out, taken)) << "no FEND: what waits is taken";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), taken), "yz");
    EXPECT_FALSE(rx_take_until(rx, 0xC0, out, sizeof out, taken));
    EXPECT_EQ(taken, 0u);
}

TEST(RxRing, AFullRingMakesTheReaderWaitAndLosesNoByte) {
    Pty pty;
    Wakeup ready;
    RxReceiver rx;
    std::string error;
    ASSERT_TRUE(rx_open(rx, ready, pty.slave, 9600, error)) << error;
    // More than the ring holds, while the loop reads nothing (a long shell session).
    const std::size_t total = RX_RING_SIZE + 200000;
    std::thread tnc([&] {
        std::string block(4096, 0);
        for (std::size_t sent = 0; sent < total;) {
            const std::size_t n = std::min(block.size(), total - sent);
            for (std::size_t i = 0; i < n; ++i) block[i] = char((sent + i) % 251);
            const ssize_t put = write(pty.master, block.data(), n);
            if (put <= 0) return;
            sent += std::size_t(put);
        }
    });
    auto unread = [&] { return rx.ring->written.load() - rx.ring->taken.load(); };
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (unread() < RX_RING_SIZE && steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(unread(), RX_RING_SIZE);  // full, and still full: nothing overwritten

    const std::string got = take_bytes(rx, ready, total, std::chrono::seconds(20));
    tnc.join();
    ASSERT_EQ(got.size(), total);
    std::size_t first_wrong = total;
    for (std::size_t i = 0; i < total && first_wrong == total; ++i)
        if (std::uint8_t(got[i]) != i % 251) first_wrong = i;
    EXPECT_EQ(first_wrong, total);
}

TEST(RxTty, BytesArriveInOrderAndTheExitSequenceReachesTheTnc) {
    Pty pty;
    Wakeup ready;
    RxReceiver rx;
    std::string error;
    ASSERT_TRUE(rx_open(rx, ready, pty.slave, 1200, error)) << error;
    const std::string frame = bytes_of({0xC0, 0x00, 0x82, 0xA0, 0x0D, 0x11, 0x13, 0x7F, 0xC0});
    ASSERT_EQ(write(pty.master, frame.data(), frame.size()), ssize_t(frame.size()));
    EXPECT_EQ(take_bytes(rx, ready, frame.size()), frame);

    rx_close(rx);  // as at the exit prompt: the reader is stopped, the line still open
    EXPECT_FALSE(rx.rx_opened);
    for (char byte : EXIT_KISS) EXPECT_EQ(tnc_send_byte(rx, std::uint8_t(byte)), 0);
    EXPECT_EQ(read_peer(pty.master, 3), EXIT_KISS);
}

// The loop's side of the line: it asks for it, and reads only once the reader
// said it let go (a word on the ready wakeup).
bool loop_takes_line(RxReceiver& rx, Wakeup& ready) {
    wakeup_clear(ready);
    rx_claim_line(rx);
    const auto deadline = steady_clock::now() + std::chrono::seconds(5);
    while (!rx_loop_reads(rx) && steady_clock::now() < deadline) wakeup_wait(ready.fd, 100);
    return rx_loop_reads(rx);
}

// What rx_read_line brings into the ring within five seconds, read as the
// loop reads in its wait: when the descriptor is readable, never before a
// gathering pause is over.
std::string loop_reads_bytes(RxReceiver& rx, std::size_t wanted) {
    const auto deadline = steady_clock::now() + std::chrono::seconds(5);
    std::string got;
    std::uint8_t byte = 0;
    while (got.size() < wanted && steady_clock::now() < deadline) {
        const std::int64_t gather = rx_gather_until_ms(rx) - clock_source_monotonic_ms();
        if (gather > 0) {
            usleep(static_cast<useconds_t>(gather * 1000));
        } else {
            pollfd readable = {rx_line_fd(rx), POLLIN, 0};
            poll(&readable, 1, 100);
        }
        rx_read_line(rx);
        while (rx_get_byte(rx, byte) == 0) got.push_back(char(byte));
    }
    return got;
}

// The reader hands the line to the loop and takes it back, any number of
// times, with no byte lost or read twice; while the loop has it the reader
// raises nothing, and a frame trickling in at the line speed makes the loop
// let its bytes gather where a whole one does not.
TEST(RxTty, TheLineGoesToTheLoopAndBackWithNoByteLostOrDoubled) {
    Pty pty;
    Wakeup ready;
    RxReceiver rx;
    std::string error;
    ASSERT_TRUE(rx_open(rx, ready, pty.slave, 9600, error)) << error;
    ASSERT_TRUE(rx_loop_may_read(rx));
    for (int turn = 0; turn < 3; ++turn) {
        SCOPED_TRACE(turn);
        ASSERT_TRUE(loop_takes_line(rx, ready));
        wakeup_clear(ready);  // the reader's word that it let go
        const std::string whole = bytes_of({0xC0, 0x00, 'w', char('0' + turn), 0xC0});
        pty.write(whole);
        EXPECT_EQ(loop_reads_bytes(rx, whole.size()), whole);
        EXPECT_EQ(rx_gather_until_ms(rx), -1) << "a whole frame is taken at once";
        EXPECT_FALSE(wakeup_wait(ready.fd, 50)) << "the reader sleeps while the loop reads";

        pty.write(bytes_of({0xC0, 0x00}));
        EXPECT_EQ(loop_reads_bytes(rx, 2), bytes_of({0xC0, 0x00}));
        EXPECT_GT(rx_gather_until_ms(rx), clock_source_monotonic_ms()) << "a trickling frame's bytes gather";

        rx_hand_line_back(rx);
        EXPECT_FALSE(rx_loop_reads(rx));
        EXPECT_EQ(rx_gather_until_ms(rx), -1);
        pty.write(bytes_of({'t', 0xC0}));
        EXPECT_EQ(take_bytes(rx, ready, 2), bytes_of({'t', 0xC0})) << "the reader reads again";
    }
    rx_close(rx);
    EXPECT_FALSE(rx_loop_reads(rx));
}

// A frame sent back to back at 9600 baud, read only at the end of the pause
// that lets its bytes gather, still gets the time its closing FEND came, by
// the reader and by the loop alike.
TEST(RxTty, AFrameReadAfterItsBytesGatheredKeepsTheTimeItsClosingFendCame) {
    for (const bool loop_reads : {false, true}) {
        SCOPED_TRACE(loop_reads ? "the loop reads" : "the reader reads");
        Pty pty;
        Wakeup ready;
        RxReceiver rx;
        std::string error;
        ASSERT_TRUE(rx_open(rx, ready, pty.slave, 9600, error)) << error;
        if (loop_reads) {
            ASSERT_TRUE(loop_takes_line(rx, ready));
        }
        std::string frame = bytes_of({0xC0, 0x00});
        frame.append(40, 'x');
        frame.push_back(char(0xC0));
        const auto start = steady_clock::now();
        for (std::size_t i = 0; i < frame.size(); ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1042 * i));
            pty.write(frame.substr(i, 1));
        }
        const std::int64_t closed = clock_source_wall_ms();
        const std::string got = loop_reads ? loop_reads_bytes(rx, frame.size())
                                           : take_bytes(rx, ready, frame.size());
        ASSERT_EQ(got, frame);
        const std::int64_t heard = rx_arrival_ms(rx, rx_taken(rx) - 1);
        EXPECT_GE(heard, closed - 15);
        EXPECT_LE(heard, closed + 15) << "stamped when read, " << heard - closed << " ms late";
    }
}

// A line that goes away while the loop reads it goes back to the reader,
// which says so; the loop asks for it again only once it is back.
TEST(RxTty, ALineGoneWhileTheLoopReadsItIsSaidByTheReader) {
    Pty pty;
    Wakeup ready;
    RxReceiver rx;
    rx.retry_ms = 20;
    std::string error;
    ASSERT_TRUE(rx_open(rx, ready, pty.slave, 9600, error)) << error;
    ASSERT_TRUE(loop_takes_line(rx, ready));
    pty.close_master();
    const auto deadline = steady_clock::now() + std::chrono::seconds(5);
    while (rx_loop_reads(rx) && steady_clock::now() < deadline) {
        pollfd readable = {rx_line_fd(rx), POLLIN, 0};
        poll(&readable, 1, 100);
        EXPECT_FALSE(rx_read_line(rx));
    }
    EXPECT_FALSE(rx_loop_reads(rx)) << "a hung-up line is given back";
    EXPECT_TRUE(reaches_state(rx, ready, LineState::gone));
    EXPECT_FALSE(rx_loop_may_read(rx));
    rx_claim_line(rx);
    EXPECT_FALSE(rx_loop_reads(rx));
}

// A replayed file, a pcap and a line of the program tests stay with the reader.
TEST(RxFile, ARecordingIsNeverReadByTheLoop) {
    TempFile file(bytes_of({0xC0, 0x00, 'a', 0xC0}));
    Wakeup ready;
    RxReceiver rx;
    std::string error;
    ASSERT_TRUE(rx_open(rx, ready, file.path, 9600, error)) << error;
    EXPECT_FALSE(rx_loop_may_read(rx));
    rx_claim_line(rx);
    EXPECT_FALSE(rx_loop_reads(rx));
    EXPECT_EQ(take_bytes(rx, ready, 4), bytes_of({0xC0, 0x00, 'a', 0xC0}));
}

TEST(RxTty, ATncThatWentAwayIsOpenedAgainBehindItsSymlink) {
    char folder[] = "/tmp/talvex-rx-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string link = std::string(folder) + "/kisstnc";
    const std::string next_link = link + ".new";
    auto first = std::make_unique<Pty>();
    ASSERT_EQ(symlink(first->slave.c_str(), link.c_str()), 0);
    Wakeup ready;
    RxReceiver rx;
    rx.retry_ms = 20;
    std::string error;
    ASSERT_TRUE(rx_open(rx, ready, link, 9600, error)) << error;
    ASSERT_EQ(write(first->master, "A", 1), 1);
    EXPECT_EQ(take_bytes(rx, ready, 1), "A");

    first->close_master();  // the software TNC ends
    EXPECT_TRUE(reaches_state(rx, ready, LineState::gone));

    Pty second;  // ...and starts again with a new pty behind the same name
    ASSERT_EQ(symlink(second.slave.c_str(), next_link.c_str()), 0);
    ASSERT_EQ(rename(next_link.c_str(), link.c_str()), 0);
    EXPECT_TRUE(reaches_state(rx, ready, LineState::up));
    ASSERT_EQ(write(second.master, "BC", 2), 2);
    EXPECT_EQ(take_bytes(rx, ready, 2), "BC");

    rx_close(rx);
    unlink(link.c_str());
    rmdir(folder);
}

TEST(RxTty, SendingToATncThatWentAwayFailsWithinTheTimeLimit) {
    Pty pty;
    Wakeup ready;
    RxReceiver rx;
    rx.send_timeout_ms = 300;
    std::string error;
    ASSERT_TRUE(rx_open(rx, ready, pty.slave, 1200, error)) << error;
    pty.close_master();
    ASSERT_TRUE(reaches_state(rx, ready, LineState::gone));
    const auto started = steady_clock::now();
    EXPECT_EQ(tnc_send_byte(rx, 0xC0), -1);
    rx_close(rx);
    EXPECT_EQ(tnc_send_byte(rx, 0xFF), -1);
    EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(RxOpen, AMissingDeviceIsReportedAndNothingStarts) {
    Wakeup ready;
    RxReceiver rx;
    std::string error;
    EXPECT_FALSE(rx_open(rx, ready, "/dev/ttyUSB97", 1200, error));
    EXPECT_NE(error.find("/dev/ttyUSB97"), std::string::npos) << error;
    EXPECT_FALSE(rx.rx_opened);
    EXPECT_FALSE(rx.reader.joinable());
}

TEST(RxTcp, APeerThatLeavesIsConnectedAgainAndHearsTheExitSequence) {
    Listener server;
    Wakeup ready;
    RxReceiver rx;
    rx.retry_ms = 20;
    std::string error;
    ASSERT_TRUE(rx_open(rx, ready, "127.0.0.1:" + std::to_string(server.port), 1200, error)) << error;
    const int first = server.accept_client();
    ASSERT_GE(first, 0);
    const std::string frame = bytes_of({0xC0, 0x00, 0x96, 0x70, 0xC0});
    ASSERT_EQ(write(first, frame.data(), frame.size()), ssize_t(frame.size()));
    EXPECT_EQ(take_bytes(rx, ready, frame.size()), frame);

    close(first);  // the software TNC closes the connection
    EXPECT_TRUE(reaches_state(rx, ready, LineState::gone));
    const int second = server.accept_client();
    ASSERT_GE(second, 0);
    EXPECT_TRUE(reaches_state(rx, ready, LineState::up));
    ASSERT_EQ(write(second, frame.data(), frame.size()), ssize_t(frame.size()));
    EXPECT_EQ(take_bytes(rx, ready, frame.size()), frame);

    rx_close(rx);
    for (char byte : EXIT_KISS) EXPECT_EQ(tnc_send_byte(rx, std::uint8_t(byte)), 0);
    EXPECT_EQ(read_peer(second, 3), EXIT_KISS);
    close(second);
}

std::string numbered_bytes(std::size_t count) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(char(i % 256));
    return bytes;
}

TEST(RxFile, AReplayDeliversEveryByteInOrderAndThenEnds) {
    const std::string recorded = numbered_bytes(480);  // half a second at 9600 baud
    TempFile recording(recorded);
    Wakeup ready;
    RxReceiver rx;
    std::string error;
    ASSERT_TRUE(rx_open(rx, ready, recording.path, 9600, error)) << error;
    EXPECT_EQ(take_bytes(rx, ready, recorded.size()), recorded);
    EXPECT_TRUE(reaches_state(rx, ready, LineState::ended));
    EXPECT_TRUE(rx_ring_empty(rx));
    EXPECT_EQ(tnc_send_byte(rx, 0xC0), -1);  // a recording hears nothing
}

TEST(RxFile, AReplayRunsAtTheLineSpeed) {
    const std::string recorded = numbered_bytes(240);  // two seconds at 1200 baud
    TempFile recording(recorded);
    Wakeup ready;
    RxReceiver rx;
    std::string error;
    const auto started = steady_clock::now();
    ASSERT_TRUE(rx_open(rx, ready, recording.path, 1200, error)) << error;
    EXPECT_EQ(take_bytes(rx, ready, recorded.size()), recorded);
    EXPECT_GT(steady_clock::now() - started, std::chrono::seconds(1));  // paced, not all at once
}

// Guards against the frames of a recording read as fast as it goes all taking
// the time of the read that brought them: each keeps the time it was recorded.
TEST(RxPcap, AsFastAsItGoesEachFrameKeepsItsRecordedTime) {
    const std::string frame = "\x9C\x62\x86\x82\x98\x98\x60\x9C\x60\x86\x82\x98\x98\x61\x03\xF0";
    std::vector<testing::Record> records;
    for (int i = 0; i < 2000; ++i) records.push_back({1766226000000 + i * 1500LL, frame + std::to_string(i)});
    TempFile recording(testing::pcap_bytes({3}, records));
    Wakeup ready;
    RxReceiver rx;
    rx.line.pace = ReplayPace::as_fast_as_it_goes;
    std::string error;
    ASSERT_TRUE(rx_open(rx, ready, recording.path, 1200, error)) << error;
    ASSERT_TRUE(reaches_state(rx, ready, LineState::ended));
    std::uint8_t held[64];
    for (const testing::Record& record : records) {
        std::size_t taken = 0;
        ASSERT_TRUE(rx_skip_until(rx, 0xC0));
        ASSERT_TRUE(rx_take_until(rx, 0xC0, held, sizeof held, taken));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(held) + 1, taken - 2), record.bytes);
        EXPECT_EQ(rx_arrival_ms(rx, rx_taken(rx) - 1), record.wall_ms);
    }
    EXPECT_TRUE(rx_ring_empty(rx));
}

}  // namespace
}  // namespace talvex
