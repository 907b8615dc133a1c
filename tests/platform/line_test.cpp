// The line to the TNC over real fds: a pseudo-terminal pair stands in for a
// serial TNC (its master side is the TNC), a loopback port for a TCP server,
// a FIFO or a pipe for a script that feeds the program. Each test sleeps on
// what line_wait says and then serves the line, as the program's one wait does.
#include "platform/line/line.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/clock.h"
#include "support/pcap_files.h"
#include "support/test_fds.h"

namespace talvex {
namespace {

using namespace std::string_literals;
using std::chrono::steady_clock;
using testing::pcap_bytes;
using testing::Fifo;
using testing::Pty;
using testing::Record;
using testing::TempFile;

// A KISS TCP server on 127.0.0.1: a port of the kernel's choosing, or the
// port it had before (a server that went away and came back).
struct Listener {
    int fd = -1;
    int port = 0;

    explicit Listener(int wanted_port = 0) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(wanted_port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { stop(); }
    void start() const { listen(fd, 4); }
    void stop() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    // The next client, or -1 when none came within three seconds.
    int accept_client() const {
        pollfd waiting = {fd, POLLIN, 0};
        if (poll(&waiting, 1, 3000) != 1) return -1;
        return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

// What the one wait gets from the line: the bytes read, and the last thing
// a serve said other than data or nothing (nothing when none).
struct Served {
    std::string bytes;
    LineRead last = LineRead::nothing;
};

// Sleeps on what line_wait says and serves the line, until `wanted` bytes
// came, a serve said something other than data or nothing, or timeout_ms
// passed. A line that waits for nothing at all is not waited for.
Served serve(Line& line, std::size_t wanted, int timeout_ms = 3000) {
    Served served;
    const std::int64_t until = clock_source_monotonic_ms() + timeout_ms;
    while (served.bytes.size() < wanted) {
        const std::int64_t now = clock_source_monotonic_ms();
        if (now >= until) break;
        const LineWait wait = line_wait(line);
        if (wait.fd < 0 && wait.deadline_ms < 0) break;
        std::int64_t sleep_ms = until - now;
        if (wait.deadline_ms >= 0) sleep_ms = std::clamp<std::int64_t>(wait.deadline_ms - now, 0, sleep_ms);
        pollfd waiting = {wait.fd, short(wait.writable ? POLLOUT : POLLIN), 0};
        poll(&waiting, wait.fd >= 0 ? 1 : 0, int(sleep_ms));
        std::uint8_t buffer[256];
        std::size_t count = 0;
        std::int64_t arrival_ms = 0;
        const std::size_t room = std::min(sizeof buffer, wanted - served.bytes.size());
        const LineRead got = line_serve(line, buffer, room, count, arrival_ms);
        if (got == LineRead::data) served.bytes.append(reinterpret_cast<char*>(buffer), count);
        if (got != LineRead::data && got != LineRead::nothing) {
            served.last = got;
            break;
        }
    }
    return served;
}

// Serves the line until a serve says `wanted` (true) or timeout_ms passed.
bool serve_until(Line& line, LineRead wanted, int timeout_ms = 3000) {
    const auto until = steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (steady_clock::now() < until) {
        if (serve(line, SIZE_MAX, int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         until - steady_clock::now()).count()))
                .last == wanted)
            return true;
    }
    return false;
}

// Is the line's descriptor readable within `ms`? A line that sleeps for
// nothing must not be.
bool readable_within(const Line& line, int ms) {
    pollfd waiting = {line_wait(line).fd, POLLIN, 0};
    return poll(&waiting, 1, ms) == 1;
}

void write_all(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

const std::uint8_t EXIT_KISS[] = {0xC0, 0xFF, 0xC0};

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
        EXPECT_NE(fcntl(line.fd, F_GETFL) & O_NONBLOCK, 0) << "the line never blocks the wait";
    }
}

TEST(LineTty, BytesFromTheTncArriveInOrderUntouched) {
    Pty pty;
    Line line;
    std::string error;
    ASSERT_TRUE(line_open(line, pty.slave, 1200, error)) << error;
    EXPECT_EQ(line_wait(line).fd, line.fd);
    std::uint8_t buffer[8];
    std::size_t count = 99;
    std::int64_t arrival_ms = 0;
    EXPECT_EQ(line_serve(line, buffer, sizeof buffer, count, arrival_ms), LineRead::nothing) << "never waits";
    EXPECT_EQ(count, 0u);
    // FEND, a CR and a DEL must not be cooked by the line discipline.
    const std::string sent("\xC0\x00\x0D\x0A\x7F\x03\x11\x13\xDB\xDC\xC0", 11);
    write_all(pty.master, sent);
    EXPECT_EQ(serve(line, sent.size()).bytes, sent);
}

// A software TNC that ends and starts again with a new pty behind the same
// name: the line is gone, waits for its retry time with no descriptor, and
// is opened again on that deadline.
TEST(LineTty, ATncThatWentAwayIsGoneAndIsOpenedAgainOnItsRetryDeadline) {
    char folder[] = "/tmp/talvex-line-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string link = std::string(folder) + "/kisstnc";
    const std::string next_link = link + ".new";
    Pty first;
    ASSERT_EQ(symlink(first.slave.c_str(), link.c_str()), 0);
    Line line;
    line.retry_ms = 50;
    std::string error;
    ASSERT_TRUE(line_open(line, link, 9600, error)) << error;
    write_all(first.master, "ab");
    EXPECT_EQ(serve(line, 2).bytes, "ab");

    first.close_master();
    // The TNC is gone from behind its link too: a pty number freed here may be
    // taken at once by another program's new pty, which must not pass for the TNC.
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink((link + ".gone").c_str(), link.c_str()), 0);
    const std::int64_t before = clock_source_monotonic_ms();
    EXPECT_EQ(serve(line, 10).last, LineRead::gone);
    EXPECT_EQ(line.state, LinkState::down);
    const LineWait wait = line_wait(line);
    EXPECT_EQ(wait.fd, -1);
    EXPECT_EQ(wait.deadline_ms, line.retry_at_ms);
    EXPECT_GE(wait.deadline_ms, before + line.retry_ms);
    EXPECT_FALSE(line_send(line, EXIT_KISS, sizeof EXIT_KISS, 500));
    std::uint8_t buffer[8];
    std::size_t count = 0;
    std::int64_t arrival_ms = 0;
    EXPECT_EQ(line_serve(line, buffer, sizeof buffer, count, arrival_ms), LineRead::nothing) << "not yet due";

