// The line to the TNC over real fds: a pseudo-terminal pair stands in for a
// serial TNC (its master side is the TNC), a loopback port for a TCP server.
#include "platform/line/line.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/pcap_files.h"
#include "support/test_fds.h"

namespace talvex {
namespace {

using testing::PcapLayout;
using testing::pcap_bytes;
using testing::Pty;
using testing::Record;
using testing::TempFile;

// A loopback port where nothing listens any more.
int closed_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Reads until `wanted` bytes came or a read gives something other than data.
std::string read_bytes(Line& line, std::size_t wanted, LineRead& last) {
    std::string got;
    std::uint8_t buffer[64];
    while (got.size() < wanted) {
        std::size_t count = 0;
        std::int64_t arrival_ms = 0;
        last = line_read(line, buffer, sizeof buffer, count, arrival_ms, -1, 2000);
        if (last != LineRead::data) break;
        got.append(reinterpret_cast<char*>(buffer), count);
    }
    return got;
}

// A FIFO in /tmp, removed at the end of the test.
struct Fifo {
    std::string path;
    Fifo() {
        char name[] = "/tmp/talvex-fifo-XXXXXX";
        const int fd = mkstemp(name);
        close(fd);
        unlink(name);
        path = name;
        if (mkfifo(path.c_str(), 0600) != 0) path.clear();
    }
    ~Fifo() {
        if (!path.empty()) unlink(path.c_str());
    }
};

TEST(LineKind, ExistingPathsGoByWhatTheyAreOtherValuesByTheirForm) {
    TempFile recording("\xC0\xC0");
    Fifo fifo;
    ASSERT_FALSE(fifo.path.empty());
    TempFile pcap(pcap_bytes({3}, {}));
    TempFile pcapng(std::string("\x0A\x0D\x0D\x0A\x1C\x00\x00\x00", 8));
    const std::string link = recording.path + ".tty";
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    struct Case {
        std::string device;
        LineKind kind;
    };
    const Case cases[] = {
        {"/dev/null", LineKind::tty},      // a character device
        {link, LineKind::tty},             // a symlink to one, as a software TNC makes
        {recording.path, LineKind::file},  // a recorded stream
        {fifo.path, LineKind::stream},     // a FIFO, fed by socat or a script
        {pcap.path, LineKind::pcap},       // a recording, by its first bytes
        {pcapng.path, LineKind::pcap},
        {"/tmp", LineKind::tty},           // neither: fails to open as a tty
        {"/dev/ttyUSB97", LineKind::tty},  // missing device: fails with its reason
        {"127.0.0.1:8001", LineKind::tcp},
        {"localhost:8001", LineKind::tcp},
        {"tnc.example.org:1", LineKind::tcp},
        {"[::1]:65535", LineKind::tcp},
        {"localhost:0", LineKind::tty},  // port out of range
        {"localhost:65536", LineKind::tty},
        {"localhost:", LineKind::tty},
        {":8001", LineKind::tty},
        {"localhost:80a", LineKind::tty},
        {"::1:8001", LineKind::tty},       // IPv6 needs its brackets
        {"/dev/tty:8001", LineKind::tty},  // a path, not a host name
    };
    for (const Case& c : cases) EXPECT_EQ(line_kind_of(c.device), c.kind) << c.device;
    unlink(link.c_str());
}

TEST(LineTty, IsSetRawEightNoneOneWithoutFlowControlAtEachSpeed) {
    struct Case {
        int baud;
        speed_t speed;
    };
    const Case cases[] = {{300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},
                          {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
                          {57600, B57600}, {115200, B115200}};
    for (const Case& c : cases) {
        Pty pty;
        ASSERT_FALSE(pty.slave.empty());
        Line line;
        std::string error;
        ASSERT_TRUE(line_open(line, pty.slave, c.baud, error)) << error;
        termios tio{};
        ASSERT_EQ(tcgetattr(line.fd, &tio), 0);
        EXPECT_EQ(cfgetispeed(&tio), c.speed) << c.baud;
        EXPECT_EQ(cfgetospeed(&tio), c.speed) << c.baud;
        EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    }
}

TEST(LineTty, BytesFromTheTncArriveInOrderUntouched) {
    Pty pty;
    Line line;
    std::string error;
    ASSERT_TRUE(line_open(line, pty.slave, 1200, error)) << error;
    // FEND, a CR and a DEL must not be cooked by the line discipline.
    const std::string sent("\xC0\x00\x0D\x0A\x7F\x03\x11\x13\xDB\xDC\xC0", 11);
    ASSERT_EQ(write(pty.master, sent.data(), sent.size()), ssize_t(sent.size()));
    LineRead last = LineRead::data;
    EXPECT_EQ(read_bytes(line, sent.size(), last), sent);
}

TEST(LineTty, ATncThatWentAwayMakesTheLineGone) {
    Pty pty;
    Line line;
    std::string error;
    ASSERT_TRUE(line_open(line, pty.slave, 9600, error)) << error;
    ASSERT_EQ(write(pty.master, "ab", 2), 2);
    LineRead last = LineRead::data;
    EXPECT_EQ(read_bytes(line, 2, last), "ab");
    pty.close_master();
    EXPECT_EQ(read_bytes(line, 10, last), "");
    EXPECT_EQ(last, LineRead::gone);
    const std::uint8_t exit_kiss[] = {0xC0, 0xFF, 0xC0};
    EXPECT_FALSE(line_send(line, exit_kiss, sizeof exit_kiss, 500));
    EXPECT_FALSE(line_reopen(line));  // the pty is no more
}

TEST(LineTty, ARaisedStopFdEndsAWaitWithNoLimit) {
    Pty pty;
    Line line;
    std::string error;
    ASSERT_TRUE(line_open(line, pty.slave, 1200, error)) << error;
    const int stop = eventfd(1, EFD_CLOEXEC);
    std::uint8_t buffer[8];
    std::size_t count = 99;
    std::int64_t arrival_ms = 0;
    EXPECT_EQ(line_read(line, buffer, sizeof buffer, count, arrival_ms, stop, -1), LineRead::stopped);
    EXPECT_EQ(count, 0u);
    close(stop);
}

TEST(LineTty, SendGivesUpWhenTheTncTakesNothing) {
    Pty pty;
    Line line;
    std::string error;
    ASSERT_TRUE(line_open(line, pty.slave, 9600, error)) << error;
    // The master never reads: the pty's buffers fill and the rest cannot go.
    const std::string flood(1 << 20, 'x');
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(line_send(line, reinterpret_cast<const std::uint8_t*>(flood.data()), flood.size(), 200));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(LineOpen, FailuresNameTheDeviceAndTheReason) {
    const std::string refused = "127.0.0.1:" + std::to_string(closed_port());
    struct Case {
        std::string device;
        std::string reason;
    };
    const Case cases[] = {
        {"/dev/ttyUSB97", std::string("impossibile aprire /dev/ttyUSB97: ") + std::strerror(ENOENT)},
        {"/tmp", std::string("impossibile aprire /tmp: ") + std::strerror(EISDIR)},
        {refused, "impossibile collegarsi a " + refused + ": " + std::strerror(ECONNREFUSED)},
    };
    for (const Case& c : cases) {
        Line line;
        std::string error;
        EXPECT_FALSE(line_open(line, c.device, 1200, error)) << c.device;
        EXPECT_EQ(error, c.reason);
        EXPECT_EQ(line.fd, -1);
    }
}

TEST(LineStream, AFifoWaitsForNoWriterAndOutlivesEachOne) {
    Fifo fifo;
    ASSERT_FALSE(fifo.path.empty());
    Line line;
    std::string error;
    ASSERT_TRUE(line_open(line, fifo.path, 1200, error)) << error;  // no writer yet: no wait
    EXPECT_EQ(line.kind, LineKind::stream);
    std::uint8_t buffer[8];
    std::size_t count = 0;
    std::int64_t arrival_ms = 0;
    EXPECT_EQ(line_read(line, buffer, sizeof buffer, count, arrival_ms, -1, 50), LineRead::timeout);
    for (const char* sent : {"\xC0\x00one\xC0", "\xC0\x00two\xC0"}) {
        // Each writer comes, writes and goes, as a restarted socat would.
        const int writer = open(fifo.path.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, sent, std::strlen(sent)), ssize_t(std::strlen(sent)));
        close(writer);
        LineRead last = LineRead::data;
        EXPECT_EQ(read_bytes(line, std::strlen(sent), last), sent);
        EXPECT_EQ(line_read(line, buffer, sizeof buffer, count, arrival_ms, -1, 50), LineRead::timeout) << "not gone";
    }
    // What the program wrote would come back to it as input: nothing is sent.
    const std::uint8_t exit_kiss[] = {0xC0, 0xFF, 0xC0};
    EXPECT_FALSE(line_send(line, exit_kiss, sizeof exit_kiss, 100));
    EXPECT_EQ(line_read(line, buffer, sizeof buffer, count, arrival_ms, -1, 50), LineRead::timeout);
}

TEST(LineStream, ACharacterDeviceThatIsNoTtyIsReadAsItComes) {
    Line line;
    std::string error;
    ASSERT_TRUE(line_open(line, "/dev/zero", 115200, error)) << error;
    EXPECT_EQ(line.kind, LineKind::stream);
    LineRead last = LineRead::data;
    EXPECT_EQ(read_bytes(line, 64, last), std::string(64, '\0'));
    const std::uint8_t exit_kiss[] = {0xC0, 0xFF, 0xC0};
    EXPECT_TRUE(line_send(line, exit_kiss, sizeof exit_kiss, 100)) << "a device is written to";
    EXPECT_TRUE(line_reopen(line));
    EXPECT_EQ(line.kind, LineKind::stream);
}

TEST(LineFile, IsReadOnlyAndSendsNothing) {
    TempFile recording("\xC0\x00\xC0");
    Line line;
    std::string error;
    ASSERT_TRUE(line_open(line, recording.path, 9600, error)) << error;
    EXPECT_EQ(line.kind, LineKind::file);
    const std::uint8_t byte = 0xC0;
    EXPECT_FALSE(line_send(line, &byte, 1, 100));
    EXPECT_FALSE(line_reopen(line));
}

// One frame a record, as the pcap line hands them over: FEND, command, frame, FEND.
const std::string PCAP_FRAME = "\x9C\x62\x86\x82\x98\x98\x60\x9C\x60\x86\x82\x98\x98\x61\x03\xF0x";
const std::string PCAP_FRAME_KISS = std::string("\xC0\x00", 2) + PCAP_FRAME + "\xC0";

// A night's silence in a recording does not hold the replay up: a gap of more
// than REPLAY_LONGEST_GAP_MS is cut to it, shorter ones are kept.
TEST(LinePcap, AtTheLinesPaceFramesComeOneAReadWithTheirGapsCutToTwoSeconds) {
    const std::int64_t start = 1766226000000;
    TempFile file(pcap_bytes({3}, {{start, PCAP_FRAME}, {start + 300, PCAP_FRAME}, {start + 3600000, PCAP_FRAME}}));
    Line line;
    std::string error;
    ASSERT_TRUE(line_open(line, file.path, 1200, error)) << error;
    ASSERT_EQ(line.kind, LineKind::pcap);
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::uint8_t buffer[256];
    for (;;) {
        std::size_t count = 0;
        std::int64_t arrival_ms = 0;
        const LineRead got = line_read(line, buffer, sizeof buffer, count, arrival_ms, -1, 5000);
        if (got != LineRead::data) {
            EXPECT_EQ(got, LineRead::ended);
            break;
        }
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), PCAP_FRAME_KISS);
        EXPECT_EQ(line.frame_time_count, 0u) << "at the line's pace a frame is heard when it comes";
        arrivals.push_back(std::chrono::steady_clock::now());
    }
    ASSERT_EQ(arrivals.size(), 3u);
    const auto gap = [&](int i) { return arrivals[i] - arrivals[i - 1]; };
    EXPECT_GE(gap(1), std::chrono::milliseconds(280));
    EXPECT_LT(gap(1), std::chrono::milliseconds(1000));
    EXPECT_GE(gap(2), std::chrono::milliseconds(REPLAY_LONGEST_GAP_MS - 20));
    EXPECT_LT(gap(2), std::chrono::milliseconds(REPLAY_LONGEST_GAP_MS + 1000));
}

TEST(LinePcap, AsFastAsItGoesEveryFrameComesAtOnceWithItsRecordedTime) {
    std::vector<Record> records;
    for (int i = 0; i < 300; ++i) records.push_back({1766226000000 + i * 90000LL, PCAP_FRAME});
    TempFile file(pcap_bytes({3}, records));
    Line line;
    line.pace = ReplayPace::as_fast_as_it_goes;
    std::string error;
    ASSERT_TRUE(line_open(line, file.path, 1200, error)) << error;
    std::string stream;
    std::vector<LineFrameTime> times;
    std::vector<std::uint8_t> buffer(1000);  // not a whole number of frames: one is cut between reads
    for (;;) {
        std::size_t count = 0;
        std::int64_t arrival_ms = 0;
        if (line_read(line, buffer.data(), buffer.size(), count, arrival_ms, -1, 0) != LineRead::data) break;
        for (std::size_t i = 0; i < line.frame_time_count; ++i)
            times.push_back({stream.size() + line.frame_times[i].end, line.frame_times[i].wall_ms});
        stream.append(reinterpret_cast<char*>(buffer.data()), count);
    }
    ASSERT_EQ(stream.size(), records.size() * PCAP_FRAME_KISS.size());
    ASSERT_EQ(times.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(times[i].end, (i + 1) * PCAP_FRAME_KISS.size()) << "just past frame " << i << "'s closing FEND";
        EXPECT_EQ(times[i].wall_ms, records[i].wall_ms) << i;
    }
}

TEST(LinePcap, IsReadOnlyAndAnotherLinkTypeIsRefused) {
    TempFile recording(pcap_bytes({3}, {}));
    Line line;
    std::string error;
    ASSERT_TRUE(line_open(line, recording.path, 1200, error)) << error;
    const std::uint8_t byte = 0xC0;
    EXPECT_FALSE(line_send(line, &byte, 1, 100));
    EXPECT_FALSE(line_reopen(line));
    TempFile ethernet(pcap_bytes({1}, {}));
    EXPECT_FALSE(line_open(line, ethernet.path, 1200, error));
    EXPECT_NE(error.find("il tipo di collegamento 1 (EN10MB) non e' AX.25"), std::string::npos) << error;
}

}  // namespace
}  // namespace talvex
