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

#include "support/test_fds.h"

namespace talvex {
namespace {

using testing::Pty;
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

}  // namespace
}  // namespace talvex