    // At its deadline the TNC cannot be opened: down again, a new deadline.
    const std::int64_t first_retry = line.retry_at_ms;
    EXPECT_EQ(serve(line, 10, line.retry_ms + 30).last, LineRead::nothing);
    EXPECT_EQ(line.state, LinkState::down);
    EXPECT_GT(line.retry_at_ms, first_retry);

    Pty second;
    ASSERT_EQ(symlink(second.slave.c_str(), next_link.c_str()), 0);
    ASSERT_EQ(rename(next_link.c_str(), link.c_str()), 0);
    EXPECT_TRUE(serve_until(line, LineRead::back));
    EXPECT_EQ(line.state, LinkState::up);
    write_all(second.master, "BC");
    EXPECT_EQ(serve(line, 2).bytes, "BC");
    unlink(link.c_str());
    rmdir(folder);
}

TEST(LineTty, SendGivesUpWhenTheTncTakesNothing) {
    Pty pty;
    Line line;
    std::string error;
    ASSERT_TRUE(line_open(line, pty.slave, 9600, error)) << error;
    // The master never reads: the pty's buffers fill and the rest cannot go.
    const std::string flood(1 << 20, 'x');
    const auto started = steady_clock::now();
    EXPECT_FALSE(line_send(line, reinterpret_cast<const std::uint8_t*>(flood.data()), flood.size(), 200));
    EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(line_send(line, EXIT_KISS, 0, 100)) << "nothing to send is sent";
}

TEST(LineOpen, FailuresNameTheDeviceAndTheReason) {
    struct Case {
        std::string device;
        std::string reason;
    };
    const Case cases[] = {
        {"/dev/ttyUSB97", std::string("impossibile aprire /dev/ttyUSB97: ") + std::strerror(ENOENT)},
        {"/tmp", std::string("impossibile aprire /tmp: ") + std::strerror(EISDIR)},
    };
    for (const Case& c : cases) {
        Line line;
        std::string error;
        EXPECT_FALSE(line_open(line, c.device, 1200, error)) << c.device;
        EXPECT_EQ(error, c.reason);
        EXPECT_EQ(line.fd, -1);
    }
}

// Guards against a service's first start failing because its software TNC
// has not made its pty yet: without a screen the path is waited for; a
// device there but refused, or any path with a screen, still fails at once.
TEST(LineTty, ADevicePathNotThereYetIsWaitedForWhenAskedAndOpenedWhenItAppears) {
    char folder[] = "/tmp/talvex-line-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string link = std::string(folder) + "/kisstnc";
    std::string error;
    {
        Line refused;
        EXPECT_FALSE(line_open(refused, link, 9600, error)) << "not asked to wait";
        EXPECT_EQ(error, "impossibile aprire " + link + ": " + std::strerror(ENOENT));
    }
    Line line;
    line.retry_ms = 50;
    line.wait_for_device = true;
    error.clear();
    ASSERT_TRUE(line_open(line, link, 9600, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(line.state, LinkState::down);
    EXPECT_EQ(line_wait(line).fd, -1);
    EXPECT_GT(line_wait(line).deadline_ms, 0) << "tried again on a deadline, never in a spin";

    Pty tnc;
    ASSERT_EQ(symlink(tnc.slave.c_str(), link.c_str()), 0);
    EXPECT_TRUE(serve_until(line, LineRead::back));
    write_all(tnc.master, "ab");
    EXPECT_EQ(serve(line, 2).bytes, "ab");
    line_close(line);
    unlink(link.c_str());
    rmdir(folder);

    Line directory;
    directory.wait_for_device = true;
    EXPECT_FALSE(line_open(directory, "/tmp", 9600, error)) << "there, but no device: refused";
}

// The program may start before the software TNC: a server that does not
// listen yet is waited for, and one that goes away and returns is taken again.
TEST(LineTcp, AServerDownAtStartIsWaitedForAndOneThatReturnsIsConnectedAgain) {
    auto server = std::make_unique<Listener>();  // bound, not listening: connections are refused
    ASSERT_GT(server->port, 0);
    const int port = server->port;
    Line line;
    line.retry_ms = 50;
    std::string error;
    ASSERT_TRUE(line_open(line, "127.0.0.1:" + std::to_string(port), 1200, error)) << error;
    EXPECT_TRUE(line.state == LinkState::down || line.state == LinkState::connecting);
    EXPECT_EQ(serve(line, 1, 200).bytes, "") << "tried again, still refused";
    EXPECT_NE(line.state, LinkState::up);

    server->start();
    EXPECT_TRUE(serve_until(line, LineRead::back));
    EXPECT_EQ(line.state, LinkState::up);
    int client = server->accept_client();
    ASSERT_GE(client, 0);
    write_all(client, "\xC0\x00one\xC0"s);
    EXPECT_EQ(serve(line, 6).bytes, "\xC0\x00one\xC0"s);

    close(client);  // the software TNC ends
    server.reset();
    EXPECT_EQ(serve(line, 10).last, LineRead::gone);
    EXPECT_EQ(line.state, LinkState::down);
    EXPECT_FALSE(line_send(line, EXIT_KISS, sizeof EXIT_KISS, 100));
    EXPECT_EQ(serve(line, 1, 200).bytes, "") << "nobody listens";

    server = std::make_unique<Listener>(port);  // ...and starts again on its port
    ASSERT_EQ(server->port, port);
    server->start();
    EXPECT_TRUE(serve_until(line, LineRead::back));
    client = server->accept_client();
    ASSERT_GE(client, 0);
    write_all(client, "\xC0\x00two\xC0"s);
    EXPECT_EQ(serve(line, 6).bytes, "\xC0\x00two\xC0"s);
    EXPECT_TRUE(line_send(line, EXIT_KISS, sizeof EXIT_KISS, 500));
    char heard[3] = {};
    pollfd waiting = {client, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 3000), 1);
    EXPECT_EQ(read(client, heard, sizeof heard), 3);
    EXPECT_EQ(std::memcmp(heard, EXIT_KISS, 3), 0);
    close(client);
}

TEST(LineStream, AFifoWaitsForNoWriterAndOutlivesEachOne) {
    Fifo fifo;
    ASSERT_FALSE(fifo.path.empty());
    Line line;
    std::string error;
    ASSERT_TRUE(line_open(line, fifo.path, 1200, error)) << error;  // no writer yet: no wait
    EXPECT_EQ(line.kind, LineKind::stream);
    EXPECT_FALSE(readable_within(line, 50)) << "no writer yet: the wait sleeps";
    for (const std::string& sent : {"\xC0\x00one\xC0"s, "\xC0\x00two\xC0"s}) {
        // Each writer comes, writes and goes, as a restarted socat would.
        const int writer = open(fifo.path.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        write_all(writer, sent);
        close(writer);
        const Served served = serve(line, SIZE_MAX);
        EXPECT_EQ(served.bytes, sent);
        EXPECT_EQ(served.bytes.size(), 6u);
        EXPECT_EQ(served.last, LineRead::writer_left);
        EXPECT_EQ(line.state, LinkState::up) << "a FIFO outlives its writers";
        EXPECT_FALSE(readable_within(line, 50)) << "the writer's end does not wake the wait again";
    }
    // What the program wrote would come back to it as input: nothing is sent.
    EXPECT_FALSE(line_send(line, EXIT_KISS, sizeof EXIT_KISS, 100));
}

// `cat recording | talvex -d /dev/stdin`: the end of the pipe is the end of the input.
TEST(LineStream, APipeEndsWhenItsWriterLeaves) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    Line line;
    std::string error;
    ASSERT_TRUE(line_open(line, "/proc/self/fd/" + std::to_string(ends[0]), 1200, error)) << error;
    close(ends[0]);
    EXPECT_EQ(line.kind, LineKind::stream);
    write_all(ends[1], "\xC0\x00last\xC0"s);
    close(ends[1]);
    const Served served = serve(line, SIZE_MAX);
    EXPECT_EQ(served.bytes, "\xC0\x00last\xC0"s);
    EXPECT_EQ(served.last, LineRead::ended);
    EXPECT_EQ(line.state, LinkState::ended);
    const LineWait wait = line_wait(line);
    EXPECT_EQ(wait.fd, -1);
    EXPECT_EQ(wait.deadline_ms, -1) << "an ended line waits for nothing";
}

TEST(LineStream, ACharacterDeviceThatIsNoTtyIsReadAsItComes) {
    Line line;
    std::string error;
    ASSERT_TRUE(line_open(line, "/dev/zero", 115200, error)) << error;
    EXPECT_EQ(line.kind, LineKind::stream);
    EXPECT_EQ(serve(line, 64).bytes, std::string(64, '\0'));
    EXPECT_TRUE(line_send(line, EXIT_KISS, sizeof EXIT_KISS, 100)) << "a device is written to";
}

std::string numbered_bytes(std::size_t count) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(char(i % 251));
    return bytes;
}

// A raw KISS file is released at the line speed on deadlines (a file is
// always readable, so its descriptor is never waited on), never ahead of it.
TEST(LineFile, AtTheLineSpeedBytesAreReleasedOnDeadlinesNeverAhead) {
    const std::string recorded = numbered_bytes(480);  // half a second at 9600 baud
    TempFile file(recorded);
    Line line;
    std::string error;
    const std::int64_t opened = clock_source_monotonic_ms();
    ASSERT_TRUE(line_open(line, file.path, 9600, error)) << error;
    EXPECT_EQ(line.kind, LineKind::file);
    std::string got;
    for (;;) {
        const LineWait wait = line_wait(line);
        if (wait.deadline_ms < 0) break;
        EXPECT_EQ(wait.fd, -1);
        const std::int64_t now = clock_source_monotonic_ms();
        poll(nullptr, 0, int(std::max<std::int64_t>(0, wait.deadline_ms - now)));
        std::uint8_t buffer[1024];
        std::size_t count = 0;
        std::int64_t arrival_ms = 0;
        const LineRead result = line_serve(line, buffer, sizeof buffer, count, arrival_ms);
        if (result == LineRead::ended) break;
        got.append(reinterpret_cast<char*>(buffer), count);
        const std::int64_t due = (clock_source_monotonic_ms() - opened) * 9600 / 10000;
        EXPECT_LE(std::int64_t(got.size()), due + 1) << "released ahead of the line speed";
    }
    EXPECT_EQ(got, recorded);
    EXPECT_GE(clock_source_monotonic_ms() - opened, 480 * 10000 / 9600 - 10);
    EXPECT_EQ(line.state, LinkState::ended);
}

TEST(LineFile, AsFastAsItGoesTheWholeFileComesAtOnce) {
    const std::string recorded = numbered_bytes(4000);  // four seconds at 9600 baud
    TempFile file(recorded);
    Line line;
    line.pace = ReplayPace::as_fast_as_it_goes;
    std::string error;
    ASSERT_TRUE(line_open(line, file.path, 9600, error)) << error;
    EXPECT_EQ(line_wait(line).deadline_ms, 0) << "always due";
    std::vector<std::uint8_t> buffer(8192);
    std::size_t count = 0;
    std::int64_t arrival_ms = 0;
    ASSERT_EQ(line_serve(line, buffer.data(), buffer.size(), count, arrival_ms), LineRead::data);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), count), recorded);
    EXPECT_EQ(line_serve(line, buffer.data(), buffer.size(), count, arrival_ms), LineRead::ended);
}

TEST(LineFile, IsReadOnlyAndSendsNothing) {
    TempFile recording("\xC0\x00\xC0");
    Line line;
    std::string error;
    ASSERT_TRUE(line_open(line, recording.path, 9600, error)) << error;
    const std::uint8_t byte = 0xC0;
    EXPECT_FALSE(line_send(line, &byte, 1, 100));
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
    std::vector<steady_clock::time_point> arrivals;
    for (;;) {
        const Served served = serve(line, PCAP_FRAME_KISS.size(), 5000);
        if (served.bytes.empty()) {
            EXPECT_EQ(served.last, LineRead::ended);
            break;
        }
        EXPECT_EQ(served.bytes, PCAP_FRAME_KISS);
        EXPECT_EQ(line.frame_time_count, 0u) << "at the line's pace a frame is heard when it comes";
        arrivals.push_back(steady_clock::now());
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
        if (line_serve(line, buffer.data(), buffer.size(), count, arrival_ms) != LineRead::data) break;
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
    EXPECT_EQ(line.state, LinkState::ended);
}

TEST(LinePcap, IsReadOnlyAndAnotherLinkTypeIsRefused) {
    TempFile recording(pcap_bytes({3}, {}));
    Line line;
    std::string error;
    ASSERT_TRUE(line_open(line, recording.path, 1200, error)) << error;
    const std::uint8_t byte = 0xC0;
    EXPECT_FALSE(line_send(line, &byte, 1, 100));
    TempFile ethernet(pcap_bytes({1}, {}));
    EXPECT_FALSE(line_open(line, ethernet.path, 1200, error));
    EXPECT_NE(error.find("il tipo di collegamento 1 (EN10MB) non e' AX.25"), std::string::npos) << error;
}

}  // namespace
}  // namespace talvex
